/*
 * Exercises the scanner over script source: skipping to a character, over one token or over a
 * whole group, then copying, repeating, appending and assigning its text. Positions count UTF-16
 * units from 0, and a search that finds nothing stops at the end of the text. Assigning or
 * repeating text puts the position back to 0, so one stream can serve several scans in a row.
 * Edits may take their units from the stream's own buffer, and a refused edit leaves the text as
 * it was.
 */
#include "script/runtime/object/ZUNSourceStream.h"

#include "ScriptValueSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>

namespace {

using scripttest::Text;

struct SkipCase {
    const char16_t* text;
    char16_t target;
    int flags;
    // The position of the target itself, which is not consumed, or the length of the text when the
    // target is not found.
    unsigned stop;
};

TEST(ZUNSourceStream, SkipToCharPassesOverNestingAndEscapes) {
    // In "a(b)c)" the closer at 3 belongs to the inner group, so the scan stops at 5. In "([)]))"
    // the one at 2 has the wrong kind for the open square bracket and counts as text, the one at 4
    // closes the first bracket, and 5 is the answer. The flags switch rules off: plain skipping
    // stops inside the quotes at 2, and with raw single quotes a backslash no longer protects the
    // quote after it.
    const SkipCase cases[] = {
        {u"a(b)c)", u')', 0, 5},
        {u"\"x)\" )", u')', 0, 5},
        {u"\"x)\" )", u')', ZUN_SKIP_PLAIN, 2},
        {u"a\\\"b\"", u'"', 0, 4},
        {u"a\\'b'", u'\'', ZUN_SKIP_RAW_SINGLE_QUOTE, 2},
        {u"a\\'b'", u'\'', 0, 4},
        {u"(a", u')', 0, 2},
        {u"([)]))", u')', 0, 5},
        {u"{'}'})x", u')', 0, 5},
        {u"a\\", u'"', 0, 2},
        {u"x := f(a;b) ; c", u';', 0, 12},
        {u"\u00e9 \"a;b\" [;] 'c;' ;", u';', 0, 17},
        {u"no comment here", u';', 0, 15},
        {u"a\u00e9b\u00e9", u'\u00e9', 0, 1},
        {u"f(a, [b '(' c]) ';' (x ; y) ;", u';', 0, 28},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(std::u16string(c.text).size());
        ZUNSourceStream stream(c.text);
        stream.SkipToChar(c.target, c.flags);
        EXPECT_EQ(stream.GetPosition(), c.stop);
    }
}

TEST(ZUNSourceStream, AMillionOpenBracketsScanToTheEnd) {
    // Nesting this deep rules out a scan that calls itself once per bracket, which would run out
    // of call stack.
    std::u16string text(1000000, u'(');
    ZUNSourceStream stream(text.c_str());
    stream.SkipToChar(u')', 0);
    EXPECT_EQ(stream.GetPosition(), text.size());

    text += std::u16string(1000000, u')') + u"x)";
    // The assignment also rewinds the stream, which the first scan left at its end.
    stream = text.c_str();
    stream.SkipToChar(u')', 0);
    EXPECT_EQ(stream.GetPosition(), text.size() - 1) << "every inner group closed";
}

TEST(ZUNSourceStream, DeepMixedNestingClosesInOrder) {
    // Deeper than any ordinary line, so inner closers are kept apart from the outer ones;
    // a closer of the wrong kind inside a group is ordinary text.
    std::u16string opens, closes;
    const std::u16string kinds = u"([{";
    const std::u16string closers = u")]}";
    for (unsigned depth = 0; depth < 70; ++depth) {
        opens += kinds[depth % 3];
        closes.insert(closes.begin(), closers[depth % 3]);
        // Puts a semicolon in front of each closer, so the target occurs at all 70 levels and has
        // to be passed over until the outermost group is closed.
        closes.insert(closes.begin(), u';');
    }
    const std::u16string text = u"a" + opens + u"')'" + closes + u" ;x";
    ZUNSourceStream stream(text.c_str());
    stream.SkipToChar(u';', 0);
    // The text is 1 + 70 + 3 + 140 + 3 = 217 units long, and only the semicolon at 215, just
    // before the final x, lies outside the groups.
    EXPECT_EQ(stream.GetPosition(), text.size() - 2);
}

struct TokenCase {
    const char16_t* text;
    unsigned advance;
    int kind;
};

TEST(ZUNSourceStream, SkipTokenTakesTheScriptOperators) {
    // The longest operator wins, so "::=" is taken as 3 units and not as "::" and "=". Units that
    // form no operator together stay apart: "<>" advances by 1, and the minus of "-1" is a token
    // without its digit.
    const TokenCase cases[] = {
        {u"::=a", 3, EStreamWideString::kTokenMark}, {u"::a", 2, EStreamWideString::kTokenMark},
        {u"->x", 2, EStreamWideString::kTokenMark},  {u"<>", 1, EStreamWideString::kTokenMark},
        {u"<=1", 2, EStreamWideString::kTokenMark},  {u">>=1", 3, EStreamWideString::kTokenMark},
        {u"<<1", 2, EStreamWideString::kTokenMark},  {u"<", 1, EStreamWideString::kTokenMark},
        {u":", 1, EStreamWideString::kTokenSymbols}, {u"-1", 1, EStreamWideString::kTokenSymbols},
        {u"abc+", 3, EStreamWideString::kTokenWord},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::u16string(c.text).size()));
        ZUNSourceStream stream(c.text);
        // Starts at a value that no case expects, so a kind left unset is noticed.
        int kind = -1;
        stream.SkipToken(&kind);
        EXPECT_EQ(stream.GetPosition(), c.advance);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(ZUNSourceStream, SkipGroupTakesAGroupWhole) {
    ZUNSourceStream stream(u"[a[b]c]d");
    stream.SkipGroup(0);
    EXPECT_EQ(stream.Peek(), u'd');

    stream = u"'a\\'b' c";
    stream.SkipGroup(0);
    // The escaped quote at 3 does not end the literal; the quote at 5 does, and the position is
    // just past it.
    EXPECT_EQ(stream.GetPosition(), 6u);

    stream = u"abc(";
    stream.SkipGroup(0);
    EXPECT_EQ(stream.GetPosition(), 3u) << "one token";

    stream = u"a (x, \"y)\") z";
    EXPECT_EQ(Text(stream.NextToken()), u"a");
    stream.SkipSpace();
    stream.SkipAnyToken();
    EXPECT_EQ(Text(stream.NextToken()), u"z") << "inherited readers skip groups too";
}

TEST(ZUNSourceStream, CopiesKeepTextPositionAndSets) {
    ZUNSourceStream source(u"one two");
    source.SetPosition(4);
    // Flips one bit so that the source's set differs from the usual one. A copy that merely set up
    // its own defaults would fail the comparison below.
    source.SymbolSet[1] ^= 1u;
    ZUNSourceStream copy(source);
    std::unique_ptr<ZUNSourceStream> duplicate(source.Duplicate());
    ASSERT_NE(duplicate, nullptr);
    for (const ZUNSourceStream* s : {&copy, duplicate.get()}) {
        EXPECT_EQ(Text(*s), u"one two");
        EXPECT_EQ(s->GetPosition(), 4u);
        EXPECT_EQ(std::memcmp(s->SymbolSet, source.SymbolSet, sizeof source.SymbolSet), 0);
        EXPECT_EQ(std::memcmp(s->MarkSet, source.MarkSet, sizeof source.MarkSet), 0);
    }

    // The cast selects the assignment from a text pointer; null gives an empty text.
    copy = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(copy.GetLength(), 0u);
    EXPECT_EQ(copy.GetPosition(), 0u);
}

TEST(ZUNSourceStream, RepeatAndAppendBuildTheText) {
    ZUNSourceStream stream(u"ab");
    stream.SetPosition(1);
    // A negative count reverses the text and then repeats it: "ab" becomes "ba", twice.
    ASSERT_TRUE(stream.Repeat(-2));
    EXPECT_EQ(Text(stream), u"baba");
    EXPECT_EQ(stream.GetPosition(), 0u);
    // The units come from the buffer being appended to, so they must still be readable if the
    // append has to move it.
    ASSERT_TRUE(stream.AppendUnits(stream.GetBuffer(), 2)) << "its own text";
    EXPECT_EQ(Text(stream), u"bababa");
    ASSERT_TRUE(stream.Repeat(0));
    EXPECT_EQ(stream.GetLength(), 0u);

    stream = u"xy";
    EXPECT_FALSE(stream.Repeat(0x7FFFFFFF)) << "past the capacity limit";
    EXPECT_EQ(Text(stream), u"xy") << "unchanged";
}

// Appends that outgrow the buffer, from outside and from the text itself (whole or a tail),
// up to sizes the heap keeps in chunks of their own, keep every unit where it belongs.
TEST(ZUNSourceStream, AppendsThatGrowTheBufferKeepTheText) {
    ZUNSourceStream stream(u"a");
    std::u16string expected = u"a";
    // Cycles through three sources and mirrors each step in expected. The first lengths are 1, 2,
    // 3 and 5: the whole text, then the tail from the middle, then an outside piece of 3 / 3 + 1 =
    // 2 units.
    for (int round = 0; expected.size() < (1u << 20); ++round) {
        const unsigned length = stream.GetLength();
        switch (round % 3) {
        case 0:
            ASSERT_TRUE(stream.AppendUnits(stream.GetBuffer(), length)) << "whole, " << round;
            expected += expected;
            break;
        case 1:
            ASSERT_TRUE(stream.AppendUnits(stream.GetBuffer() + length / 2, length - length / 2))
                << "tail, " << round;
            expected += expected.substr(length / 2);
            break;
        default: {
            const std::u16string piece(length / 3 + 1, char16_t(u'b' + round % 20));
            ASSERT_TRUE(stream.AppendUnits(piece.data(), unsigned(piece.size())));
            expected += piece;
        }
        }
        ASSERT_EQ(stream.GetLength(), expected.size());
        ASSERT_EQ(stream.GetBuffer()[stream.GetLength()], 0) << "terminated, " << round;
    }
    EXPECT_EQ(Text(stream), expected);
    EXPECT_FALSE(stream.AppendUnits(stream.GetBuffer(), ZUNSourceStream::kMaxCapacity))
        << "past the capacity limit";
    EXPECT_EQ(Text(stream), expected) << "unchanged";
}

// Assigning keeps an owned buffer that holds the units and replaces a borrowed or short one;
// units taken from the stream's own text arrive whole either way.
TEST(ZUNSourceStream, AssignUnitsReplacesTheText) {
    ZUNSourceStream stream(u"abcdef");
    stream.SetPosition(3);
    const char16_t* owned = stream.GetBuffer();
    // Source and destination overlap in one buffer: the units at 2 to 4 move to the front, and an
    // order that overwrote them first would spoil "cde".
    ASSERT_TRUE(stream.AssignUnits(stream.GetBuffer() + 2, 3)) << "its own tail";
    EXPECT_EQ(Text(stream), u"cde");
    EXPECT_EQ(stream.GetBuffer(), owned) << "the buffer held them";
    EXPECT_EQ(stream.GetPosition(), 0u);
    const std::u16string longer(200, u'q');
    ASSERT_TRUE(stream.AssignUnits(longer.data(), unsigned(longer.size())));
    EXPECT_EQ(Text(stream), longer);
    ASSERT_TRUE(stream.AssignUnits(stream.GetBuffer() + 1, 0));
    EXPECT_EQ(stream.GetLength(), 0u);

    ZUNSourceStream borrowed;
    static const char16_t kOutside[] = u"outside";
    borrowed.AttachBuffer(kOutside);
    // An attached buffer is not the stream's to write, so even a shorter text needs a new one.
    ASSERT_TRUE(borrowed.AssignUnits(kOutside + 3, 4));
    EXPECT_EQ(Text(borrowed), u"side");
    EXPECT_NE(borrowed.GetBuffer(), kOutside + 3) << "a copy of its own";
    EXPECT_EQ(std::u16string(kOutside), u"outside") << "the outside text untouched";
    ZUNSourceStream fresh;
    // A null pointer is accepted when the count is 0.
    ASSERT_TRUE(fresh.AssignUnits(nullptr, 0));
    EXPECT_EQ(Text(fresh), u"");
}

} // namespace
