// Operator tokens: one recogniser for every operator word and symbol, their binding
// strengths and their canonical texts (the names of operator functions are built from them).
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/object/ZUNMessages.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// Views, so that a comparison first compares lengths and never measures the table's texts.
struct TokenText {
    std::u16string_view text;
    // What the number means depends on the table: an operator code in most of them, but a
    // ZUNOperatorKind in kPlaceTokens.
    std::int32_t code;
};

// Both spellings of a binary operator give one code.
constexpr TokenText kBinaryTokens[] = {
    {u"+", 0},           {u"-", 1},   {u"*", 2},   {u"/", 3},  {u"mod", 4},          {u"%", 4},
    {u"and", 5},         {u"&", 5},   {u"or", 6},  {u"|", 6},  {u"xor", 7},          {u"^", 7},
    {u"land", 8},        {u"&&", 8},  {u"lor", 9}, {u"||", 9}, {u"shift_right", 10}, {u">>", 10},
    {u"shift_left", 11}, {u"<<", 11},
};
// Each code equals the binary code of the same operator, so "+=" and "+" are both 0 and ">>=" and
// ">>" both 10. Codes 8 and 9 are skipped because "land" and "lor" have no compound form.
constexpr TokenText kCompoundTokens[] = {
    {u"+=", 0}, {u"-=", 1}, {u"*=", 2}, {u"/=", 3},   {u"%=", 4},
    {u"&=", 5}, {u"|=", 6}, {u"^=", 7}, {u">>=", 10}, {u"<<=", 11},
};
constexpr TokenText kCompareTokens[] = {
    {u"!=", 0}, {u"==", 1}, {u"<", 2}, {u"<=", 3}, {u">", 4}, {u">=", 5}, {u"!==", 6}, {u"===", 7},
};
constexpr TokenText kUnaryTokens[] = {
    {u"+", 0}, {u"-", 1}, {u"not", 2}, {u"~", 2}, {u"lnot", 3}, {u"!", 3}, {u"++", 4}, {u"--", 5},
};
// "&" and "*" are binary tokens too. After an operand the binary table is searched first, so these
// two entries are reached only in prefix position.
constexpr TokenText kSpecialTokens[] = {
    {u"deselect", specialDeselect}, {u"boolean", specialBoolean}, {u"sizeof", specialSizeOf},
    {u"typeof", specialTypeOf},     {u"&", specialAddressOf},     {u"*", specialDereference},
};

// The other tokens read in prefix position, by kind.
constexpr TokenText kPlaceTokens[] = {
    {u".", operatorMember}, {u"->", operatorArrow}, {u"[", operatorElement}, {u"new", operatorNew}};

// Canonical texts by code; null where a code has none.
constexpr const char16_t* kAssignTexts[] = {u"+=", u"-=", u"*=",   u"/=",   u"%=",  u"&=",
                                            u"|=", u"^=", nullptr, nullptr, u">>=", u"<<="};
constexpr const char16_t* kCompareTexts[] = {u"!=", u"==", u"<",   u"<=",
                                             u">",  u">=", u"!==", u"==="};
// Codes 6 and 7 repeat "++" and "--". kUnaryTokens never yields them, but
// GetPrefixOperatorPrecedence accepts them as well.
constexpr const char16_t* kUnaryTexts[] = {u"+", u"-", u"~", u"!", u"++", u"--", u"++", u"--"};
// Covers codes 0 to 3 only; specialDeselectAll, specialAddressOf and specialDereference lie past
// the end and so have no text.
constexpr const char16_t* kSpecialTexts[] = {u"deselect", u"boolean", u"sizeof", u"typeof"};
// A token read from a symbol comes back as the word where there is one: "%" gives "mod" and "&&"
// gives "land".
constexpr const char16_t* kBinaryTexts[] = {u"+",    u"-",   u"*",           u"/",
                                            u"mod",  u"and", u"or",          u"xor",
                                            u"land", u"lor", u"shift_right", u"shift_left"};

constexpr int kPostfixPrecedence = 15;
constexpr int kPrefixPrecedence = 14;
constexpr int kConditionalPrecedence = 3;
constexpr int kAssignPrecedence = 2;
constexpr int kCommaPrecedence = 1;
// Comparison sits below the bitwise operators (10, 9, 8) and the shifts (7) but above "land" (5),
// so unlike in C "a & b == c" binds as "(a & b) == c".
constexpr int kComparePrecedence = 6;
// By binary code 0-11.
constexpr int kBinaryPrecedence[] = {12, 12, 13, 13, 13, 10, 9, 8, 5, 4, 7, 7};

constexpr std::size_t kAsciiUnits = 128;
// The width of the shape words: a length of 16 or more has no bit in a std::uint16_t.
constexpr std::size_t kShapeLengths = 16;
// By first unit: bit n is set when a text of the list has n units and begins with that unit.
using TokenShapes = std::array<std::uint16_t, kAsciiUnits>;

// For kCompareTokens, "<" and "<=" both begin with the same unit and set bits 1 and 2, so that
// entry becomes 6. Every text in a list must be non-empty and begin with an ASCII unit, since that
// unit is the index.
template <std::size_t N> constexpr TokenShapes ShapesOf(const TokenText (&list)[N]) {
    TokenShapes shapes{};
    for (const TokenText& entry : list)
        shapes[entry.text[0]] |= std::uint16_t(1u << entry.text.size());
    return shapes;
}

// Most texts (names above all) are refused on their first unit and length alone.
template <const auto& List> const TokenText* FindToken(std::u16string_view text) {
    // Built once per list at compile time, so a lookup costs one array read before any text is
    // compared.
    static constexpr TokenShapes shapes = ShapesOf(List);
    // The bounds come before the index and the shift. Text outside them (empty, non-ASCII first
    // unit, 16 units or more) just goes through the full search. As an example, "sort" against
    // kBinaryTokens finds only bits 10 and 11 under "s", so bit 4 is clear and it is refused.
    if (!text.empty() && text[0] < kAsciiUnits && text.size() < kShapeLengths &&
        !((shapes[text[0]] >> text.size()) & 1))
        return nullptr;
    for (const TokenText& entry : List)
        if (text == entry.text)
            return &entry;
    return nullptr;
}

// Null has two sources: a code outside the table, negative ones included, and a null entry such as
// 8 in kAssignTexts.
template <std::size_t N>
const char16_t* WideTextOf(const char16_t* const (&texts)[N], std::int32_t code) {
    return code >= 0 && std::size_t(code) < N ? texts[code] : nullptr;
}

// The longest operator text ("shift_right").
constexpr std::size_t kLongestToken = 11;

template <std::size_t N> constexpr bool FitsTokenRoom(const TokenText (&list)[N]) {
    for (const TokenText& entry : list)
        if (entry.text.size() > kLongestToken)
            return false;
    return true;
}
// An operator longer than kLongestToken would be turned into the empty text by LowerAscii and
// never match; this stops the build instead. Raise kLongestToken when adding one.
static_assert(FitsTokenRoom(kBinaryTokens) && FitsTokenRoom(kCompoundTokens) &&
              FitsTokenRoom(kCompareTokens) && FitsTokenRoom(kUnaryTokens) &&
              FitsTokenRoom(kSpecialTokens) && FitsTokenRoom(kPlaceTokens));

// The text with A-Z folded (a full-width letter is no operator letter), written into
// `units`; a text longer than every operator is none of them and reads as the empty text,
// which is none either.
std::u16string_view LowerAscii(const char16_t* text, char16_t (&units)[kLongestToken]) {
    // A null text skips the loop and gives an empty view.
    std::size_t length = 0;
    for (const char16_t* c = text; c && *c; ++c) {
        // Tested before the write, so the twelfth unit ends the scan and the buffer is never
        // overrun.
        if (length == kLongestToken)
            return {};
        units[length++] = *c >= u'A' && *c <= u'Z' ? char16_t(*c - u'A' + u'a') : *c;
    }
    // The view points into the caller's buffer and has no terminator, so it is valid only as long
    // as `units` is.
    return {units, length};
}

bool ParseBinaryToken(ZUNOperatorToken* token, std::u16string_view text) {
    const TokenText* found = FindToken<kBinaryTokens>(text);
    if (!found)
        return false;
    token->kind = operatorBinary;
    token->code = found->code;
    // Binary and unary codes agree for "+" (0) and "-" (1), so the code serves for both readings.
    // The others get 8, outside the 0-7 that count as unary.
    token->unaryCode = found->code <= 1 ? found->code : ZUN_NO_UNARY_READING;
    return true;
}

// The tokens that only follow an operand, past the binary ones and the assignment.
bool ParseInfixToken(ZUNOperatorToken* token, std::u16string_view text) {
    // On failure the token is left untouched, which lets ParseOperatorToken go on to the prefix
    // tokens with a freshly reset one.
    if (text == u"::=") {
        token->kind = operatorMoveAssign;
        token->moveMarker = ZUN_MOVE_MARKER;
    } else if (const TokenText* compound = FindToken<kCompoundTokens>(text)) {
        token->kind = operatorAssign;
        token->code = compound->code;
    } else if (const TokenText* compare = FindToken<kCompareTokens>(text)) {
        token->kind = operatorCompare;
        token->compareCode = compare->code;
    } else if (text == u"?" || text == u":") {
        token->kind = operatorConditional;
        token->conditionalPart = text == u"?" ? 0 : 1;
    } else if (text == u",") {
        token->kind = operatorComma;
    } else {
        return false;
    }
    return true;
}

// The tokens read in either position.
bool ParsePrefixToken(ZUNOperatorToken* token, std::u16string_view text) {
    // No text occurs in two of these three tables, so the order of the searches does not matter. A
    // text added to a second table would make it matter.
    if (const TokenText* unary = FindToken<kUnaryTokens>(text)) {
        token->kind = operatorUnary;
        token->unaryCode = unary->code;
    } else if (const TokenText* special = FindToken<kSpecialTokens>(text)) {
        token->kind = operatorSpecial;
        token->specialCode = special->code;
    } else if (const TokenText* place = FindToken<kPlaceTokens>(text)) {
        token->kind = place->code;
    } else {
        return false;
    }
    return true;
}

} // namespace

// Returns null on success, else a message. Position settles the double meanings: "-" after an
// operand becomes operatorBinary with code 1, in prefix position operatorUnary with unaryCode 1.
const char* ZUNCompiler::ParseOperatorToken(ZUNOperatorToken* token, const char16_t* text,
                                            bool prefixPosition) {
    *token = ZUNOperatorToken{};
    char16_t units[kLongestToken];
    const std::u16string_view lower = LowerAscii(text, units);
    if (!prefixPosition) {
        if (ParseBinaryToken(token, lower))
            return nullptr;
        if (lower == u":=" || lower == u"=") {
            token->kind = operatorAssign;
            token->code = ZUN_PLAIN_ASSIGNMENT;
            // The token is complete before the warning is raised, so when the hook lets it pass,
            // "=" works just like ":=".
            if (lower == u"=" && !(options & optionNoWarningMoveByEqual))
                return WarnAssignmentByEqual();
            return nullptr;
        }
        if (ParseInfixToken(token, lower))
            return nullptr;
    }
    // Also reached after an operand, when no infix token matched; that is how ".", "->", "[" and a
    // following "++" are recognised.
    if (ParsePrefixToken(token, lower))
        return nullptr;
    token->kind = operatorNone;
    return ZUNMessage(ZUNMessageId::UndefinedOperator);
}

// The warning is an error only when the hook makes it one.
const char* ZUNCompiler::WarnAssignmentByEqual() {
    const char* warning = ZUNMessage(ZUNMessageId::AssignmentByEqual);
    return OnCompileWarning(warning, fileName.GetBuffer(), lineNumber) ? warning : nullptr;
}

// A higher number binds tighter: in "a + b * c" the "*" (13) takes b before the "+" (12). Zero
// means the token has no binding strength.
int ZUNCompiler::GetOperatorPrecedence(const ZUNOperatorToken& token) const {
    switch (token.kind) {
    case operatorMember:
    case operatorArrow:
    case operatorElement:
        return kPostfixPrecedence;
    case operatorNew:
    case operatorUnary:
    case operatorSpecial:
        return GetPrefixOperatorPrecedence(token);
    case operatorBinary:
        return token.code >= 0 && std::size_t(token.code) < std::size(kBinaryPrecedence)
                   ? kBinaryPrecedence[token.code]
                   : 0;
    case operatorCompare:
        return kComparePrecedence;
    case operatorConditional:
        return kConditionalPrecedence;
    case operatorAssign:
    case operatorMoveAssign:
        return kAssignPrecedence;
    case operatorComma:
        return kCommaPrecedence;
    default:
        return 0;
    }
}

// The kind is checked along with the code, so a binary "-" gives 0 here although it carries a
// unaryCode of 1. Special codes 4 to 8 give 0 too.
int GetPrefixOperatorPrecedence(const ZUNOperatorToken& token) {
    const bool prefix =
        token.kind == operatorNew ||
        (token.kind == operatorUnary && token.unaryCode >= 0 && token.unaryCode <= 7) ||
        (token.kind == operatorSpecial &&
         ((token.specialCode >= specialDeselect && token.specialCode <= specialTypeOf) ||
          token.specialCode == specialAddressOf || token.specialCode == specialDereference));
    return prefix ? kPrefixPrecedence : 0;
}

const char16_t* OperatorTokenToText(const ZUNOperatorToken& token) {
    switch (token.kind) {
    case operatorAssign:
        return token.code == ZUN_PLAIN_ASSIGNMENT ? u":=" : WideTextOf(kAssignTexts, token.code);
    case operatorMember:
        return u".";
    case operatorArrow:
        return u"->";
    // The parser reads "[" alone, but the canonical text has both brackets.
    case operatorElement:
        return u"[]";
    // Each kind keeps its code in a field of its own; reading `code` here would give 0, the text
    // "!=", for every comparison the parser makes.
    case operatorCompare:
        return WideTextOf(kCompareTexts, token.compareCode);
    case operatorUnary:
        return WideTextOf(kUnaryTexts, token.unaryCode);
    case operatorMoveAssign:
        return token.moveMarker == ZUN_MOVE_MARKER ? u"::=" : nullptr;
    case operatorSpecial:
        return WideTextOf(kSpecialTexts, token.specialCode);
    case operatorBinary:
        return WideTextOf(kBinaryTexts, token.code);
    default:
        return nullptr;
    }
}
