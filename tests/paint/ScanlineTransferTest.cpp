/*
 * Checks the transfer that turns a polygon into a table of row spans, one span per covered row
 * with its left and right ends, colours and normals. Tests of the two explicit forms loop over one
 * list of paths, fill a patterned table through a shared function signature, and compare its rows
 * with ends worked out by hand or from the polygon's edges. Others go through the entry points
 * without a form in their name, to check drawing in bands and the choice by processor word. A null
 * result means that no row was covered or that the arguments were refused, so rows are read only
 * after a non-null one.
 */
#include "paint/RowSpanTable.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Transfer = RowSpanTable* (*)(RowSpanTable*, const RECT*, std::int32_t, const float*,
                                   const std::uint8_t*, const float*);

// One form of the transfer under test. Both forms have the same signature, so a test can loop over
// them and use the full flag where their expected results differ.
struct Path {
    const char* name;
    Transfer transfer;
    bool full; // colours with all four channels, normals, flat polygons
};

const Path kPaths[] = {{"plain", &ScanlineTransferPlain, false},
                       {"SSE", &ScanlineTransferSSE, true}};

// Room for a clip of up to 200 rows, filled with a pattern to show what was written.
struct Table {
    // The vector owns the storage and the table is a view into it. Each new Table starts with
    // identical bytes, which lets tests compare two tables byte for byte, including the parts a
    // transfer leaves alone.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(RowSpanTableBytes(201), 0xA5);
    RowSpanTable* get() { return reinterpret_cast<RowSpanTable*>(bytes.data()); }
    // Spans are stored from the first covered row on, so row 13 of a table with FirstRow 11 is
    // entry 2. Call it only after a successful transfer and with y from FirstRow to LastRow:
    // before that, FirstRow still holds the fill pattern.
    const RowSpan& Row(std::int32_t y) { return get()->Spans()[y - get()->FirstRow]; }
};

// The two ends of a span without its colours and normals. A position is a whole column plus a
// fraction in 65536ths, so column 18 with fraction 32768 means x = 18.5.
struct Ends {
    std::int32_t left;
    std::uint32_t leftFraction;
    std::int32_t right;
    std::uint32_t rightFraction;
    bool operator==(const Ends&) const = default;
};

Ends EndsOf(const RowSpan& s) {
    return {s.Left, s.LeftFraction, s.Right, s.RightFraction};
}

// Lets a failed EXPECT_EQ on two Ends print columns and fractions instead of raw bytes. It has to
// stay in the same namespace as Ends for the test library to find it.
std::ostream& operator<<(std::ostream& out, const Ends& e) {
    return out << e.left << "+" << e.leftFraction << " .. " << e.right << "+" << e.rightFraction;
}

// The edges of a clip are inclusive, so this one holds 200 rows and 200 columns, as many rows as a
// Table is sized for.
const RECT kLargeClip{0, 0, 199, 199};

// Reverses the vertex order and so the winding, but keeps x before y within each vertex: {1, 2, 3,
// 4} becomes {3, 4, 1, 2}. The polygon then also starts at what was its last vertex. Colours given
// per vertex must be reversed by the caller to match.
std::vector<float> Reversed(const std::vector<float>& points) {
    std::vector<float> out;
    for (std::size_t i = points.size(); i >= 2; i -= 2) {
        out.push_back(points[i - 2]);
        out.push_back(points[i - 1]);
    }
    return out;
}

std::int32_t Count(const std::vector<float>& points) {
    return static_cast<std::int32_t>(points.size() / 2);
}

using Uniform = std::uniform_real_distribution<float>;

// Convex polygons of 3 to 2 + corners vertexes round random centres, squashed vertically.
struct RandomPolygons {
    Uniform centre, radius;
    unsigned corners;
    float squash;
    Uniform turn{0.0f, 6.2831853f};

    // Takes points on an ellipse at sorted angles, which makes the polygon convex whatever the
    // numbers drawn. The test's generator is passed in and advanced, so adding or reordering draws
    // changes the polygons that follow.
    std::vector<float> Next(std::mt19937& random) {
        // Separate declarators are evaluated from left to right, so the order of the three draws
        // is fixed. As arguments of a single call they would have no fixed order.
        const float cx = centre(random), cy = centre(random), r = radius(random);
        // With corners = 8 the remainder is 0 to 7, giving 3 to 10 vertexes. corners must not be
        // 0.
        std::vector<float> angles(3 + random() % corners);
        for (float& a : angles)
            a = turn(random);
        std::sort(angles.begin(), angles.end());
        std::vector<float> polygon;
        for (float a : angles) {
            polygon.push_back(cx + r * std::cos(a));
            polygon.push_back(cy + r * std::sin(a) * squash);
        }
        return polygon;
    }
};

} // namespace

// A row y is sampled just above the line y, so the square from 10 to 20 covers rows 11 to 20: the
// sample of row 10 lies at about 9.99998, outside it. The second clip starts on row 10 to show the
// exception for a clip's top row.
TEST(ScanlineTransfer, SquareCoversTheRowsBelowItsTop) {
    const std::vector<float> square = {10, 10, 20, 10, 20, 20, 10, 20};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        for (const RECT& clip : {kLargeClip, RECT{0, 10, 199, 199}}) {
            Table t;
            ASSERT_EQ(path.transfer(t.get(), &clip, 4, square.data(), nullptr, nullptr), t.get());
            // With its top on the clip's top row, that row is covered too.
            EXPECT_EQ(t.get()->FirstRow, clip.top == 10 ? 10 : 11);
            EXPECT_EQ(t.get()->LastRow, 20);
            for (std::int32_t y = t.get()->FirstRow; y <= 20; ++y)
                EXPECT_EQ(EndsOf(t.Row(y)), (Ends{10, 0, 20, 0})) << "row " << y;
        }
    }
}

// At row 3 the right edge is sampled at y = 3 - 1/65536, where x is the same number: column 2 with
// fraction 0xFFFF. The clip starts above the triangle, so the exception for its top row does not
// come into play and row 0 stays uncovered.
TEST(ScanlineTransfer, SlopedEdgesAreSampledWhereTheyCrossEachRow) {
    // The right edge runs from (0, 0) to (8, 8): row r samples it just above y = r.
    const std::vector<float> triangle = {0, 0, 8, 8, 0, 8};
    const RECT clip{-5, -5, 150, 150};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Table t;
        ASSERT_NE(path.transfer(t.get(), &clip, 3, triangle.data(), nullptr, nullptr), nullptr);
        EXPECT_EQ(t.get()->FirstRow, 1);
        EXPECT_EQ(t.get()->LastRow, 8);
        for (std::int32_t y = 1; y <= 8; ++y)
            EXPECT_EQ(EndsOf(t.Row(y)), (Ends{0, 0, y - 1, 0xFFFF})) << "row " << y;
    }
}

// The polygons lie well inside the clip's columns. That matters because the plain form's ends do
// depend on the winding once they are clamped to a side, which has its own test below.
TEST(ScanlineTransfer, BothWindingsGiveTheSameTable) {
    const std::vector<std::vector<float>> polygons = {
        {10, 10, 20, 10, 20, 20, 10, 20},
        {13.3f, 40.7f, 50.2f, 12.5f, 90.9f, 60.1f, 40.4f, 99.9f},
    };
    const std::vector<std::uint8_t> colours = {
        0, 10, 20, 30, 40, 50, 60, 70, 255, 250, 245, 240, 235, 230, 225, 220,
        1, 2,  3,  4,  5,  6,  7,  8,  100, 100, 100, 100, 100, 100, 100, 100};
    std::vector<std::uint8_t> reversedColours;
    // Copies whole vertexes of 8 bytes from last to first. The test decrements after comparing, so
    // v takes the values 3, 2, 1, 0 and the unsigned counter is not used after it wraps.
    for (std::size_t v = 4; v-- > 0;)
        reversedColours.insert(reversedColours.end(), colours.begin() + 8 * v,
                               colours.begin() + 8 * v + 8);
    const RECT clip{5, 5, 150, 150};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        for (const std::vector<float>& polygon : polygons) {
            const std::vector<float> reversed = Reversed(polygon);
            Table a, b;
            ASSERT_NE(path.transfer(a.get(), &clip, 4, polygon.data(), colours.data(), nullptr),
                      nullptr);
            ASSERT_NE(
                path.transfer(b.get(), &clip, 4, reversed.data(), reversedColours.data(), nullptr),
                nullptr);
            // Compares whole buffers and not just covered rows, so the header and the bytes that
            // were left unwritten must agree as well.
            EXPECT_EQ(a.bytes, b.bytes);
        }
    }
}

// A square dark on its left side and light on its right, in both windings: every row's
// left end takes the left side's colours and its right end the right side's.
TEST(ScanlineTransfer, EachEndTakesItsOwnSidesColours) {
    const std::vector<float> square = {10, 10, 20, 10, 20, 20, 10, 20};
    std::vector<std::uint8_t> colours(32);
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const std::size_t vertex = k / 8;
        // Vertexes 1 and 2 are the two at x = 20. Byte 13 belongs to vertex 1 at offset 5 and
        // becomes 205, while byte 5 of vertex 0 stays 5. Both vertexes of a side have the same
        // bytes, so interpolating down the side changes nothing and exact values can be expected.
        colours[k] = std::uint8_t((vertex == 1 || vertex == 2 ? 200 : 0) + k % 8);
    }
    std::vector<std::uint8_t> reversedColours;
    for (std::size_t v = 4; v-- > 0;)
        reversedColours.insert(reversedColours.end(), colours.begin() + 8 * v,
                               colours.begin() + 8 * v + 8);
    for (const Path& path : kPaths) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << path.name << (reversed ? " reversed" : ""));
            Table t;
            // The temporary from Reversed lives until the end of the full expression, which
            // includes the call. Taking its data pointer in a statement of its own first would
            // leave it dangling.
            ASSERT_NE(path.transfer(t.get(), &kLargeClip, 4,
                                    reversed ? Reversed(square).data() : square.data(),
                                    reversed ? reversedColours.data() : colours.data(), nullptr),
                      nullptr);
            ASSERT_EQ(t.get()->LastRow - t.get()->FirstRow, 9);
            for (std::int32_t y = t.get()->FirstRow; y <= t.get()->LastRow; ++y) {
                const RowSpan& s = t.Row(y);
                for (int c = 0; c < 8; ++c) {
                    // Offsets 3 and 7 are the fourth channels of the two colours; the plain form
                    // is expected to write 0 there and not leave the fill pattern.
                    const bool kept = path.full || c % 4 != 3;
                    EXPECT_EQ(s.LeftColours[c], kept ? c : 0) << y << " " << c;
                    EXPECT_EQ(s.RightColours[c], kept ? 200 + c : 0) << y << " " << c;
                }
            }
        }
    }
}

TEST(ScanlineTransfer, EndsAreClampedIntoTheClipColumns) {
    // Crossing both side edges of the clip: the left end sits on the clip's left column
    // with fraction 0, the right end on its right column with fraction 0xFFFF. The plain
    // form gives the end it walks in vertex order fraction 0 there, so the winding shows.
    const std::vector<float> wide = {0, 10, 40, 10, 40, 20, 0, 20};
    const RECT clip{5, 0, 30, 100};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        for (bool reversed : {false, true}) {
            const std::vector<float> polygon = reversed ? Reversed(wide) : wide;
            Table t;
            ASSERT_NE(path.transfer(t.get(), &clip, 4, polygon.data(), nullptr, nullptr), nullptr);
            // In the given order the right edge runs down from (40, 10) to (40, 20), so the plain
            // form ends it with fraction 0. Reversed, the left edge is the one that runs
            // downwards, and its fraction is 0 in any case.
            const std::uint32_t rightFraction = path.full || reversed ? 0xFFFF : 0;
            for (std::int32_t y = 11; y <= 20; ++y)
                EXPECT_EQ(EndsOf(t.Row(y)), (Ends{5, 0, 30, rightFraction})) << "row " << y;
        }
    }
}

// The first polygon runs past the clip at both ends, so rows 20 to 80 are covered, both included.
// The last one shares rows 20 to 30 with the clip and has to be rejected by its columns alone.
TEST(ScanlineTransfer, ClippedAtTheBottomAndAwayAltogether) {
    const std::vector<float> tall = {50, 10, 60, 10, 60, 500, 50, 500};
    const std::vector<float> above = {10, -50, 30, -40, 20, -10};
    const std::vector<float> left = {-50, 10, -30, 10, -40, 30};
    const RECT clip{0, 20, 100, 80};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Table t;
        ASSERT_NE(path.transfer(t.get(), &clip, 4, tall.data(), nullptr, nullptr), nullptr);
        EXPECT_EQ(t.get()->FirstRow, 20);
        EXPECT_EQ(t.get()->LastRow, 80);
        EXPECT_EQ(EndsOf(t.Row(80)), (Ends{50, 0, 60, 0}));
        EXPECT_EQ(path.transfer(t.get(), &clip, 3, above.data(), nullptr, nullptr), nullptr);
        EXPECT_EQ(path.transfer(t.get(), &clip, 3, left.data(), nullptr, nullptr), nullptr);
    }
}

// The first polygon has no height and is refused by both forms. The second lies between y = 30 and
// y = 31 without reaching an integer line, so no edge can be sampled: the plain form drops it, the
// full form draws it as row 30.
TEST(ScanlineTransfer, PolygonsWithinOneRowBand) {
    const std::vector<float> onLine = {10, 30, 20, 30, 15, 30};
    const std::vector<float> thin = {12, 30.25f, 20, 30.5f, 15, 30.75f};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Table t;
        EXPECT_EQ(path.transfer(t.get(), &kLargeClip, 3, onLine.data(), nullptr, nullptr), nullptr);
        RowSpanTable* result =
            path.transfer(t.get(), &kLargeClip, 3, thin.data(), nullptr, nullptr);
        if (!path.full) {
            EXPECT_EQ(result, nullptr);
            continue;
        }
        // One row from the leftmost to the rightmost vertex.
        ASSERT_EQ(result, t.get());
        EXPECT_EQ(t.get()->FirstRow, 30);
        EXPECT_EQ(t.get()->LastRow, 30);
        EXPECT_EQ(EndsOf(t.Row(30)), (Ends{12, 0, 20, 0}));
    }
}

// A triangle reaching from above the clip into its top row band only: the clip's top row
// has the ends where the edges cross it, as it has with a clip that holds the whole
// triangle (the right edge crosses just above y = 0 at x = 19 - 4 / 65536).
TEST(ScanlineTransfer, CutByTheClipTopWithinItsFirstBand) {
    // The right edge moves 12 columns in 3 rows, 4 per row. From the top vertex down to just above
    // y = 0 are 2.25 - 1/65536 rows, so x = 10 + 9 - 4/65536, which is column 18 with fraction
    // 65532.
    const std::vector<float> triangle = {10, -2.25f, 22, 0.75f, 10, 0.75f};
    const RECT holdsItAll{0, -5, 199, 150};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Table whole, cut;
        ASSERT_EQ(path.transfer(whole.get(), &holdsItAll, 3, triangle.data(), nullptr, nullptr),
                  whole.get());
        ASSERT_EQ(path.transfer(cut.get(), &kLargeClip, 3, triangle.data(), nullptr, nullptr),
                  cut.get());
        EXPECT_EQ(cut.get()->FirstRow, 0);
        EXPECT_EQ(cut.get()->LastRow, 0);
        EXPECT_EQ(EndsOf(cut.Row(0)), EndsOf(whole.Row(0)));
        EXPECT_EQ(EndsOf(cut.Row(0)), (Ends{10, 0, 18, 65532}));
    }
}

namespace {

// The rows of one polygon in an area drawn whole and in bands of the given first rows.
struct BandedArea {
    RECT area;
    // First rows in ascending order, starting with the area's top. Each band ends one row before
    // the next begins and the last ends with the area, so together they hold each row of the area
    // once.
    std::vector<std::int32_t> bandTops;

    // Transfers the polygon once for the whole area and once per band, then expects each band's
    // table to be the part of the whole table that falls into the band.
    void Check(const std::vector<float>& polygon, const std::uint8_t* colours,
               const float* normals) const {
        Table whole;
        const bool covered = ScanlineTransferInArea(whole.get(), &area, area.top, Count(polygon),
                                                    polygon.data(), colours, normals) != nullptr;
        for (std::size_t k = 0; k < bandTops.size(); ++k) {
            // Bottoms are inclusive, hence the - 1: tops 53 and 54 make a band of the single row
            // 53.
            const RECT band{area.left, bandTops[k], area.right,
                            k + 1 < bandTops.size() ? bandTops[k + 1] - 1 : area.bottom};
            SCOPED_TRACE(testing::Message() << "band " << band.top << ".." << band.bottom);
            Table part;
            // The area's top is passed for each band, not the band's own. A polygon with its top
            // vertex at y = 53 does not cover row 53 of the whole area, so the band starting there
            // must leave it out too, though a clip starting there would include it.
            const bool partCovered =
                ScanlineTransferInArea(part.get(), &band, area.top, Count(polygon), polygon.data(),
                                       colours, normals) != nullptr;
            const std::int32_t first = std::max(band.top, covered ? whole.get()->FirstRow : 0);
            // For an uncovered polygon, last becomes at most -1 while first is at least 0. The
            // range is then empty and FirstRow and LastRow, which may still hold the fill pattern,
            // are not read.
            const std::int32_t last = std::min(band.bottom, covered ? whole.get()->LastRow : -1);
            ASSERT_EQ(partCovered, covered && first <= last);
            if (!partCovered)
                continue;
            EXPECT_EQ(part.get()->FirstRow, first);
            EXPECT_EQ(part.get()->LastRow, last);
            // Compares the raw bytes of the spans. Fields that neither transfer wrote still match,
            // because both tables began with the same pattern.
            for (std::int32_t y = first; y <= last; ++y)
                EXPECT_EQ(std::memcmp(&part.Row(y), &whole.Row(y), sizeof(RowSpan)), 0)
                    << "row " << y;
        }
    }
};

} // namespace

// Random polygons with colours and normals, and polygons whose top vertex lies on a band's
// first row or on the area's: every band holds the bytes of the whole area's rows.
TEST(ScanlineTransfer, BandsOfAnAreaGiveTheRowsOfTheWholeArea) {
    const BandedArea banded{{3, 0, 190, 199}, {0, 7, 20, 53, 54, 121}};
    std::mt19937 random(108);
    // Centres reach outside the area and radii go from 0.3 to 150, so the polygons range from
    // specks to ones larger than a band, and some are cut by the area's edges or miss it.
    RandomPolygons dice{Uniform(-60.0f, 260.0f), Uniform(0.3f, 150.0f), 8, 0.8f};
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    std::vector<std::vector<float>> polygons = {
        {20, 53, 60, 80, 5, 90}, {40, 0, 90, 0, 90, 30, 40, 30}, {30, 20, 50, 20.5f, 40, 20.75f}};
    for (int round = 0; round < 150; ++round)
        polygons.push_back(dice.Next(random));
    // The polygons are fixed before this point, but the generator is captured by reference: each
    // call draws new colours and normals. Within one call the whole area and its bands get the
    // same arrays, which is what the comparison needs.
    kmwtest::ForEachProcessorWord([&](int) {
        for (std::size_t k = 0; k < polygons.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "polygon " << k);
            const std::size_t n = polygons[k].size() / 2;
            std::vector<std::uint8_t> colours(8 * n);
            for (std::uint8_t& c : colours)
                c = std::uint8_t(random());
            std::vector<float> normals(4 * n);
            for (float& c : normals)
                c = component(random);
            banded.Check(polygons[k], colours.data(), normals.data());
        }
    });
}

TEST(ScanlineTransfer, ColoursAndNormalsAlongTheEdges) {
    // Black at the top, white at the bottom, over ten rows.
    const std::vector<float> square = {0, 0, 10, 0, 10, 10, 0, 10};
    std::vector<std::uint8_t> colours(32, 0);
    // Bytes 16 to 31 belong to vertexes 2 and 3, the bottom corners. A row y is sampled about y /
    // 10 of the way down, so a channel grows by roughly 25.5 per row: about 25 on row 1 and nearly
    // 255 on row 10.
    std::fill(colours.begin() + 16, colours.end(), 255);
    // Four floats per vertex: (0, 0, 2, 0) for the top two and (3, 0, 0, 3) for the bottom two.
    // Their lengths are not 1 on purpose, so the results show that normals are scaled to unit
    // length.
    const std::vector<float> normals = {0, 0, 2, 0, 0, 0, 2, 0, 3, 0, 0, 3, 3, 0, 0, 3};
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Table t;
        ASSERT_NE(
            path.transfer(t.get(), &kLargeClip, 4, square.data(), colours.data(), normals.data()),
            nullptr);
        std::uint8_t previous = 0;
        for (std::int32_t y = 1; y <= 10; ++y) {
            const RowSpan& s = t.Row(y);
            for (int c = 0; c < 8; ++c) {
                const bool kept = path.full || c % 4 != 3;
                EXPECT_EQ(s.LeftColours[c], kept ? s.LeftColours[0] : 0) << y << " " << c;
                EXPECT_EQ(s.RightColours[c], kept ? s.LeftColours[0] : 0) << y << " " << c;
            }
            EXPECT_GT(s.LeftColours[0], previous) << "row " << y;
            previous = s.LeftColours[0];
            if (!path.full) {
                // Builds the value a 16-bit field has when both its bytes still hold the table's
                // fill pattern, which shows that the plain form leaves the normals unwritten.
                std::int16_t untouched;
                std::memset(&untouched, 0xA5, 2);
                EXPECT_EQ(s.LeftNormal[0], untouched);
                continue;
            }
            // Unit normals turning from +z to +x down the rows, in 2.14 fixed point.
            EXPECT_GE(s.LeftNormal[0] + s.LeftNormal[2], 16300) << "row " << y;
            EXPECT_EQ(s.LeftNormal[1], 0);
            EXPECT_EQ(s.LeftNormal[3], s.LeftNormal[0]);
        }
        EXPECT_GE(t.Row(1).LeftColours[0], 20);
        EXPECT_LE(t.Row(1).LeftColours[0], 30);
        EXPECT_GE(t.Row(10).LeftColours[0], 250);
        if (path.full) {
            EXPECT_GT(t.Row(1).LeftNormal[2], 14500);
            // w is divided by the length of (x, y, z) too: 3 / 3.
            EXPECT_EQ(t.Row(10).LeftNormal[0], 16384);
            EXPECT_EQ(t.Row(10).LeftNormal[3], 16384);
        }
    }
}

// Breaks one argument at a time and keeps the others valid: table, clip, a count below 3,
// vertexes, a clip with its edges swapped, and a y that is not a number. Null colours and normals
// are no reason for refusal, as the other tests pass them too.
TEST(ScanlineTransfer, RefusesMissingArgumentsAndBadVertices) {
    const std::vector<float> triangle = {0, 0, 8, 8, 0, 8};
    const std::vector<float> notANumber = {0, 0, 8, NAN, 0, 8};
    const RECT inverted{10, 10, 0, 0};
    Table t;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        EXPECT_EQ(path.transfer(nullptr, &kLargeClip, 3, triangle.data(), nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(path.transfer(t.get(), nullptr, 3, triangle.data(), nullptr, nullptr), nullptr);
        EXPECT_EQ(path.transfer(t.get(), &kLargeClip, 2, triangle.data(), nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(path.transfer(t.get(), &kLargeClip, 3, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(path.transfer(t.get(), &inverted, 3, triangle.data(), nullptr, nullptr), nullptr);
        EXPECT_EQ(path.transfer(t.get(), &kLargeClip, 3, notANumber.data(), nullptr, nullptr),
                  nullptr);
    }
}

// Random convex polygons against the exact edges: every covered row's ends lie where the
// polygon crosses the row's sampling line, within the clip.
TEST(ScanlineTransfer, RandomConvexPolygonsFollowTheirEdges) {
    std::mt19937 random(153);
    RandomPolygons dice{Uniform(-40.0f, 240.0f), Uniform(0.5f, 120.0f), 10, 0.7f};
    for (int round = 0; round < 200; ++round) {
        const std::vector<float> polygon = dice.Next(random);
        float top = 1e9f, bottom = -1e9f;
        for (std::size_t k = 1; k < polygon.size(); k += 2) {
            top = std::min(top, polygon[k]);
            bottom = std::max(bottom, polygon[k]);
        }
        // Such polygons are left out because the full form may give them one row from vertex to
        // vertex, as the thin triangle above shows, which the edge calculation below cannot
        // predict.
        if (std::floor(top) == std::floor(bottom))
            continue; // within one row band: no edge crosses a row
        const RECT clip{10, 15, 180, 170};
        for (const Path& path : kPaths) {
            SCOPED_TRACE(testing::Message() << path.name << " round " << round);
            Table t;
            // A null result is accepted without checking that the polygon really misses the clip;
            // this test judges only the rows that are reported.
            if (!path.transfer(t.get(), &clip, Count(polygon), polygon.data(), nullptr, nullptr))
                continue;
            const RowSpanTable* table = t.get();
            ASSERT_GE(table->FirstRow, clip.top);
            ASSERT_LE(table->LastRow, clip.bottom);
            for (std::int32_t y = table->FirstRow; y <= table->LastRow; ++y) {
                const RowSpan& s = t.Row(y);
                ASSERT_LE(s.Left, s.Right);
                ASSERT_GE(s.Left, clip.left);
                ASSERT_LE(s.Right, clip.right);
                // The clip's top row can be covered even where its sampling line passes above the
                // polygon, as with the square whose top lies on it. The crossings worked out below
                // need not exist for that row.
                if (y == clip.top && table->FirstRow == clip.top)
                    continue;
                // Where the edges cross y just above the row's integer line.
                const double line = y - 1.0 / 65536;
                double low = 1e9, high = -1e9;
                const std::size_t n = polygon.size() / 2;
                for (std::size_t i = 0; i < n; ++i) {
                    const double x0 = polygon[2 * i], y0 = polygon[2 * i + 1];
                    const double x1 = polygon[2 * ((i + 1) % n)],
                                 y1 = polygon[2 * ((i + 1) % n) + 1];
                    // A positive product means both ends lie on the same side of the line. An end
                    // exactly on the line gives 0 and counts as a crossing; horizontal edges are
                    // dropped because the division below would be by zero.
                    if ((y0 - line) * (y1 - line) > 0 || y0 == y1)
                        continue;
                    const double x = x0 + (x1 - x0) * (line - y0) / (y1 - y0);
                    low = std::min(low, x);
                    high = std::max(high, x);
                }
                // Still at their starting values, low and high fail here, which catches a covered
                // row whose line crosses no edge.
                ASSERT_LE(low, high) << "row " << y << " lies outside the polygon";
                // The plain form's quirk at the right edge: checked on its own above.
                if (!path.full && high >= clip.right + 1)
                    continue;
                // Column 180 spans x from 180 to 181, so the exact ends are limited to 10 and 181.
                // A span cannot express 181 itself: its largest end is column 180 with fraction
                // 65535, and the expectations below are capped there.
                low = std::clamp(low, double(clip.left), double(clip.right + 1));
                high = std::clamp(high, double(clip.left), double(clip.right + 1));
                const double left = s.Left + s.LeftFraction / 65536.0;
                const double right = s.Right + s.RightFraction / 65536.0;
                EXPECT_NEAR(left, std::min(low, clip.right + 65535 / 65536.0), 0.02) << "row " << y;
                EXPECT_NEAR(right, std::min(high, clip.right + 65535 / 65536.0), 0.02)
                    << "row " << y;
            }
        }
    }
}

// The thin triangle tells the forms apart, since only the SSE form covers a row for it. The result
// therefore shows which one ScanlineTransfer picked.
TEST(ScanlineTransfer, ChosenByTheProcessorWord) {
    const std::vector<float> thin = {12, 30.25f, 20, 30.5f, 15, 30.75f};
    kmwtest::ForEachProcessorWord([&](int word) {
        // Word 0 has no bits to test, so what is enabled is asked of the library. Testing the word
        // itself would always predict the plain form.
        const int bits = word == 0 ? kmwGetEnabledProcessorType() : word;
        Table t;
        const bool covered =
            ScanlineTransfer(t.get(), &kLargeClip, 3, thin.data(), nullptr, nullptr) != nullptr;
        EXPECT_EQ(covered, (bits & KMW_PROCESSOR_SSE) != 0);
    });
}
