/*
 * Checks how operator texts become tokens, how tokens turn back into text, and how tightly they
 * bind. The prefix flag passed to Parse decides between the readings of one text, so the tables
 * treat the position after an operand and the operand position separately. The fixture's
 * RecordingCompiler collects warnings, and its constructor sets the option that silences the one
 * for u"="; the warning test has to clear that option itself. Expected tokens are built by Token
 * and compared field by field in ExpectToken.
 */
#include "CompilerTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using compilertest::RecordingCompiler;

// prefix is true where an operand is expected: u"-" is kind 11 with code 1 after an operand, but
// kind 6 with unaryCode 1 in front of one.
struct TokenCase {
    const char16_t* text;
    bool prefix;
    ZUNOperatorToken expected;
};

// The arguments must follow the field order of ZUNOperatorToken, since the return is a positional
// brace list. Fields a case leaves out are expected to be 0, because ExpectToken compares them
// too.
ZUNOperatorToken Token(std::int32_t kind, std::int32_t code = 0, std::int32_t unaryCode = 0,
                       std::int32_t compareCode = 0, std::int32_t part = 0, std::int32_t marker = 0,
                       std::int32_t special = 0) {
    return {kind, code, unaryCode, compareCode, part, marker, special};
}

// The returned std::string copies the text before the two temporary strings are destroyed, so no
// pointer into them escapes.
std::string Utf8(const char16_t* text) {
    return EString(EWideString(text).GetBuffer()).GetBuffer();
}

void ExpectToken(const ZUNOperatorToken& expected, const ZUNOperatorToken& got) {
    EXPECT_EQ(expected.kind, got.kind);
    EXPECT_EQ(expected.code, got.code);
    EXPECT_EQ(expected.unaryCode, got.unaryCode);
    EXPECT_EQ(expected.compareCode, got.compareCode);
    EXPECT_EQ(expected.conditionalPart, got.conditionalPart);
    EXPECT_EQ(expected.moveMarker, got.moveMarker);
    EXPECT_EQ(expected.specialCode, got.specialCode);
}

class OperatorTokenTest : public ::testing::Test {
protected:
    OperatorTokenTest() { compiler.options |= optionNoWarningMoveByEqual; }

    // Without a message pointer, a refusal counts as a test failure. With one, the result is only
    // handed out and the caller must check it. The token is returned either way.
    ZUNOperatorToken Parse(const char16_t* text, bool prefix, const char** message = nullptr) {
        ZUNOperatorToken token;
        const char* result = compiler.ParseOperatorToken(&token, text, prefix);
        if (message)
            *message = result;
        else
            EXPECT_EQ(nullptr, result) << Utf8(text);
        return token;
    }

    RecordingCompiler compiler;
};

TEST_F(OperatorTokenTest, EveryTextAfterAnOperand) {
    // Compound assignments reuse the code of their infix operator: u"<<" is kind 11 with code 11
    // and u"<<=" is kind 0 with code 11, while -1 marks a plain assignment. On kind 11, unaryCode
    // is 8 except for + and -, which carry the 0 and 1 they also have in operand position.
    const TokenCase cases[] = {
        {u"+", false, Token(11, 0, 0)},
        {u"-", false, Token(11, 1, 1)},
        {u"*", false, Token(11, 2, 8)},
        {u"/", false, Token(11, 3, 8)},
        {u"mod", false, Token(11, 4, 8)},
        {u"%", false, Token(11, 4, 8)},
        {u"and", false, Token(11, 5, 8)},
        {u"&", false, Token(11, 5, 8)},
        {u"or", false, Token(11, 6, 8)},
        {u"|", false, Token(11, 6, 8)},
        {u"xor", false, Token(11, 7, 8)},
        {u"^", false, Token(11, 7, 8)},
        {u"land", false, Token(11, 8, 8)},
        {u"&&", false, Token(11, 8, 8)},
        {u"lor", false, Token(11, 9, 8)},
        {u"||", false, Token(11, 9, 8)},
        {u"shift_right", false, Token(11, 10, 8)},
        {u">>", false, Token(11, 10, 8)},
        {u"shift_left", false, Token(11, 11, 8)},
        {u"<<", false, Token(11, 11, 8)},
        {u":=", false, Token(0, -1)},
        {u"=", false, Token(0, -1)},
        {u"+=", false, Token(0, 0)},
        {u"-=", false, Token(0, 1)},
        {u"*=", false, Token(0, 2)},
        {u"/=", false, Token(0, 3)},
        {u"%=", false, Token(0, 4)},
        {u"&=", false, Token(0, 5)},
        {u"|=", false, Token(0, 6)},
        {u"^=", false, Token(0, 7)},
        {u">>=", false, Token(0, 10)},
        {u"<<=", false, Token(0, 11)},
        {u"::=", false, Token(9, 0, 0, 0, 0, 2)},
        {u"!=", false, Token(5, 0, 0, 0)},
        {u"==", false, Token(5, 0, 0, 1)},
        {u"<", false, Token(5, 0, 0, 2)},
        {u"<=", false, Token(5, 0, 0, 3)},
        {u">", false, Token(5, 0, 0, 4)},
        {u">=", false, Token(5, 0, 0, 5)},
        {u"!==", false, Token(5, 0, 0, 6)},
        {u"===", false, Token(5, 0, 0, 7)},
        {u"?", false, Token(7, 0, 0, 0, 0)},
        {u":", false, Token(7, 0, 0, 0, 1)},
        {u",", false, Token(8)},
        {u"not", false, Token(6, 0, 2)},
        {u"++", false, Token(6, 0, 4)},
        {u"sizeof", false, Token(10, 0, 0, 0, 0, 0, 2)},
        {u".", false, Token(1)},
        {u"->", false, Token(2)},
        {u"[", false, Token(3)},
        {u"new", false, Token(4)},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        ExpectToken(c.expected, Parse(c.text, c.prefix));
    }
}

TEST_F(OperatorTokenTest, EveryTextInOperandPosition) {
    // u"&" and u"*" change from kind 11 to kind 10 with a specialCode here, while u".", u"->",
    // u"[" and u"new" give the same token in either position.
    const TokenCase cases[] = {
        {u"+", true, Token(6, 0, 0)},
        {u"-", true, Token(6, 0, 1)},
        {u"not", true, Token(6, 0, 2)},
        {u"~", true, Token(6, 0, 2)},
        {u"lnot", true, Token(6, 0, 3)},
        {u"!", true, Token(6, 0, 3)},
        {u"++", true, Token(6, 0, 4)},
        {u"--", true, Token(6, 0, 5)},
        {u"deselect", true, Token(10, 0, 0, 0, 0, 0, 0)},
        {u"boolean", true, Token(10, 0, 0, 0, 0, 0, 1)},
        {u"sizeof", true, Token(10, 0, 0, 0, 0, 0, 2)},
        {u"typeof", true, Token(10, 0, 0, 0, 0, 0, 3)},
        {u"&", true, Token(10, 0, 0, 0, 0, 0, 9)},
        {u"*", true, Token(10, 0, 0, 0, 0, 0, 10)},
        {u".", true, Token(1)},
        {u"->", true, Token(2)},
        {u"[", true, Token(3)},
        {u"new", true, Token(4)},
        // Case folds on A-Z only.
        {u"MOD", false, Token(11, 4, 8)},
        {u"Land", false, Token(11, 8, 8)},
        {u"NEW", true, Token(4)},
        {u"SizeOf", true, Token(10, 0, 0, 0, 0, 0, 2)},
        {u"SHIFT_RIGHT", false, Token(11, 10, 8)},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        ExpectToken(c.expected, Parse(c.text, c.prefix));
    }
}

TEST_F(OperatorTokenTest, UnknownTextsFail) {
    // Full-width MOD, compound forms of && and ||, infix-only texts in operand position, and
    // the longest operator with more after it.
    const struct {
        const char16_t* text;
        bool prefix;
    } cases[] = {{u"ＭＯＤ", false}, {u"&&=", false},          {u"||=", false},
                 {u"/", true},       {u":=", true},            {u"==", true},
                 {u"", false},       {u"shift_right=", false}, {u"shift_leftt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        const char* message = nullptr;
        // Passing &message keeps Parse from counting the refusal as a failure; the returned token
        // is ignored.
        Parse(c.text, c.prefix, &message);
        EXPECT_STREQ(ZUNMessage(ZUNMessageId::UndefinedOperator), message);
    }
}

TEST_F(OperatorTokenTest, EqualWarnsOnlyWithoutTheOption) {
    // The expected report carries the compiler's current file name and line, so both are set
    // before parsing.
    compiler.fileName = "a.mur";
    compiler.lineNumber = 7;
    Parse(u"=", false);
    EXPECT_TRUE(compiler.warnings.empty());
    compiler.options &= ~std::uint32_t(optionNoWarningMoveByEqual);
    Parse(u":=", false);
    EXPECT_TRUE(compiler.warnings.empty());
    // The warning does not change the result: u"=" still parses to the plain assignment token.
    ExpectToken(Token(0, -1), Parse(u"=", false));
    ASSERT_EQ(1u, compiler.warnings.size());
    EXPECT_EQ((compilertest::Report{ZUNMessage(ZUNMessageId::AssignmentByEqual), "a.mur", 7}),
              compiler.warnings[0]);
}

TEST_F(OperatorTokenTest, CanonicalTextsByKindAndCode) {
    // The mapping is not the inverse of parsing. u"not" parses to unaryCode 2 and comes back as
    // u"~", u"[" comes back as u"[]", and u"++" belongs to unaryCode 6 here although the parser
    // gives 4. Codes 8 and 9 of kind 0 have no text, just as && and || have no compound form.
    const struct {
        ZUNOperatorToken token;
        const char16_t* text;
    } cases[] = {
        {Token(0, -1), u":="},
        {Token(0, 0), u"+="},
        {Token(0, 7), u"^="},
        {Token(0, 8), nullptr},
        {Token(0, 9), nullptr},
        {Token(0, 10), u">>="},
        {Token(0, 11), u"<<="},
        {Token(0, 12), nullptr},
        {Token(1), u"."},
        {Token(2), u"->"},
        {Token(3), u"[]"},
        {Token(4), nullptr},
        {Token(5, 0, 0, 6), u"!=="},
        {Token(5, 0, 0, 8), nullptr},
        {Token(6, 0, 2), u"~"},
        {Token(6, 0, 3), u"!"},
        {Token(6, 0, 6), u"++"},
        {Token(6, 0, 7), u"--"},
        {Token(7), nullptr},
        {Token(8), nullptr},
        {Token(9, 0, 0, 0, 0, 2), u"::="},
        {Token(9), nullptr},
        {Token(10, 0, 0, 0, 0, 0, 3), u"typeof"},
        {Token(10, 0, 0, 0, 0, 0, 4), nullptr},
        {Token(10, 0, 0, 0, 0, 0, 9), nullptr},
        {Token(11, 4, 8), u"mod"},
        {Token(11, 8, 8), u"land"},
        {Token(11, 11, 8), u"shift_left"},
        {Token(11, 12), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.token.kind << "/" << c.token.code);
        const char16_t* text = OperatorTokenToText(c.token);
        // A std::u16string must not be built from a null pointer, so an expected null is compared
        // as a pointer and an unexpected one is replaced by a visible text.
        if (!c.text)
            EXPECT_EQ(nullptr, text);
        else
            EXPECT_EQ(std::u16string(c.text), std::u16string(text ? text : u"(null)"));
    }
}

TEST_F(OperatorTokenTest, PrecedenceGroupsBitwiseAboveComparisonsAndShiftsBelow) {
    const auto infix = [&](const char16_t* text) {
        return compiler.GetOperatorPrecedence(Parse(text, false));
    };
    // a & b == c reads as (a & b) == c; a << 1 | b as a << (1 | b).
    EXPECT_GT(infix(u"&"), infix(u"=="));
    EXPECT_GT(infix(u"|"), infix(u"<<"));
    // A higher number binds tighter. Here | stands above ^, so a ^ b | c reads as a ^ (b | c), the
    // reverse of C.
    const struct {
        const char16_t* text;
        int precedence;
    } table[] = {{u".", 15}, {u"[", 15},   {u"++", 14}, {u"new", 14}, {u"*", 13},  {u"%", 13},
                 {u"-", 12}, {u"and", 10}, {u"|", 9},   {u"^", 8},    {u">>", 7},  {u"<", 6},
                 {u"&&", 5}, {u"lor", 4},  {u":", 3},   {u"+=", 2},   {u"::=", 2}, {u",", 1}};
    for (const auto& row : table) {
        SCOPED_TRACE(Utf8(row.text));
        EXPECT_EQ(row.precedence, infix(row.text));
    }
    // Prefix & binds at 14, level with u"new" above. The infix u"*" is not a prefix operator and
    // gets 0.
    EXPECT_EQ(14, GetPrefixOperatorPrecedence(Parse(u"&", true)));
    EXPECT_EQ(0, GetPrefixOperatorPrecedence(Token(10, 0, 0, 0, 0, 0, specialDeselectAll)));
    EXPECT_EQ(0, GetPrefixOperatorPrecedence(Parse(u"*", false)));
}

} // namespace
