/*
 * Checks how physical source lines are joined into logical ones and how source bytes turn into
 * UTF-16 text. A table of short sources is spread over four line ends and two encodings. Each
 * variant is decoded by DecodeSourceText, read to its end by ReadLines, and compared by text and
 * by the number of the first physical line. The remaining tests fill a stream directly to try two
 * compiler settings, or stop after decoding to look at byte marks and broken sequences.
 */
#include "script/compiler/ZUNCompiler.h"

#include "script/compiler/ZUNSourceText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A logical line and the number of its first physical line.
struct Line {
    std::string text;
    int number;
    bool operator==(const Line& other) const {
        return text == other.text && number == other.number;
    }
};

// Used by gtest in failure messages; the brackets make leading and trailing spaces visible.
std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << line.number << ": [" << line.text << "]";
}

// Embedded NULs kept: the text is converted to its full length.
std::string Utf8Of(const EWideString& text) {
    const EString narrow(compilertext::Units(text), int(text.GetLength()));
    return compilertext::Units(narrow);
}

// The lines as the driver reads them.
std::vector<Line> ReadLines(ZUNCompiler& compiler, ZUNSourceStream& source) {
    std::vector<Line> lines;
    int counter = 1;
    do {
        const int number = counter;
        ZUNSourceStream line;
        compiler.ReadLogicalLine(&line, &source, &counter);
        lines.push_back({Utf8Of(line), number});
    } while (!source.AtEnd());
    return lines;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would never end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string Utf16LittleWithMark(const std::string& utf8) {
    const EWideString wide(utf8.c_str());
    // The mark comes first, then each unit with its low byte first: U+3042 becomes 42 30.
    std::string bytes = "\xFF\xFE";
    for (unsigned i = 0; i < wide.GetLength(); ++i) {
        bytes += char(wide.GetBuffer()[i] & 0xFF);
        bytes += char(wide.GetBuffer()[i] >> 8);
    }
    return bytes;
}

struct LineCase {
    // "|" stands for the line end under test.
    const char* text;
    std::vector<Line> lines;
};

// A line goes on after an open bracket, a trailing comma or operator, or a backslash, which is
// itself dropped. The comma is judged once the comment is gone: "a, ; note" joins the next line,
// "a ; note," does not. A semicolon inside quotes or brackets starts no comment. Blank lines count
// as lines, but a line end closing the source adds none.
const LineCase kLineCases[] = {
    {"a := b ; note", {{"a := b", 1}}},
    {"s = \"x;y\" ; c|t = 'p;q'", {{"s = \"x;y\"", 1}, {"t = 'p;q'", 2}}},
    {"f(a;b) [c;d] {e;f} ; c", {{"f(a;b) [c;d] {e;f}", 1}}},
    {"s = \"a\\\";\" ; c", {{"s = \"a\\\";\"", 1}}},
    {"名前 = \"値;\" ; 注釈", {{"名前 = \"値;\"", 1}}},
    {"call(|  x,|  y)|z", {{"call(  x,  y)", 1}, {"z", 4}}},
    {"a \\|b", {{"a b", 1}}},
    {"a +|b", {{"a +b", 1}}},
    {"a, ; note|b", {{"a,b", 1}}},
    {"a ; note,|b", {{"a", 1}, {"b", 2}}},
    {"a,", {{"a,", 1}}},
    {"a,|", {{"a,", 1}}},
    {"||x   |", {{"", 1}, {"", 2}, {"x", 3}}},
    {"", {{"", 1}}},
};

TEST(ZUNCompilerLogicalLines, EveryLineEndInBothEncodings) {
    // The two-character ends must count as one line end each, or the numbers expected in the table
    // would be too high.
    const char* lineEnds[] = {"\n", "\r", "\r\n", "\n\r"};
    for (const LineCase& c : kLineCases)
        for (const char* end : lineEnds)
            for (bool wide : {false, true}) {
                const std::string utf8 = Replace(c.text, "|", end);
                SCOPED_TRACE(testing::Message() << "[" << c.text << "] end "
                                                << testing::PrintToString(std::string(end))
                                                << (wide ? " UTF-16" : " UTF-8"));
                const std::string bytes = wide ? Utf16LittleWithMark(utf8) : utf8;
                ZUNSourceStream source;
                ASSERT_TRUE(DecodeSourceText(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size(), &source));
                ZUNCompiler compiler;
                EXPECT_EQ(ReadLines(compiler, source), c.lines);
            }
}

TEST(ZUNCompilerLogicalLines, TheSingleQuoteOptionDecidesWhatABackslashHides) {
    // By default the backslash hides the second quote, so the string runs on to the third and its
    // semicolon is text. With the option set the string closes at the second quote, and the
    // semicolon right after it already starts the comment.
    const std::u16string text = u"s = 'a\\';' ; c";
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        ZUNCompiler compiler;
        if (raw)
            compiler.options |= optionNoEscapeInSingleQuote;
        ZUNSourceStream source;
        source.AppendUnits(text.data(), unsigned(text.size()));
        EXPECT_EQ(ReadLines(compiler, source),
                  (std::vector<Line>{{raw ? "s = 'a\\'" : "s = 'a\\';'", 1}}));
    }
}

TEST(ZUNCompilerLogicalLines, LateCommentModeKeepsTheCommentForTheStatement) {
    ZUNCompiler compiler;
    // The comment stays in the text in this mode, so its final comma counts as the end of the line
    // and draws in "b". The same source gives two lines in the table above.
    compiler.preprocessor.macroMode.value = macroLateComments;
    const std::u16string text = u"a ; note,\nb";
    ZUNSourceStream source;
    source.AppendUnits(text.data(), unsigned(text.size()));
    EXPECT_EQ(ReadLines(compiler, source), (std::vector<Line>{{"a ; note,b", 1}}));
}

TEST(ZUNCompilerSourceText, MarksChooseTheEncodingAndBadSequencesBecomeReplacements) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // The s suffix keeps embedded NULs in the length. Some literals are split because a hex escape
    // would otherwise swallow a following "a" or "b" as another digit. A lone surrogate and an odd
    // last byte each give one U+FFFD, while a proper surrogate pair passes through.
    const Case cases[] = {
        {"\xEF\xBB\xBF"
         "a\xE3\x81\x82"s,
         u"a\u3042"},
        {"a\xE3\x81\x82"s, u"a\u3042"},
        {"\xFF\xFE"
         "a\0B\x30"s,
         u"a\u3042"},
        {"\xFE\xFF\0a\x30\x42"s, u"a\u3042"},
        {"a\xFF"
         "b"s,
         u"a\uFFFDb"},
        {"\xFF\xFE\x00\xD8"
         "a\0"s,
         u"\uFFFDa"},
        {"\xFF\xFE"
         "a\0b"s,
         u"a\uFFFD"},
        {"\xFE\xFF\xD8\x3D\xDE\x00"s, u"\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        ZUNSourceStream text;
        ASSERT_TRUE(DecodeSourceText(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                     c.bytes.size(), &text));
        EXPECT_EQ(std::u16string(compilertext::View(text)), c.text);
    }
}

} // namespace
