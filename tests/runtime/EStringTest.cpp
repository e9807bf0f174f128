/*
 * Runs the byte string through number formatting, comparison, searching, growth, paths, conversion
 * from UTF-16 and refused allocations. Many checks read the string through Text, which copies by
 * stored length, and through ExpectSound, which tests the terminator and the bound. Exact
 * capacities are compared too, so a change to the growth rules shows up even when the text stays
 * right. Two kinds of source need special care: pointers into the string's own buffer, and buffers
 * attached from outside, which a change must leave untouched.
 */
#include "runtime/EString.h"
#include "runtime/EWideString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies by stored length rather than up to a zero, so embedded zeros stay visible. A null buffer
// and an empty one look the same here.
std::string Text(const EString& s) {
    return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}

// Invariants every string keeps: length within the capacity, the terminator in place.
void ExpectSound(const EString& s) {
    if (!s.GetBuffer()) {
        EXPECT_EQ(s.GetLength(), 0u);
        return;
    }
    // A buffer attached from outside reports capacity 0 whatever its length, so the bound applies
    // only to a nonzero capacity.
    if (s.GetCapacity()) {
        EXPECT_LE(s.GetLength(), s.GetCapacity());
    }
    EXPECT_EQ(s.GetBuffer()[s.GetLength()], '\0');
}

TEST(EString, Numbers) {
    struct Case {
        EString text;
        const char* expected;
    };
    // For integers and hex the second argument is a fixed width, 0 meaning as many digits as
    // needed: -5 in 3 places is -05 with the sign counted, and 123456 in 3 keeps the low digits
    // 456. For reals it is the number of decimals; 0 drops trailing zeros but keeps the point. A
    // request for 25 decimals is cut short, and 0.125 at 2 rounds up to 0.13.
    const Case cases[] = {
        {EString::FromInteger(-5, 3), "-05"},
        {EString::FromInteger(123456, 3), "456"},
        {EString::FromInteger(0, 0), "0"},
        {EString::FromInteger(INT_MIN, 0), "-2147483648"},
        {EString::FromInteger(42, 5), "00042"},
        {EString::FromHex(0x1F, 0), "1F"},
        {EString::FromHex(0x1F, 4), "001F"},
        {EString::FromHex(0xFFFFFFFF, 0), "FFFFFFFF"},
        {EString::FromHex(0xABCDE, 2), "DE"},
        {EString::FromReal(-0.25, 0), "-0.25"},
        {EString::FromReal(3.0, 0), "3."},
        {EString::FromReal(3.0, 2), "3.00"},
        {EString::FromReal(1.5, 0), "1.5"},
        {EString::FromReal(0.125, 2), "0.13"},
        {EString::FromReal(2.9999999999, 0), "3."}, // rounding carries into the integer
        {EString::FromReal(1.5, 25), "1.500000000000000000"},
        // The nine-digit product passes 64 bits from about 9.2e9.
        {EString::FromReal(9.3e9, 0), "9300000000."},
        {EString::FromReal(-12345678901.5, 0), "-12345678901.5"},
        {EString::FromReal(1e15 + 0.25, 0), "1000000000000000.25"},
        {EString::FromReal(1e19, 0), "0.0"}, // the integer part itself passes 64 bits
        {EString::FromReal(NAN, 0), "0.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.text), c.expected);
        ExpectSound(c.text);
    }
    EXPECT_EQ(EString::FromInteger(7, 0).GetCapacity(), 32u);
    EXPECT_EQ(EString::FromInteger(7, 40).GetCapacity(), 40u);
    EXPECT_EQ(EString::FromReal(7, 0).GetCapacity(), 32u);
}

TEST(EString, Comparison) {
    EXPECT_LT(StringCompareNoCase("abc", "ABD"), 0);
    EXPECT_EQ(StringCompareNoCase("abc", "ABC"), 0);
    EXPECT_EQ(StringCompare("a", "A"), 32);
    EXPECT_EQ(StringCompare("ab", "abc"), -'c');
    EXPECT_GT(StringCompare("\xC3\xA9", "e"), 0) << "bytes compare unsigned";
    EXPECT_EQ(StringCompare(nullptr, nullptr), 0);
    EXPECT_EQ(StringCompare(nullptr, ""), 0);
    EXPECT_EQ(StringCompare(nullptr, "a"), -1);
    EXPECT_EQ(StringCompare("a", nullptr), 1);
    // The codes 91 and 123 lie 32 apart just as 'A' and 'a' do, so folding by that offset without
    // a letter check would call them equal.
    EXPECT_EQ(StringCompareNoCase("[", "{"), '[' - '{') << "only letters fold";

    // The member treats a missing buffer as empty text and returns the byte difference, where the
    // free function gives -1 for null against text.
    EXPECT_EQ(EString().Compare("x"), -'x');
    EXPECT_EQ(EString().Compare(nullptr), 0);
    EXPECT_EQ(EString("ab").Compare(nullptr), 'a');
    EXPECT_EQ(EString("ab").Compare("abc"), -'c');
    EXPECT_EQ(EString("abc").Compare("ab"), 'c');
    EXPECT_EQ(EString("abc").CompareNoCase("ABC"), 0);
}

// A zero inside the string meets the argument's terminator: the comparison ends there,
// the longer string after.
TEST(EString, CompareStopsAtTheArgumentsEnd) {
    const std::vector<char> text = {'a', '\0'};
    const std::vector<char16_t> wide = {u'a', u'\0'};
    // Length 2 ends on the embedded zero and length 3 has a b behind it; both exceed the
    // one-character argument, so both must compare greater.
    for (const unsigned length : {2u, 3u}) {
        SCOPED_TRACE(length);
        EXPECT_GT(EString("a\0b", int(length)).Compare(text.data()), 0);
        EXPECT_GT(EWideString(u"a\0b", int(length)).Compare(wide.data()), 0);
    }
}

TEST(EString, SubstringsAndSearch) {
    const EString s("hello world");
    EXPECT_EQ(Text(s.Middle(6)), "world");
    EXPECT_EQ(Text(s.Middle(6, 3)), "wor");
    EXPECT_EQ(Text(s.Middle(6, 99)), "world");
    EXPECT_EQ(Text(s.Middle(11)), "");
    EXPECT_EQ(Text(s.Middle(-1)), "");
    EXPECT_EQ(Text(s.Left(5)), "hello");
    EXPECT_EQ(Text(s.Left(-1)), "hello world");
    EXPECT_EQ(Text(s.Right(5)), "world");
    EXPECT_EQ(Text(s.Right(50)), "hello world");
    EXPECT_EQ(s.Middle(6).GetCapacity(), 5u + 2 + 1);

    EXPECT_EQ(s.Find('o'), 4);
    EXPECT_EQ(s.Find('o', 5), 7);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.Find("wor"), 6);
    EXPECT_EQ(s.Find("o", 8), -1);
    EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(s.Find("d", 11), -1);
    // Bytes inside a multi-byte character never match.
    const EString japanese("\xE3\x81\x82\x81");
    // The character fills indexes 0 to 2, so the 0x81 at index 1 is passed over and the stray one
    // at 3 is found.
    EXPECT_EQ(japanese.Find('\x81'), 3);
    EXPECT_EQ(japanese.Find('\xE3'), 0);
}

TEST(EString, GrowthAndCapacities) {
    EString s("abc");
    EXPECT_EQ(s.GetCapacity(), 5u);
    s += "de"; // reaches the capacity: grows to L + L/2 + 1
    EXPECT_EQ(s.GetCapacity(), 8u);
    s += "f";
    EXPECT_EQ(s.GetCapacity(), 8u);
    // The new length 10 passes the capacity 8, so the buffer grows to 10 + 5 + 1 = 16.
    s += EString("ghij");
    EXPECT_EQ(Text(s), "abcdefghij");
    EXPECT_EQ(s.GetCapacity(), 16u);
    ExpectSound(s);

    // Copies and sums are sized to the text, 10 and 11 here, with 1 for an empty copy; the
    // assignment below adds one spare, 10 + 1.
    EXPECT_EQ(EString(s).GetCapacity(), 10u);
    const EString empty;
    EXPECT_EQ(EString(empty).GetCapacity(), 1u);
    EXPECT_EQ((s + "!").GetCapacity(), 11u);
    EXPECT_EQ(Text(s + "!"), "abcdefghij!");
    EXPECT_EQ(EString('x').GetCapacity(), 15u);
    EXPECT_EQ(Text(EString("abcdef", 3)), "abc");

    EString t;
    t = s;
    EXPECT_EQ(t.GetCapacity(), 11u);
    t = EString();
    EXPECT_EQ(Text(t), "");
    EXPECT_NE(t.GetBuffer(), nullptr) << "an empty source keeps the owned buffer";
    t = static_cast<const char*>(nullptr);
    EXPECT_EQ(Text(t), "");
}

TEST(EString, SourcesInsideTheOwnBuffer) {
    EString s("abcd");
    // Length 8 outgrows the capacity 6, so the source lies in the very buffer being replaced and
    // must stay readable until it is copied.
    s += s.GetBuffer();
    EXPECT_EQ(Text(s), "abcdabcd");
    s += s;
    EXPECT_EQ(Text(s), "abcdabcdabcdabcd");
    s = s.GetBuffer() + 13;
    EXPECT_EQ(Text(s), "bcd");
    s = s.GetBuffer();
    EXPECT_EQ(Text(s), "bcd");
    s = s;
    EXPECT_EQ(Text(s), "bcd");
    ExpectSound(s);
}

TEST(EString, RepeatReverseTrim) {
    EXPECT_EQ(Text(EString("ab") * -2), "baba");
    EXPECT_EQ(Text(EString("ab") * 3), "ababab");
    EXPECT_EQ(Text(EString("ab") * 0), "");
    // No copy loop runs for an empty text, however many copies are asked for.
    EXPECT_EQ(Text(EString("") * 0x7FFFFFFF), "");
    // Reversal moves whole UTF-8 characters, not bytes. The literal is split because a hex escape
    // would take the following a as another digit.
    EXPECT_EQ(Text(EString("a\xC3\xA9") * -1), "\xC3\xA9"
                                               "a")
        << "characters keep their bytes";

    EString s("a\xE3\x81\x82z");
    s.Reverse();
    EXPECT_EQ(Text(s), "z\xE3\x81\x82"
                       "a");

    EString t("name \t\r\n");
    t.TrimRight();
    EXPECT_EQ(Text(t), "name");
    EString blank("   ");
    blank.TrimRight();
    EXPECT_EQ(Text(blank), "");
}

TEST(EString, SetLength) {
    EString s;
    s.AllocString(8);
    std::strcpy(s.GetBuffer(), "abcdef");
    s.SetLength(-1);
    EXPECT_EQ(Text(s), "abcdef");
    s.SetLength(3);
    EXPECT_EQ(Text(s), "abc");
    // Past the capacity the buffer grows instead of taking a terminator beyond its end.
    s.SetLength(20);
    EXPECT_EQ(s.GetLength(), 20u);
    EXPECT_GE(s.GetCapacity(), 20u);
    EXPECT_EQ(std::string(s.GetBuffer(), 3), "abc");
    // Index 9 is the first past the old buffer of 8 characters and a terminator, and the bytes
    // from there to 19 must be zero. Indexes 4 and 5 may still hold leftovers of the shortened
    // text.
    EXPECT_EQ(std::string(s.GetBuffer() + 9, 11), std::string(11, '\0'));
    ExpectSound(s);

    EString empty;
    empty.SetLength(4);
    EXPECT_EQ(std::string(empty.GetBuffer(), 5), std::string(5, '\0'));
    // A buffer without a terminator within its capacity measures as the capacity.
    EString full;
    full.AllocString(4);
    // Five bytes cover the capacity and the terminator's place, leaving no zero to stop the
    // measuring.
    std::memset(full.GetBuffer(), 'x', 5);
    full.SetLength(-1);
    EXPECT_EQ(Text(full), "xxxx");
}

TEST(EString, OutsideBuffersAreNeverWrittenOrFreed) {
    char outside[] = "hello  ";
    const std::string before(outside, sizeof outside);
    auto attached = [&] {
        EString s;
        s.AttachBuffer(outside);
        EXPECT_EQ(s.GetCapacity(), 0u);
        EXPECT_EQ(s.GetBuffer(), outside);
        // The returned string has to be still attached, whether elided or moved; a plain copy
        // would own its text and the cases would start from the wrong state.
        return s;
    };
    struct Case {
        const char* name;
        void (*change)(EString&);
        std::string expected;
    };
    // Each change must end in a buffer other than the outside one, even when the text comes out
    // the same, as with append nothing and measure. Lengthen pads the 7 characters with two zeros,
    // and alloc with 3 keeps the first three.
    const Case cases[] = {
        {"append", [](EString& s) { s += "!"; }, "hello  !"},
        {"append nothing", [](EString& s) { s += ""; }, "hello  "},
        {"trim", [](EString& s) { s.TrimRight(); }, "hello"},
        {"reverse", [](EString& s) { s.Reverse(); }, "  olleh"},
        {"shorten", [](EString& s) { s.SetLength(2); }, "he"},
        {"measure", [](EString& s) { s.SetLength(-1); }, "hello  "},
        {"lengthen", [](EString& s) { s.SetLength(9); }, std::string("hello  \0\0", 9)},
        {"alloc", [](EString& s) { s.AllocString(3); }, "hel"},
        {"assign", [](EString& s) { s = "x"; }, "x"},
        {"assign own text", [](EString& s) { s = s.GetBuffer() + 1; }, "ello  "},
        {"empty", [](EString& s) { s = EString(); }, ""},
        {"free", [](EString& s) { s.FreeString(); }, ""},
    };
    for (const Case& c : cases) {
        EString s = attached();
        c.change(s);
        EXPECT_EQ(Text(s), c.expected) << c.name;
        EXPECT_NE(s.GetBuffer(), outside) << c.name;
        EXPECT_EQ(std::string(outside, sizeof outside), before) << c.name;
        ExpectSound(s);
    }
    // Read-only uses leave it attached; copies are owned.
    EString s = attached();
    EXPECT_EQ(Text(s.Left(4)), "hell");
    EXPECT_EQ(EString(s).GetCapacity(), 7u);
    EXPECT_EQ(s.GetBuffer(), outside);
}

TEST(EString, Paths) {
    // A relative path is joined with one separator, none being added after an existing one or an
    // empty base. A leading separator replaces the path but keeps the base's drive; a path with
    // its own drive replaces everything.
    EXPECT_EQ(Text(EString("C:\\data").OffsetFilePath("img\\a.bmp")), "C:\\data\\img\\a.bmp");
    EXPECT_EQ(Text(EString("C:\\data").OffsetFilePath("\\tmp\\b")), "C:\\tmp\\b");
    EXPECT_EQ(Text(EString("C:\\data").OffsetFilePath("D:x")), "D:x");
    EXPECT_EQ(Text(EString("C:\\data\\").OffsetFilePath("x")), "C:\\data\\x");
    EXPECT_EQ(Text(EString("/usr/").OffsetFilePath("x")), "/usr/x");
    EXPECT_EQ(Text(EString("").OffsetFilePath("x")), "x");
    EXPECT_EQ(Text(EString("C:\\data").OffsetFilePath(nullptr)), "C:\\data");
    EXPECT_EQ(Text(EString("/data").OffsetFilePath("/tmp")), "/tmp");

    EString path("C:\\\xE5\x86\x99\xE7\x9C\x9F/dir.v2\\file");
    EXPECT_STREQ(path.GetFileExtensionPart(), "");
    EXPECT_STREQ(path.GetFileNamePart(), "file");
    EXPECT_EQ(Text(path.GetFileDirectoryPart()), "C:\\\xE5\x86\x99\xE7\x9C\x9F/dir.v2\\");
    EXPECT_EQ(Text(path.ParseFileDrive()), "C:");
    EString image("\xE7\x94\xBB.tar.gz");
    EXPECT_STREQ(image.GetFileExtensionPart(), "gz");
    EXPECT_STREQ(image.GetFileNamePart(), "\xE7\x94\xBB.tar.gz");
    EXPECT_EQ(Text(image.GetFileDirectoryPart()), "");
    EXPECT_EQ(Text(EString("dir/c:x").ParseFileDrive()), "");

    EString none;
    // Asking a string without a buffer for its name yields empty text, not null, and leaves it
    // with a buffer of capacity 16.
    EXPECT_STREQ(none.GetFileNamePart(), "");
    EXPECT_EQ(none.GetCapacity(), 16u);
}

TEST(EString, WideConversion) {
    EXPECT_EQ(Text(EString(u"a\u3042")), "a\xE3\x81\x82");
    // The count is in UTF-16 units of the source, not bytes of the result: 2 units become 1 + 3 =
    // 4 bytes.
    EXPECT_EQ(Text(EString(u"a\u3042b", 2)), "a\xE3\x81\x82");
    EXPECT_EQ(EString(u"a\u3042").GetCapacity(), 4u + 2 + 1);
    EString s("old");
    s = u"\U0001F600";
    EXPECT_EQ(Text(s), "\xF0\x9F\x98\x80");
    s = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(Text(s), "");
    EXPECT_EQ(Text(EString(static_cast<const char16_t*>(nullptr))), "");
}

TEST(EString, ClassIdentity) {
    EString* s = new EString("x");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetClassName(), "EString");
    EXPECT_EQ(s->IsKindOf("EString"), 1);
    EXPECT_NE(s->IsKindOf("QORObject"), 0);
    EXPECT_EQ(s->IsKindOf("EWideString"), 0);
    EXPECT_EQ(s->IsKindOf(nullptr), 0);
    EXPECT_EQ(s->DynamicCast("QORObject"), static_cast<QORObject*>(s));
    EXPECT_EQ(s->DynamicCast("estring"), nullptr);
    QORObject* object = s;
    delete object;
}

TEST(EString, OversizedRequestsFailCleanly) {
    EWideString wide(u"keep");
    // A refused allocation also drops the old text, so the string ends with a null buffer.
    EXPECT_EQ(wide.AllocString(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(wide.GetBuffer(), nullptr);
    EXPECT_EQ(wide.GetLength(), 0u);
    EString s("ab");
    // INT_MIN has no positive int counterpart, so the number of copies, 2^31 of two bytes each,
    // does not fit an int.
    EXPECT_EQ(Text(s * INT_MIN), "") << "2^32 bytes are refused";
    EString huge;
    huge.SetLength(INT_MAX);
    EXPECT_EQ(huge.GetLength(), 0u);
}

} // namespace
