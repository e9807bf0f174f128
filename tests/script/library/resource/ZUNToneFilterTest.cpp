// ToneFilter from scripts: tables built from tone parameters, blends of two filters, and
// tone-filter files written by an independent writer (tests/data/resource).
#include "ResourceTestSupport.h"
#include "image/DAVImageInfo.h"
#include "runtime/EMemoryFile.h"
#include "script/library/resource/ZUNToneFilter.h"

#include <array>

namespace resourcetest {
namespace {

using Table = std::array<std::uint8_t, 256>;

// The pointer must lead to at least 256 readable bytes. Returning an array by value lets whole
// tables be compared with one ==, which raw pointers would not do.
Table Of(const std::uint8_t* table) {
    Table out;
    std::copy(table, table + 256, out.begin());
    return out;
}

// Each result is narrowed to a byte without clamping, so 300 would become 44. Entries that can
// pass 255 have to use std::min themselves.
template <class Entry> Table Made(Entry entry) {
    Table out;
    for (int i = 0; i < 256; ++i)
        out[i] = std::uint8_t(entry(i));
    return out;
}

const Table kIdentity = Made([](int i) { return i; });

class ToneFilterTest : public ResourceTest {
protected:
    // Follows the global to the object it refers to before the cast. The result can be null, so a
    // test that is unsure of the name checks it before use.
    ZUNToneFilter* Filter(const std::u16string& name) {
        return DynamicCastToToneFilter(ZUNReference::Follow(Global(name)));
    }
};

// The tables each call gives: red, green, blue, alpha, and the flags.
TEST_F(ToneFilterTest, GeneralTonesAndBlendsGiveTheirTables) {
    // The arguments go in pairs, a value and its mode, for red, green, blue and alpha; an optional
    // ninth holds the flags, which are 0 when left out.
    ASSERT_EQ(Run(u"ToneFilter identity\n"
                  u"ToneFilter white\n"
                  u"ToneFilter inverse\n"
                  u"ToneFilter zero\n"
                  u"ToneFilter half\n"
                  u"ToneFilter past\n"
                  u"identity.SetGeneralTone(0, 0, 0, 0, 0, 0, 0, 0)\n"
                  u"white.SetGeneralTone(256, 0, 256, 0, 256, 0, 0, 0)\n"
                  u"inverse.SetGeneralTone(256, 1, 256, 1, 256, 1, 0, 0)\n"
                  u"zero.SetGeneralTone(-64, 0, 30, 2, 0, 1, 5, 2, 1)\n"
                  u"half.MorphingFilter(white, inverse, 128)\n"
                  u"past.MorphingFilter(white, inverse, -1)\n"),
              "");
    const Table white = Made([](int) { return 255; });
    const Table inverse = Made([](int i) { return 255 - i; });
    // Each product is divided by 256 on its own, so both round down before the sum: entry 0 is 127
    // + 127 = 254, not 255. The alpha tables are both the identity, so their blend gives i / 2 *
    // 2, and 255 becomes 254.
    const Table blend = Made([](int i) { return 255 * 128 / 256 + (255 - i) * 128 / 256; });
    // In the "zero" case flag 1 holds entry 0 at 0 although green adds 30: entry 1 is 31 and entry
    // 0 stays 0. In "past" a weight of -1 gives the second filter whole.
    struct Case {
        const char16_t* name;
        Table red, green, blue, alpha;
        std::uint32_t flags;
    } const cases[] = {
        {u"identity", kIdentity, kIdentity, kIdentity, kIdentity, 0},
        {u"white", white, white, white, kIdentity, 0},
        {u"inverse", inverse, inverse, inverse, kIdentity, 0},
        {u"zero", Made([](int i) { return i ? i * 192 >> 8 : 0; }),
         Made([](int i) { return i ? std::min(i + 30, 255) : 0; }),
         Made([](int i) { return i ? 127 : 0; }),
         Made([](int i) { return i ? std::min(i + 5, 255) : 0; }), 1},
        {u"half", blend, blend, blend, Made([](int i) { return i / 2 * 2; }), 0},
        {u"past", inverse, inverse, inverse, kIdentity, 0},
    };
    for (const Case& c : cases) {
        // Narrowing each char16_t to char is enough here because the names are plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        ZUNToneFilter* filter = Filter(c.name);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(Of(filter->redTable), c.red);
        EXPECT_EQ(Of(filter->greenTable), c.green);
        EXPECT_EQ(Of(filter->blueTable), c.blue);
        EXPECT_EQ(Of(filter->alphaTable), c.alpha);
        EXPECT_EQ(filter->toneFlags, c.flags);
    }
}

TEST_F(ToneFilterTest, FilterFilesChangeOnlyWhatTheirRecordsHold) {
    // absent.ltf is left out on purpose, so that r5 answers for a file that does not exist.
    for (const char* name :
         {"red-info.ltf", "short-repeated.ltf", "nested.ltf", "not-a-container.ltf"})
        CopyFixture("resource", name);
    // red and bad start with flags 2, so that a replaced value (4) and a kept one (2) can both be
    // told from the default 0.
    ASSERT_EQ(Run(u"ToneFilter red\n"
                  u"ToneFilter mixed\n"
                  u"ToneFilter nested\n"
                  u"ToneFilter bad\n"
                  u"ToneFilter missing\n"
                  u"red.SetGeneralTone(0, 0, 0, 0, 0, 0, 0, 0, 2)\n"
                  u"bad.SetGeneralTone(0, 0, 0, 0, 0, 0, 0, 0, 2)\n"
                  u"r1 = red.LoadFilterFile(\"red-info.ltf\")\n"
                  u"r2 = mixed.LoadFilterFile(\"short-repeated.ltf\")\n"
                  u"r3 = nested.LoadFilterFile(\"nested.ltf\")\n"
                  u"r4 = bad.LoadFilterFile(\"not-a-container.ltf\")\n"
                  u"r5 = missing.LoadFilterFile(\"absent.ltf\")\n",
                  {u"r1", u"r2", u"r3", u"r4", u"r5"}),
              "");
    EXPECT_EQ(Integer(u"r1"), 0);
    EXPECT_EQ(Integer(u"r2"), 0);
    // Loading succeeds here even though the red table stays the identity, as checked below: 0 does
    // not mean that a table changed.
    EXPECT_EQ(Integer(u"r3"), 0);
    EXPECT_EQ(Integer(u"r4"), 1);
    EXPECT_EQ(Integer(u"r5"), 1);
    ZUNToneFilter* red = Filter(u"red");
    EXPECT_EQ(Of(red->redTable), Made([](int i) { return 255 - i; }));
    EXPECT_EQ(Of(red->greenTable), kIdentity);
    EXPECT_EQ(red->toneFlags, 4u);
    ZUNToneFilter* mixed = Filter(u"mixed");
    Table blue = kIdentity;
    // Only entries 0 to 15 become 0xFF; from 16 on the table keeps its identity values.
    std::fill(blue.begin(), blue.begin() + 16, 0xFF);
    EXPECT_EQ(Of(mixed->blueTable), blue) << "a short record fills the start of its table";
    EXPECT_EQ(Of(mixed->greenTable), Made([](int) { return 2; })) << "the later record wins";
    EXPECT_EQ(Of(mixed->redTable), kIdentity);
    EXPECT_EQ(mixed->toneFlags, 0u) << "no info record";
    EXPECT_EQ(Of(Filter(u"nested")->redTable), kIdentity);
    EXPECT_EQ(Filter(u"bad")->toneFlags, 2u) << "a file that is no container changes nothing";
}

TEST_F(ToneFilterTest, TheSavedRecordRoundTripsAndACutOneChangesNothing) {
    ZUNToneFilter filter, copy;
    // The tone differs from the identity and carries flag 1, so a Load that did nothing could not
    // pass for a round trip.
    filter.MakeGeneralTone(100, 0, -40, 0, 200, 1, 9, 2, 1);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    // Save and Load answer null on success and an error otherwise.
    ASSERT_EQ(filter.Save(&file, nullptr), nullptr);
    EXPECT_EQ(file.GetLength(), ZUN_TONE_RECORD_BYTES);
    // Saving leaves the position after the record, so it must go back to the start before Load
    // reads.
    file.Seek(0, QOR_SEEK_BEGIN);
    ASSERT_EQ(copy.Load(&file, nullptr), nullptr);
    EXPECT_EQ(Of(copy.redTable), Of(filter.redTable));
    EXPECT_EQ(Of(copy.alphaTable), Of(filter.alphaTable));
    EXPECT_EQ(copy.toneFlags, 1u);
    ZUNToneFilter untouched;
    file.Seek(0, QOR_SEEK_BEGIN);
    // Cuts the file at the current position, which the seek has just put at 0, so Load finds no
    // bytes at all.
    file.SetEndOfFile();
    EXPECT_NE(untouched.Load(&file, nullptr), nullptr);
    EXPECT_EQ(Of(untouched.redTable), kIdentity);
}

TEST_F(ToneFilterTest, ApplyingMapsEveryByteThroughItsTable) {
    ZUNToneFilter filter;
    // Red is inverted, green and alpha are unchanged, and blue gains 10, stopping at 255.
    filter.MakeGeneralTone(256, 1, 0, 0, 10, 2, 0, 0, 0);
    DAVImageBuffer* image = CreateImageBuffer(ImageKindRGB, 2, 1, 32, 0);
    ASSERT_NE(image, nullptr);
    const std::uint32_t pixels[2] = {0x80102030, 0xFFFFFFF8};
    // One row of two 32-bit pixels is 8 contiguous bytes, so the copy needs no regard for the row
    // pitch.
    std::memcpy(image->Pixels, pixels, sizeof pixels);
    EXPECT_EQ(filter.ApplyToImage(image), 0);
    // Red 0x10 becomes 0xEF and blue 0x30 becomes 0x3A, while alpha 0x80 and green 0x20 stay.
    EXPECT_EQ(GetImagePixel(image, 0, 0), 0x80EF203Au);
    // Blue 0xF8 + 10 would be 0x102 and is held at 0xFF instead of wrapping to 0x02.
    EXPECT_EQ(GetImagePixel(image, 1, 0), 0xFF00FFFFu);
    ReleaseImageBuffer(image);
}

} // namespace
} // namespace resourcetest
