// The five encodings against glibc's iconv, the encoding guess, and the edge cases of the
// decoders, the escapes and the text stream in one table.
#include "runtime/EStreamWideString.h"
#include "runtime/TextEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

// iconv's conversion of the whole input; false when it refuses any of it.
bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1))
        return false;
    // The buffer must take the whole result in one call. Four bytes for each input byte cover the
    // dearest case used here, UTF-16 to ISO-2022-JP, where a two-byte character may need a
    // three-byte escape as well; the 16 leave room for the closing escape.
    out->assign(in.size() * 4 + 16, '\0');
    char* inPointer = const_cast<char*>(in.data());
    char* outPointer = out->data();
    std::size_t inLeft = in.size(), outLeft = out->size();
    // The second call has no input and only writes what returns a stateful encoding to its initial
    // state. Without it an ISO-2022-JP reference ending in kanji would lack the last ESC ( B.
    const bool whole =
        iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != std::size_t(-1) &&
        iconv(converter, nullptr, nullptr, &outPointer, &outLeft) != std::size_t(-1);
    // `outLeft` counts the bytes iconv left unused, so this cuts the zero padding off.
    out->resize(out->size() - outLeft);
    iconv_close(converter);
    return whole;
}

// Copies the units as they lie in memory, which is the "UTF-16LE" given to iconv only on a
// little-endian host.
std::string Utf16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The length is passed on, so a U+0000 inside the text survives. The null test is needed because a
// standard string must not be built from a null pointer.
std::u16string Text(const EWideString& s) {
    return std::u16string(s.GetBuffer() ? s.GetBuffer() : u"", s.GetLength());
}

std::string Bytes(const EString& s) {
    return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength());
}

// The result is checked with EXPECT and not ASSERT, because gtest's ASSERT macros return without a
// value and so need a void function.
std::u16string Decode(const std::string& bytes, int index) {
    EWideString out;
    EXPECT_EQ(DecodeText(out, bytes.data(), unsigned(bytes.size()), index), QOR_SUCCESS);
    return Text(out);
}

std::string Encode(const std::u16string& text, int index) {
    EString out;
    EXPECT_EQ(EncodeText(out, EWideString(text.c_str(), int(text.size())), index), QOR_SUCCESS);
    return Bytes(out);
}

// Every kana and kanji of JIS X 0208 as iconv reads them from EUC-JP, with runs of ASCII
// letters between them. Row 1 stays out: there Shift-JIS has Windows variants, and
// which character 0x2140 is is being settled.
const std::u16string& AllKanaAndKanji() {
    // Built once, on the first call, since it takes thousands of iconv conversions and several
    // forms use it.
    static const std::u16string text = [] {
        std::u16string result;
        int column = 0;
        // Rows 0x24 and 0x25 hold the kana and the kanji start at row 0x30; the rows between are
        // skipped.
        for (unsigned row = 0x24; row <= 0x74; ++row) {
            if (row > 0x25 && row < 0x30)
                continue;
            for (unsigned cell = 0x21; cell <= 0x7E; ++cell) {
                // EUC-JP is the JIS row and cell with the high bit set in both: row 0x24, cell
                // 0x22 becomes A4 A2, which is あ.
                const std::string euc = {char(row | 0x80), char(cell | 0x80)};
                std::string utf16;
                // Unassigned cells are refused by iconv and drop out here, so the text holds only
                // characters that fit one UTF-16 unit.
                if (!Iconv("UTF-16LE", "EUC-JP", euc, &utf16) || utf16.size() != 2)
                    continue;
                // Low byte first: 42 30 gives 0x3042. The casts to an unsigned byte keep a value
                // from 0x80 up from being sign-extended over the other half.
                result += char16_t(std::uint8_t(utf16[0]) | std::uint8_t(utf16[1]) << 8);
                // The letters force ISO-2022-JP to switch to ASCII and back again and again, so
                // the escapes between runs are tested too.
                if (++column % 23 == 0)
                    result += u"Ab";
            }
        }
        return result;
    }();
    return text;
}

// Where two long texts first differ, or nothing when they are the same.
template <class S> std::string Difference(const S& ours, const S& reference) {
    if (ours == reference)
        return "";
    // The form with four iterators stops at the end of the shorter text. When one text begins with
    // the other, `i` is the shorter length and the message shows 0 for the text that ended.
    const auto at = std::mismatch(ours.begin(), ours.end(), reference.begin(), reference.end());
    const std::size_t i = std::size_t(at.first - ours.begin());
    char text[128];
    std::snprintf(text, sizeof text,
                  "lengths %zu and %zu, first difference at %zu: %04X against %04X", ours.size(),
                  reference.size(), i, i < ours.size() ? unsigned(ours[i] & 0xFFFF) : 0u,
                  i < reference.size() ? unsigned(reference[i] & 0xFFFF) : 0u);
    return text;
}

struct Form {
    int index;
    const char* iconvName;
    std::u16string text;
};

TEST(TextEncoding, DecodesAndEncodesAsIconvDoes) {
    const std::u16string sentence = u"立体画像をドラッグしてください。Stereo の写真、ABC です。";
    const std::u16string beyond = u"絵文字😀と𠮷野家";
    // Each text keeps to what its encoding can write: half-width katakana go only to Shift-JIS and
    // EUC-JP, and characters beyond U+FFFF only to UTF-8 and UTF-16.
    const Form forms[] = {
        {kEncodingShiftJis, "CP932", sentence + u"ｶﾀｶﾅ" + AllKanaAndKanji()},
        {kEncodingUtf8, "UTF-8", sentence + beyond + AllKanaAndKanji()},
        {kEncodingIso2022Jp, "ISO-2022-JP", sentence + AllKanaAndKanji() + u"xyz"},
        {kEncodingEucJp, "EUC-JP", sentence + u"ｶﾀｶﾅ" + AllKanaAndKanji()},
        {kEncodingUtf16, "UTF-16LE", sentence + beyond},
    };
    // If iconv refused every cell the long text would be empty, and the comparisons below would
    // pass while testing little more than one sentence.
    ASSERT_GT(AllKanaAndKanji().size(), 6000u) << "iconv has no EUC-JP";
    for (const Form& form : forms) {
        SCOPED_TRACE(form.iconvName);
        std::string reference;
        ASSERT_TRUE(Iconv(form.iconvName, "UTF-16LE", Utf16Bytes(form.text), &reference));
        EXPECT_EQ(Difference(Encode(form.text, form.index), reference), "");
        // Decodes iconv's bytes and not our own, so that an encoder and a decoder with the same
        // mistake cannot hide each other.
        EXPECT_EQ(Difference(Decode(reference, form.index), form.text), "");
    }
}

int Detect(const std::string& bytes) {
    return DetectEncoding(bytes.data(), unsigned(bytes.size()));
}

// A character only JIS X 0212 has is written as "?" by all three Japanese encodings: its
// JIS X 0212 row/cell read as JIS X 0208 would be another character (丂 would come back as
// 亜).
TEST(TextEncoding, JisX0212OnlyCharactersAreWrittenAsQuestionMarks) {
    // 亜 is JIS 0x3021: 88 9F in Shift-JIS, B0 A1 in EUC-JP, and "0!" between escapes in
    // ISO-2022-JP. There the "?" is plain ASCII and stands before the escape.
    EXPECT_EQ(Encode(u"a丂亜", kEncodingShiftJis), "a?\x88\x9F");
    EXPECT_EQ(Encode(u"a丂亜", kEncodingEucJp), "a?\xB0\xA1");
    EXPECT_EQ(Encode(u"a丂亜", kEncodingIso2022Jp), "a?\x1B$B0!\x1B(B");
}

TEST(TextEncoding, DetectsTheSameSentenceInEachByteEncoding) {
    const std::u16string sentence = u"立体画像をドラッグしてください。Stereo の写真、ABC です。";
    for (int index : {kEncodingShiftJis, kEncodingUtf8, kEncodingIso2022Jp, kEncodingEucJp}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Detect(Encode(sentence, index)), index);
    }
    EXPECT_EQ(Detect("plain ASCII text\r\n"), kEncodingShiftJis);
    // All these bytes are below 0x80, so only the escape sequences tell this text from plain
    // ASCII.
    EXPECT_EQ(Detect("ASCII \x1B$B$\"\x1B(B text"), kEncodingIso2022Jp);
    EXPECT_EQ(Detect(""), kEncodingShiftJis);
    // Bytes no Japanese encoding can hold.
    EXPECT_EQ(Detect("\x80"
                     "0"),
              -1);
}

// Text a Windows program stored in its code page: valid UTF-8 is taken as such, anything
// else as Shift-JIS, whatever another encoding would make of it.
TEST(TextEncoding, DecodesSystemTextAsUtf8WhenValidElseShiftJis) {
    const std::u16string sentence = u"立体画像をドラッグしてください。";
    for (int index : {kEncodingShiftJis, kEncodingUtf8}) {
        SCOPED_TRACE(index);
        const std::string bytes = Encode(sentence, index);
        EWideString out;
        ASSERT_EQ(DecodeSystemText(out, bytes.data(), unsigned(bytes.size())), QOR_SUCCESS);
        EXPECT_EQ(Text(out), sentence);
    }
    // EUC-JP is no UTF-8: it reads as the Shift-JIS it also is.
    const std::string euc = Encode(sentence, kEncodingEucJp);
    EWideString out, expected;
    // The expected text is wrong as Japanese but is what the Shift-JIS decoder makes of these
    // bytes, so it is computed here and not spelled out.
    DecodeText(expected, euc.data(), unsigned(euc.size()), kEncodingShiftJis);
    EXPECT_EQ(DecodeSystemText(out, euc.data(), unsigned(euc.size())), QOR_SUCCESS);
    EXPECT_EQ(Text(out), Text(expected));
    EXPECT_EQ(DecodeSystemText(out, "plain", 5), QOR_SUCCESS);
    EXPECT_EQ(Text(out), u"plain");
    // A null pointer counts as no text even with a length of 3: the call succeeds and empties
    // `out`, which still held "plain".
    EXPECT_EQ(DecodeSystemText(out, nullptr, 3), QOR_SUCCESS);
    EXPECT_EQ(Text(out), u"");
}

// Renders results of every kind as text for the table.
std::u16string Widen(const std::string& bytes) {
    // Each byte becomes the unit of the same value. Going through unsigned char keeps 0xF0 from
    // turning into 0xFFF0.
    std::u16string wide;
    for (unsigned char byte : bytes)
        wide += char16_t(byte);
    return wide;
}

std::u16string Number(double value) {
    // 17 digits tell any two doubles apart, while whole and short values stay short: 255 prints as
    // "255" and 0.5 as "0.5".
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return Widen(text);
}

std::u16string Escaped(int (*escape)(EWideString&), const std::u16string& text) {
    EWideString s(text.c_str(), int(text.size()));
    EXPECT_EQ(escape(s), 0);
    return Text(s);
}

std::u16string XmlEncoded(const std::u16string& text, int indent) {
    // The target starts with "old" to show that the encoder replaces its contents and does not
    // append to them.
    EWideString out(u"old");
    EXPECT_EQ(EncodeXMLString(out, EWideString(text.c_str(), int(text.size())), indent), 0);
    return Text(out);
}

// Each token followed by ":" and its kind, then a blank.
std::u16string Tokens(const char16_t* text) {
    EStreamWideString stream(text);
    std::u16string result;
    // A negative kind marks the end, and the token that came with it is dropped. In the table
    // below words have kind 0, operators 1 and brackets 2; one digit is enough for these.
    for (;;) {
        int kind;
        const EWideString token = stream.NextToken(&kind);
        if (kind < 0)
            return result;
        result += Text(token) + u":" + char16_t(u'0' + kind) + u" ";
    }
}

// A number reader's value, then "@" and the position it left.
template <class Read> std::u16string ReadNumber(const char16_t* text, Read read) {
    EStreamWideString stream(text);
    // The read has its own statement because the operands of + have no fixed order, and the
    // position must be taken after it.
    const double value = read(stream);
    return Number(value) + u"@" + Number(stream.GetPosition());
}

std::u16string Lines(const char16_t* text) {
    EStreamWideString stream(text);
    // SkipLine answers 0 when it passed a line break and 1 when the text ended first, so "abc"
    // gives "1@3".
    const int end = stream.SkipLine();
    return Number(end) + u"@" + Number(stream.GetPosition());
}

struct EdgeCase {
    const char* name;
    // The work is deferred to the loop, where it runs under the case's name; failures inside
    // helpers such as Decode are then traced to their case.
    std::function<std::u16string()> run;
    std::u16string expected;
};

TEST(TextEdgeCases, Table) {
    // The lambdas copy their arguments because the inner one runs after this call has returned. A
    // plain literal stops at its first zero byte, so input with one inside must come as a string
    // with its length.
    const auto decode = [](std::string bytes, int index) {
        return [=] { return Decode(bytes, index); };
    };
    const auto encode = [](std::u16string text, int index) {
        return [=] { return Widen(Encode(text, index)); };
    };
    const auto escape = [](int (*f)(EWideString&), std::u16string text) {
        return [=] { return Escaped(f, text); };
    };
    const auto integer = [](const char16_t* text, int radix) {
        return [=] {
            return ReadNumber(text, [=](auto& s) { return double(s.NextInteger64(radix)); });
        };
    };
    const auto real = [](const char16_t* text) {
        return [=] { return ReadNumber(text, [](auto& s) { return s.NextRealNumber(0); }); };
    };
    // Some values worked out: F4 90 80 80 would be U+110000, so each of its bytes is replaced. ED
    // A0 BD and ED B8 80 are D83D and DE00, which join to U+1F600. " - 17o;" is -(8 + 7) and stops
    // before the semicolon, at 6. 18446744073709551617 is 2^64 + 1 and wraps to 1. "0.8h" is 8/16.
    const EdgeCase cases[] = {
        // Names.
        {"UTF-8 in capitals", [] { return Number(GetEncodingIndex("UTF-8")); }, Number(1)},
        {"unknown name", [] { return Number(GetEncodingIndex("latin-1")); }, Number(0)},
        {"no name for UTF-16", [] { return Number(GetEncodingName(4) == nullptr); }, Number(1)},
        // Damaged UTF-8: one U+FFFD per byte that begins no character, never a lost "<".
        {"lead byte 0xFF",
         decode("a\xFF"
                "b",
                1),
         u"a\uFFFDb"},
        {"stray continuation before <", decode("\x80<x>", 1), u"\uFFFD<x>"},
        {"sequence cut by the end", decode("a\xE3\x81", 1), u"a\uFFFD\uFFFD"},
        {"sequence cut by <", decode("\xE3\x81<", 1), u"\uFFFD\uFFFD<"},
        {"overlong form", decode("\xC0\xAF", 1), u"\uFFFD\uFFFD"},
        {"beyond U+10FFFF", decode("\xF4\x90\x80\x80", 1), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"four bytes to a pair", decode("\xF0\x9F\x98\x80", 1), u"\U0001F600"},
        {"halves written one by one", decode("\xED\xA0\xBD\xED\xB8\x80", 1), u"\U0001F600"},
        {"a real U+FFFD", decode("\xEF\xBF\xBD", 1), u"\uFFFD"},
        {"pair to four bytes", encode(u"\U0001F600", 1), Widen("\xF0\x9F\x98\x80")},
        {"lone half to U+FFFD",
         encode(u"a\xD83D"
                u"b",
                1),
         Widen("a\xEF\xBF\xBD"
               "b")},
        // The other decoders at the end of their input.
        {"Shift-JIS lead at the end", decode("a\x82", 0), u"a?"},
        {"ISO-2022-JP escape cut", decode("a\x1B$", 2), u"a\x1B$"},
        {"ISO-2022-JP half a pair", decode("\x1B$B$\"$", 2), u"あ?"},
        {"ISO-2022-JP unknown escape", decode("\x1B(Ia", 2), u"\x1B(Ia"},
        {"ISO-2022-JP unmapped pair", decode("\x1B$B-!\x1B(B", 2), u"?"},
        {"EUC-JP lead at the end", decode("a\xA4", 3), u"a\u00A4"},
        {"EUC-JP half-width katakana", decode("\x8E\xB1", 3), u"ｱ"},
        {"UTF-16 odd byte dropped", decode(std::string("A\0B", 3), 4), u"A"},
        {"no mapping encodes as ?", encode(u"a\U0001F600", 3), Widen("a??")},
        {"ISO-2022-JP runs", encode(u"あいxう", 2), Widen("\x1B$B$\"$$\x1B(Bx\x1B$B$&\x1B(B")},
        // C-style escapes.
        {"octal and hex", escape(DecodeCString, u"\\x41\\102\\q"), u"ABq"},
        {"trailing backslash", escape(DecodeCString, u"ab\\"), u"ab"},
        {"hex without digits", escape(DecodeCString, u"\\xg"), std::u16string(1, 0) + u"g"},
        {"letters", escape(DecodeCString, u"\\n\\r\\t\\v\\b\\a\\f\\?\\\\\\\"\\'"),
         u"\n\r\t\v\b\a\f?\\\"'"},
        {"control before a hex digit", escape(EncodeCString, u"\001A"), u"\\x001A"},
        {"control before a letter", escape(EncodeCString, u"\x1Fz"), u"\\x1Fz"},
        {"named escapes", escape(EncodeCString, u"\"'\n\r\t\\"), u"\\\"\\'\\n\\r\\t\\\\"},
        {"control round trip",
         [] { return Escaped(DecodeCString, Escaped(EncodeCString, u"\001A")); }, u"\001A"},
        // XML.
        {"markup and blanks", [] { return XmlEncoded(u"a<b c", 0); }, u"a&lt;b&#32;c"},
        {"all entities", [] { return XmlEncoded(u"<>\"&'", -1); }, u"&lt;&gt;&quot;&amp;'"},
        {"line feeds with indent", [] { return XmlEncoded(u"a\nb\n", 2); },
         u"a&#10;\r\n\t\tb&#10;"},
        {"line feed in attribute", [] { return XmlEncoded(u"a\nb", -1); }, u"a&#10;b"},
        {"entities", escape(DecodeXMLString, u"&lt;&gt;&quot;&amp;&nbsp;"), u"<>\"& "},
        {"blanks trimmed", escape(DecodeXMLString, u"& lt ;x"), u"<x"},
        {"decimal and hex references", escape(DecodeXMLString, u"&#65;&#x42;&#x1F600;"),
         u"AB\U0001F600"},
        {"references to nothing",
         escape(DecodeXMLString, u"&#0;&#;&#xD800;&#x110000;&#99999999999;"),
         u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"unknown name kept", escape(DecodeXMLString, u"&foo;&amp"), u"&foo;&amp"},
        {"ampersand without semicolon", escape(DecodeXMLString, u"a & b"), u"a & b"},
        {"scan goes on after a kept ampersand", escape(DecodeXMLString, u"&&lt;;"), u"&<;"},
        // The text stream.
        {"tokens", [] { return Tokens(u"foo_1+=(bar)"); }, u"foo_1:0 +=:1 (:2 bar:0 ):2 "},
        {"tokens beyond ASCII", [] { return Tokens(u" 漢字<x>"); }, u"漢字:0 <:2 x:0 >:2 "},
        {"CR LF", [] { return Lines(u"a\r\nb"); }, u"0@3"},
        {"LF CR", [] { return Lines(u"a\n\rb"); }, u"0@3"},
        {"CR alone", [] { return Lines(u"a\rb"); }, u"0@2"},
        {"LF alone", [] { return Lines(u"a\n\nb"); }, u"0@2"},
        {"no break", [] { return Lines(u"abc"); }, u"1@3"},
        {"0FFh", integer(u"0FFh", 0), u"255@4"},
        {"1A is no number", integer(u"1A", 0), u"0@0"},
        {"1A in radix 10", integer(u"1A", 10), u"1@1"},
        {"- 17o", integer(u" - 17o;", 0), u"-15@6"},
        {"101b", integer(u"101b", 0), u"5@4"},
        {"19t", integer(u"19t", 0), u"19@3"},
        {"wraps at 64 bits", integer(u"18446744073709551617", 0), u"1@20"},
        {"sign at the end", integer(u" - ", 10), u"0@3"},
        {"-1.5", real(u"-1.5"), u"-1.5@4"},
        {"0.8h", real(u"0.8h"), u"0.5@4"},
        {"second point ends", real(u"1.5.2"), u"1.5@3"},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
    }
}

TEST(TextEdgeCases, NumberRadixes) {
    struct Case {
        const char16_t* text;
        int radix;
    };
    // 0 stands for a number without a usable suffix and -1 for no number. Note that "19o" gives 0
    // but "12b" gives -1.
    const Case cases[] = {{u"12", 0},  {u"1Fh", 16}, {u"17o", 8},  {u"19t", 10}, {u"101b", 2},
                          {u"1F", -1}, {u"19o", 0},  {u"12b", -1}, {u".5", 0},   {u" + 7", 0},
                          {u"-", -1},  {u"x1", -1},  {u"", -1}};
    for (const Case& c : cases) {
        EStreamWideString stream(c.text);
        EXPECT_EQ(stream.GetNumberRadix(), c.radix)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // Asking for the radix must not consume anything, not even the blanks and the sign of " +
        // 7".
        EXPECT_EQ(stream.GetPosition(), 0u);
    }
}

TEST(TextEncoding, AnIndexOutsideTheTableFails) {
    EWideString wide(u"kept?");
    EString narrow;
    // The nearest indices on either side of the table of five.
    for (int index : {-1, 5}) {
        const QORRESULT decoded = DecodeText(wide, "abc", 3, index);
        // Stops the test here, since the message below can only be asked of a result that carries
        // one.
        ASSERT_TRUE(IsMessageResult(decoded));
        EXPECT_STREQ(GetErrorMessage(decoded), "不正な文字エンコーディングが指定されました。");
        EXPECT_EQ(EncodeText(narrow, wide, index), decoded);
    }
}

} // namespace
