/*
 * Plays sound through a wave output device on SDL's disk driver and checks the file it leaves, the
 * order of the notices and the results of calls made in the wrong state. A PieceSource writes its
 * first piece, and from then on the device fetches the next ones through GetNextBuffer and returns
 * each finished one through OnBufferDone. Those notices arrive on the device's thread, so a test
 * waits for the source's done event before it reads what the source recorded. OpenDevice gives
 * access to the system handle and the list of headers, and the fixture puts the host's settings
 * back after each test.
 */
#include "codec/EWaveOutDevice.h"

#include "codec/RiffWaveFile.h"
#include "host/kernel.h"
#include "runtime/KMWLibrary.h"
#include "support/SoundSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kmwtest::PcmFormat;

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty result, which then fails the check made on it.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Success becomes an empty string, so comparing an open with "" prints the device's message when
// it fails.
std::string MessageOf(QORRESULT result) {
    return result == QOR_SUCCESS ? std::string() : GetErrorMessage(result);
}

// A source that hands its samples over in pieces, as the sound sources do, and records
// what the device tells it.
class PieceSource : public EWaveStreamBuffer {
public:
    // The data is not copied and the device is held by reference, so both must outlive the source.
    // The event is of the manual-reset kind and stays set once the play has ended.
    PieceSource(EWaveOutDevice& device, const std::uint8_t* data, DWORD size, DWORD piece)
        : device_(device), data_(data), size_(size), piece_(piece),
          done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~PieceSource() override { CloseHandle(done_); }

    // Writes one piece; the device asks for the rest itself. The data must not be empty, as the
    // length is not checked here.
    QORRESULT Start() { return device_.WriteBuffer(this, PrepareNext()); }
    // Gives false when the time runs out, so a lost notice fails the test instead of hanging it.
    bool WaitUntilPlayed(DWORD milliseconds) {
        return WaitForSingleObject(done_, milliseconds) == WAIT_OBJECT_0;
    }

    // The null at the end of the data tells the device that no further piece follows.
    WAVEHDR* GetNextBuffer(EWaveOutDevice*) override {
        return offset_ < size_ ? PrepareNext() : nullptr;
    }
    // Counts the finished piece first, so that inFlight_ holds what is still out without it. The
    // event is set last, when everything the test will read has been written.
    void OnBufferDone(WAVEHDR* buffer, void*, DWORD) override {
        ++finished_;
        inFlight_.push_back(written_ - finished_);
        noticeThreads_.push_back(GetCurrentThreadId());
        unprepared_.push_back(device_.UnprepareBuffer(buffer));
        // Both conditions are needed. The data is used up while the last pieces still play, and
        // all written pieces may be finished before the data is used up if the device runs dry.
        if (offset_ >= size_ && finished_ == written_)
            SetEvent(done_);
    }

    // Read only after the last notice, which the done event orders before.
    std::vector<int> inFlight_;
    std::vector<DWORD> noticeThreads_;
    // The results are kept here so that the test can check them on its own thread.
    std::vector<QORRESULT> unprepared_;

private:
    // The last piece is cut to what is left: 44100 bytes in pieces of 16000 give 16000, 16000 and
    // 12100. The offset moves on at once, so the next call starts behind this piece.
    WAVEHDR* PrepareNext() {
        const DWORD length = std::min(piece_, size_ - offset_);
        WAVEHDR* header =
            device_.PrepareBuffer(this, const_cast<std::uint8_t*>(data_) + offset_, length);
        offset_ += length;
        ++written_;
        return header;
    }

    EWaveOutDevice& device_;
    const std::uint8_t* data_;
    DWORD size_, piece_, offset_ = 0;
    int written_ = 0, finished_ = 0;
    HANDLE done_;
};

// The device with its handle in reach, for what only the system can be asked.
class OpenDevice : public EWaveOutDevice {
public:
    ~OpenDevice() override { Close(); }
    // Lets a test call the system directly, past the state the device keeps of its own.
    HWAVEOUT Handle() const { return m_hWaveOut; }
    // Asks the system for the volume in force, which may differ from the values GetVolume returns
    // as stored.
    DWORD DeviceVolume() const {
        DWORD volume = 0;
        EXPECT_EQ(waveOutGetVolume(m_hWaveOut, &volume), MMSYSERR_NOERROR);
        return volume;
    }
    // Counts the headers that were prepared and not yet released; 0 means that none is left over.
    unsigned Listed() const { return headers_.GetCount(); }
};

// Every test plays on SDL's disk driver, whose file keeps what the device played.
class WaveOutDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        kmwInitializeLibrary();
        // The process id in the name keeps test processes that run at the same time from writing
        // to one file.
        output_ = ::testing::TempDir() + "wave-out-" + std::to_string(getpid()) + ".raw";
        HostSetAudioDriver("disk", output_.c_str());
    }
    // The host's settings outlive a test, so each is put back here, or a hidden device or a
    // failing volume call would spoil the next one.
    void TearDown() override {
        HostHideWaveOutDevices(false);
        HostFailWaveOutGetVolume(0);
        HostSetAudioDriver(nullptr, nullptr);
        std::remove(output_.c_str());
    }
    std::string output_;
};

TEST_F(WaveOutDeviceTest, AWaveFilePlayedComesOutSampleForSample) {
    // The run is only whole when every piece is queued before the device runs dry: long
    // pieces and a disk driver slower than real time leave a loaded machine the room.
    setenv("SDL_DISKAUDIODELAY", "40", 1);
    // Restored by a destructor, because a failed ASSERT returns from the middle of the test.
    struct Restore {
        ~Restore() { unsetenv("SDL_DISKAUDIODELAY"); }
    } restore;
    for (const char* name : {"tone-stereo16.wav", "tone-mono8.wav"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadBytes(kmwtest::TestDataPath("sound", name));
        RiffWaveFile wave;
        ASSERT_EQ(ReadRiffWaveFile(file.data(), file.size(), &wave), QOR_SUCCESS);
        OpenDevice device;
        ASSERT_EQ(MessageOf(device.Open(&wave.format)), "");
        PieceSource source(device, wave.data, wave.dataLength, 16000);
        ASSERT_EQ(source.Start(), QOR_SUCCESS);
        ASSERT_TRUE(source.WaitUntilPlayed(10000));
        // The position counts samples, not bytes, so the length is divided by the size of a block.
        // It is asked for while the device is still open.
        EXPECT_EQ(device.GetPosition(&source), wave.dataLength / wave.format.nBlockAlign);
        // The device is closed before its output file is read back.
        device.Close();
        const Bytes played = ReadBytes(output_);
        const Bytes samples(wave.data, wave.data + wave.dataLength);
        // The samples are searched for, not compared from the start, since the device may write
        // silence before and after them.
        EXPECT_NE(std::search(played.begin(), played.end(), samples.begin(), samples.end()),
                  played.end())
            << "the samples are not in the device's output in one run";
    }
}

TEST_F(WaveOutDeviceTest, TwoBuffersOfASourceStayQueuedAndNoticesComeOnTheDeviceThread) {
    // 20000 bytes make four pieces of 5000, so there are four notices to look at.
    const Bytes samples(4 * 5000, 0x80);
    const WAVEFORMATEX format = PcmFormat(22050, 2, 8);
    OpenDevice device;
    ASSERT_EQ(device.Open(&format), QOR_SUCCESS);
    PieceSource source(device, samples.data(), DWORD(samples.size()), 5000);
    ASSERT_EQ(source.Start(), QOR_SUCCESS);
    ASSERT_TRUE(source.WaitUntilPlayed(10000));
    // At the first notice three pieces are written and one is finished, 3 - 1 = 2. At the second
    // it is 4 - 2 = 2, and then the data has run out and the count falls to 1 and 0.
    EXPECT_EQ(source.inFlight_, (std::vector<int>{2, 2, 1, 0}));
    for (DWORD thread : source.noticeThreads_)
        EXPECT_NE(thread, GetCurrentThreadId());
    EXPECT_EQ(source.unprepared_, std::vector<QORRESULT>(4, QOR_SUCCESS));
    EXPECT_EQ(device.Listed(), 0u);
}

TEST_F(WaveOutDeviceTest, RestartWithoutPauseDoesNothing) {
    // 4410 samples, 200 ms of sound, handed over in two pieces of 100 ms.
    const Bytes samples(8820, 0);
    const WAVEFORMATEX format = PcmFormat(22050, 1, 16);
    OpenDevice device;
    ASSERT_EQ(device.Open(&format), QOR_SUCCESS);
    // Paused behind the device's back: a restart that reached the system would resume it.
    ASSERT_EQ(waveOutPause(device.Handle()), MMSYSERR_NOERROR);
    PieceSource source(device, samples.data(), DWORD(samples.size()), 4410);
    ASSERT_EQ(source.Start(), QOR_SUCCESS);
    // The device was not paused through its own call, so it reports success and leaves the system
    // paused.
    EXPECT_EQ(device.Restart(), QOR_SUCCESS);
    // Long enough for the whole sound to play, had the restart reached the system.
    Sleep(200);
    EXPECT_EQ(device.GetPosition(&source), 0u);
    // Now the pause goes through the device, which notes it, so the restart that follows does
    // resume the system and the sound plays out.
    EXPECT_EQ(device.PauseSource(&source), QOR_SUCCESS);
    EXPECT_EQ(source.GetPausedFlag(), 1);
    EXPECT_EQ(device.RestartSource(&source), QOR_SUCCESS);
    EXPECT_EQ(source.GetPausedFlag(), 0);
    EXPECT_TRUE(source.WaitUntilPlayed(10000));
}

TEST_F(WaveOutDeviceTest, VolumesAreClampedWithLeftInTheLowWord) {
    const WAVEFORMATEX format = PcmFormat(22050, 2, 16);
    OpenDevice device;
    ASSERT_EQ(device.Open(&format), QOR_SUCCESS);
    // Left is above 16 bits and is held to 0xFFFF in the low word; right goes unchanged into the
    // high word, which gives 0x1234FFFF.
    const DWORD loud[2] = {0x12345, 0x1234};
    EXPECT_EQ(device.SetVolume(loud), QOR_SUCCESS);
    EXPECT_EQ(device.DeviceVolume(), 0x1234FFFFu);
    DWORD stored[2];
    device.GetVolume(stored);
    EXPECT_EQ(stored[0], 0x12345u) << "the values are stored as given";

    // Once a buffer with a source is listed first, the source's factors scale them.
    EWaveStreamBuffer source;
    std::uint8_t data[4] = {};
    WAVEHDR* header = device.PrepareBuffer(&source, data, sizeof(data));
    ASSERT_NE(header, nullptr);
    const float factors[2] = {0.5f, 4.0f};
    // This sets the factors on the source alone. They reach the system with the next SetVolume,
    // while SetSourceVolume further down applies them at once.
    source.SetVolumeFactors(factors);
    const DWORD half[2] = {0x8000, 0x3000};
    // Left becomes 0x8000 * 0.5 = 0x4000 and right 0x3000 * 4 = 0xC000, together 0xC0004000.
    device.SetVolume(half);
    EXPECT_EQ(device.DeviceVolume(), 0xC0004000u);
    // Left would be 0x10000 and is held to 0xFFFF. With the factor -1.0 right comes out as the
    // plain 0x3000, although the factor is kept as given.
    const float beyond[2] = {2.0f, -1.0f};
    EXPECT_EQ(device.SetSourceVolume(&source, beyond), QOR_SUCCESS);
    EXPECT_EQ(device.DeviceVolume(), 0x3000FFFFu);
    float kept[2];
    device.GetSourceVolume(&source, kept);
    EXPECT_EQ(kept[1], -1.0f);
    EXPECT_EQ(device.UnprepareBuffer(header), QOR_SUCCESS);
}

TEST_F(WaveOutDeviceTest, AClosedDeviceRefusesBufferOperationsAndOnlyStoresVolumes) {
    EWaveOutDevice device;
    EWaveStreamBuffer source;
    WAVEHDR header{};
    std::uint8_t data[4] = {};
    EXPECT_EQ(device.PrepareBuffer(&source, data, sizeof(data)), nullptr);
    // The calls are made one after another on the same closed device, and each must refuse with
    // the same message.
    const QORRESULT results[] = {
        device.UnprepareBuffer(&header),
        device.WriteBuffer(&source, &header),
        device.ResetSource(&source),
        device.PauseSource(&source),
        device.RestartSource(&source),
        device.Pause(),
        device.Restart(),
    };
    for (const QORRESULT result : results)
        EXPECT_EQ(MessageOf(result), "音声出力デバイスが開かれていません。");
    EXPECT_EQ(device.GetPosition(&source), 0u);
    // The second value is beyond 16 bits, to show that storing does not clamp even when no device
    // is open.
    const DWORD volume[2] = {5, 0x20000};
    EXPECT_EQ(device.SetVolume(volume), QOR_SUCCESS);
    DWORD stored[2];
    device.GetVolume(stored);
    EXPECT_EQ(stored[1], 0x20000u);
}

TEST_F(WaveOutDeviceTest, ForeignAndQueuedBuffersAreNotUnprepared) {
    const WAVEFORMATEX format = PcmFormat(22050, 2, 16);
    OpenDevice first, second;
    ASSERT_EQ(first.Open(&format), QOR_SUCCESS);
    ASSERT_EQ(second.Open(&format), QOR_SUCCESS);
    EWaveStreamBuffer source;
    std::vector<std::uint8_t> data(4000);
    // Prepared by the second device, so the first must refuse it and the second must still be able
    // to release it afterwards.
    WAVEHDR* foreign = second.PrepareBuffer(&source, data.data(), DWORD(data.size()));
    EXPECT_EQ(MessageOf(first.UnprepareBuffer(foreign)),
              "不正な音声バッファハンドルが指定されました。");
    EXPECT_EQ(MessageOf(first.WriteBuffer(&source, nullptr)),
              "不正な音声バッファハンドルが指定されました。");
    EXPECT_EQ(second.UnprepareBuffer(foreign), QOR_SUCCESS);

    // Freed while queued, the buffer would be played from freed memory.
    ASSERT_EQ(first.Pause(), QOR_SUCCESS);
    // The device is paused, so this buffer stays queued for as long as the test needs it.
    WAVEHDR* queued = first.PrepareBuffer(&source, data.data(), DWORD(data.size()));
    ASSERT_EQ(first.WriteBuffer(&source, queued), QOR_SUCCESS);
    EXPECT_EQ(first.UnprepareBuffer(queued), QOR_FAILURE);
    EXPECT_EQ(first.Listed(), 1u);
    // Closing is the one way left to release the buffer, as unpreparing it was refused.
    first.Close();
    EXPECT_EQ(first.Listed(), 0u) << "closing releases what is still listed";
}

TEST_F(WaveOutDeviceTest, AnOpenThatFindsNoDeviceGivesTheMessageAndFreesTheFormat) {
    struct Case {
        const char* name;
        bool hidden;
        WAVEFORMATEX format;
    };
    // Two ways to fail: in the first the host shows no device, in the second devices are there but
    // the 24-bit format is refused.
    const Case cases[] = {{"no device at all", true, PcmFormat(44100, 2, 16)},
                          {"a format no device takes", false, PcmFormat(44100, 2, 24)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostHideWaveOutDevices(c.hidden);
        EWaveOutDevice device;
        EXPECT_EQ(MessageOf(device.Open(&c.format)), "音声出力デバイスを開けませんでした。");
        // The format must be gone after the failed open, and preparing a buffer then behaves as on
        // a device never opened.
        EXPECT_EQ(device.GetFormat(), nullptr);
        EWaveStreamBuffer source;
        std::uint8_t data[4] = {};
        EXPECT_EQ(device.PrepareBuffer(&source, data, sizeof(data)), nullptr);
        device.Close();
    }
}

// The system may refuse to tell the volume: the device opened with its callback is kept.
TEST_F(WaveOutDeviceTest, AnUnreadableVolumeKeepsTheDeviceAndItsNotices) {
    // Set before the open, because that is when the device reads the volume.
    HostFailWaveOutGetVolume(1);
    const Bytes samples(8000, 0x80);
    const WAVEFORMATEX format = PcmFormat(11025, 1, 8);
    OpenDevice device;
    ASSERT_EQ(device.Open(&format), QOR_SUCCESS);
    PieceSource source(device, samples.data(), DWORD(samples.size()), 2000);
    ASSERT_EQ(source.Start(), QOR_SUCCESS);
    EXPECT_TRUE(source.WaitUntilPlayed(10000));
    DWORD stored[2];
    device.GetVolume(stored);
    EXPECT_EQ(stored[0], 0xFFFFFFFFu) << "no volume was read";
}

} // namespace
