/*
 * Drives the wave-out calls with small PCM buffers and checks accepted formats, header states,
 * callback order and volume. The fixture opens a device with Notices as callback target, and the
 * device's notices collect there under a lock until the test looks at them. A header goes through
 * prepare, write, done and unprepare in that order, and its samples must stay in place until it is
 * done.
 */
#include "host/mmsystem.h"
#include "support/SoundSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

using kmwtest::PcmFormat;

// What the callback was told, in order.
struct Notices {
    // Guards the list, which the callback may extend while a test is searching it.
    std::mutex lock;
    std::vector<std::pair<UINT, WAVEHDR*>> seen;
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ~Notices() { CloseHandle(done); }

    // True once the message has been seen; the event only says that something came.
    bool WaitFor(UINT message, DWORD milliseconds) {
        // The list is searched before each wait, so a notice that came earlier is found at once.
        // The event is auto-reset and several notices can merge into one signal, hence the full
        // search each time. The timeout applies to each wait, so other notices can stretch the
        // total.
        for (;;) {
            {
                std::lock_guard guard(lock);
                for (const auto& notice : seen)
                    if (notice.first == message)
                        return true;
            }
            if (WaitForSingleObject(done, milliseconds) != WAIT_OBJECT_0)
                return false;
        }
    }

    // The instance value is the address of the Notices object, which must therefore outlive the
    // open device.
    static void Callback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR header, DWORD_PTR) {
        auto* self = reinterpret_cast<Notices*>(instance);
        std::lock_guard guard(self->lock);
        self->seen.emplace_back(message, reinterpret_cast<WAVEHDR*>(header));
        SetEvent(self->done);
    }
};

class WaveOutTest : public ::testing::Test {
protected:
    MMRESULT Open(HWAVEOUT* device, const WAVEFORMATEX& format, Notices& notices) {
        return waveOutOpen(device, WAVE_MAPPER, &format,
                           reinterpret_cast<DWORD_PTR>(&Notices::Callback),
                           reinterpret_cast<DWORD_PTR>(&notices), CALLBACK_FUNCTION);
    }
    kmwtest::DiskAudio output_{"wave-out-host"};
};

TEST_F(WaveOutTest, OnlyPcmOfEightOrSixteenBitsAndOneOrTwoChannelsOpens) {
    const WAVEFORMATEX good = PcmFormat(22050, 2, 16);
    WAVEFORMATEX odd = good;
    // Two channels of 16 bits make a block of 4 bytes, so 3 contradicts the other fields.
    odd.nBlockAlign = 3;
    WAVEFORMATEX compressed = good;
    compressed.wFormatTag = 2;
    for (const WAVEFORMATEX& bad :
         {PcmFormat(22050, 2, 24), PcmFormat(22050, 3, 8), odd, compressed})
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &bad, 0, 0, WAVE_FORMAT_QUERY),
                  WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    // Device numbers start at 0, so the count is the first number that is out of range.
    EXPECT_EQ(waveOutOpen(nullptr, waveOutGetNumDevs(), &good, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_BADDEVICEID);
    HostHideWaveOutDevices(true);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
    // The setting is not tied to a device, so it is undone for the tests that follow.
    HostHideWaveOutDevices(false);
}

TEST_F(WaveOutTest, ResetReturnsEveryQueuedHeaderDoneAndClosingNeedsNone) {
    const WAVEFORMATEX format = PcmFormat(22050, 1, 16);
    Notices notices;
    HWAVEOUT device = nullptr;
    ASSERT_EQ(Open(&device, format, notices), MMSYSERR_NOERROR);
    // Paused, the device cannot finish a header, so the still-playing checks below do not depend
    // on timing.
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    std::vector<std::int16_t> samples(2000, 5);
    WAVEHDR headers[3] = {};
    for (WAVEHDR& header : headers) {
        header.lpData = reinterpret_cast<LPSTR>(samples.data());
        header.dwBufferLength = DWORD(samples.size() * 2);
        EXPECT_EQ(waveOutWrite(device, &header, sizeof(header)), WAVERR_UNPREPARED);
        ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveOutUnprepareHeader(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    for (WAVEHDR& header : headers) {
        // An exact comparison: a header still marked as queued would fail.
        EXPECT_EQ(header.dwFlags, WHDR_DONE | WHDR_PREPARED);
        EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    }
    MMTIME time{TIME_SAMPLES, {}};
    ASSERT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.sample, 0u);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
    const std::vector<std::pair<UINT, WAVEHDR*>> expected = {
        {WOM_OPEN, nullptr},     {WOM_DONE, &headers[0]}, {WOM_DONE, &headers[1]},
        {WOM_DONE, &headers[2]}, {WOM_CLOSE, nullptr},
    };
    EXPECT_EQ(notices.seen, expected) << "every notice is given before the close returns";
}

TEST_F(WaveOutTest, TheDeviceVolumeScalesEachChannelOfWhatIsPlayed) {
    const WAVEFORMATEX format = PcmFormat(8000, 2, 16);
    Notices notices;
    HWAVEOUT device = nullptr;
    ASSERT_EQ(Open(&device, format, notices), MMSYSERR_NOERROR);
    // The low word is the left channel, at about half, and the high word is the right channel, at
    // full volume.
    ASSERT_EQ(waveOutSetVolume(device, 0xFFFF8000), MMSYSERR_NOERROR);
    std::vector<std::int16_t> samples;
    // The left value rises and the right one falls with each frame, so lost, repeated or swapped
    // samples would break the match.
    for (int i = 0; i < 400; ++i)
        samples.insert(samples.end(), {std::int16_t(1000 + i), std::int16_t(-1000 - i)});
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    header.dwBufferLength = DWORD(samples.size() * 2);
    ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    ASSERT_TRUE(notices.WaitFor(WOM_DONE, 10000));
    ASSERT_EQ(waveOutUnprepareHeader(device, &header, sizeof(header)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    const std::vector<std::int16_t> played = output_.Samples();
    std::vector<std::int16_t> expected;
    // The division drops the fraction: 1000 * 32768 / 65535 gives 500, and 1399 gives 699.
    for (int i = 0; i < 400; ++i)
        expected.insert(expected.end(),
                        {std::int16_t((1000 + i) * 0x8000 / 0xFFFF), std::int16_t(-1000 - i)});
    // The run may start anywhere in the output, so samples before or after it do no harm.
    EXPECT_NE(std::search(played.begin(), played.end(), expected.begin(), expected.end()),
              played.end());
}

} // namespace
