// A MovieSprite in a script Window on an X screen (Xvfb when there is no display), paced by
// a clock the test moves: each frame of an animation shows in the sprite's place when its
// time comes and stays until the next one's, the last one stays, a looping movie starts
// again, a stopped one plays again and a seek shows its frame; direct output in the
// anaglyph mode shows a side-by-side animation as a mixed stereo pair; the sound played
// is the sound written, and a listener on a real device hears it whole.
#include "../window/WindowTestSupport.h"
#include "MovieTestSupport.h"
#include "support/SoundSupport.h"
#include "display/EAnaglyphView.h"
#include "host/dshow.h"
#include "host/kernel.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <chrono>
#include <thread>

namespace movietest {
namespace {

constexpr POINT kAt{10, 20};
constexpr std::uint32_t kBack = 0x303030;

std::atomic<ULONGLONG> g_clock{0};
ULONGLONG ReadClock(void*) {
    return g_clock;
}

// Real time passes (the test's clock stands still meanwhile); the window has a thread of
// its own.
void Pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class MovieSpriteGui : public MovieTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        MovieTest::SetUp();
    }
    void TearDown() override {
        StopTicking();
        context.reset();
        target.reset();
        HostSetClockHook(nullptr, nullptr);
        MovieTest::TearDown();
    }

    // The script's window with the movie open in its sprite at kAt.
    ZUNMovieSprite* OpenInWindow(const std::string& bytes) {
        Write("movie.hko", bytes);
        EXPECT_EQ(Run(u"Window root\n"
                      u"MovieSprite m\n"
                      u"root.InitWindowPosition(140, 100)\n"
                      u"opened = root.CreateDisplay(\"movie\", 0, 160, 100)\n"
                      u"root.SetBackColor(3158064, 1)\n"
                      u"root.UpdateRect()\n"
                      u"movie = m.OpenMovie(\"movie.hko\")\n"
                      u"m.MovePosition(10, 20)\n"
                      u"m.SetVisible(1)\n"
                      u"root.AddSprite(0, m)\n",
                      {u"opened", u"movie"}),
                  "");
        EXPECT_EQ(Integer(u"opened"), 0);
        EXPECT_EQ(Integer(u"movie"), 0);
        window = DynamicCastToWindow(ZUNReference::Follow(Global(u"root")));
        // From here on the movie's frames follow the test's clock.
        g_clock = 0;
        HostSetClockHook(&ReadClock, nullptr);
        return window && windowtest::HandleOf(*window) ? Movie(u"m") : nullptr;
    }

    std::vector<std::uint32_t> Read(POINT at, int width, int height) {
        POINT origin = at;
        ClientToScreen(windowtest::HandleOf(*window), &origin);
        return kmwtest::ReadScreen(origin.x, origin.y, width, height);
    }
    // Which frame the sprite's place shows, -1 for none.
    int FrameShown() {
        const std::vector<std::uint32_t> screen = Read(kAt, kMovieWidth, kMovieHeight);
        for (int f = 0; f < 8; ++f) {
            bool same = true;
            for (int y = 0; y < kMovieHeight && same; ++y)
                for (int x = 0; x < kMovieWidth && same; ++x)
                    same = screen[std::size_t(y * kMovieWidth + x)] == PixelOf(f, x, y, false);
            if (same)
                return f;
        }
        return -1;
    }
    // The frame shown once the screen settles on `frame` (up to two seconds), else the last
    // one seen.
    int AwaitFrame(int frame) {
        int seen = -1;
        for (int i = 0; i < 100 && seen != frame; ++i) {
            Pause(20);
            seen = FrameShown();
        }
        return seen;
    }
    bool AwaitEnd(ZUNMovieSprite& movie) {
        for (int i = 0; i < 300; ++i) {
            if (!movie.IsMoviePlaying())
                return true;
            Pause(10);
        }
        return false;
    }

    // The test's clock moves one millisecond every twelve of real time from here on: slow
    // enough for a look at the screen within each frame's time, on a busy machine too.
    void StartTicking() {
        ticking_ = true;
        ticker_ = std::thread([this] {
            while (ticking_) {
                Pause(12);
                ++g_clock;
            }
        });
    }
    void StopTicking() {
        ticking_ = false;
        if (ticker_.joinable())
            ticker_.join();
    }

    struct Look {
        int frame;
        ULONGLONG clock; // when the read began
    };
    // What the sprite's place shows, read after read, until the run ends or `enough` says
    // so (up to forty seconds).
    template <class Enough> std::vector<Look> Watch(ZUNMovieSprite& movie, Enough enough) {
        std::vector<Look> looks;
        for (int i = 0; i < 4000 && movie.IsMoviePlaying() && !enough(looks); ++i) {
            const ULONGLONG clock = g_clock;
            looks.push_back({FrameShown(), clock});
            Pause(5);
        }
        return looks;
    }
    static std::string Describe(const std::vector<Look>& looks) {
        std::string text;
        for (const Look& look : looks)
            text += std::to_string(look.frame) + "@" + std::to_string(look.clock) + " ";
        return text;
    }

    ZUNWindow* window = nullptr;

private:
    std::atomic<bool> ticking_{false};
    std::thread ticker_;
};

TEST_F(MovieSpriteGui, EachFrameShowsAtItsTimeAndTheLastStays) {
    ZUNMovieSprite* movie = OpenInWindow(WrittenMovie({5, 500}));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(AwaitFrame(0), 0) << "the first frame shows as soon as the movie opens";
    StartTicking();
    ASSERT_EQ(movie->PlayMovie(0, -1), 0);
    std::vector<Look> looks = Watch(*movie, [](const std::vector<Look>&) { return false; });
    // A slow screen may read the last frame only after the run: it stays, so that look counts.
    looks.push_back({FrameShown(), g_clock.load()});
    SCOPED_TRACE(Describe(looks));
    std::vector<int> order;
    for (const Look& look : looks) {
        if (look.frame < 0)
            continue;
        // Never before its time.
        EXPECT_GE(look.clock, ULONGLONG(look.frame) * 100) << look.frame;
        if (order.empty() || order.back() != look.frame)
            order.push_back(look.frame);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(movie->IsMoviePlaying());
    EXPECT_GE(g_clock.load(), 500u) << "the last frame had its time too";
    EXPECT_EQ(movie->movieState.load(), ZUN_MOVIE_STOPPED);
    EXPECT_EQ(AwaitFrame(4), 4) << "the last frame stays";
    EXPECT_EQ(Read(POINT{0, 0}, 8, 8), std::vector<std::uint32_t>(64, kBack));

    // Looping: after the last frame the first comes again, until the stop.
    ASSERT_EQ(movie->SeekTo(0), 0);
    ASSERT_EQ(movie->PlayMovie(ZUN_MOVIE_LOOP, -1), 0);
    const std::vector<Look> loop = Watch(*movie, [](const std::vector<Look>& seen) {
        bool last = false;
        for (const Look& look : seen) {
            last = last || look.frame == 4;
            if (last && look.frame == 1)
                return true;
        }
        return false;
    });
    EXPECT_TRUE(movie->IsMoviePlaying()) << Describe(loop);
    EXPECT_EQ(movie->StopMovie(), 0);
    EXPECT_FALSE(movie->IsMoviePlaying());
    // The player's current frame (decoded ahead of the one shown) is what stays.
    const int stoppedAt = movie->CurrentFrame();
    EXPECT_EQ(AwaitFrame(stoppedAt), stoppedAt);

    // It plays again (from the start when it stopped on the last frame, which a run from
    // there only shows); a seek through the member stops it and shows its frame.
    if (stoppedAt == 4)
        ASSERT_EQ(movie->SeekTo(0), 0);
    ASSERT_EQ(movie->PlayMovie(0, -1), 0);
    EXPECT_TRUE(movie->IsMoviePlaying());
    int index = -1;
    ASSERT_EQ(movie->QueryMemberFunction(context.get(), &index, u"SeekFrame"), nullptr);
    EPtrArray arguments;
    arguments.Add(movie);
    ZUNInteger three(3);
    arguments.Add(&three);
    ASSERT_EQ(movie->CallMemberFunction(context.get(), index, &arguments), nullptr);
    context->ReleaseObject(static_cast<ZUNObject*>(context->stack.elements.PopLast()));
    EXPECT_FALSE(movie->IsMoviePlaying());
    EXPECT_EQ(AwaitFrame(3), 3);
}

// Every frame after the first is a difference from the one before, in both images of the
// pair.
TEST_F(MovieSpriteGui, DirectOutputInTheAnaglyphModeShowsTheStereoPairMixed) {
    ZUNMovieSprite* movie = OpenInWindow(WrittenMovie({3, 300, true}));
    ASSERT_NE(movie, nullptr);
    int index = -1;
    ASSERT_EQ(window->QueryMemberFunction(context.get(), &index, u"SetStereoDisplayMode"), nullptr);
    {
        EPtrArray arguments;
        arguments.Add(window);
        ZUNString mode(u"AnaglyphView");
        arguments.Add(&mode);
        ASSERT_EQ(window->CallMemberFunction(context.get(), index, &arguments), nullptr);
        context->ReleaseObject(static_cast<ZUNObject*>(context->stack.elements.PopLast()));
    }
    ASSERT_NE(window->GetStereoView(), nullptr);

    // The view's own mix of each frame's two eyes.
    EAnaglyphView mixer(nullptr, 0);
    std::vector<std::uint32_t> mixes;
    for (int f = 0; f < 3; ++f) {
        DAVImage eyes[3];
        for (DAVImage& eye : eyes)
            ASSERT_NE(eye.CreateImage(ImageKindRGB, 1, 1, 32, 0), nullptr);
        SetImagePixel(eyes[0].GetImageInfo(), 0, 0, 0xFF000000 | PixelOf(f, 1, 1, false));
        SetImagePixel(eyes[1].GetImageInfo(), 0, 0, 0xFF000000 | PixelOf(f, 1, 1, true));
        ASSERT_EQ(
            mixer.MixRows(eyes[2].GetImageInfo(), eyes[0].GetImageInfo(), eyes[1].GetImageInfo()),
            0);
        mixes.push_back(GetImagePixel(eyes[2].GetImageInfo(), 0, 0) & 0xFFFFFF);
        ASSERT_NE(mixes.back(), PixelOf(f, 1, 1, false));
        ASSERT_NE(mixes.back(), PixelOf(f, 1, 1, true));
    }

    StartTicking();
    ASSERT_EQ(movie->PlayMovie(ZUN_MOVIE_DIRECT_OUTPUT, -1), 0);
    // Every frame's pair shows mixed at the view's origin, one after the other.
    std::vector<int> seen;
    for (int i = 0; i < 400 && seen.size() < 3; ++i) {
        const std::vector<std::uint32_t> screen = Read(POINT{0, 0}, kMovieWidth, kMovieHeight);
        for (int f = 0; f < 3; ++f)
            if (std::count(screen.begin(), screen.end(), mixes[std::size_t(f)]) >=
                    kMovieWidth * (kMovieHeight - 1) &&
                (seen.empty() || seen.back() != f))
                seen.push_back(f);
        Pause(5);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(AwaitEnd(*movie));
}


// What a listener hears of the tone, channel by channel over windows of the span: its
// middle (the written tone's +-900), its level (6000 peak) and its pitch (0.07 radians a
// sample, counted in crossings of the middle). A window is 24 whole periods of the tone.
void ExpectTheToneHeard(const std::vector<std::int16_t>& heard, std::size_t frames) {
    constexpr double kPeriod = 2.0 * 3.14159265358979 / 0.07;
    const std::size_t window = std::size_t(std::lround(24 * kPeriod));
    ASSERT_GE(heard.size(), 2 * frames);
    for (std::size_t w = 0; (w + 1) * window <= frames; ++w)
        for (int channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE("window " + std::to_string(w) + " channel " + std::to_string(channel));
            const std::size_t from = w * window;
            double sum = 0, squares = 0;
            for (std::size_t i = from; i < from + window; ++i)
                sum += heard[2 * i + std::size_t(channel)];
            const double middle = sum / double(window);
            int crossed = 0;
            bool above = heard[2 * from + std::size_t(channel)] > middle;
            for (std::size_t i = from; i < from + window; ++i) {
                const double value = heard[2 * i + std::size_t(channel)] - middle;
                squares += value * value;
                if ((value > 0) != above) {
                    above = value > 0;
                    ++crossed;
                }
            }
            EXPECT_NEAR(middle, channel ? 900.0 : -900.0, 20.0);
            EXPECT_NEAR(std::sqrt(squares / double(window)), 6000.0 / std::sqrt(2.0), 60.0);
            EXPECT_NEAR(crossed, 48, 1);
        }
}

// The stereo frames from the first sound on.
std::vector<std::int16_t> FromFirstSound(const std::vector<std::int16_t>& played) {
    std::size_t first = 0;
    while (first + 1 < played.size() && !played[first] && !played[first + 1])
        first += 2;
    return std::vector<std::int16_t>(played.begin() + std::ptrdiff_t(first), played.end());
}

// The sound goes out as written, whole: a lossless tone at the server's rate, paced by the
// sound mixed and the clock moved together, then the server's buffers mixed out.
TEST_F(MovieSpriteGui, TheSoundPlayedIsTheSoundWritten) {
    constexpr std::uint32_t kSamples = resourcetest::kMixRate / 2;
    // The tone at the mixer's own rate, so that nothing is resampled.
    MovieShape shape{5, 500};
    shape.soundSamples = kSamples;
    shape.soundRate = resourcetest::kMixRate;
    ZUNMovieSprite* movie = OpenInWindow(WrittenMovie(shape));
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->PlayMovie(0, 0), 0);
    std::vector<std::int16_t> played;
    // Twice the movie's time, ten milliseconds a step, the sound mixed along.
    for (int step = 0; step < 100; ++step) {
        g_clock += 10;
        const std::vector<std::int16_t> mixedNow = Mix(server, resourcetest::kMixRate / 100);
        played.insert(played.end(), mixedNow.begin(), mixedNow.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(movie->IsMoviePlaying());
    // What the server had mixed ahead comes out after.
    const std::vector<std::int16_t> rest = Mix(server, 2 * resourcetest::kMixBuffer);
    played.insert(played.end(), rest.begin(), rest.end());
    const std::vector<std::int16_t> tone = Tone(kSamples);
    const std::vector<std::int16_t> heard = FromFirstSound(played);
    ASSERT_GE(heard.size(), tone.size()) << "the whole tone came";
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin()));
    EXPECT_TRUE(std::all_of(heard.begin() + std::ptrdiff_t(tone.size()), heard.end(),
                            [](std::int16_t s) { return s == 0; }))
        << "and nothing after it";
}

// Through the process's own server, made on first use on SDL's disk driver and played in
// real time: the listener hears the tone from start to end at its pitch and level, and
// nothing after it.
TEST_F(MovieSpriteGui, TheListenerHearsTheWholeTone) {
    DestroyGlobalSoundServer();
    server = nullptr;
    constexpr std::uint32_t kSamples = resourcetest::kMixRate / 2;
    MovieShape shape{5, 500};
    shape.soundSamples = kSamples;
    shape.soundRate = resourcetest::kMixRate;
    std::vector<std::int16_t> played;
    {
        kmwtest::DiskAudio disk("movie-sound");
        ZUNMovieSprite* movie = OpenInWindow(WrittenMovie(shape));
        ASSERT_NE(movie, nullptr);
        ASSERT_NE(GetGlobalSoundServer(), nullptr);
        // The device plays in real time: so does the clock.
        HostSetClockHook(nullptr, nullptr);
        ASSERT_EQ(movie->PlayMovie(0, 0), 0);
        EXPECT_TRUE(AwaitEnd(*movie));
        Pause(300);
        context.reset();
        target.reset();
        DestroyGlobalSoundServer();
        played = disk.Samples();
    }
    const std::vector<std::int16_t> heard = FromFirstSound(played);
    ASSERT_GE(heard.size(), std::size_t(kSamples) * 2) << "the whole tone's time was heard";
    ExpectTheToneHeard(heard, kSamples);
    // Its last fiftieth still at level, then silence.
    const std::size_t lastWindow = kSamples - kSamples / 50;
    double squares = 0;
    for (std::size_t i = 2 * lastWindow; i < 2 * std::size_t(kSamples); ++i)
        squares += double(heard[i]) * heard[i];
    EXPECT_GT(std::sqrt(squares / double(2 * (kSamples - lastWindow))), 3000.0);
    const std::size_t after = std::min(heard.size(), std::size_t(kSamples + kSamples / 10) * 2);
    EXPECT_TRUE(std::all_of(heard.begin() + std::ptrdiff_t(after), heard.end(),
                            [](std::int16_t s) { return s == 0; }))
        << "nothing after the tone";
}

// StopMovie while the script holds the window lock and frames are being put out: the player
// only tries the lock, so the stop neither waits for the window thread nor for the lock;
// CloseMovie during playback likewise.
TEST_F(MovieSpriteGui, StopAndCloseWhileTheScriptHoldsTheWindowLock) {
    ZUNMovieSprite* movie = OpenInWindow(WrittenMovie({20, 2000}));
    ASSERT_NE(movie, nullptr);
    StartTicking();
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close);
        ASSERT_EQ(movie->SeekTo(0), 0);
        ASSERT_EQ(movie->PlayMovie(ZUN_MOVIE_LOOP, -1), 0);
        Pause(300);
        // The script's thread takes the lock and stops the movie while holding it.
        auto stopped = std::async(std::launch::async, [movie, close] {
            if (LockFirstScriptWindow(INFINITE) != 0)
                return -1;
            Pause(300); // frames come and find the lock taken
            const int answer = close ? movie->CloseMovie() : movie->StopMovie();
            UnlockFirstScriptWindow();
            return answer;
        });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the stop waited for the player, the player for the lock";
        EXPECT_EQ(stopped.get(), 0);
        EXPECT_FALSE(movie->IsMoviePlaying());
        EXPECT_EQ(movie->movieState.load(), close ? ZUN_MOVIE_NONE : ZUN_MOVIE_STOPPED);
        if (close)
            break;
    }
}

// Programs go one after another while their movies play in their windows: each sprite leaves
// the tree before its movie and memory go, and the last program's movie still shows.
TEST_F(MovieSpriteGui, AProgramTornDownWhileItsMoviePlaysLeavesNothingToDraw) {
    const std::string bytes = WrittenMovie({20, 2000});
    StartTicking();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ZUNMovieSprite* movie = OpenInWindow(bytes);
        ASSERT_NE(movie, nullptr);
        ASSERT_EQ(movie->PlayMovie(ZUN_MOVIE_LOOP, -1), 0);
        Pause(40 + 7 * round); // frames come and the window refreshes
    }
    int shown = -1;
    for (int i = 0; i < 100 && shown < 0; ++i) {
        Pause(20);
        shown = FrameShown();
    }
    EXPECT_GE(shown, 0) << "the last program's movie shows a frame";
}

// A movie of another kind opens through the graph in the script's window: its duration is
// its frame count and total time in milliseconds, it plays (unpaced, through the test hook)
// to its end, and a foreign file fails with nothing left open.
TEST_F(MovieSpriteGui, AnotherMovieGoesThroughTheGraph) {
    HostMovieHook hook{nullptr, nullptr, nullptr};
    HostSetMovieHook(&hook);
    ZUNMovieSprite* movie = OpenInWindow(WrittenMovie());
    ASSERT_NE(movie, nullptr);
    const std::string command = "ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=64x48:rate=10 "
                                "-t 1 -c:v mpeg4 '" + Path("movie.mp4") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Write("foreign.bin", std::string(4000, '\x33'));
    EXPECT_EQ(movie->OpenMovie(u"foreign.bin", context.get()), 1);
    EXPECT_EQ(movie->movieState.load(), ZUN_MOVIE_NONE);
    EXPECT_EQ(movie->GetMediaControl(), nullptr);

    ASSERT_EQ(movie->OpenMovie(u"movie.mp4", context.get()), 0);
    EXPECT_NE(movie->GetMediaControl(), nullptr);
    EXPECT_NEAR(movie->FrameCount(), 1000, 50);
    EXPECT_EQ(movie->TotalTime(), movie->FrameCount());
    EXPECT_EQ(movie->PlayMovie(0, -1), 0);
    EXPECT_TRUE(AwaitEnd(*movie));
    EXPECT_EQ(movie->SeekTo(500), 0);
    EXPECT_EQ(movie->CurrentFrame(), 500);
    EXPECT_EQ(movie->CloseMovie(), 0);
    EXPECT_EQ(movie->GetMediaControl(), nullptr);
    HostSetMovieHook(nullptr);
}

// Another movie through the graph, without the test hook: its pictures show in the video
// window over the script window, each at its time by the test's clock, the right way up;
// its sound, played on SDL's disk driver in real time, is the movie's tone from start to
// end at its pitch and level.
TEST_F(MovieSpriteGui, TheGraphsPicturesShowOnTheScreenAndItsToneIsHeard) {
    constexpr int kWidth = 160, kHeight = 100, kFrames = 5;
    // Frame i: a colour of its own under a white top row.
    const auto colour = [](int frame) { return 0x2040C0u + std::uint32_t(frame) * 0x301808u; };
    std::string raw;
    for (int f = 0; f < kFrames; ++f)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint32_t c = y == 0 ? 0xFFFFFF : colour(f);
                raw += {char(c), char(c >> 8), char(c >> 16)};
            }
    ZUNMovieSprite* movie = OpenInWindow(WrittenMovie());
    ASSERT_NE(movie, nullptr);
    Write("frames.raw", raw);
    // Ten pictures a second and a 441 Hz tone (100 samples a period) for half a second.
    const std::string command =
        "ffmpeg -loglevel quiet -y -f rawvideo -pix_fmt bgr24 -s 160x100 -r 10 -i '" +
        Path("frames.raw") + "' -f lavfi -i 'aevalsrc=0.125*sin(2*PI*441*t)|0.125*sin(2*PI*441*t):s=44100' -t 0.5 "
        "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" + Path("movie.avi") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(movie->OpenMovie(u"movie.avi", context.get()), 0);
    ASSERT_NE(movie->GetMediaControl(), nullptr);

    // Which frame the middle of the client area shows (-1 for none), with the top row white.
    const auto shown = [&] {
        const std::vector<std::uint32_t> screen = Read(POINT{0, 0}, kWidth, kHeight);
        for (int f = 0; f < kFrames; ++f) {
            bool same = screen[std::size_t(kWidth / 2)] == 0xFFFFFF;
            for (int y = kHeight / 4; y < 3 * kHeight / 4 && same; ++y)
                for (int x = kWidth / 4; x < 3 * kWidth / 4 && same; ++x)
                    same = screen[std::size_t(y * kWidth + x)] == colour(f);
            if (same)
                return f;
        }
        return -1;
    };
    // SDL's disk driver throughout: each opening of the device writes the file anew.
    kmwtest::DiskAudio disk("movie-graph");
    {
        StartTicking();
        ASSERT_EQ(movie->PlayMovie(0, -1), 0);
        std::vector<int> order;
        std::string looks;
        for (int i = 0; i < 4000 && movie->IsMoviePlaying(); ++i) {
            const ULONGLONG clock = g_clock;
            const int frame = shown();
            looks += std::to_string(frame) + "@" + std::to_string(clock) + " ";
            if (frame >= 0) {
                EXPECT_GE(clock, ULONGLONG(frame) * 100) << "never before its time";
                if (order.empty() || order.back() != frame)
                    order.push_back(frame);
            }
            Pause(5);
        }
        // The last picture stays once the movie is over.
        for (int i = 0; i < 100 && (order.empty() || order.back() != kFrames - 1); ++i) {
            if (shown() == kFrames - 1)
                order.push_back(kFrames - 1);
            Pause(20);
        }
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4})) << looks;
        StopTicking();
        EXPECT_EQ(movie->StopMovie(), 0);
    }

    std::vector<std::int16_t> played;
    {
        // The device plays in real time: so does the clock.
        HostSetClockHook(nullptr, nullptr);
        ASSERT_EQ(movie->SeekTo(0), 0);
        ASSERT_EQ(movie->PlayMovie(0, -1), 0);
        EXPECT_TRUE(AwaitEnd(*movie));
        EXPECT_EQ(movie->CloseMovie(), 0);
        played = disk.Samples();
    }
    // The tone: 441 Hz, 4096 peak (an eighth of full scale) in both channels, in every
    // window of it heard, and its whole length heard. (On a machine loaded enough the
    // device may find the queue empty for a moment: the tone then goes on later.)
    const std::vector<std::int16_t> heard = FromFirstSound(played);
    constexpr std::size_t kTone = 22050, kWindow = 2200; // 22 periods
    int atLevel = 0;
    for (std::size_t from = 0; 2 * (from + kWindow) + 2 <= heard.size(); from += kWindow) {
        double squares[2] = {0, 0};
        int crossed[2] = {0, 0};
        for (std::size_t i = from; i < from + kWindow; ++i)
            for (std::size_t channel = 0; channel < 2; ++channel) {
                const double value = heard[2 * i + channel];
                squares[channel] += value * value;
                crossed[channel] += (value < 0) != (heard[2 * i + 2 + channel] < 0);
            }
        const double level = std::sqrt(squares[0] / double(kWindow));
        if (std::abs(level - 4096.0 / std::sqrt(2.0)) > 60.0)
            continue;
        ++atLevel;
        SCOPED_TRACE("from " + std::to_string(from));
        EXPECT_NEAR(std::sqrt(squares[1] / double(kWindow)), level, 1.0);
        EXPECT_NEAR(crossed[0], 44, 1);
        EXPECT_NEAR(crossed[1], 44, 1);
    }
    EXPECT_GE(atLevel, int(kTone / kWindow) - 1) << "the whole tone was heard";
}

} // namespace
} // namespace movietest
