/*
 * Checks the frame smoothing routines against a slow reference built from plain loops over 32-bit
 * pixels. Read lifts a region out of a frame, Smoothed filters it, and Write puts the result into
 * a copy of that frame, which is then compared with the routine's output. The comparison takes in
 * the frame's other pixels, so a change outside the expected regions fails too. Some tests call
 * the plain and SSE routines directly through kPaths; the rest go through SmoothFrameBlocks once
 * for each processor word.
 */
#include "CodecTestSupport.h"
#include "codec/FrameOperations.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using codectest::Frame;

namespace {

using Pixels = std::vector<std::vector<std::uint32_t>>; // [row][column]

// Averages the four bytes of two pixels separately, so that no carry passes from one channel to
// the next. Bytes 3 and 0 give 1 rounded down and 2 rounded up.
std::uint32_t Average(std::uint32_t a, std::uint32_t b, bool up) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        // The largest sum is 255 + 255 + 1 = 511, which halves to 255, so the shifted result stays
        // inside its own byte.
        out |= ((x + y + (up ? 1 : 0)) / 2) << shift;
    }
    return out;
}

// Copies four bytes a pixel, so the frame must be 32-bit and the region must lie inside it.
Pixels Read(Frame& f, int x0, int y0, int width, int height) {
    Pixels p(height, std::vector<std::uint32_t>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&p[y][x], f.Pixel(x0 + x, y0 + y), 4);
    return p;
}

void Write(Frame& f, int x0, int y0, const Pixels& p) {
    for (std::size_t y = 0; y < p.size(); ++y)
        for (std::size_t x = 0; x < p[y].size(); ++x)
            std::memcpy(f.Pixel(x0 + static_cast<int>(x), y0 + static_cast<int>(y)), &p[y][x], 4);
}

// The smoothing of one region, written from its definition: along the rows, then across.
Pixels Smoothed(const Pixels& in, bool up) {
    // The width comes from the first row, so the region needs at least one row.
    const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size());
    // Starting from a copy leaves the first and last columns as they were. Regions narrower than
    // three pixels have no inner column and pass through this step unchanged.
    Pixels across = in, out;
    for (int y = 0; y < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
            across[y][x] = Average(in[y][x], Average(in[y][x - 1], in[y][x + 1], up), up);
    // The second pass reads `across` and writes `out`, so a row already smoothed is not fed into
    // the next. The first and last rows keep their values from the first pass.
    out = across;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 0; x < w; ++x)
            out[y][x] = Average(across[y][x], Average(across[y - 1][x], across[y + 1][x], up), up);
    return out;
}

using Smoother = void (*)(DAVImageInfo*, const DAVImageInfo*, const std::uint8_t*, int);

struct Path {
    const char* name;
    Smoother smooth;
    // Tells the tests which rounding to ask of the reference: up for the fast path at even widths,
    // down otherwise.
    bool fast;
};
const Path kPaths[] = {{"plain", SmoothFrameBlocksPlain, false},
                       {"SSE", SmoothFrameBlocksSSE, true}};

// The fast path rounds up where the region's width is even.
TEST(FrameSmoothing, WholeFrameFromSourceAndInPlace) {
    std::mt19937 random(2);
    for (const Path& path : kPaths) {
        // Width 2 has no inner column and width 3 has one; 17 and 33 are odd, so there the fast
        // path must round down like the plain one.
        for (int width : {2, 3, 16, 17, 33}) {
            for (int height : {2, 3, 9}) {
                SCOPED_TRACE(std::string(path.name) + " " + std::to_string(width) + "x" +
                             std::to_string(height));
                // The fourth argument is the opposite of the destination's at every height, so the
                // routine reads and writes frames that were set up differently.
                Frame source(width, height, 32, height % 2 == 1, width % 4);
                source.Randomize(random);
                const Pixels expected =
                    Smoothed(Read(source, 0, 0, width, height), path.fast && width % 2 == 0);
                Frame destination(width, height, 32, height % 2 == 0, 1);
                // With a null block map the whole frame is a single region: the reference is not
                // cut at block edges here.
                path.smooth(destination.Info(), source.Info(), nullptr, SmoothBlockSize);
                EXPECT_EQ(Read(destination, 0, 0, width, height), expected);
                Frame inPlace(source);
                // A null source makes the destination its own input, so neighbours must be read
                // before they are overwritten.
                path.smooth(inPlace.Info(), nullptr, nullptr, SmoothBlockSize);
                EXPECT_EQ(inPlace.Bytes(), destination.Bytes());
                EXPECT_TRUE(destination.GuardsIntact() && inPlace.GuardsIntact());
            }
        }
    }
}

// The MMX and SSE words round up at even widths; without them every average rounds down.
TEST(FrameSmoothing, ProcessorWordChoosesTheRounding) {
    kmwtest::ForEachProcessorWord([](int word) {
        // Word 0 names no features itself, so the set actually enabled decides which rounding to
        // expect.
        const int bits = word == 0 ? kmwGetEnabledProcessorType() : word;
        Frame frame(4, 3, 32);
        frame.Fill(0);
        // Rounded up, 3 becomes (3 + 0 + 1) / 2 = 2 and then (2 + 0 + 1) / 2 = 1; rounded down it
        // becomes 1 and then 0.
        frame.Pixel(1, 1)[0] = 3;
        SmoothFrameBlocks(frame.Info(), nullptr, nullptr);
        // avg(3, avg(0, 0)) along the row, then avg(that, avg(0, 0)) across.
        EXPECT_EQ(frame.Pixel(1, 1)[0], bits & (KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE) ? 1 : 0);
    });
}

// Each run of zero blocks in a block row is a region of its own, cut at the frame's edges;
// the others stay.
TEST(FrameSmoothing, BlockMapRegions) {
    std::mt19937 random(16);
    const int width = 40, height = 20;
    // At 16 pixels a block, 40 x 20 takes three blocks by two, the last column 8 pixels wide and
    // the last row 4 high. The map reads row by row: 0, 0, 1 and then 1, 0, 0.
    const std::uint8_t map[] = {0, 0, 1, 1, 0, 0};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Frame frame(width, height, 32, true, 2);
        frame.Randomize(random);
        Frame expected(frame);
        // Both regions have even widths, 32 and 24, so the path alone settles the rounding.
        Write(expected, 0, 0, Smoothed(Read(frame, 0, 0, 32, 16), path.fast));
        Write(expected, 16, 16, Smoothed(Read(frame, 16, 16, 24, 4), path.fast));
        path.smooth(frame.Info(), nullptr, map, SmoothBlockSize);
        EXPECT_EQ(frame.Bytes(), expected.Bytes());
        EXPECT_TRUE(frame.GuardsIntact());
    }
}

// A frame of 17 x 17 leaves regions one pixel wide or one pixel high at its edges.
TEST(FrameSmoothing, ThinRegionsAtTheEdges) {
    std::mt19937 random(17);
    struct Region {
        int x, y, width, height;
    };
    // In the second case the two blocks on the right are regions of 1 x 16 and 1 x 1, not one of 1
    // x 17: runs do not join across block rows.
    const struct {
        std::uint8_t map[4];
        std::vector<Region> regions;
    } cases[] = {{{0, 1, 0, 0}, {{0, 0, 16, 16}, {0, 16, 17, 1}}},
                 {{1, 0, 1, 0}, {{16, 0, 1, 16}, {16, 16, 1, 1}}}};
    for (const Path& path : kPaths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(path.name);
            Frame frame(17, 17, 32);
            frame.Randomize(random);
            Frame expected(frame);
            for (const Region& r : c.regions)
                Write(expected, r.x, r.y,
                      Smoothed(Read(frame, r.x, r.y, r.width, r.height),
                               path.fast && r.width % 2 == 0));
            path.smooth(frame.Info(), nullptr, c.map, SmoothBlockSize);
            EXPECT_EQ(frame.Bytes(), expected.Bytes());
            EXPECT_TRUE(frame.GuardsIntact());
        }
    }
}

TEST(FrameSmoothing, FramesThatCannotBeSmoothed) {
    std::mt19937 random(3);
    kmwtest::ForEachProcessorWord([&](int) {
        // A whole frame one pixel wide or high is only copied, unlike a thin region inside a
        // larger frame. So is a pair in which either side is not 32-bit.
        const struct {
            int width, height, bits, sourceBits;
        } cases[] = {{5, 1, 32, 32}, {1, 5, 32, 32}, {4, 4, 24, 32}, {4, 4, 32, 24}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
            Frame source(c.width, c.height, c.sourceBits), destination(c.width, c.height, c.bits);
            source.Randomize(random);
            destination.Fill(0);
            // Starts from the same zeros as the destination, so bytes that CopyFrame leaves alone
            // compare equal as well.
            Frame copied(destination);
            CopyFrame(copied.Info(), source.Info());
            SmoothFrameBlocks(destination.Info(), source.Info(), nullptr);
            EXPECT_EQ(destination.Bytes(), copied.Bytes()) << "copies the source";
        }
        // Without a source there is nothing to copy, and the 5 x 1 x 4 = 20 bytes must stay as
        // filled.
        Frame alone(5, 1, 32);
        alone.Fill(7);
        SmoothFrameBlocks(alone.Info(), nullptr, nullptr);
        EXPECT_EQ(alone.Bytes(), std::vector<std::uint8_t>(20, 7));
    });
}

TEST(FrameSmoothing, MarkedBlocksStay) {
    std::mt19937 random(4);
    // Any value but zero marks a block; the even entries would catch a test of the lowest bit
    // alone.
    const std::uint8_t map[6] = {1, 2, 3, 4, 5, 255};
    kmwtest::ForEachProcessorWord([&](int) {
        Frame frame(40, 20, 32);
        frame.Randomize(random);
        const std::vector<std::uint8_t> before = frame.Bytes();
        SmoothFrameBlocks(frame.Info(), nullptr, map);
        EXPECT_EQ(frame.Bytes(), before);
    });
}

} // namespace
