/*
 * Checks the routines that copy, average, difference and measure whole images of 24 or 32 bits per
 * pixel. Small frames with worked byte values fix what the routines do, and generated frames then
 * go through the Plain and SSE twins, which must return the same result and leave the same bytes.
 * The difference routines overwrite their first frame, so where a test calls several in a row,
 * each depends on what the one before left there. Frames vary in row direction and start offset,
 * and GuardsIntact reports whether a routine wrote outside the pixels.
 */
#include "CodecTestSupport.h"
#include "codec/FrameOperations.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

using codectest::Frame;

namespace {

// One pixel of value `byte` in every byte.
Frame Pixel(int bits, std::uint8_t byte) {
    Frame f(1, 1, bits);
    f.Fill(byte);
    return f;
}

TEST(FrameOperations, ByteExamples) {
    kmwtest::ForEachProcessorWord([](int) {
        for (int bits : {24, 32}) {
            SCOPED_TRACE(std::to_string(bits) + " bits");
            Frame out = Pixel(bits, 0), one = Pixel(bits, 1), two = Pixel(bits, 2),
                  full = Pixel(bits, 255);
            // 1 and 2 average to 1, so the half is dropped, where a rounding average would give 2.
            // Two 255s must give 255, so their sum may not wrap at 8 bits.
            ASSERT_EQ(AverageFrames(out.Info(), one.Info(), two.Info()), 0);
            EXPECT_EQ(*out.Pixel(0, 0), 1);
            ASSERT_EQ(AverageFrames(out.Info(), full.Info(), full.Info()), 0);
            EXPECT_EQ(*out.Pixel(0, 0), 255);

            Frame ten = Pixel(bits, 10), twenty = Pixel(bits, 20);
            // The first frame becomes first minus second, modulo 256: 10 - 20 = -10 is stored as
            // 246. Applying adds the second back, and 246 + 20 = 266 wraps to 10, so the round
            // trip loses nothing. At 32 bits the fourth byte goes through the same steps.
            ASSERT_EQ(MakeImageDifference(ten.Info(), twenty.Info()), 0);
            EXPECT_EQ(ten.Bytes(), Pixel(bits, 246).Bytes());
            ASSERT_EQ(ApplyImageDifference(ten.Info(), twenty.Info()), 0);
            EXPECT_EQ(ten.Bytes(), Pixel(bits, 10).Bytes());

            // Relies on ten being back at 10. Three colour bytes differ by 10 each, which makes 30
            // at both depths: the fourth byte of a 32-bit pixel is not counted here.
            EXPECT_EQ(SumFrameDifference(ten.Info(), twenty.Info()), 30);
        }
    });
}

// A byte stores half a difference around 128, and the result is previous + 2 * (value - 128), held
// to 0..255. So 130 over 100 gives 104, 200 over 250 gives 394 and stops at 255, and 0 over 100
// gives -156 and stops at 0. Without a previous frame the sum starts from 0, so 129 gives 2.
TEST(FrameOperations, HalfDifferences) {
    const struct {
        int value, previous, expected; // previous -1: none
    } cases[] = {{130, 100, 104}, {200, 250, 255}, {0, 100, 0},  {128, 77, 77},
                 {255, -1, 254},  {129, -1, 2},    {100, -1, 0}, {128, -1, 0}};
    kmwtest::ForEachProcessorWord([&](int) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.value) + " over " + std::to_string(c.previous));
            // Five pixels, so that the fast path takes four at a time and one alone.
            Frame image(5, 1, 32), previous(5, 1, 32);
            image.Fill(static_cast<std::uint8_t>(c.value));
            // For -1 this fills with 255, but the call below then passes a null pointer instead of
            // this frame.
            previous.Fill(static_cast<std::uint8_t>(c.previous));
            ASSERT_EQ(ApplyHalfDifference(image.Info(), c.previous < 0 ? nullptr : previous.Info()),
                      0);
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(image.Pixel(x, 0)[0], c.expected);
                EXPECT_EQ(image.Pixel(x, 0)[2], c.expected);
                EXPECT_EQ(image.Pixel(x, 0)[3], c.value) << "the fourth byte stays";
            }
        }
    });
}

// For each byte, d is image minus other. The call returns the largest change in d from one pixel
// to the next and leaves d / 2 in the image. The changes here reach 10, 7 and 40, so it returns
// 40, and -40 is stored as -20, the byte 236.
TEST(FrameOperations, MeasureImageDifference) {
    Frame image(2, 2, 24), other(2, 2, 24);
    image.Fill(0);
    other.Fill(0);
    image.Pixel(0, 0)[1] = 10; // d = 10 after 0, then 0 after 10
    image.Pixel(1, 0)[0] = 7;
    other.Pixel(0, 1)[2] = 40; // d = -40: carried from the row above
    EXPECT_EQ(MeasureImageDifference(image.Info(), other.Info()), 40);
    EXPECT_EQ(image.Pixel(0, 0)[1], 5);
    EXPECT_EQ(image.Pixel(1, 0)[0], 3) << "halved toward zero";
    EXPECT_EQ(image.Pixel(0, 1)[2], static_cast<std::uint8_t>(-20));

    // Equal frames give d = 0 throughout, so the image ends as 3 * 2 * 4 = 24 zero bytes, fourth
    // bytes included.
    Frame same(3, 2, 32), copy(3, 2, 32);
    std::mt19937 random(1);
    same.Randomize(random);
    copy.SetBytes(same.Bytes());
    EXPECT_EQ(MeasureImageDifference(same.Info(), copy.Info()), 0);
    EXPECT_EQ(same.Bytes(), std::vector<std::uint8_t>(24, 0));
}

TEST(FrameOperations, MeasureCountsAlphaOnlyWithTheAlphaFlag) {
    for (bool alpha : {false, true}) {
        Frame image(2, 1, 32), other(2, 1, 32);
        image.Fill(0);
        other.Fill(0);
        // This byte is halved to 50 with or without the flag. The flag decides only whether its
        // change of 100 counts in the returned value.
        image.Pixel(0, 0)[3] = 100;
        if (alpha)
            image.Info()->Format |= ImageFlagAlpha;
        EXPECT_EQ(MeasureImageDifference(image.Info(), other.Info()), alpha ? 100 : 0);
        EXPECT_EQ(image.Pixel(0, 0)[3], 50);
    }
}

// Each byte of every pixel differs by its own amount, the same in every pixel: only the
// first pixel changes anything, so pairing a byte with any other byte than its own in the
// pixel before shows.
TEST(FrameOperations, MeasurePairsEachByteWithItsOwn) {
    // The fourth amount is the largest, so the result tells whether it was counted: 100 if so,
    // otherwise 60. In 24-bit pixels, setting the first byte against the third of the pixel before
    // would compare -60 with 20, a change of 80, and fail.
    const int amounts[4] = {-60, -20, 20, 100};
    for (auto measure : {MeasureImageDifferencePlain, MeasureImageDifferenceSSE}) {
        for (int bits : {24, 32}) {
            for (bool alpha : {false, true}) {
                // Each width is one more than 4, 16 or 32, so one pixel is left over after whole
                // groups of those sizes.
                for (int width : {5, 17, 33}) {
                    SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) +
                                 (alpha ? " with alpha" : ""));
                    Frame image(width, 3, bits, true, 1), other(width, 3, bits);
                    image.Fill(128);
                    other.Fill(128);
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < width; ++x)
                            for (int k = 0; k < bits / 8; ++k)
                                image.Pixel(x, y)[k] = static_cast<std::uint8_t>(128 + amounts[k]);
                    if (alpha)
                        image.Info()->Format |= ImageFlagAlpha;
                    EXPECT_EQ(measure(image.Info(), other.Info()), bits == 32 && alpha ? 100 : 60);
                    // The last pixel of the last row holds -60 halved, which shows that the
                    // writing reaches the end of the frame.
                    EXPECT_EQ(image.Pixel(width - 1, 2)[0], static_cast<std::uint8_t>(-30));
                }
            }
        }
    }
}

TEST(FrameOperations, CopyFrameBetweenDepths) {
    kmwtest::ForEachProcessorWord([](int) {
        // wide keeps its rows bottom-up and narrow top-down, so the copy must match rows by their
        // place in the picture. The 0x77 fill marks the fourth bytes, for which a 24-bit source
        // has no value.
        Frame wide(3, 2, 32, true), narrow(3, 2, 24);
        wide.Fill(0x77);
        std::mt19937 random(3);
        narrow.Randomize(random);
        ASSERT_EQ(CopyFrame(wide.Info(), narrow.Info()), 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(std::vector<std::uint8_t>(wide.Pixel(x, y), wide.Pixel(x, y) + 3),
                          std::vector<std::uint8_t>(narrow.Pixel(x, y), narrow.Pixel(x, y) + 3));
                EXPECT_EQ(wide.Pixel(x, y)[3], 0x77);
            }
        // The way back drops the fourth bytes and must give the 24-bit frame again exactly.
        Frame back(3, 2, 24, false, 1);
        ASSERT_EQ(CopyFrame(back.Info(), wide.Info()), 0);
        EXPECT_EQ(back.Bytes(), narrow.Bytes());
        EXPECT_TRUE(wide.GuardsIntact() && back.GuardsIntact());
    });
}

// A source without pixels is black: only the colour bytes of the destination's rows change.
TEST(FrameOperations, CopyFrameFromNoPixels) {
    kmwtest::ForEachProcessorWord([](int) {
        for (int sourceBits : {24, 32}) {
            for (int bits : {24, 32}) {
                SCOPED_TRACE(std::to_string(sourceBits) + " to " + std::to_string(bits));
                Frame destination(5, 3, bits, true);
                destination.Fill(0x5A);
                // Only the description is kept: the temporary Frame ends with this statement, so
                // its pixel pointer must not be used afterwards and is set to null next.
                DAVImageInfo empty = *Frame(5, 3, sourceBits).Info();
                empty.Pixels = nullptr;
                ASSERT_EQ(CopyFrame(destination.Info(), &empty), 0);
                // A 32-bit source stands for four zero bytes per pixel, so the fourth byte is
                // cleared as well. A 24-bit source covers three and leaves the 0x5A.
                const bool keepsFourth = bits == 32 && sourceBits == 24;
                for (int x = 0; x < 5; ++x) {
                    EXPECT_EQ(destination.Pixel(x, 2)[2], 0);
                    if (bits == 32) {
                        EXPECT_EQ(destination.Pixel(x, 2)[3], keepsFourth ? 0x5A : 0);
                    }
                }
                EXPECT_TRUE(destination.GuardsIntact());
            }
        }
    });
}

using Check = std::function<long(DAVImageInfo*, DAVImageInfo*)>;

// Frames that do not fit are refused and left as they were.
TEST(FrameOperations, FramesThatDoNotFitAreRefused) {
    // Each row wraps a routine in one common signature, next to the value it returns on refusal.
    // The measuring and summing routines return a number on success, so they refuse with constants
    // of their own. mixedDepthsFit marks the routines that accept 24 bits against 32.
    const struct {
        const char* name;
        Check run;
        long refusal;
        bool mixedDepthsFit;
    } routines[] = {
        {"CopyFrame", [](DAVImageInfo* a, DAVImageInfo* b) { return CopyFrame(a, b); }, 1, true},
        {"AverageFrames", [](DAVImageInfo* a, DAVImageInfo* b) { return AverageFrames(a, a, b); },
         1, true},
        {"MakeImageDifference",
         [](DAVImageInfo* a, DAVImageInfo* b) { return MakeImageDifference(a, b); }, 1, false},
        {"ApplyImageDifference",
         [](DAVImageInfo* a, DAVImageInfo* b) { return ApplyImageDifference(a, b); }, 1, false},
        {"MeasureImageDifference",
         [](DAVImageInfo* a, DAVImageInfo* b) { return MeasureImageDifference(a, b); },
         FrameMeasureMismatch, false},
        {"SumFrameDifference",
         [](DAVImageInfo* a, DAVImageInfo* b) { return SumFrameDifference(a, b); },
         FrameSumMismatch, true},
        {"ApplyHalfDifference",
         [](DAVImageInfo* a, DAVImageInfo* b) { return ApplyHalfDifference(a, b); }, 1, false},
    };
    // Partners for a frame 4 pixels wide at 32 bits: two with other depths, one with another
    // width, and a 24-bit one that only some routines refuse.
    const struct {
        int width, bits;
        bool mixed;
    } others[] = {{4, 16, false}, {3, 32, false}, {4, 8, false}, {4, 24, true}};
    kmwtest::ForEachProcessorWord([&](int) {
        for (const auto& routine : routines) {
            for (const auto& o : others) {
                if (o.mixed && routine.mixedDepthsFit)
                    continue;
                SCOPED_TRACE(std::string(routine.name) + " against " + std::to_string(o.width) +
                             " pixels of " + std::to_string(o.bits) + " bits");
                Frame a(4, 2, 32), b(o.width, 2, o.bits);
                // The fills differ so that a write before the refusal would disturb the 9s:
                // averaging would leave 5, and subtracting 8.
                a.Fill(9);
                b.Fill(1);
                EXPECT_EQ(routine.run(a.Info(), b.Info()), routine.refusal);
                EXPECT_EQ(a.Bytes(), std::vector<std::uint8_t>(32, 9));
            }
        }
    });
}

// 2048 * 1402 pixels * 3 bytes * 255 = 2,196,541,440, more than a signed 32-bit integer holds.
// Both paths then return FrameSumMismatch, so that value alone does not tell a caller whether the
// total was too large or the frames did not fit.
TEST(FrameOperations, SumSaturates) {
    Frame black(2048, 1402, 32), white(2048, 1402, 32);
    black.Fill(0);
    white.Fill(255);
    EXPECT_EQ(SumFrameDifferencePlain(black.Info(), white.Info()), FrameSumMismatch);
    EXPECT_EQ(SumFrameDifferenceSSE(black.Info(), white.Info()), FrameSumMismatch);
}

// Frames past the cache's size are copied with streaming stores from an aligned start.
TEST(FrameOperations, LargeFrameCopies) {
    // 1025 * 1024 * 4 = 4,198,400 bytes, just over 4 MiB, in rows of 4,100 pixel bytes, which 16
    // does not divide. Source and destination also differ in offset and row direction.
    Frame source(1025, 1024, 32, true, 3), plain(1025, 1024, 32, false, 1);
    std::mt19937 random(4);
    source.Randomize(random);
    // Copied before either call, so both paths start from equal frames.
    Frame fast(plain);
    ASSERT_EQ(CopyFramePlain(plain.Info(), source.Info()), 0);
    ASSERT_EQ(CopyFrameSSE(fast.Info(), source.Info()), 0);
    EXPECT_TRUE(plain.Bytes() == source.Bytes());
    EXPECT_TRUE(fast.Bytes() == source.Bytes());
    EXPECT_TRUE(fast.GuardsIntact());
}

struct Shape {
    int width, height, bits;
    bool bottomUp;
    int offset;
};

// Builds 8 * 2 * 2 = 32 shapes, the same on each run. k numbers them and sets height and offset: k
// = 5 is width 2, 24 bits, bottom-up, height 3, offset 1. The inner loops make four shapes per
// width, so each pairing of depth and direction keeps one offset, and changing those loops changes
// that pairing.
std::vector<Shape> RandomShapes() {
    std::vector<Shape> shapes;
    int k = 0;
    for (int width : {1, 2, 3, 4, 5, 16, 17, 33})
        for (int bits : {24, 32})
            for (bool bottomUp : {false, true}) {
                shapes.push_back({width, 1 + k % 3, bits, bottomUp, k % 4});
                ++k;
            }
    return shapes;
}

// checkasm style: each fast path against its plain twin on the same random frames.
TEST(FrameOperations, FastPathsMatchPlainOnRandomFrames) {
    std::mt19937 random(172);
    for (const Shape& s : RandomShapes()) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
                     std::to_string(s.bits) + (s.bottomUp ? " bottom-up" : " top-down") +
                     " offset " + std::to_string(s.offset));
        Frame a(s.width, s.height, s.bits, s.bottomUp, s.offset);
        // b runs the other way and starts at the mirrored offset, 2 where a has 1, while c has the
        // other depth. Together they cover mixed directions, offsets and depths.
        Frame b(s.width, s.height, s.bits, !s.bottomUp, 3 - s.offset);
        Frame c(s.width, s.height, s.bits == 24 ? 32 : 24, s.bottomUp, 1);
        a.Randomize(random);
        b.Randomize(random);
        c.Randomize(random);
        // Runs both twins on separate copies of target with the same sources, then compares return
        // values, pixels and guards. Only the copies are passed for writing, so a, b and c can
        // serve every call below, even where a is a source as well as the target.
        const auto compare = [&](const char* name, auto plain, auto fast, Frame& target,
                                 auto... sources) {
            Frame p(target), f(target);
            const auto rp = plain(p.Info(), sources...);
            const auto rf = fast(f.Info(), sources...);
            EXPECT_EQ(rp, rf) << name;
            EXPECT_EQ(p.Bytes(), f.Bytes()) << name;
            EXPECT_TRUE(p.GuardsIntact() && f.GuardsIntact()) << name;
        };
        compare("CopyFrame", CopyFramePlain, CopyFrameSSE, a, b.Info());
        compare("CopyFrame across depths", CopyFramePlain, CopyFrameSSE, a, c.Info());
        compare("AverageFrames", AverageFramesPlain, AverageFramesSSE, a, a.Info(), b.Info());
        compare("AverageFrames across depths", AverageFramesPlain, AverageFramesSSE, a, b.Info(),
                c.Info());
        compare("MakeImageDifference", MakeImageDifferencePlain, MakeImageDifferenceSSE, a,
                b.Info());
        compare("ApplyImageDifference", ApplyImageDifferencePlain, ApplyImageDifferenceSSE, a,
                b.Info());
        compare("ApplyHalfDifference", ApplyHalfDifferencePlain, ApplyHalfDifferenceSSE, a,
                b.Info());
        compare("ApplyHalfDifference alone", ApplyHalfDifferencePlain, ApplyHalfDifferenceSSE, a,
                static_cast<const DAVImageInfo*>(nullptr));
        compare("MeasureImageDifference", MeasureImageDifferencePlain, MeasureImageDifferenceSSE, a,
                b.Info());
        // The flag goes on a copy because a must stay without it: on alpha frames with rows of
        // whole 8-byte groups the two sums below may differ.
        Frame alpha(a);
        alpha.Info()->Format |= ImageFlagAlpha;
        compare("MeasureImageDifference with alpha", MeasureImageDifferencePlain,
                MeasureImageDifferenceSSE, alpha, b.Info());
        EXPECT_EQ(SumFrameDifferencePlain(a.Info(), b.Info()),
                  SumFrameDifferenceSSE(a.Info(), b.Info()));
        EXPECT_EQ(SumFrameDifferencePlain(a.Info(), c.Info()),
                  SumFrameDifferenceSSE(a.Info(), c.Info()));
    }
}

// The fast sum counts the fourth bytes of alpha frames whose rows are whole 8-byte groups.
TEST(FrameOperations, FastSumCountsAlphaOfWholeGroups) {
    // Two 32-bit pixels make a row of 8 bytes, three make 12, which is not a whole number of
    // groups. The colour byte adds 13 - 10 = 3 and the fourth byte 50 - 10 = 40, so the fast path
    // gives 43 at width 2 while the plain one gives 3.
    for (int width : {2, 3}) {
        Frame a(width, 2, 32), b(width, 2, 32);
        a.Fill(10);
        b.Fill(10);
        a.Pixel(0, 1)[3] = 50;
        a.Pixel(0, 1)[0] = 13;
        a.Info()->Format |= ImageFlagAlpha;
        EXPECT_EQ(SumFrameDifferencePlain(a.Info(), b.Info()), 3);
        EXPECT_EQ(SumFrameDifferenceSSE(a.Info(), b.Info()), width == 2 ? 43 : 3);
        // With the same pixels, clearing the flag alone brings the fast total back to 3.
        a.Info()->Format &= ~ImageFlagAlpha;
        EXPECT_EQ(SumFrameDifferenceSSE(a.Info(), b.Info()), 3);
    }
}

} // namespace
