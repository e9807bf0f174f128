// The animation player: frames timed by the clock or by the sound played, late frames
// skipped, the ways Play ends, the sound buffers handed back, and frames on the screen.
#include "codec/AnimationFileFixture.h"
#include "codec/DamagedCopies.h"
#include "codec/EWaveMixingServer.h"
#include "codec/HKOAnimationWriter.h"
#include "codec/KFASoundFile.h"
#include "codec/LossyPictureSupport.h"
#include "display/HKOAnimationPlayer.h"
#include "host/kernel.h"
#include "host/user.h"
#include "runtime/EStreamBuffer.h"
#include "StereoPairTestSupport.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"
#include "tests/fuzz/support/AnimationPlayerFuzz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace {

using codectest::AnimationFileBuilder;
using codectest::Frame;
using codectest::MemoryFileBytes;
using codectest::PictureKind;

constexpr int kWidth = 8, kHeight = 6, kFrames = 10;
constexpr std::uint32_t kPlayTime = 1000;
constexpr std::uint32_t kSoundRate = 22050;
constexpr unsigned kSoundBlock = 1024;
// Decoded on the caller's thread, so that what can be skipped is the same every run.
constexpr int kOnCallersThread = 0;
constexpr int kDecodeAhead = 30;

std::atomic<ULONGLONG> g_clock{0};

ULONGLONG ReadClock(void*) {
    return g_clock;
}

// Frame i is grey i * 20 + 10 all over.
Frame GreyFrame(int index) {
    Frame frame = codectest::KindFrame(PictureKind::Bits32, kWidth, kHeight);
    frame.Fill(std::uint8_t(index * 20 + 10));
    return frame;
}

struct AnimationShape {
    int frames = kFrames;
    // Samples of a tone, spread in blocks before the frames as a writer interleaves them.
    std::uint32_t soundSamples = kSoundRate;
    unsigned soundBlock = kSoundBlock;
};

// Key frames only, so that any late frame can be skipped to.
std::string AnimationBytes(bool withSound, const AnimationShape& shape = {}) {
    AnimationFileBuilder builder(
        codectest::LosslessInfo(PictureKind::Bits32, kWidth, kHeight, HKO_ARCHITECTURE_HUFFMAN, 3),
        1);
    std::vector<std::string> blocks;
    codectest::KFASoundFileShape sound;
    sound.rate = kSoundRate;
    sound.block = shape.soundBlock;
    if (withSound) {
        std::vector<std::int16_t> tone(std::size_t(shape.soundSamples) * sound.channels);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = std::int16_t(8000 * std::sin(double(i / 2) * 0.05));
        blocks = codectest::KFASoundBlocks(sound, tone.data(), shape.soundSamples);
        builder.HeaderRecord("SoundInf", codectest::KFASoundInfoRecord(
                                             codectest::KFASoundInfo(sound, shape.soundSamples)));
    }
    std::size_t next = 0;
    for (int f = 0; f < shape.frames; ++f) {
        for (const std::size_t until =
                 blocks.size() * std::size_t(f + 1) / std::size_t(shape.frames);
             next < until;)
            builder.StreamRecord("SoundStm", blocks[next++]);
        builder.Add(GreyFrame(f));
    }
    return builder.Bytes(0, kPlayTime);
}

struct Drawn {
    std::int32_t frame;
    ULONGLONG at;
    std::uint32_t playTime;
};

// Draws nothing: notes the frame and the clock, spends `drawCost` ms on the clock, and
// waits by moving the clock (or, with a mixer in memory mode, the sound) on.
class RecordingPlayer : public HKOAnimationPlayer {
public:
    int DrawFrame(HWND window, int x, int y, const SIZE* size, DAVDrawImage* device,
                  const DAVImageInfo*, std::uint32_t frameTime) override {
        drawn.push_back({GetCurrentFrameIndex(), g_clock.load(), GetPlayTime()});
        if (onDraw)
            onDraw(int(drawn.size()));
        g_clock += drawCost;
        return HKOAnimationPlayer::DrawFrame(window, x, y, size, device, nullptr, frameTime);
    }
    int Wait(std::uint32_t milliseconds) override {
        if (mixer)
            mixer->AdvanceMemoryStream(DWORD(std::uint64_t(milliseconds) * kSoundRate / 1000));
        else
            g_clock += milliseconds;
        return 0;
    }
    int PumpMessages() override {
        ++pumped;
        return pumped == pumpAnswerAt ? pumpAnswer : 0;
    }
    void* AllocateSoundBuffer(std::uint32_t bytes) override {
        ++soundBuffersHeld;
        ++soundBuffersMade;
        return HKOAnimationPlayer::AllocateSoundBuffer(bytes);
    }
    void FreeSoundBuffer(void* buffer) override {
        --soundBuffersHeld;
        HKOAnimationPlayer::FreeSoundBuffer(buffer);
    }

    void StopFromAnotherThreadAtDraw(int draw) {
        onDraw = [this, draw](int draws) {
            if (draws == draw)
                std::thread([this] { Stop(); }).join();
        };
    }
    // Every buffer back from the device, and, once the reader is closed (a block its
    // decode-ahead thread is decoding still comes, and goes straight back), with the reader.
    void ExpectSoundHandedBack() {
        EXPECT_EQ(GetBuffersOut(), 0u);
        Close();
        EXPECT_EQ(soundBuffersHeld, 0);
    }

    std::vector<std::int32_t> Frames() const {
        std::vector<std::int32_t> frames;
        for (const Drawn& d : drawn)
            frames.push_back(d.frame);
        return frames;
    }

    std::vector<Drawn> drawn;
    std::function<void(int draws)> onDraw;
    std::uint32_t drawCost = 0;
    EWaveMixingServer* mixer = nullptr;
    int pumped = 0;
    int pumpAnswerAt = 0;
    int pumpAnswer = 0;
    std::atomic<int> soundBuffersHeld{0};
    std::atomic<int> soundBuffersMade{0};
};

class AnimationPlayerTest : public codectest::StartedLibraryTest {
protected:
    void SetUp() override {
        StartedLibraryTest::SetUp();
        g_clock = 0;
        HostSetClockHook(ReadClock, nullptr);
    }
    void TearDown() override {
        HostSetClockHook(nullptr, nullptr);
        StartedLibraryTest::TearDown();
    }
    void Open(RecordingPlayer& player, MemoryFileBytes& file, EWaveOutDevice* device = nullptr,
              int queueLimit = kOnCallersThread) {
        ASSERT_EQ(player.Open(&file.file, device, queueLimit, 0), QOR_SUCCESS);
    }
};

using HKOAnimationPlayerClock = AnimationPlayerTest;

TEST_F(HKOAnimationPlayerClock, FramesFollowTheClockOneFrameTimeApart) {
    MemoryFileBytes file(AnimationBytes(false));
    RecordingPlayer player;
    Open(player, file);
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_ENDED);
    EXPECT_EQ(player.Frames(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (std::size_t i = 2; i < player.drawn.size(); ++i)
        EXPECT_EQ(player.drawn[i].at - player.drawn[i - 1].at, kPlayTime / kFrames) << i;
    // The last frame stays for its time too: Play takes the whole play time.
    EXPECT_EQ(g_clock.load(), kPlayTime);
}

TEST_F(HKOAnimationPlayerClock, SlowDrawingSkipsFramesButShowsTheLast) {
    MemoryFileBytes file(AnimationBytes(false));
    RecordingPlayer player;
    player.drawCost = 250;
    Open(player, file);
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_ENDED);
    const std::vector<std::int32_t> frames = player.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), std::size_t(kFrames));
    EXPECT_EQ(frames.back(), kFrames - 1);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()) &&
                std::adjacent_find(frames.begin(), frames.end()) == frames.end());
}

TEST_F(HKOAnimationPlayerClock, StopFromAnotherThreadEndsPlayWithFourAndPlayGoesOnAfter) {
    MemoryFileBytes file(AnimationBytes(false));
    RecordingPlayer player;
    player.StopFromAnotherThreadAtDraw(3);
    Open(player, file);
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_STOPPED);
    const std::int32_t stoppedAt = player.GetCurrentFrameIndex();
    EXPECT_LT(stoppedAt, kFrames - 1);
    player.onDraw = nullptr;
    player.drawn.clear();
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_ENDED);
    ASSERT_FALSE(player.drawn.empty());
    EXPECT_EQ(player.drawn.front().frame, stoppedAt);
    EXPECT_EQ(player.drawn.back().frame, kFrames - 1);
}

TEST_F(HKOAnimationPlayerClock, PumpMessagesAnswerEndsPlayOnlyWhenAskedToPump) {
    struct Case {
        std::uint32_t flags;
        int expected;
    };
    for (const Case c : {Case{0, HKO_PLAY_ENDED}, Case{HKO_PLAY_PUMP_MESSAGES, 7}}) {
        SCOPED_TRACE(c.flags);
        MemoryFileBytes file(AnimationBytes(false));
        RecordingPlayer player;
        player.pumpAnswerAt = 3;
        player.pumpAnswer = 7;
        Open(player, file);
        EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, c.flags, nullptr), c.expected);
        EXPECT_EQ(player.pumped, c.flags ? 3 : 0);
    }
}

TEST_F(HKOAnimationPlayerClock, PlayOnTheLastFrameReturnsAtOnce) {
    MemoryFileBytes file(AnimationBytes(false));
    RecordingPlayer player;
    Open(player, file);
    ASSERT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_ENDED);
    player.drawn.clear();
    const ULONGLONG before = g_clock;
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_ENDED);
    EXPECT_EQ(player.Frames(), std::vector<std::int32_t>{kFrames - 1});
    EXPECT_EQ(player.GetCurrentFrameIndex(), kFrames - 1);
    EXPECT_EQ(g_clock, before);
}

TEST_F(HKOAnimationPlayerClock, PlayWithoutAFrameAnswersOne) {
    RecordingPlayer player;
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_NO_FRAME);
    EXPECT_TRUE(player.drawn.empty());
}

// A mixer in memory mode on a stream of the test's own, moved on by the player's Wait.
class HKOAnimationPlayerSound : public AnimationPlayerTest {
protected:
    void SetUp() override {
        AnimationPlayerTest::SetUp();
        ASSERT_EQ(mixer.OpenOnStream(&output, 500, 33, kSoundRate, 2, 16), QOR_SUCCESS);
    }
    void TearDown() override {
        mixer.Close();
        output.Delete(); // its blocks are on the library heap, which the tear-down frees
        AnimationPlayerTest::TearDown();
    }
    EStreamBuffer output;
    EWaveMixingServer mixer;
};

TEST_F(HKOAnimationPlayerSound, PlayTimeFollowsTheSoundWhileTheClockStands) {
    MemoryFileBytes file(AnimationBytes(true));
    RecordingPlayer player;
    player.mixer = &mixer;
    Open(player, file, &mixer);
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_ENDED);
    EXPECT_EQ(g_clock, 0u);
    EXPECT_EQ(player.drawn.back().frame, kFrames - 1);
    EXPECT_GT(player.drawn.back().playTime, kPlayTime / 2);
    for (std::size_t i = 1; i < player.drawn.size(); ++i)
        EXPECT_GE(player.drawn[i].playTime, player.drawn[i - 1].playTime) << i;
    EXPECT_GT(output.GetLength(), 0u);
}

TEST_F(HKOAnimationPlayerSound, StopHandsEverySoundBufferBackToTheReader) {
    for (const int queueLimit : {kOnCallersThread, kDecodeAhead}) {
        SCOPED_TRACE(queueLimit);
        MemoryFileBytes file(AnimationBytes(true));
        RecordingPlayer player;
        player.mixer = &mixer;
        player.StopFromAnotherThreadAtDraw(4);
        Open(player, file, &mixer, queueLimit);
        EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_STOPPED);
        player.ExpectSoundHandedBack();
    }
}

// On a wave device the buffers come back through the device's thread after the reset.
class HKOAnimationPlayerWaveOut : public AnimationPlayerTest {
protected:
    void SetUp() override {
        AnimationPlayerTest::SetUp();
        HostSetAudioDriver("dummy", nullptr);
    }
    void TearDown() override {
        HostSetAudioDriver(nullptr, nullptr);
        AnimationPlayerTest::TearDown();
    }
};

TEST_F(HKOAnimationPlayerWaveOut, StopWaitsForTheBuffersTheDeviceHeld) {
    MemoryFileBytes file(AnimationBytes(true));
    EWaveOutDevice device;
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kSoundRate, kSoundRate * 4, 4, 16, 0};
    ASSERT_EQ(device.Open(&format), QOR_SUCCESS);
    {
        RecordingPlayer player;
        player.StopFromAnotherThreadAtDraw(3);
        Open(player, file, &device, kDecodeAhead);
        EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_STOPPED);
        player.ExpectSoundHandedBack();
    }
    device.Close();
}

// Three frames and a tenth of a second of sound: small enough to cut at every byte.
std::string SeedAnimation() {
    return AnimationBytes(true, {3, kSoundRate / 10, 256});
}

// The same as the animation writer writes it: the sound held and written before each
// frame, lossless or lossy on both sides (the lossy pictures in groups of two).
std::string WrittenSeedAnimation(bool lossy) {
    const HKOImageInfoHeader info =
        lossy ? codectest::LossyEncoderInfo(PictureKind::Bits32, 16, 16, HKO_TRANSFORM_BLOCK,
                                            HKO_SAMPLING_QUARTER)
              : codectest::LosslessInfo(PictureKind::Bits32, kWidth, kHeight,
                                        HKO_ARCHITECTURE_HUFFMAN, 3);
    codectest::KFASoundFileShape shape;
    shape.rate = kSoundRate;
    shape.lossless = !lossy;
    const HKOSoundInfoHeader sound = codectest::KFASoundInfo(shape, 0);
    constexpr std::uint32_t kSamples = kSoundRate / 30;
    std::vector<std::int16_t> tone(std::size_t(kSamples) * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(8000 * std::sin(double(i / 2) * 0.05));
    EMemoryFile file;
    HKOAnimationWriter writer;
    EXPECT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(writer.Open(&file, HKO_KIND_ANIMATION), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginFileHeader(0, 0, lossy ? 2 : 1), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteImageInfo(&info), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteSoundInfo(&sound), QOR_SUCCESS);
    EXPECT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginStream(), QOR_SUCCESS);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(writer.WriteSoundData(tone.data(), kSamples), QOR_SUCCESS);
        Frame frame = codectest::KindFrame(PictureKind::Bits32, info.Width, info.Height);
        frame.Fill(std::uint8_t(40 + 60 * f));
        EXPECT_EQ(writer.WriteImageFrame(frame.Info(), 0), QOR_SUCCESS);
    }
    EXPECT_EQ(writer.EndStream(100), QOR_SUCCESS);
    writer.Close();
    std::string bytes(std::size_t(file.GetLength()), '\0');
    file.Seek(0, QOR_SEEK_BEGIN);
    file.Read(bytes.data(), unsigned(bytes.size()));
    return bytes;
}

struct Seed {
    const char* name;
    std::string (*make)();
};
const Seed kSeeds[] = {
    {"seed-lossless-with-sound", [] { return SeedAnimation(); }},
    {"seed-written-lossless-with-sound", [] { return WrittenSeedAnimation(false); }},
    {"seed-written-lossy-with-sound", [] { return WrittenSeedAnimation(true); }},
};

using HKOAnimationPlayerSeeds = codectest::StartedLibraryTest;

// KMW_WRITE_SEEDS=1 test_display --gtest_filter=HKOAnimationPlayerSeeds.* writes them.
TEST_F(HKOAnimationPlayerSeeds, SeedIsTheCorpus) {
    for (const Seed& seed : kSeeds) {
        SCOPED_TRACE(seed.name);
        const std::string path =
            kmwtest::TestDataPath("../fuzz/corpus/HKOAnimationPlayer", seed.name);
        const std::string bytes = seed.make();
        if (std::getenv("KMW_WRITE_SEEDS"))
            std::ofstream(path, std::ios::binary) << bytes;
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
    }
}

// The player plays what the writer writes with sound, to the end, every buffer given back.
TEST_F(HKOAnimationPlayerSeeds, WrittenFilesPlayWithTheirSound) {
    for (bool lossy : {false, true}) {
        SCOPED_TRACE(lossy);
        const std::string bytes = WrittenSeedAnimation(lossy);
        MemoryFileBytes file(bytes);
        EStreamBuffer output;
        EWaveMixingServer mixer;
        ASSERT_EQ(mixer.OpenOnStream(&output, 500, 33, kSoundRate, 2, 16), QOR_SUCCESS);
        {
            RecordingPlayer player;
            player.mixer = &mixer;
            ASSERT_EQ(player.Open(&file.file, &mixer, kOnCallersThread, 0), QOR_SUCCESS);
            EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), HKO_PLAY_ENDED);
            EXPECT_EQ(player.Frames(), (std::vector<std::int32_t>{0, 1, 2}));
            // A block before each frame written: the lossy group's held-back frame has its
            // sound go out with its anchor's.
            EXPECT_EQ(player.soundBuffersMade.load(), lossy ? 2 : 3);
            player.ExpectSoundHandedBack();
        }
        mixer.Close();
    }
}

// The written seeds are left to the fuzz target: every cut of each takes minutes here.
TEST_F(HKOAnimationPlayerSeeds, CutFilesPlayAndGiveTheirSoundBack) {
    codectest::ForEachTruncation(SeedAnimation(), [](const std::string& copy) {
        fuzzsupport::PlayWithSound(reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size());
    });
}

// ---- on the screen -----------------------------------------------------------------------

constexpr int kShownWidth = 24, kShownHeight = 16;

// Frame i: left half red, right half a blue growing with i, the top row white, so that a
// picture upside down or of another frame shows.
Frame ColourFrame(int index) {
    Frame frame = codectest::KindFrame(PictureKind::Bits32, kShownWidth, kShownHeight);
    for (int y = 0; y < kShownHeight; ++y)
        for (int x = 0; x < kShownWidth; ++x) {
            const std::uint32_t colour = y == 0                ? 0xFFFFFF
                                         : x < kShownWidth / 2 ? 0xC00000
                                                               : std::uint32_t(40 + 20 * index);
            std::memcpy(frame.Pixel(x, y), &colour, 4);
        }
    return frame;
}

std::string WrittenAnimation(int frames = 5, std::uint32_t totalTime = 250) {
    HKOImageInfoHeader info = codectest::LosslessInfo(PictureKind::Bits32, kShownWidth,
                                                      kShownHeight, HKO_ARCHITECTURE_HUFFMAN, 3);
    EMemoryFile file;
    HKOAnimationWriter writer;
    EXPECT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(writer.Open(&file, HKO_KIND_ANIMATION), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginFileHeader(0, 0, 1), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteImageInfo(&info), QOR_SUCCESS);
    EXPECT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginStream(), QOR_SUCCESS);
    for (int f = 0; f < frames; ++f) {
        Frame frame = ColourFrame(f);
        EXPECT_EQ(writer.WriteImageFrame(frame.Info(), HKO_WRITE_TOP_ROW_FIRST), QOR_SUCCESS);
    }
    EXPECT_EQ(writer.EndStream(totalTime), QOR_SUCCESS);
    writer.Close();
    std::string bytes(std::size_t(file.GetLength()), '\0');
    file.Seek(0, QOR_SEEK_BEGIN);
    file.Read(bytes.data(), unsigned(bytes.size()));
    return bytes;
}

class HKOAnimationPlayerGui : public codectest::StartedLibraryTest,
                              public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        StartedLibraryTest::SetUp();
    }
};

// The draw device, counting the blits that put its off-screen surface on the screen.
class CountingDrawImage : public DAVDrawImage {
public:
    int BltSurface(IUnknown* target, IUnknown* source, int x, int y, const SIZE* size,
                   const RECT* sourceRect, bool asynchronous) override {
        ++blits;
        return DAVDrawImage::BltSurface(target, source, x, y, size, sourceRect, asynchronous);
    }
    int blits = 0;
};

TEST_P(HKOAnimationPlayerGui, WrittenAnimationEndsWithItsLastFrameOnTheScreen) {
    const bool throughDrawDevice = GetParam();
    HWND window =
        CreateWindowExA(0, imagetest::RegisterViewClass("AnimationPlayerTest", DefWindowProcA), "",
                        WS_POPUP | WS_VISIBLE, 60, 50, 64, 48, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    imagetest::Pump(100);
    CountingDrawImage device;
    if (throughDrawDevice) {
        ASSERT_EQ(device.Initialize(nullptr), 0);
    }
    MemoryFileBytes file(WrittenAnimation());
    HKOAnimationPlayer player;
    ASSERT_EQ(player.Open(&file.file, nullptr, kDecodeAhead, 0), QOR_SUCCESS);
    EXPECT_EQ(player.Play(window, 4, 3, nullptr, HKO_PLAY_PUMP_MESSAGES,
                          throughDrawDevice ? &device : nullptr),
              HKO_PLAY_ENDED);
    EXPECT_EQ(player.GetCurrentFrameIndex(), 4);
    EXPECT_EQ(device.blits > 0, throughDrawDevice);
    imagetest::Pump(100);
    POINT origin{4, 3};
    ClientToScreen(window, &origin);
    const auto screen = kmwtest::ReadScreen(origin.x, origin.y, kShownWidth, kShownHeight);
    Frame last = ColourFrame(4);
    int wrong = 0;
    for (int y = 0; y < kShownHeight; ++y)
        for (int x = 0; x < kShownWidth; ++x) {
            std::uint32_t want;
            std::memcpy(&want, last.Pixel(x, y), 4);
            wrong += screen[std::size_t(y * kShownWidth + x)] != (want & 0xFFFFFF);
        }
    EXPECT_EQ(wrong, 0);
    DestroyWindow(window);
}

// Which of the colour frames the shown rectangle holds, or -1 for none of them. The window's
// own pixels: reading the whole screen takes longer than a frame is shown.
int FrameIn(const std::vector<std::uint32_t>& screen, int frames) {
    for (int f = 0; f < frames; ++f) {
        Frame frame = ColourFrame(f);
        bool same = true;
        for (int y = 0; y < kShownHeight && same; ++y)
            for (int x = 0; x < kShownWidth && same; ++x) {
                std::uint32_t want;
                std::memcpy(&want, frame.Pixel(x, y), 4);
                same = screen[std::size_t(y * kShownWidth + x)] == (want & 0xFFFFFF);
            }
        if (same)
            return f;
    }
    return -1;
}

int FrameOnWindow(HWND window, int frames) {
    return FrameIn(kmwtest::ReadWindow(window, 4, 3, kShownWidth, kShownHeight), frames);
}

// Waits with the window's messages dispatched, and looks at the screen just before each
// frame is drawn (at the end of the wait for it, or at once for a late frame) and at the end
// of the last frame's wait. Every look and draw is stamped with the player's own clock, so
// that a slow machine (or a sanitizer's slowdown) moves what is judged along with the player.
class ScreenWatchingPlayer : public HKOAnimationPlayer {
public:
    struct Event {
        bool drawn; // else a look at the screen
        int frame;  // drawn, or on the screen (-1: none of the frames)
        std::uint32_t at;
    };

    ScreenWatchingPlayer(HWND window, int frames) : window_(window), frames_(frames) {}
    int DrawFrame(HWND window, int x, int y, const SIZE* size, DAVDrawImage* drawDevice,
                  const DAVImageInfo* image, std::uint32_t frameTime) override {
        if (frameTime == 0 && !events.empty())
            Look();
        const int frame = int(GetCurrentFrameIndex());
        const int answer =
            HKOAnimationPlayer::DrawFrame(window, x, y, size, drawDevice, image, frameTime);
        events.push_back({true, frame, GetPlayTime()});
        drawn_ = frame;
        return answer;
    }
    int Wait(std::uint32_t milliseconds) override {
        const DWORD end = timeGetTime() + milliseconds;
        for (DWORD now = timeGetTime(); std::int32_t(end - now) > 0; now = timeGetTime())
            imagetest::Pump(std::min<DWORD>(5, end - now));
        Look();
        return 0;
    }
    std::vector<Event> events;

private:
    // A drawn frame reaches the screen through the GUI thread: the look allows it a moment.
    void Look() {
        int seen = FrameOnWindow(window_, frames_);
        for (int tries = 0; tries < 20 && seen != drawn_; ++tries) {
            imagetest::Pump(5);
            seen = FrameOnWindow(window_, frames_);
        }
        events.push_back({false, seen, GetPlayTime()});
    }

    HWND window_;
    int frames_;
    int drawn_ = -1;
};

std::string Describe(const std::vector<ScreenWatchingPlayer::Event>& events) {
    std::string text;
    for (const auto& event : events)
        text += std::string(event.drawn ? "drew " : "saw ") + std::to_string(event.frame) +
                " at " + std::to_string(event.at) + " ms; ";
    return text;
}

// Three frames of 200 ms each: every frame is on the screen until its 200 ms are over by
// the player's clock, the next one comes only then, and Play returns when the last one's
// time is over.
TEST_P(HKOAnimationPlayerGui, EachFrameStaysOnTheScreenForItsTime) {
    const bool throughDrawDevice = GetParam();
    HWND window =
        CreateWindowExA(0, imagetest::RegisterViewClass("AnimationPlayerTest", DefWindowProcA), "",
                        WS_POPUP | WS_VISIBLE, 60, 50, 64, 48, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    imagetest::Pump(100);
    CountingDrawImage device;
    if (throughDrawDevice) {
        ASSERT_EQ(device.Initialize(nullptr), 0);
    }
    MemoryFileBytes file(WrittenAnimation(3, 600));
    ScreenWatchingPlayer player(window, 3);
    ASSERT_EQ(player.Open(&file.file, nullptr, kOnCallersThread, 0), QOR_SUCCESS);
    EXPECT_EQ(player.Play(window, 4, 3, nullptr, HKO_PLAY_PUMP_MESSAGES,
                          throughDrawDevice ? &device : nullptr),
              HKO_PLAY_ENDED);
    const std::uint32_t ended = player.GetPlayTime();
    const auto& events = player.events;
    SCOPED_TRACE(Describe(events));
    std::vector<int> drawn;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].drawn)
            continue;
        const int frame = events[i].frame;
        drawn.push_back(frame);
        if (frame == 0)
            continue;
        // Just before the next frame came, the one before it was still on the screen, and
        // its time was over.
        ASSERT_GT(i, 0u);
        EXPECT_FALSE(events[i - 1].drawn) << "frame " << frame;
        EXPECT_EQ(events[i - 1].frame, frame - 1) << "frame " << frame;
        EXPECT_GE(events[i - 1].at, frame * 200u) << "frame " << frame;
    }
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
    POINT origin{4, 3};
    ClientToScreen(window, &origin);
    EXPECT_EQ(FrameIn(kmwtest::ReadScreen(origin.x, origin.y, kShownWidth, kShownHeight), 3), 2);
    EXPECT_GE(ended, 600u);
    // Play returns soon after the last frame's time is over, or soon after that frame was
    // drawn when the drawing itself ran late (a first draw through the device can take
    // seconds under a sanitizer): the player catches up instead of waiting the times again.
    std::uint32_t lastDrawn = 0;
    for (const auto& event : events)
        if (event.drawn)
            lastDrawn = event.at;
    EXPECT_LT(ended, std::max(600u, lastDrawn) + 900u);
    DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Gdi, HKOAnimationPlayerGui, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(DrawDevice, HKOAnimationPlayerGui, ::testing::Values(true));

} // namespace
