// The rule every name a script declares must pass.
#include "script/compiler/ZUNCompiler.h"

#include <string_view>

namespace {

// Decides whether a script may declare a given name. CheckUserName runs its tests from the
// cheapest property of the text to the word lists and answers the message of the first one that
// fails, or null for an acceptable name.
constexpr char kNoName[] = "内部エラー：無名シンボルです。";
constexpr char kStartsWithDigit[] = "数値シンボルがユーザー定義名として使用されています。";
constexpr char kBadCharacter[] = "ユーザー定義名に使用できない文字が使用されています。";
constexpr char kReservedWord[] = "予約語がユーザー定義名に指定されています。";
constexpr char kReservedMacro[] = "予約マクロ名がユーザー定義名に指定されています。";
constexpr char kOperatorWord[] = "演算子がユーザー定義名に使用されています。";

// Matched exactly, with case.
constexpr const char16_t* kOperatorWords[] = {
    u"mod",    u"and",    u"land",        u"or",           u"lor",      u"xor",
    u"not",    u"lnot",   u"shift_right", u"shift_left",   u"boolean",  u"sizeof",
    u"typeof", u"parent", u"static_cast", u"dynamic_cast", u"operator", u"virtual",
    u"native", u"naked",  u"double",      u"float",
};

// Matched as keywords.
constexpr const char16_t* kTypeWords[] = {
    u"Int64", u"Int32",   u"Uint32", u"Int16", u"Uint16", u"Int8",
    u"Uint8", u"Boolean", u"void",   u"Naked", u"Native",
};

// Characters above this are not tested at all, so names may contain Japanese text.
constexpr char16_t kHighestAscii = 127;

// The colon is allowed so that a qualified name such as "A::B" passes.
bool IsAllowedAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'@' || c == u'_' || c == u':';
}

} // namespace

const char* ZUNCompiler::CheckUserName(const char16_t* name) {
    if (!name || !*name)
        return kNoName;
    // Only the first character matters here: "1a" is refused and "a1" is not.
    if (*name >= u'0' && *name <= u'9')
        return kStartsWithDigit;
    for (const char16_t* c = name; *c; ++c)
        if (*c <= kHighestAscii && !IsAllowedAscii(*c))
            return kBadCharacter;
    if (FindStatement(name) != ZUN_NOT_FOUND)
        return kReservedWord;
    if (FindDirective(name) != ZUN_NOT_FOUND)
        return kReservedMacro;
    if (IsReservedWord(name))
        return kReservedWord;
    // Case counts in this list: "mod" is refused here, "Mod" is not.
    for (const char16_t* word : kOperatorWords)
        if (std::u16string_view(word) == name)
            return kOperatorWord;
    for (const char16_t* word : kTypeWords)
        if (CompareKeyword(word, name) == 0)
            return kReservedWord;
    return nullptr;
}
