/*
 * Checks how tag text becomes an ordered list of names and contents, how entries are found and
 * read as numbers, and how a list is written out as text. ListOf and Parsed turn an HKOTagInfo
 * into plain string pairs, so a whole parse result is compared in one step, order and duplicates
 * included. The table-driven tests fix single rules of the format, and the last test joins both
 * directions by formatting random lists and parsing them again.
 */
#include "codec/HKOTagInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Tags = std::vector<std::pair<std::u16string, std::u16string>>;

// A null buffer reads as an empty string, so comparisons made through here do not tell unset text
// from empty text.
std::u16string Text(const EWideString& text) {
    return text.GetBuffer() ? std::u16string(text.GetBuffer()) : u"";
}

Tags ListOf(const HKOTagInfo& info) {
    Tags tags;
    for (unsigned i = 0; i < info.GetCount(); ++i)
        tags.emplace_back(Text(info.GetAt(i)->Name), Text(info.GetAt(i)->Contents));
    return tags;
}

Tags Parsed(const char16_t* text) {
    HKOTagInfo info;
    info.ParseTagText(text);
    return ListOf(info);
}

TEST(HKOTagInfo, ParsesTagsAndTheirContentsLines) {
    struct Case {
        const char* name;
        const char16_t* text;
        Tags tags;
    };
    // Only CR LF ends a line, so a "#" after a lone CR or LF stays in the contents. In
    // "#title\nnext\r\nx" the name stops at the LF, and "next" is skipped with the rest of the
    // line up to CR LF. In the last row the blanks skipped after "#" include CR LF, so the name
    // begins at the second "#" and keeps it.
    const Case cases[] = {
        {"text without a tag", u"Song of the night\r\n", {{u"comment", u"Song of the night\r\n"}}},
        {"title and composer",
         u"#title\r\nA song\r\n#composer\r\nSomebody\r\n",
         {{u"title", u"A song"}, {u"composer", u"Somebody"}}},
        {"a doubled mark", u"#words\r\n##1\r\nla\r\n", {{u"words", u"#1\r\nla"}}},
        {"a lone LF ends no line",
         u"#words\r\nfirst\n#second\r\n",
         {{u"words", u"first\n#second"}}},
        {"a lone CR ends no line", u"#a\r\nx\r#b\r\n", {{u"a", u"x\r#b"}}},
        {"blanks around the name, the rest of its line ignored",
         u"#  \ttitle ignored\r\nx\r\n",
         {{u"title", u"x"}}},
        {"trailing blanks and lines removed",
         u"#comment\r\n  text \r\n\r\n \t\r\n",
         {{u"comment", u"  text"}}},
        {"a tag without contents", u"#genre\r\n#track\r\n3", {{u"genre", u""}, {u"track", u"3"}}},
        {"the last tag without a line end", u"#title", {{u"title", u""}}},
        {"a name line without CR LF runs on", u"#title\nnext\r\nx", {{u"title", u"x"}}},
        {"the blanks before a name take line ends too", u"#\r\n#genre\r\nx", {{u"#genre", u"x"}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Parsed(row.text), row.tags);
    }
    EXPECT_EQ(Parsed(nullptr), Tags());
}

TEST(HKOTagInfo, LooksTagsUpByTableIndexTakingTheFirst) {
    HKOTagInfo info;
    info.ParseTagText(u"#title\r\none\r\n#title\r\ntwo\r\n#genre\r\n");
    // An entry without contents gives an empty string, while a missing tag or an index outside the
    // table gives null. The distinction matters to callers: building a string from null is
    // undefined.
    EXPECT_EQ(std::u16string(info.GetTagContents(HKO_TAG_TITLE)), u"one");
    EXPECT_EQ(std::u16string(info.GetTagContents(HKO_TAG_GENRE)), u"");
    EXPECT_EQ(info.GetTagContents(HKO_TAG_COMPOSER), nullptr);
    EXPECT_EQ(info.GetTagContents(HKO_TAG_COUNT), nullptr);
    EXPECT_EQ(info.GetTagContents(-1), nullptr);
    EXPECT_EQ(std::u16string(info.FindTag(u"genre")), u"");
    EXPECT_EQ(info.FindTag(u"Title"), nullptr);

    EXPECT_EQ(info.SetTagContents(HKO_TAG_COUNT, u"x"), QOR_FAILURE);
    EXPECT_EQ(info.SetTagContents(HKO_TAG_REFERENCE_FILE, u"a.kfa"), QOR_SUCCESS);
    // Two titles, the genre and the new reference file make four; the refused call before added
    // nothing.
    EXPECT_EQ(info.GetCount(), 4u);
    EXPECT_EQ(std::u16string(info.FindTag(u"reference-file")), u"a.kfa");
    info.DeleteAll();
    EXPECT_EQ(info.GetCount(), 0u);
}

TEST(HKOTagInfo, ReadsNumbersOfTheTypedTags) {
    struct Case {
        const char16_t* text;
        int rewind;
        int x, y;
        int resolution;
    };
    // A trailing "h" marks hexadecimal (1Ah = 16 + 10 = 26) and a trailing "b" binary (1010b =
    // 10). Resolution counts hundredths, so 72.5 gives 7250. A word in place of x leaves both
    // coordinates 0, but an empty x still lets y be read.
    const Case cases[] = {
        {u"", 0, 0, 0, 0},
        {u"#hot-spot\r\n10, 20\r\n", 0, 10, 20, 0},
        {u"#hot-spot\r\n1Ah,8\r\n", 0, 26, 8, 0},
        {u"#hot-spot\r\n7\r\n", 0, 7, 0, 0},
        {u"#hot-spot\r\n-5 ,\t1010b\r\n", 0, -5, 10, 0},
        {u"#hot-spot\r\nleft, 3\r\n", 0, 0, 0, 0},
        {u"#hot-spot\r\n, 3\r\n", 0, 0, 3, 0},
        {u"#rewind-point\r\n44100\r\n#resolution\r\n72.5\r\n", 44100, 0, 0, 7250},
        {u"#rewind-point\r\n1Fh\r\n#resolution\r\n96\r\n", 31, 0, 0, 9600},
        {u"#resolution\r\nnone\r\n", 0, 0, 0, 0},
        // Beyond an integer: the one value the conversion had for that.
        {u"#resolution\r\n99999999999\r\n", 0, 0, 0, INT_MIN},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(
            std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text)));
        HKOTagInfo info;
        info.ParseTagText(row.text);
        EXPECT_EQ(info.GetRewindPoint(), row.rewind);
        EXPECT_EQ(info.GetHotSpot().x, row.x);
        EXPECT_EQ(info.GetHotSpot().y, row.y);
        EXPECT_EQ(info.GetResolution(), row.resolution);
    }
}

TEST(HKOTagInfo, FormatsEachTagOnLinesOfItsOwn) {
    HKOTagInfo info;
    info.SetTagContents(HKO_TAG_TITLE, u"A");
    // Formatting puts one more "#" before a line that begins with one, so "##y" becomes "###y" and
    // parsing can take the extra mark off again. Contents without a final line end get CR LF, and
    // empty contents add no line after the name.
    info.SetTagContents(HKO_TAG_COMMENT, u"#x\r\nline\r\n##y");
    info.SetTagContents(HKO_TAG_GENRE, u"");
    EWideString text;
    info.FormatTagText(text);
    EXPECT_EQ(Text(text), u"\uFEFF#title\r\nA\r\n#comment\r\n##x\r\nline\r\n###y\r\n#genre\r\n");
    info.DeleteAll();
    // The same string is passed again to show that formatting replaces its old text. An empty list
    // still gives the byte order mark and one line end.
    info.FormatTagText(text);
    EXPECT_EQ(Text(text), u"\uFEFF\r\n");
}

// Random lists written and read again: contents come back without trailing blanks, lines
// that begin with "#" included.
TEST(HKOTagInfo, FormattedTagsParseBackToTheSameTags) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 random(33);
    const std::u16string pieces[] = {u"a", u"#", u"##", u" ", u"\t", u"\r\n", u"\r", u"\n", u"日"};
    for (int round = 0; round < 300; ++round) {
        HKOTagInfo info;
        Tags expected;
        const int count = 1 + int(random() % 5);
        for (int t = 0; t < count; ++t) {
            std::u16string contents;
            for (unsigned n = random() % 12; n > 0; --n)
                contents += pieces[random() % std::size(pieces)];
            // An index may come up twice in a round. Both entries are then expected, because
            // setting contents appends an entry and does not replace the earlier one.
            const int index = int(random() % HKO_TAG_COUNT);
            ASSERT_EQ(info.SetTagContents(index, contents.c_str()), QOR_SUCCESS);
            // The parser drops trailing characters up to 0x20, so the expectation is cut in the
            // same way: "a \r\n" becomes "a". Leading blanks stay.
            while (!contents.empty() && contents.back() <= 0x20)
                contents.pop_back();
            expected.emplace_back(HKOTagInfo::GetTagName(index), contents);
        }
        EWideString text;
        info.FormatTagText(text);
        ASSERT_EQ(text.GetAt(0), 0xFEFF);
        SCOPED_TRACE(round);
        // Parsing starts behind the byte order mark that was checked above.
        EXPECT_EQ(Parsed(text.GetBuffer() + 1), expected);
    }
}

} // namespace
