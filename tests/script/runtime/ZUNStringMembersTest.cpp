/*
 * Calls the member functions of a script String by their script names and checks the result
 * object, the text afterwards, the reading position and whatever Arrays or Integers were passed in
 * by reference. Most tests are tables: a row makes its own String and arguments, Call runs the
 * member and answers null or an error message, and the returned object is then found in the
 * fixture's result. Searches and splits in long texts are compared with plain standard library
 * versions. Two further tests count heap blocks to show that pieces are given back, also after a
 * failed allocation.
 */
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "ScriptValueSupport.h"
#include "host/kernel.h"
#include "host/user.h"
#include "runtime/QORHeap.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

// Gives narrow text for comparing with narrow literals and for readable traces. A view may carry a
// null data pointer, and the converted buffer is checked for null as well; both cases end as empty
// text. The length is passed along, so the copy does not stop at a zero.
std::string Narrow(std::u16string_view text) {
    EString narrow(text.data() ? text.data() : u"", int(text.size()));
    return std::string(narrow.GetBuffer() ? narrow.GetBuffer() : "", narrow.GetLength());
}

// A result that is no String records a failure and then reads as empty text, so the test can go on
// without following a null pointer.
std::u16string TextOf(ZUNObject* object) {
    ZUNString* string = DynamicCastToString(object);
    EXPECT_NE(string, nullptr) << "a String result";
    return string ? Text(string->text) : u"";
}

// Falls back to 0 for a wrong type. Where 0 is also the expected answer the test still fails,
// because the type check has been recorded before.
std::int64_t IntegerValue(ZUNObject* object) {
    ZUNInteger* integer = DynamicCastToInteger(object);
    EXPECT_NE(integer, nullptr) << "an Integer result";
    return integer ? integer->value : 0;
}

// Reads the elements through TextOf, so an element that is not a String is a failure of its own.
std::vector<std::u16string> Texts(const ZUNArray& array) {
    std::vector<std::u16string> texts;
    for (unsigned i = 0; i < array.elements.GetCount(); ++i)
        texts.push_back(TextOf(array.elements.GetAt(i)));
    return texts;
}

using Args = std::function<std::vector<ZUNObject*>()>;

// A factory like With, so that table rows without arguments have the same type as the others.
Args None() {
    return [] { return std::vector<ZUNObject*>{}; };
}

// An Integer or a text: an argument, or what a member answers.
struct Value {
    // The constructors are left implicit so that a braced list can mix numbers and texts. A
    // character literal such as u'b' is promoted to int and becomes the Integer 98, not a text; a
    // literal 0 is an Integer too, since int fits better than a null pointer.
    Value(int v) : integer(v) {}
    Value(std::int64_t v) : integer(v) {}
    // Keeps the pointer and copies nothing, so the characters must outlive the value. Literals do,
    // and so do the needles whose c_str() is passed in the search tests.
    Value(const char16_t* t) : text(t) {}
    // Decides the kind: when it is set the value is an Integer, otherwise the text pointer is
    // used.
    std::optional<std::int64_t> integer;
    const char16_t* text = nullptr;
};
using Arg = Value;
using Answer = Value;

// Returns a function instead of objects: the values are captured by copy, and a run of the
// function makes a new set of Integers and Strings. A static table can thus describe arguments
// without owning any script objects.
Args With(std::vector<Arg> values) {
    return [=] {
        std::vector<ZUNObject*> list;
        for (const Arg& a : values)
            list.push_back(a.integer ? static_cast<ZUNObject*>(new ZUNInteger(*a.integer))
                                     : new ZUNString(a.text));
        return list;
    };
}

// One row for a member that answers something and leaves the String as it was. The text is a
// counted string, so it is appended by length.
struct ReadCase {
    const char* name;
    std::u16string text;
    const char16_t* member;
    Args arguments;
    Answer answer;
};

class ZUNStringMembersTest : public ScriptValueTest {
protected:
    // The fatal assertions end this helper at the first failing row, and the rows after it are not
    // run. Wrong answers are recorded with the row's name and the loop goes on.
    void RunReadCases(const std::vector<ReadCase>& cases) {
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(c.name);
            ZUNString string;
            // Appends by count instead of constructing from a pointer, so the text's end does not
            // depend on a terminating zero.
            ASSERT_TRUE(string.text.AppendUnits(c.text.data(), unsigned(c.text.size())));
            ASSERT_EQ(Call(string, c.member, c.arguments()), nullptr);
            if (c.answer.integer)
                EXPECT_EQ(IntegerValue(result.get()), *c.answer.integer);
            else
                EXPECT_EQ(Narrow(TextOf(result.get())), Narrow(c.answer.text));
            EXPECT_EQ(Text(string.text), c.text) << "the String itself is unchanged";
        }
    }
};

// Positions outside the text give a harmless answer and no error: Char gives 0 at the length and
// at -1, and Middle gives empty text at -1. Left with -1 takes the whole text. An empty needle is
// found where the search starts, 3 for a start of 3, but not at the length, where the answer is
// -1.
TEST_F(ZUNStringMembersTest, CharactersPiecesAndSearches) {
    // Replace works from left to right and does not look again at what it has put in: aaa with aa
    // turned into b gives ba. An empty search text changes nothing. A third argument of 1 makes
    // the search text a usage pattern, with %0% standing for its first bracketed part; a pattern
    // that is not well formed, like two opening brackets, is searched for as plain text.
    RunReadCases({
        {"length", u"abc", u"GetLength", None(), 3},
        {"char", u"abc", u"Char", With({1}), u'b'},
        {"char at the length", u"abc", u"Char", With({3}), 0},
        {"char at -1", u"abc", u"Char", With({-1}), 0},
        {"left", u"abcdef", u"Left", With({2}), u"ab"},
        {"left -1", u"abcdef", u"Left", With({-1}), u"abcdef"},
        {"right", u"abcdef", u"Right", With({2}), u"ef"},
        {"middle from", u"abcdef", u"Middle", With({2}), u"cdef"},
        {"middle past the end", u"abcdef", u"Middle", With({2, 10}), u"cdef"},
        {"middle at the end", u"abcdef", u"Middle", With({6}), u""},
        {"middle at -1", u"abcdef", u"Middle", With({-1, 2}), u""},
        {"find", u"abcabc", u"Find", With({u"ca"}), 2},
        {"find from", u"abcabc", u"Find", With({u"bc", 2}), 4},
        {"find nothing", u"abcabc", u"Find", With({u"x"}), -1},
        {"find empty", u"abcde", u"Find", With({u"", 3}), 3},
        {"find empty at the length", u"abcde", u"Find", With({u"", 5}), -1},
        {"find from -1", u"abcde", u"Find", With({u"a", -1}), -1},
        {"find after a repeated prefix", u"aaab", u"Find", With({u"aab"}), 1},
        {"find longer than the text", u"abc", u"Find", With({u"abcd"}), -1},
        {"find from the last place", u"abcab", u"Find", With({u"ab", 3}), 3},
        {"find from past the last place", u"abcab", u"Find", With({u"ab", 4}), -1},
        {"replace", u"aaa", u"Replace", With({u"aa", u"b"}), u"ba"},
        {"replace growing", u"a.b.c", u"Replace", With({u".", u"::"}), u"a::b::c"},
        {"replace an empty search", u"abc", u"Replace", With({u"", u"x"}), u"abc"},
        {"replace shrinking to nothing", u",a,,b,", u"Replace", With({u",", u""}), u"ab"},
        {"replace where none is", u"abc", u"Replace", With({u"bd", u"xyz"}), u"abc"},
        {"replace the whole text", u"abab", u"Replace", With({u"abab", u"c"}), u"c"},
        {"replace by usage", u"x = 10, y=2;", u"Replace", With({u"(<0-9>*)", u"[%0%]", 1}),
         u"x = [10], y=[2];"},
        {"replace by a wrong usage", u"a((b", u"Replace", With({u"((", u"-", 1}), u"a-b"},
    });
}

// The answer is the difference of the first two units that differ, not just a sign: abc against
// ABC gives 97 - 65 = 32. CompareLeft stops at the end of the shorter text, so abc and abcdef are
// equal in both directions.
TEST_F(ZUNStringMembersTest, Comparisons) {
    // The left comparisons treat the empty cases differently: an empty argument gives 0, but an
    // empty String gives 0 - 97 = -97 against text starting with a. The form without case folds
    // before subtracting, so in aBx against abc the B passes and x against c decides, with 21.
    RunReadCases({
        {"equal", u"abc", u"Compare", With({u"abc"}), 0},
        {"less", u"abc", u"Compare", With({u"abd"}), -1},
        {"case", u"abc", u"Compare", With({u"ABC"}), 'a' - 'A'},
        {"no case", u"abc", u"CompareNoCase", With({u"ABC"}), 0},
        {"left of longer", u"abc", u"CompareLeft", With({u"abcdef"}), 0},
        {"left of shorter", u"abcdef", u"CompareLeft", With({u"abc"}), 0},
        {"left of empty", u"", u"CompareLeft", With({u"abc"}), -97},
        {"left empty argument", u"abc", u"CompareLeft", With({u""}), 0},
        {"left differs", u"abx", u"CompareLeft", With({u"abc"}), 'x' - 'c'},
        {"left no case", u"ABc", u"CompareLeftNoCase", With({u"abCdef"}), 0},
        {"left no case folds the difference", u"aBx", u"CompareLeftNoCase", With({u"abc"}),
         'X' - 'C'},
        {"left no case of empty", u"", u"CompareLeftNoCase", With({u"a"}), -97},
    });
}

// A dot counts as the start of an extension only after the last separator, so dir.d\file has none.
// Slash and backslash both separate. The title loses just the last extension, and the directory
// keeps its closing backslash, which lets OffsetFilePath append to it directly.
TEST_F(ZUNStringMembersTest, PathsAndEscapes) {
    RunReadCases({
        {"extension", u"c:\\dir\\file.tar.gz", u"ParseFileExtension", None(), u"gz"},
        {"no extension", u"c:\\dir.d\\file", u"ParseFileExtension", None(), u""},
        {"name", u"c:\\dir.d\\file", u"ParseFileName", None(), u"file"},
        {"name after a slash", u"a/b\\c/d.txt", u"ParseFileName", None(), u"d.txt"},
        {"name without separator", u"file.txt", u"ParseFileName", None(), u"file.txt"},
        {"title", u"c:\\dir\\file.tar.gz", u"ParseFileTitle", None(), u"file.tar"},
        {"directory", u"c:\\dir\\file.txt", u"ParseFileDirectory", None(), u"c:\\dir\\"},
        {"drive", u"c:\\dir\\file.txt", u"ParseFileDrive", None(), u"c:"},
        {"offset", u"c:\\dir\\", u"OffsetFilePath", With({u"sub\\x.txt"}), u"c:\\dir\\sub\\x.txt"},
        {"c encoded", u"a\"b\n", u"GetCEncoded", None(), u"a\\\"b\\n"},
        {"c decoded", u"a\\tb\\x41", u"GetCDecoded", None(), u"a\tbA"},
        {"xml encoded", u"<a&b>", u"GetXMLEncoded", None(), u"&lt;a&amp;b&gt;"},
        {"xml decoded", u"&lt;&#65;&amp;", u"GetXMLDecoded", None(), u"<A&"},
    });
}

// A text holding a surrogate pair is handled unit by unit.
TEST_F(ZUNStringMembersTest, SurrogatePairsCountAsTwoUnits) {
    // Four units in all, so the b is at index 3 and the two halves at 1 and 2. Members may return
    // a lone half; comparison subtracts raw units, here 0xD83D - 0xFFFF = -10178.
    const std::u16string pair = u"a\U0001F600b"; // a D83D DE00 b
    RunReadCases({
        {"length", pair, u"GetLength", None(), 4},
        {"high half", pair, u"Char", With({1}), 0xD83D},
        {"low half", pair, u"Char", With({2}), 0xDE00},
        {"left cuts inside", pair, u"Left", With({2}), u"a\xD83D"},
        {"middle cuts inside", pair, u"Middle", With({2, 1}), u"\xDE00"},
        {"find one half", pair, u"Find", With({u"\xDE00"}), 2},
        {"compared by units", pair, u"Compare", With({u"a\xFFFF"}), 0xD83D - 0xFFFF},
        {"c encoding keeps the pair", pair, u"GetCEncoded", None(), u"a\U0001F600b"},
        {"xml encoding keeps the pair", pair, u"GetXMLEncoded", None(), u"a\U0001F600b"},
    });
    // The accented letter and both surrogate halves must pass through unchanged while the z
    // becomes Z.
    ZUNString string(u"\u00E9z\U0001F600");
    ASSERT_EQ(Call(string, u"MakeUpper"), nullptr);
    EXPECT_EQ(Text(string.text), u"\u00E9Z\U0001F600") << "only a to z change";
}

// One row for a member that alters its own String; the last field is the text expected afterwards.
struct ChangeCase {
    const char* name;
    const char16_t* text;
    const char16_t* member;
    Args arguments;
    const char16_t* after;
};

// SetChar given an Integer keeps its low 16 bits, so 0x10078 writes 0x78, the letter x; given a
// String it takes the first unit, z out of zy. An index of -1 or of the length, 3 here, leaves the
// text alone.
TEST_F(ZUNStringMembersTest, ChangesInPlace) {
    const ChangeCase cases[] = {
        {"set by integer", u"abc", u"SetChar", With({1, 0x10078}), u"axc"},
        {"set by string", u"abc", u"SetChar", With({0, u"zy"}), u"zbc"},
        {"set at the length", u"abc", u"SetChar", With({3, u"z"}), u"abc"},
        {"set at -1", u"abc", u"SetChar", With({-1, u"z"}), u"abc"},
        {"upper", u"aZ1-q", u"MakeUpper", None(), u"AZ1-Q"},
        {"lower", u"aZ1-Q", u"MakeLower", None(), u"az1-q"},
        {"trim left", u" \t\nab c ", u"TrimLeft", None(), u"ab c "},
        {"trim left of blanks", u"    ", u"TrimLeft", None(), u""},
        {"trim right", u" ab c \r\n", u"TrimRight", None(), u" ab c"},
        {"trim right of blanks", u"  ", u"TrimRight", None(), u""},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNString string(c.text);
        ASSERT_EQ(Call(string, c.member, c.arguments()), nullptr);
        // The answer is the Integer 0 for all rows, including those where SetChar had no place to
        // write.
        EXPECT_EQ(IntegerValue(result.get()), 0);
        EXPECT_EQ(Text(string.text), c.after);
    }
}

// Trimming shortens the text from five units to two, so a position of 4 would lie beyond the end;
// it is pulled back to the new length, 2.
TEST_F(ZUNStringMembersTest, TrimKeepsThePositionInsideTheText) {
    ZUNString string(u"ab   ");
    string.text.SetPosition(4);
    ASSERT_EQ(Call(string, u"TrimRight"), nullptr);
    EXPECT_EQ(string.text.GetPosition(), 2u);
}

// A refused call must have no effect: it answers the message, pushes no result and leaves the text
// as it was. The count of arguments is checked as well as their types.
TEST_F(ZUNStringMembersTest, ArgumentsThatDoNotFit) {
    const struct {
        const char* name;
        const char16_t* member;
        std::function<std::vector<ZUNObject*>()> arguments;
        const char* message;
    } cases[] = {
        {"set char of nothing", u"SetChar",
         [] {
             // A reference without a referent is how an argument holding nothing is passed; it
             // gets a message different from that for a value of the wrong type.
             return std::vector<ZUNObject*>{new ZUNInteger(0), new ZUNReference};
         },
         "引数が指定されていません。"},
        {"set char of a real", u"SetChar",
         [] {
             return std::vector<ZUNObject*>{new ZUNInteger(0), new ZUNReal(1.0)};
         },
         "2 番目の引数が整数型でも文字列型でもありません。"},
        {"compare with an integer", u"Compare", With({1}),
         "引数に String オブジェクトが指定されていません"},
        {"compare left with nothing", u"CompareLeftNoCase",
         [] { return std::vector<ZUNObject*>{new ZUNReference}; },
         "引数に String オブジェクトが指定されていません"},
        {"separate into a string", u"Separate", With({u"x"}),
         "引数に Array オブジェクトが指定されていません"},
        {"too many", u"GetLength", With({1}), "関数の引数の数が一致しません。"},
        {"too few", u"Replace", With({u"a"}), "関数の引数の数が一致しません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNString string(u"abc");
        EXPECT_STREQ(Call(string, c.member, c.arguments()), c.message);
        EXPECT_EQ(pushed, 0u) << "no result";
        EXPECT_EQ(Text(string.text), u"abc");
    }
}

// Pieces are added behind what the Array already holds, so old stays first. Cutting goes from left
// to right without overlap: aaa at aa gives an empty piece and a. A separator at the very end
// leaves an empty last piece. With no separator, or an empty one, the text is read as tokens and
// blanks are dropped.
TEST_F(ZUNStringMembersTest, SeparateAppendsPiecesToTheArray) {
    const struct {
        const char* name;
        const char16_t* text;
        unsigned position;
        std::vector<Arg> separator;
        std::vector<std::u16string> pieces;
    } cases[] = {
        {"at commas", u"a,,b", 0, {u","}, {u"old", u"a", u"", u"b"}},
        {"at a longer separator", u"a::b::", 0, {u"::"}, {u"old", u"a", u"b", u""}},
        {"without the separator", u"ab", 0, {u";"}, {u"old", u"ab"}},
        {"at the start, cut left to right", u"aaa", 0, {u"aa"}, {u"old", u"", u"a"}},
        {"the whole text", u"::", 0, {u"::"}, {u"old", u"", u""}},
        {"between surrogate pairs", u"\xD83D\xDE00|\xD83D\xDE01", 0, {u"|"},
         {u"old", u"\xD83D\xDE00", u"\xD83D\xDE01"}},
        {"tokens", u"x = y + 1", 0, {}, {u"old", u"x", u"=", u"y", u"+", u"1"}},
        {"tokens of an empty separator", u" a->b ", 0, {u""}, {u"old", u"a", u"->", u"b"}},
        {"tokens from the position", u"x = y", 2, {}, {u"old", u"=", u"y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNString string(c.text);
        // Matters for the token rows: from position 2 of "x = y" the tokens are = and y, without
        // the x.
        string.text.SetPosition(c.position);
        ZUNArray array;
        array.elements.Add(new ZUNString(u"old"));
        // The Array is a local object, so a reference to it is passed and not the Array itself.
        std::vector<ZUNObject*> arguments{new ZUNReference(&array)};
        for (ZUNObject* separator : With(c.separator)())
            arguments.push_back(separator);
        ASSERT_EQ(Call(string, u"Separate", arguments), nullptr);
        EXPECT_EQ(IntegerValue(result.get()), 0);
        EXPECT_EQ(Texts(array), c.pieces);
        // Reading tokens goes through the text, yet the String's own position has to be where it
        // was.
        EXPECT_EQ(string.text.GetPosition(), c.position);
    }
}

// The text cut at every separator unit, left to right.
std::vector<std::u16string> PlainSplit(const std::u16string& text, char16_t separator) {
    std::vector<std::u16string> pieces;
    // The number of pieces is the number of separators plus one. On the last piece cut is npos,
    // and substr limits the huge count to the rest of the text. A separator at the end makes start
    // equal to the size, which gives a last, empty piece; an empty text gives one empty piece.
    for (std::size_t start = 0;;) {
        const std::size_t cut = text.find(separator, start);
        pieces.push_back(text.substr(start, cut - start));
        if (cut == std::u16string::npos)
            return pieces;
        start = cut + 1;
    }
}

// Long texts go through the vector scans: a hit in every lane of a 64-unit step, across
// steps and in the tail, with a false start on the first unit just before, must be found
// where a plain search finds it; Separate cuts at the same places.
TEST_F(ZUNStringMembersTest, FindAndSeparateInLongTextsMatchAPlainSearch) {
    const std::u16string sought = u"n,x";
    for (unsigned length : {40u, 64u, 130u, 300u}) {
        // Moves the needle by one unit up to 70, so that it begins in every lane of the first 64
        // units and crosses into the next step, and by 13 after that to keep the run short.
        for (unsigned at = 0; at + sought.size() <= length; at += at < 70 ? 1 : 13) {
            std::u16string text(length, u'a');
            text.replace(at, sought.size(), sought);
            // Stands two places before the needle, so it is followed by a and not by the comma:
            // the scan has to drop this candidate and carry on.
            if (at >= 2)
                text[at - 2] = u'n'; // a first unit that does not go on
            // Starts before the needle, exactly on it and one past it. The needle occurs once, so
            // the last start must find nothing.
            for (unsigned from : {0u, at, at + 1}) {
                SCOPED_TRACE(::testing::Message() << length << " " << at << " " << from);
                ZUNString string;
                ASSERT_TRUE(string.text.AppendUnits(text.data(), unsigned(text.size())));
                ASSERT_EQ(Call(string, u"Find", With({sought.c_str(), int(from)})()), nullptr);
                const std::size_t expected = text.find(sought, from);
                ASSERT_EQ(IntegerValue(result.get()),
                          expected == std::u16string::npos || from >= length
                              ? -1
                              : std::int64_t(expected));
            }
            // A new String, so the split does not depend on anything the searches did before.
            ZUNString string;
            ASSERT_TRUE(string.text.AppendUnits(text.data(), unsigned(text.size())));
            ZUNArray array;
            ASSERT_EQ(Call(string, u"Separate", {new ZUNReference(&array), new ZUNString(u",")}),
                      nullptr);
            ASSERT_EQ(Texts(array), PlainSplit(text, u',')) << length << " " << at;
        }
    }
}

// Needles of one, two, three and more units than a vector step, and of units above 255
// whose low bytes are those of others, placed at the text's start and end and on both sides
// of every 16- and 32-unit step, in backgrounds of false starts that match the first unit,
// or the first and last with a wrong unit between (many, so the scan changes its form on
// the way); Find answers as a plain search from every start, again and again on one String.
TEST_F(ZUNStringMembersTest, FindAmongFalseStartsMatchesAPlainSearch) {
    // Forty units, longer than a vector step of 16 or 32, and made of repeats that agree for a
    // long way before the ending differs.
    const std::u16string longNeedle = u"abcdefgh,abcdefgh,abcdefgh,abcdefgh,xyzq";
    const std::u16string needles[] = {u"n", u"ab", u"aab", u"needle", u"\x016E\x0165",
                                      u"n\x0165\x016E", u"\xD83D\xDE00", longNeedle};
    for (const std::u16string& needle : needles) {
        // Needles of three units or more keep their first and last unit and get a wrong second
        // one: needle becomes n~edle. Shorter ones lose their last unit, so ab becomes a~.
        std::u16string decoy = needle;
        if (decoy.size() >= 3)
            decoy[1] = u'~';
        else
            decoy.back() = u'~';
        // The third background is the low byte of the needle's first unit: for 0x016E that is
        // 0x6E, the letter n. A search that compared low bytes alone would stop at every place.
        const std::u16string backgrounds[] = {std::u16string(1, needle[0]), decoy,
                                              std::u16string(1, char16_t(needle[0] & 0xFF))};
        for (const std::u16string& background : backgrounds) {
            for (unsigned length : {3u, 37u, 100u, 1000u}) {
                std::u16string filler;
                while (filler.size() < length)
                    filler += background;
                // Cuts the last repeat of the background, so the length is exact.
                filler.resize(length);
                std::vector<std::size_t> places = {0, length - 1, length};
                // For each block edge the needle begins on the edge or some units before it, which
                // also puts it across the edge. The distance grows by 1 + side / 4, giving 0, 1,
                // 2, 3, 4, 6, 8, 11 and so on, so long needles do not need every distance.
                for (std::size_t block : {16u, 32u, 64u, 512u})
                    for (std::size_t side = 0; side < needle.size() + 2; side += 1 + side / 4)
                        if (block > side)
                            places.push_back(block - side);
                for (std::size_t place : places) {
                    // A place too near the end is moved back to the last one where the needle
                    // fits; with length 37 and the needle ab, 36 becomes 35. A needle longer than
                    // the text gets place 0.
                    if (place + needle.size() > length)
                        place = length >= needle.size() ? length - needle.size() : 0;
                    std::u16string text = filler;
                    // A needle that does not fit is left out, and the text is then background
                    // alone; length 3 with the forty-unit needle is such a case.
                    if (needle.size() <= length)
                        text.replace(place, needle.size(), needle);
                    // The replacement covers as many units as it removes, so the text must not
                    // have grown.
                    ASSERT_EQ(text.size(), length);
                    ZUNString string;
                    ASSERT_TRUE(string.text.AppendUnits(text.data(), unsigned(text.size())));
                    // The first search reads the units, the later ones the String's bytes
                    // when every unit fits one.
                    for (std::size_t from : {std::size_t(0), place, place + 1, std::size_t(length),
                                             std::size_t(0), place + 1}) {
                        SCOPED_TRACE(::testing::Message()
                                     << Narrow(needle) << " in " << Narrow(background) << " x"
                                     << length << " at " << place << " from " << from);
                        ASSERT_EQ(Call(string, u"Find", With({needle.c_str(), int(from)})()),
                                  nullptr);
                        const std::size_t expected = text.find(needle, from);
                        // The expected position comes from std::u16string::find, since backgrounds
                        // may hold the needle earlier than where it was placed. A start at or
                        // beyond the length counts as not found.
                        ASSERT_EQ(IntegerValue(result.get()),
                                  expected == std::u16string::npos || from >= length
                                      ? -1
                                      : std::int64_t(expected));
                    }
                }
            }
        }
    }
}

// One-unit separators are counted before the pieces are cut: dense separators in every
// lane, across vector steps and in the tail, give the pieces of a plain split, and the
// elements grow once to exactly that many.
TEST_F(ZUNStringMembersTest, SeparateAtDenseOneUnitSeparatorsMatchesAPlainSplit) {
    // Rows pair a separator with a filler that could be confused with it: the low half of a
    // surrogate pair after its high half, or 0xFFFF beside 0x00FF. The field every is the distance
    // between separators.
    const struct {
        const char* name;
        char16_t separator;
        char16_t other;
        unsigned every;
    } patterns[] = {
        {"all commas", u',', u'a', 1},
        {"every other", u',', u'a', 2},
        {"every third", u',', u'b', 3},
        {"low surrogate halves", u'\xDE00', u'\xD83D', 2},
        {"the highest unit", u'\xFFFF', u'\x00FF', 5},
    };
    for (const auto& p : patterns) {
        // Lengths just below, at and just above multiples of 16, so that the tail after the last
        // full step is empty, one unit long or nearly a step.
        for (unsigned length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 129u}) {
            SCOPED_TRACE(::testing::Message() << p.name << " " << length);
            std::u16string text(length, p.other);
            // Starts at every - 1, so a distance of 3 puts separators at 2, 5, 8 and so on. With a
            // distance of 1 the whole text is separators, and 129 units give 130 empty pieces.
            for (unsigned i = p.every - 1; i < length; i += p.every)
                text[i] = p.separator;
            const std::vector<std::u16string> pieces = PlainSplit(text, p.separator);
            ZUNString string;
            ASSERT_TRUE(string.text.AppendUnits(text.data(), unsigned(text.size())));
            // Ended with a zero because the String is built from a pointer.
            const char16_t separator[] = {p.separator, 0};
            ZUNArray array;
            ASSERT_EQ(Call(string, u"Separate",
                           {new ZUNReference(&array), new ZUNString(separator)}),
                      nullptr);
            ASSERT_EQ(Texts(array), pieces);
            // Equal capacity and count show that nothing was reserved beyond the pieces; 17 units
            // with every third a separator give 5 cuts and room for 6.
            EXPECT_EQ(array.elements.GetCapacity(), pieces.size());
        }
    }
}

// Used blocks of the global heap, where Strings live.
std::size_t UsedGlobalBlocks() {
    QORHeapCensus census{};
    // The walk that fills the census also checks the blocks, so a damaged heap fails here with its
    // message.
    EXPECT_EQ(CheckHeapBlocks(qorGetGlobalHeap(), &census), nullptr);
    return census.usedBlocks;
}

// Many pieces, empty ones among them where one batch of made Strings ends and the next
// begins: each piece is a String of its own that changes in place without touching its
// neighbours, and every one goes back to the heap with the Array.
TEST_F(ZUNStringMembersTest, ManyPiecesAreStringsOfTheirOwn) {
    std::u16string text;
    for (unsigned i = 0; i < 1100; ++i) {
        if (i)
            text += u',';
        // Pieces whose number is a multiple of 255 or 256, or leaves 3 when divided by 7, stay
        // empty; 255 and 256 are thus neighbours without text. The others repeat one letter 1 + i
        // % 37 times: piece 1 is bb.
        if (i % 255 && i % 256 && i % 7 != 3)
            text += std::u16string(1 + i % 37, char16_t(u'a' + i % 26));
    }
    const std::vector<std::u16string> pieces = PlainSplit(text, u',');
    // Makes sure the generated text has as many pieces as the loop meant, one comma fewer than
    // pieces.
    ASSERT_EQ(pieces.size(), 1100u);
    ZUNString string;
    ASSERT_TRUE(string.text.AppendUnits(text.data(), unsigned(text.size())));
    std::size_t usedBefore = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ZUNArray array;
        ASSERT_EQ(Call(string, u"Separate", {new ZUNReference(&array), new ZUNString(u",")}),
                  nullptr);
        ASSERT_EQ(Texts(array), pieces);
        std::vector<std::u16string> expected = pieces;
        // Changes every second piece, so an untouched one stands on either side and would show a
        // write that ran over.
        for (unsigned i = 0; i < expected.size(); i += 2) {
            ASSERT_EQ(Call(*static_cast<ZUNObject*>(array.elements.GetAt(i)), u"MakeUpper"),
                      nullptr);
            // Plain arithmetic is enough because the pieces are made of the letters a to z alone.
            for (char16_t& c : expected[i])
                c = char16_t(c - u'a' + u'A');
        }
        EXPECT_EQ(Texts(array), expected);
        // The pieces are deleted before the blocks are counted, so a difference between the two
        // rounds means a piece was not given back.
        array.elements.DeleteAll();
        // The first round may leave lasting blocks (the stack's room); the second none.
        if (round == 0)
            usedBefore = UsedGlobalBlocks();
        else
            EXPECT_EQ(UsedGlobalBlocks(), usedBefore);
    }
}

// Memory that runs out among the pieces leaves the Array as it was, nothing made kept.
TEST_F(ZUNStringMembersTest, SeparateThatRunsOutOfMemoryLeavesTheArrayAsItWas) {
    // 200000 pieces of eight letters with commas between them, 1799999 units in all.
    std::u16string text;
    constexpr unsigned kPieces = 200000; // several megabytes of Strings
    for (unsigned i = 0; i < kPieces; ++i)
        text += i ? u",abcdefgh" : u"abcdefgh";
    ZUNString string;
    ASSERT_TRUE(string.text.AppendUnits(text.data(), unsigned(text.size())));
    ZUNArray array;
    array.elements.Add(new ZUNString(u"old"));
    // One more than the pieces, for the String already there. With this room the failure has to
    // come while the pieces are being made, not when the element list grows.
    ASSERT_EQ(array.elements.Reserve(kPieces + 1), 0) << "the elements need not grow";
    // A call with as many arguments first, so that the context's lists have their room.
    ASSERT_EQ(Call(string, u"Find", With({u"x", 0})()), nullptr);
    // Counted after the reservation and the warming call, so that neither appears as a difference
    // at the end.
    const std::size_t usedBefore = UsedGlobalBlocks();
    // Answers IDNO while the failing call runs; the hook that was set before is kept so that it
    // can be put back.
    const QORNoMemoryHook previous = qorHeapHookNoMemory([](int) { return IDNO; });
    HostFailVirtualAlloc(1000000);
    const char* error =
        Call(string, u"Separate", {new ZUNReference(&array), new ZUNString(u",")});
    // Both settings are undone before the first check, because the checks need memory themselves.
    HostFailVirtualAlloc(0);
    qorHeapHookNoMemory(previous);
    // The message alone would not be enough: the Array must still hold just old, and the block
    // count must be back where it was, so the pieces made before the failure are gone.
    EXPECT_STREQ(error, ZUNMessage(ZUNMessageId::OutOfMemory));
    EXPECT_EQ(Texts(array), std::vector<std::u16string>{u"old"});
    EXPECT_EQ(UsedGlobalBlocks(), usedBefore);
}

// The call itself succeeds and the failure is told in two ways: the result is a reference without
// a referent, and the String passed by reference has its old text replaced by the message. Without
// that argument the result is still a reference.
TEST_F(ZUNStringMembersTest, CalculateFailsUntilTheCompilerEvaluates) {
    ZUNString string(u"1 + 2"), error(u"old");
    ASSERT_EQ(Call(string, u"Calculate", {new ZUNReference(&error)}), nullptr);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->typeCode, typeReference);
    EXPECT_EQ(static_cast<ZUNReference*>(result.get())->referent, nullptr);
    EXPECT_EQ(Narrow(Text(error.text)), "未対応の機能を利用しようとしました。");
    ASSERT_EQ(Call(string, u"Calculate"), nullptr);
    EXPECT_EQ(result->typeCode, typeReference);
}

// Rows of the usage matcher's own table, run through the members.
TEST_F(ZUNStringMembersTest, UsageMatchesGiveTheirPartsAndPosition) {
    // A match replaces what the Array held by its bracketed parts. A bracket in a branch that was
    // not taken still gives an empty part, as (b) does when c matches. A failed match leaves the
    // Array and the end Integer alone, so kept and 99 are still there.
    const struct {
        const char16_t* format;
        const char16_t* text;
        std::string error;
        unsigned end;
        std::vector<std::u16string> parts;
    } cases[] = {
        {u"{a|(b)|c}", u"c", "", 1, {u""}},
        {u"{a|(b)|c}", u"d", "d が c と一致しません。", 0, {u"kept"}},
        {u"(%t)(%t)", u"ab+", "", 3, {u"ab", u"+"}},
        {u"(%n)\\", u" -12 ", "", 5, {u" -12"}},
        {u"(%s);", u"f(x); y", "", 5, {u"f(x)"}},
        {u"a\\", u"a b", "末尾に不正な文字を発見しました。", 0, {u"kept"}},
        {u"((%t))", u"a", "書式構文のエラー：() 括弧が二重に定義されています。", 0, {u"kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.format) + " on " + Narrow(c.text));
        ZUNString string(c.text);
        ZUNArray parts;
        parts.elements.Add(new ZUNString(u"kept"));
        ZUNInteger end(99, ZUNIntegerMask::Uint8);
        ASSERT_EQ(Call(string, u"IsMatchUsage",
                       {new ZUNString(c.format), new ZUNReference(&parts), new ZUNReference(&end)}),
                  nullptr);
        EXPECT_EQ(Narrow(TextOf(result.get())), c.error);
        EXPECT_EQ(Texts(parts), c.parts);
        EXPECT_EQ(end.value, c.error.empty() ? std::int64_t(c.end) : 99);
        EXPECT_EQ(string.text.GetPosition(), 0u) << "a copy is matched";

        // Works on the same String right after IsMatchUsage, which is possible because that call
        // left the position at 0. After a failure it is 0 as well.
        ASSERT_EQ(Call(string, u"NextMatchUsage", {new ZUNString(c.format)}), nullptr);
        EXPECT_EQ(Narrow(TextOf(result.get())), c.error);
        EXPECT_EQ(string.text.GetPosition(), c.end) << "the String itself moves";
    }
}

// The end position, 300, is stored through the Integer's 8-bit mask and reads 300 - 256 = 44. The
// empty reference in the second place shows that the parts may be left out.
TEST_F(ZUNStringMembersTest, IsMatchUsageMasksTheEndWithTheLowWord) {
    ZUNString string(std::u16string(300, u'a').c_str());
    ZUNInteger end(0, ZUNIntegerMask::Uint8);
    ASSERT_EQ(Call(string, u"IsMatchUsage",
                   {new ZUNString(u"&a&*"), new ZUNReference, new ZUNReference(&end)}),
              nullptr);
    EXPECT_EQ(TextOf(result.get()), u"");
    EXPECT_EQ(end.value, 300 & 0xFF);
}

// The flags start at 5, neither 0 nor -1, so a flag that was not written would be noticed.
TEST_F(ZUNStringMembersTest, NextIntegerSetsItsFailureFlag) {
    ZUNString string(u"12 abc 1Fh");
    ZUNInteger flag(5), small(5, ZUNIntegerMask::Uint8);
    ASSERT_EQ(Call(string, u"NextInteger", {new ZUNReference(&flag)}), nullptr);
    EXPECT_EQ(IntegerValue(result.get()), 12);
    EXPECT_EQ(flag.value, 0);
    EXPECT_EQ(string.text.GetPosition(), 2u) << "at the blank";
    // Meets abc, which is no number: the result is 0 and the flag -1. The word is not used up,
    // since NextString still finds it after two such failures.
    ASSERT_EQ(Call(string, u"NextInteger", {new ZUNReference(&flag)}), nullptr);
    EXPECT_EQ(IntegerValue(result.get()), 0);
    EXPECT_EQ(flag.value, -1);
    ASSERT_EQ(Call(string, u"NextInteger", {new ZUNReference(&small)}), nullptr);
    EXPECT_EQ(small.value, 255) << "an unsigned flag takes its all-ones value";
    ASSERT_EQ(Call(string, u"NextString"), nullptr);
    EXPECT_EQ(TextOf(result.get()), u"abc");
    // Reads 1Fh as a hexadecimal number, 16 + 15 = 31, and gives it as a Real; success sets the
    // flag back to 0.
    ASSERT_EQ(Call(string, u"NextRealNumber", {new ZUNReference(&small)}), nullptr);
    ASSERT_EQ(result->typeCode, typeReal);
    EXPECT_EQ(static_cast<ZUNReal*>(result.get())->value, 31.0);
    EXPECT_EQ(small.value, 0);
}

// The kind is written into the Integer passed by reference: 0 for the names and 2 for the arrow.
// The arrow comes out as one token, not two.
TEST_F(ZUNStringMembersTest, TokensCarryTheirKind) {
    ZUNString string(u"a->b");
    ZUNInteger kind(9, ZUNIntegerMask::Int8);
    const std::pair<std::u16string, std::int64_t> expected[] = {{u"a", 0}, {u"->", 2}, {u"b", 0}};
    for (const auto& [token, k] : expected) {
        ASSERT_EQ(Call(string, u"NextToken", {new ZUNReference(&kind)}), nullptr);
        EXPECT_EQ(TextOf(result.get()), token);
        EXPECT_EQ(kind.value, k);
    }
    ASSERT_EQ(Call(string, u"NextToken"), nullptr);
    EXPECT_EQ(TextOf(result.get()), u"") << "nothing at the end";
}

// The steps build on one another, each starting where the one before stopped, so their order
// cannot be changed. The text has 19 units, which is why seeking to -1 ends at 19.
TEST_F(ZUNStringMembersTest, ThePositionMovesThroughTheReaders) {
    ZUNString string(u" x, (a;b); rest end");
    // At the end of the text readers give -1 or empty text and do not move. NextNeedChar moves
    // only when the next character is among those given. In NextEnclosedString the semicolon
    // inside the brackets does not count: from 3 it reads up to the one at 9 and stops behind it,
    // at 10.
    const struct {
        const char16_t* member;
        Args arguments;
        Answer answer;
        unsigned position;
    } steps[] = {
        {u"SeekIndex", With({-1}), 19, 19},
        {u"SeekNext", None(), -1, 19},
        {u"NextChar", None(), u"", 19},
        {u"SeekIndex", None(), 0, 0},
        {u"SeekNext", None(), 0, 1},
        {u"NextChar", None(), u"x", 2},
        {u"NextNeedChar", With({u";"}), u"", 2},
        {u"NextNeedChar", With({u",;"}), u",", 3},
        {u"NextEnclosedString", With({u";"}), u" (a;b)", 10},
        {u"GetIndex", None(), 10, 10},
        {u"NextEnclosedString", With({u""}), u"rest", 15},
        {u"NextEnclosedString", With({u"#"}), u" end", 19},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(Narrow(s.member) + " to " + std::to_string(s.position));
        ASSERT_EQ(Call(string, s.member, s.arguments()), nullptr);
        if (s.answer.integer)
            EXPECT_EQ(IntegerValue(result.get()), *s.answer.integer);
        else
            EXPECT_EQ(TextOf(result.get()), s.answer.text);
        EXPECT_EQ(string.text.GetPosition(), s.position);
    }
}

// Call starts the named script function as a call by name does: the return address is
// pushed, the position moves to the function and the arguments wait in the context's list
// for the function to bind them.
TEST_F(ZUNStringMembersTest, CallMovesTheStringToTheEndOfTheArguments) {
    ZUNExecutionImage image;
    image.InitSegments();
    ASSERT_EQ(image.AddFunction(u"Work", 7, 0), nullptr);
    ZUNContext calling;
    calling.image = &image;
    // Becomes the return address: the call must push 3 before it moves the position to 7.
    calling.position = 3;
    ZUNString name(u"Work"), missing(u"Nothing"), empty;
    ZUNInteger first(1), second(2);
    int function = -1;
    ASSERT_EQ(name.QueryMemberFunction(&calling, &function, u"Call"), nullptr);
    // The context's own argument list, passed to the call as it is; the String stands first in it,
    // as the object the member belongs to.
    auto& list = calling.arguments.elements;
    for (ZUNObject* o : std::vector<ZUNObject*>{&name, &first, &second})
        list.Add(new ZUNReference(o));
    ASSERT_EQ(name.CallMemberFunction(&calling, function, &list), nullptr);
    EXPECT_EQ(calling.position, 7u);
    std::vector<ZUNObject*> order;
    // Follows the references back to the local objects, so the order is checked by identity.
    for (unsigned i = 0; i < list.GetCount(); ++i)
        order.push_back(ZUNReference::Follow(static_cast<ZUNObject*>(list.GetAt(i))));
    EXPECT_EQ(order, (std::vector<ZUNObject*>{&first, &second, &name}));
    std::unique_ptr<ZUNObject> returnAddress(calling.stack.PopObject());
    EXPECT_EQ(IntegerValue(returnAddress.get()), 3);

    // A list of the caller's own is handed over to the context's.
    EObjArray<ZUNObject> own;
    own.Add(new ZUNReference(&missing));
    // The list is emptied into the context's even though the function is not found.
    EXPECT_STREQ(missing.CallMemberFunction(&calling, function, &own),
                 "関数 'Nothing' が見つかりません。");
    EXPECT_EQ(own.GetCount(), 0u);
    EXPECT_STREQ(empty.CallMemberFunction(&calling, function, &list), "不正な関数の呼び出しです。");
    // Drops the remaining references while the objects they point to still exist; those were
    // declared after the context and are destroyed before it.
    calling.arguments.elements.DeleteAll();
}

// Lookup respects case, so getlength is unknown. An index out of range is refused at the call: 40
// is a member, 41 is not.
TEST_F(ZUNStringMembersTest, MemberNamesAreExactAndIndicesChecked) {
    ZUNString string(u"a");
    int function = 0;
    EXPECT_EQ(string.QueryMemberFunction(&context, &function, u"Call"), nullptr);
    EXPECT_EQ(function, 40);
    EXPECT_STREQ(string.QueryMemberFunction(&context, &function, u"getlength"),
                 "定義されていないメンバ関数を呼び出しています。");
    EXPECT_STREQ(CallIndex(string, 41), "不正なメンバ関数を呼び出そうとしました。");
}

} // namespace
