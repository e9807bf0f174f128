// The MovieSprite without a window: its members and their index space, the library's
// animations played to their end, again, looped and stopped, files it refuses, and its saved
// record reopening the movie through the loading context.
#include "MovieTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace movietest {
namespace {

// Waits (up to five seconds) for the movie's run to end.
bool WaitForEnd(ZUNMovieSprite& movie) {
    // 500 polls with a 10 ms sleep between them make the five seconds. A movie that never ends
    // gives false, so the caller's check fails instead of the test hanging.
    for (int i = 0; i < 500; ++i) {
        if (!movie.IsMoviePlaying())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

using MovieSpriteTest = MovieTest;

// The script stores each call's result in a global, and the test reads them back by name. Order
// matters: the closed-movie calls and both refused opens run before the one OpenMovie that
// succeeds.
TEST_F(MovieSpriteTest, MembersAnswerOnAClosedAndAnOpenMovie) {
    Write("movie.hko", WrittenMovie());
    // 300 bytes of the letter Z: a file that exists but holds no movie. With absent.hko, which is
    // not written, it covers two ways for OpenMovie to answer 1.
    Write("foreign.bin", std::string(300, '\x5A'));
    ASSERT_EQ(Run(u"MovieSprite m\n"
                  u"closedPlay = m.PlayMovie()\n"
                  u"closedSeek = m.SeekFrame(3)\n"
                  u"closedPlaying = m.IsMoviePlaying()\n"
                  u"missing = m.OpenMovie(\"absent.hko\")\n"
                  u"foreign = m.OpenMovie(\"foreign.bin\")\n"
                  u"opened = m.OpenMovie(\"movie.hko\")\n"
                  u"frames = m.GetTotalFrame()\n"
                  u"total = m.GetTotalTime()\n"
                  u"first = m.GetCurrentFrame()\n"
                  u"seek = m.SeekFrame(3)\n"
                  u"sought = m.GetCurrentFrame()\n"
                  u"m.MovePosition(7, 9)\n"
                  u"Reference r\n"
                  u"r := m.GetRectangle()\n"
                  u"left = r.left\n"
                  u"width = r.right - r.left + 1\n",
                  {u"closedPlay", u"closedSeek", u"closedPlaying", u"missing", u"foreign",
                   u"opened", u"frames", u"total", u"first", u"seek", u"sought",
                   u"left", u"width"}),
              "");
    // SeekFrame answers 0 on the closed movie as well, so seek = 0 proves little by itself; sought
    // = 3 shows that the frame moved. The rectangle's right edge is inclusive, hence the + 1 in
    // the script's width.
    const std::pair<const char16_t*, std::int64_t> expected[] = {
        {u"closedPlay", 1}, {u"closedSeek", 0}, {u"closedPlaying", 0}, {u"missing", 1},
        {u"foreign", 1},    {u"opened", 0},     {u"frames", 5},        {u"total", 500},
        {u"first", 0},      {u"seek", 0},       {u"sought", 3},
        {u"left", 7},       {u"width", kMovieWidth}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Integer(name), value) << std::string(name, name + std::char_traits<char16_t>::length(name));

    // The own members come first; the Sprite's follow, shifted by the own count.
    ZUNMovieSprite* movie = Movie(u"m");
    ASSERT_NE(movie, nullptr);
    // Starting at -1 keeps an index that the lookup did not write from passing as a real one.
    int own = -1, sprite = -1, base = -1;
    EXPECT_EQ(movie->QueryMemberFunction(context.get(), &own, u"GetTotalTime"), nullptr);
    EXPECT_EQ(own, 8);
    ZUNSprite plain;
    // The same name is looked up on a movie and on a plain sprite. If the plain sprite has it at
    // index n, the movie must have it at n plus its own member count, so adding an own member
    // shifts the inherited ones.
    EXPECT_EQ(movie->QueryMemberFunction(context.get(), &sprite, u"MovePosition"), nullptr);
    EXPECT_EQ(plain.QueryMemberFunction(context.get(), &base, u"MovePosition"), nullptr);
    EXPECT_EQ(sprite, base + int(ZUN_MOVIE_SPRITE_MEMBER_COUNT));
    EPtrArray arguments;
    arguments.Add(movie);
    EXPECT_STREQ(movie->CallMemberFunction(context.get(), -1, &arguments),
                 "定義されていない MovieSprite 型のメンバ関数を呼び出しています。");
    EXPECT_EQ(movie->CastToType(u"MovieSprite"), movie);
    EXPECT_EQ(movie->CastToType(u"Sprite"), movie);
    EXPECT_TRUE(movie->IsKindOf("HKOAnimationPlayer"));
}

TEST_F(MovieSpriteTest, PlaysToTheEndAgainAndLoopsUntilStopped) {
    // Five frames over 250 ms give 50 ms a frame; the timing and sampling below rest on these
    // numbers.
    Write("movie.hko", WrittenMovie({5, 250}));
    ASSERT_EQ(Run(u"MovieSprite m\nopened = m.OpenMovie(\"movie.hko\")\n", {u"opened"}), "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ZUNMovieSprite& movie = *Movie(u"m");

    // The second pass shows that a movie which ran to its end and was sought back to frame 0 plays
    // again for its full length.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(movie.PlayMovie(0, -1), 0);
        EXPECT_EQ(movie.PlayMovie(0, -1), 1) << "a second play while it plays";
        ASSERT_TRUE(WaitForEnd(movie));
        // No window shows it, and the frames still keep to the movie's 250 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(240));
        EXPECT_EQ(movie.movieState.load(), ZUN_MOVIE_STOPPED);
        // The end leaves the last frame current, index 4 of five, rather than returning to 0.
        EXPECT_EQ(movie.CurrentFrame(), 4);
        EXPECT_EQ(movie.SeekTo(0), 0);
    }

    // Looping: the frame index comes back to the start while it plays.
    ASSERT_EQ(movie.PlayMovie(ZUN_MOVIE_LOOP, -1), 0);
    bool wrapped = false;
    // Frame indices start at 0, so the first sample can't be below -1 and pass for a wrap.
    std::int32_t last = -1;
    // 400 samples at least 5 ms apart span two seconds or more, about eight passes of the movie. A
    // sample of 0 after one of 4 counts as the wrap and ends the loop early.
    for (int i = 0; i < 400 && !wrapped; ++i) {
        const std::int32_t now = movie.CurrentFrame();
        wrapped = now < last;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(movie.IsMoviePlaying());
    // The state is read straight after the call, without waiting, so StopMovie must have ended the
    // run by the time it returns.
    EXPECT_EQ(movie.StopMovie(), 0);
    EXPECT_FALSE(movie.IsMoviePlaying());
    EXPECT_EQ(movie.movieState.load(), ZUN_MOVIE_STOPPED);
    // Stopped, it plays again.
    ASSERT_EQ(movie.PlayMovie(0, -1), 0);
    EXPECT_TRUE(WaitForEnd(movie));
    // Closing differs from stopping: the state goes to ZUN_MOVIE_NONE, and PlayMovie is refused
    // until a movie is opened again.
    EXPECT_EQ(movie.CloseMovie(), 0);
    EXPECT_EQ(movie.movieState.load(), ZUN_MOVIE_NONE);
    EXPECT_EQ(movie.PlayMovie(0, -1), 1);
}

// A damaged animation that is no movie of another kind answers 1 with nothing left open,
// at every cut of a small one.
TEST_F(MovieSpriteTest, CutAnimationsOpenOrFailCleanly) {
    const std::string whole = WrittenMovie({3, 90});
    // One sprite serves all cuts and is not closed between them, so OpenMovie is also called while
    // an earlier cut's movie is still open.
    ZUNMovieSprite movie;
    // The cuts fall at 0, 7, 14 bytes and so on, starting with an empty file; the whole movie is
    // not among them.
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        Write("cut.hko", whole.substr(0, cut));
        const EWideString path(Path("cut.hko").c_str());
        // Either outcome is accepted. A refusal must leave the state at ZUN_MOVIE_NONE, even if
        // the previous cut had opened; a cut that opens must play and come to an end.
        if (movie.OpenMovie(path.GetBuffer(), nullptr) != 0) {
            EXPECT_EQ(movie.movieState.load(), ZUN_MOVIE_NONE) << cut;
            EXPECT_EQ(movie.PlayMovie(0, -1), 1) << cut;
            continue;
        }
        ASSERT_EQ(movie.PlayMovie(0, -1), 0) << cut;
        EXPECT_TRUE(WaitForEnd(movie)) << cut;
    }
}

// The saved frame is 2, not 0, so a sprite that merely reopened the movie at its start would fail.
TEST_F(MovieSpriteTest, TheSavedRecordReopensTheMovieAtItsFrame) {
    Write("movie.hko", WrittenMovie());
    ASSERT_EQ(Run(u"MovieSprite m\n"
                  u"opened = m.OpenMovie(\"movie.hko\")\n"
                  u"m.SeekFrame(2)\n",
                  {u"opened"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    EMemoryFile record;
    ASSERT_EQ(record.Create(0), QOR_SUCCESS);
    ASSERT_EQ(Movie(u"m")->Save(&record, context.get()), nullptr);

    // The same file object was just written, so it is rewound for Load to read from the first
    // byte.
    record.Seek(0, QOR_SEEK_BEGIN);
    {
        ZUNMovieSprite loaded;
        ASSERT_EQ(loaded.Load(&record, context.get()), nullptr);
        ASSERT_EQ(loaded.CommitAllReference(context.get()), nullptr);
        EXPECT_EQ(loaded.movieState.load(), ZUN_MOVIE_STOPPED);
        EXPECT_EQ(loaded.CurrentFrame(), 2);
        EXPECT_EQ(loaded.GetImageInfo(), loaded.GetCurrentFrameImage());
    }

    // A record cut anywhere fails to load and leaves no movie open.
    const unsigned length = record.GetLength();
    // Each shorter length is tried, from the empty record to one byte less than the whole, so no
    // trailing byte of the record may be optional.
    for (unsigned cut = 0; cut < length; ++cut) {
        EMemoryFile part;
        ASSERT_EQ(part.Create(0), QOR_SUCCESS);
        std::string bytes(length, '\0');
        // Reading moves the record's position, so each pass rewinds it before copying the first
        // cut bytes into the part.
        record.Seek(0, QOR_SEEK_BEGIN);
        record.Read(bytes.data(), length);
        part.Write(bytes.data(), cut);
        part.Seek(0, QOR_SEEK_BEGIN);
        ZUNMovieSprite loaded;
        EXPECT_NE(loaded.Load(&part, context.get()), nullptr) << cut;
        EXPECT_EQ(loaded.movieState.load(), ZUN_MOVIE_NONE) << cut;
    }
}

// The fuzz target's seeds: records of a sprite with no movie, with one stopped at a frame,
// one playing, and one whose movie is absent, written through the context's object writer.
// KMW_WRITE_SEEDS=1 test_script_library --gtest_filter=MovieSpriteTest.SeedsAreTheCorpus
TEST_F(MovieSpriteTest, SeedsAreTheCorpus) {
    Write("m.hko", WrittenMovie({3, 90}));
    struct Seed {
        const char* name;
        const char16_t* script;
    };
    // The stopped and playing seeds share one script; the state written into the movie further
    // down sets them apart.
    const Seed seeds[] = {
        {"seed-empty", u""},
        {"seed-stopped", u"m.OpenMovie(\"m.hko\")\nm.SeekFrame(1)\n"},
        {"seed-playing", u"m.OpenMovie(\"m.hko\")\nm.SeekFrame(1)\n"},
        {"seed-absent", u"m.OpenMovie(\"m.hko\")\nm.SeekFrame(2)\n"},
    };
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        ASSERT_EQ(Run(std::u16string(u"MovieSprite m\n") + seed.script), "");
        ZUNMovieSprite* movie = Movie(u"m");
        ASSERT_NE(movie, nullptr);
        movie->StopMovie();
        // Setting the state directly starts no run, so the frame stays at 1 and the bytes come out
        // the same each time.
        if (std::string(seed.name) == "seed-playing")
            movie->movieState = ZUN_MOVIE_PLAYING;
        // The movie was opened from m.hko, and only the path kept for the record changes, so the
        // record names a file that does not exist.
        if (std::string(seed.name) == "seed-absent")
            movie->moviePath.text = u"absent.hko";
        EMemoryFile record;
        ASSERT_EQ(record.Create(0), QOR_SUCCESS);
        ASSERT_EQ(context->WriteObject(&record, movie), nullptr);
        // The length is passed explicitly, because the record may contain zero bytes that would
        // end a plain C string.
        const std::string bytes(reinterpret_cast<const char*>(record.GetBuffer()),
                                record.GetLength());
        const std::string path =
            kmwtest::TestDataPath("../fuzz/corpus/ZUNMovieSpriteRecord", seed.name);
        // Only the variable's presence counts, so even a value of 0 rewrites the seeds. The
        // temporary stream closes at the end of its statement, before the file is read back.
        if (std::getenv("KMW_WRITE_SEEDS"))
            std::ofstream(path, std::ios::binary) << bytes;
        // A missing seed file reads as an empty string and fails the comparison. A change to the
        // record's layout fails here too, until the seeds are written anew.
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
    }
}

} // namespace
} // namespace movietest
