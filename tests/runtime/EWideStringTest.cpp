/*
 * Holds the UTF-16 string to much the same rules as the byte string in formatting, comparison,
 * search, growth, conversion and paths. The expected integer texts are taken from EString itself
 * and widened, so the two classes have to change together there; other cases spell out text and
 * capacities. The last test checks that text attached from outside is copied before a change and
 * that the class is not taken for an EString.
 */
#include "runtime/EString.h"
#include "runtime/EWideString.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

std::u16string Text(const EWideString& s) {
    return s.GetBuffer() ? std::u16string(s.GetBuffer(), s.GetLength()) : std::u16string();
}

TEST(EWideString, NumbersMatchTheNarrowForms) {
    const std::pair<int, int> integers[] = {{-5, 3}, {123456, 3}, {0, 0}, {INT_MIN, 0}};
    for (auto [value, digits] : integers)
        EXPECT_EQ(Text(EWideString::FromInteger(value, digits)),
                  Text(EWideString(EString::FromInteger(value, digits).GetBuffer())));
    EXPECT_EQ(Text(EWideString::FromHex(0x1F, 4)), u"001F");
    EXPECT_EQ(Text(EWideString::FromReal(-0.25, 0)), u"-0.25");
    EXPECT_EQ(Text(EWideString::FromReal(9.3e9, 0)), u"9300000000.");
    EXPECT_EQ(EWideString::FromInteger(1, 0).GetCapacity(), 32u);
}

TEST(EWideString, CompareAndSearch) {
    EXPECT_EQ(EWideString().Compare(u"x"), -'x');
    EXPECT_EQ(EWideString().Compare(nullptr), 0);
    EXPECT_EQ(EWideString(u"ab").Compare(nullptr), 'a');
    EXPECT_EQ(EWideString(u"ab").Compare(u"abc"), -'c');
    // A signed 16-bit comparison would see 0xFF41 as negative and turn the order round.
    EXPECT_EQ(EWideString(u"\uFF41").Compare(u"a"), 0xFF41 - 'a') << "code units compare unsigned";
    EXPECT_EQ(WideStringCompare(u"a", u"A"), 32);
    EXPECT_LT(WideStringCompareNoCase(u"abc", u"ABD"), 0);
    EXPECT_EQ(WideStringCompareNoCase(u"abc", u"ABC"), 0);
    EXPECT_EQ(WideStringCompare(nullptr, u"a"), -1);
    EXPECT_EQ(WideStringCompare(u"a", nullptr), 1);
    EXPECT_EQ(WideStringCompare(nullptr, u""), 0);

    const EWideString s(u"\u3042\u3044\u3046\u3044");
    EXPECT_EQ(s.Find(u'\u3044'), 1);
    EXPECT_EQ(s.Find(u'\u3044', 2), 3);
    EXPECT_EQ(s.Find(u'\u3044', 4), -1);
    EXPECT_EQ(s.Find(u"\u3046\u3044"), 2);
    EXPECT_EQ(s.Find(static_cast<const char16_t*>(nullptr)), 0);
    // Even an empty needle isn't found when the search starts at the length, though a null one
    // searched from the beginning gives 0.
    EXPECT_EQ(s.Find(u"", 4), -1);
    EXPECT_EQ(s.GetAt(3), u'\u3044');
    // An index at the length or below zero reads as 0.
    EXPECT_EQ(s.GetAt(4), 0);
    EXPECT_EQ(s.GetAt(-1), 0);
    EXPECT_EQ(Text(s.Middle(1, 2)), u"\u3044\u3046");
    EXPECT_EQ(Text(s.Left(1)), u"\u3042");
    EXPECT_EQ(Text(s.Right(1)), u"\u3044");
}

TEST(EWideString, BuildingAndCapacities) {
    EWideString s(u"abc");
    EXPECT_EQ(s.GetCapacity(), 5u);
    for (char16_t c : std::u16string(u"defgh"))
        s.AppendChar(c);
    EXPECT_EQ(Text(s), u"abcdefgh");
    // The buffer grows when the length reaches the capacity: at 5 to 5 + 2 + 1 = 8, then at 8 to
    // 13.
    EXPECT_EQ(s.GetCapacity(), 8u + 4 + 1);
    EXPECT_EQ(s.GetBuffer()[8], 0);

    const EWideString sum = u"<" + s + u">";
    EXPECT_EQ(Text(sum), u"<abcdefgh>");
    EXPECT_EQ(sum.GetCapacity(), 10u);
    EXPECT_EQ(Text(s + EWideString(u"!")), u"abcdefgh!");

    EWideString t(u"previous text");
    const char16_t* owned = t.GetBuffer();
    t = EWideString();
    EXPECT_EQ(t.GetBuffer(), owned) << "an empty source keeps the owned buffer";
    EXPECT_EQ(Text(t), u"");
    t = s;
    EXPECT_EQ(t.GetCapacity(), 9u);
    t = u"x";
    // Assigned text gets a buffer of length plus one even when the old one was large enough, so
    // the capacity falls from 9 to 2.
    EXPECT_EQ(t.GetCapacity(), 2u);
    t = t.GetBuffer();
    EXPECT_EQ(Text(t), u"x");
    t += t.GetBuffer();
    EXPECT_EQ(Text(t), u"xx");
    EXPECT_EQ(Text(EWideString(u"abcdef", 2)), u"ab");
    EXPECT_EQ(EWideString(u'z').GetCapacity(), 15u);
}

TEST(EWideString, NarrowConversion) {
    EXPECT_EQ(Text(EWideString("a\xE3\x81\x82")), u"a\u3042");
    // The count is in bytes of the UTF-8 source, so 1 takes just the a.
    EXPECT_EQ(Text(EWideString("a\xE3\x81\x82", 1)), u"a");
    EXPECT_EQ(Text(EWideString("\xF0\x9F\x98\x80")), u"\U0001F600");
    EWideString s;
    s = "\xE7\x94\xBB";
    EXPECT_EQ(Text(s), u"\u753B");
    EXPECT_EQ(s.GetCapacity(), 2u);
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(Text(s), u"");
    // The temporary wide text is gone after this statement, so back has to own its converted copy.
    const EString back(Text(EWideString("x\xE3\x81\x82")).c_str());
    EXPECT_STREQ(back.GetBuffer(), "x\xE3\x81\x82");
}

TEST(EWideString, Paths) {
    const EWideString base(u"C:\\data");
    EXPECT_EQ(Text(base.OffsetFilePath(u"img\\a.bmp")), u"C:\\data\\img\\a.bmp");
    // A leading separator keeps the base's drive and is itself kept as written, so forward slashes
    // stay.
    EXPECT_EQ(Text(base.OffsetFilePath(u"/tmp/b")), u"C:/tmp/b");
    EXPECT_EQ(Text(base.OffsetFilePath(u"D:x")), u"D:x");
    EXPECT_EQ(Text(base.OffsetFilePath(u"")), u"C:\\data");

    const EWideString path(u"C:\\dir.v2/\u5199\u771F.tar.gz");
    EXPECT_EQ(Text(path.ParseFileDirectory()), u"C:\\dir.v2/");
    // Only the last extension is removed, and a dot in a directory name doesn't start one.
    EXPECT_EQ(Text(path.ParseFileTitle()), u"\u5199\u771F.tar");
    EXPECT_EQ(Text(path.ParseFileDrive()), u"C:");
    EXPECT_EQ(Text(EWideString(u"dir.v2\\file").ParseFileTitle()), u"file");
    EXPECT_EQ(Text(EWideString(u"file.").ParseFileTitle()), u"file");
    EXPECT_EQ(Text(EWideString(u"name").ParseFileDirectory()), u"");
}

TEST(EWideString, OutsideBufferIsCopiedBeforeAChange) {
    char16_t outside[] = u"te";
    EWideString s;
    s.AttachBuffer(outside);
    EXPECT_EQ(Text(s), u"te");
    // The array holds two letters and a terminator; adding a third letter in place would write
    // past its end.
    s.AppendChar(u'!');
    EXPECT_EQ(Text(s), u"te!");
    EXPECT_EQ(std::u16string(outside), u"te");
    EXPECT_NE(s.GetBuffer(), outside);
    EXPECT_STREQ(s.GetClassName(), "EWideString");
    EXPECT_EQ(s.IsKindOf("EString"), 0);
    EXPECT_NE(s.IsKindOf("QORObject"), 0);
}

} // namespace
