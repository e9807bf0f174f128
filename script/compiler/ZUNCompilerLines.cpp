// Logical lines and keywords: physical lines joined by a continuation character, comments
// cut, and the statement and directive tables looked up under the reserved-word options.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNKeywordIndex.h"

#include "runtime/EUnitSearch.h"

namespace {

// A statement's position is its index; a block's kind is the index that opened it.
constexpr const char16_t* kStatements[ZUN_STATEMENT_COUNT] = {
    u"Include",   u"Option",    u"DeclareType", u"DeclareDef", u"ExternDef",  u"TypeDef",
    u"Variable",  u"Constant",  u"Data",        u"EndData",    u"Enumerator", u"EndEnum",
    u"Structure", u"EndStruct", u"Class",       u"EndClass",   u"Public",     u"Protected",
    u"Private",   u"Prototype", u"Function",    u"EndFunc",    u"If",         u"ElseIf",
    u"Else",      u"EndIf",     u"Begin",       u"End",        u"Break",      u"Continue",
    u"Return",    u"Goto",      u"Label",       u"Try",        u"Catch",      u"EndTry",
    u"Throw",     u"For",       u"Next",        u"While",      u"EndWhile",   u"Repeat",
    u"Until",     u"Switch",    u"EndSwitch",   u"Case",       u"Default",    u"_m_fence",
};

constexpr const char16_t* kDirectives[ZUN_DIRECTIVE_COUNT] = {
    u"@Error", u"@Warning",  u"@Compile",   u"@If",         u"@ElseIf", u"@Else",
    u"@EndIf", u"@Let",      u"@Local",     u"@For",        u"@Next",   u"@Literal",
    u"@Macro", u"@EndMacro", u"@ExitMacro", u"@UndefMacro",
};

constexpr char16_t kComment = u';';
constexpr char16_t kBlankLimit = u' ';

// A line ending in one of these goes on with the next physical line; the backslash itself
// is dropped. A final "++" is a complete increment (q++), not a "+" left open.
bool ContinuesLine(const char16_t* units, unsigned length) {
    const char16_t last = length ? units[length - 1] : 0;
    if (last == u'+')
        return length < 2 || units[length - 2] != u'+';
    return last == u'\\' || last == u',' || last == u'(';
}

void TrimTrailingBlanks(ZUNSourceStream* line) {
    unsigned length = line->GetLength();
    const char16_t* units = line->GetBuffer();
    while (length > 0 && units[length - 1] <= kBlankLimit)
        --length;
    line->SetLength(int(length));
}

} // namespace

// The first ";" from `from` on outside quotes and bracket groups, and what follows it, go.
void ZUNCompiler::CutComment(ZUNSourceStream* line, unsigned from) const {
    // Most lines hold no comment unit at all, in or out of quotes.
    const unsigned length = line->GetLength();
    const char16_t* units = line->GetBuffer();
    if (from < length &&
        unitsearch::FindUnit(units + from, units + length, kComment) == units + length) {
        line->SetPosition(length);
        return;
    }
    line->SetPosition(from);
    line->SkipToChar(kComment,
                     (options & optionNoEscapeInSingleQuote) ? ZUN_SKIP_RAW_SINGLE_QUOTE : 0);
    const unsigned at = line->GetPosition();
    if (at < line->GetLength())
        line->SetLength(int(at));
}

void ZUNCompiler::ReadLogicalLine(ZUNSourceStream* line, ZUNSourceStream* source, int* counter) {
    // Emptied in place: the line keeps its buffer from one statement to the next.
    line->SetLength(0);
    while (!source->AtEnd()) {
        const unsigned start = source->GetPosition();
        source->SkipLine();
        ++*counter;
        const unsigned physicalStart = line->GetLength();
        if (!line->AppendUnits(source->GetBuffer() + start, source->GetPosition() - start))
            throw std::bad_alloc();
        if (!(preprocessor.ModeBits() & macroLateComments))
            CutComment(line, physicalStart);
        TrimTrailingBlanks(line);
        const unsigned length = line->GetLength();
        if (!ContinuesLine(line->GetBuffer(), length))
            break;
        if (line->GetBuffer()[length - 1] == u'\\')
            line->SetLength(int(length - 1));
    }
    line->SetPosition(0);
}

namespace {

// The text comparison's order of keyword and word, each unit passed through its fold first:
// the difference of the first units that differ, 0 when both end together. In line, with
// no copy of the keyword: every statement asks it several times.
template <class FoldKeyword, class FoldWord>
int CompareFolded(const char16_t* keyword, const char16_t* word, FoldKeyword foldKeyword,
                  FoldWord foldWord) {
    for (;; ++keyword, ++word) {
        const int k = int(foldKeyword(*keyword));
        const int w = int(foldWord(*word));
        if (k != w || k == 0)
            return k - w;
    }
}

// The same, both sides through one fold: equal units fold alike, so only units that differ
// are folded. Most words are spelt as their keyword.
template <class Fold>
int CompareSameFold(const char16_t* keyword, const char16_t* word, Fold fold) {
    for (;; ++keyword, ++word) {
        if (*keyword == *word) {
            if (*keyword == 0)
                return 0;
            continue;
        }
        const int k = int(fold(*keyword));
        const int w = int(fold(*word));
        if (k != w || k == 0)
            return k - w;
    }
}

char16_t Unit(char16_t c) {
    return c;
}

// The text comparison's case fold: small ASCII letters as capitals.
char16_t Capital(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

} // namespace

int ZUNCompiler::CompareKeyword(const char16_t* keyword, const char16_t* word) const {
    if (!keyword || !word)
        return options & optionRealReservedWord ? WideStringCompare(keyword, word)
                                                : WideStringCompareNoCase(keyword, word);
    if (options & optionRealReservedWord)
        return CompareSameFold(keyword, word, Unit);
    if (options & optionSmallReservedWord)
        return CompareFolded(keyword, word, FoldAscii, Unit);
    return CompareSameFold(keyword, word, Capital);
}

// Every reserved-word option compares ASCII letters at most case-folded, so a keyword whose
// first letter differs even so is passed over without a full comparison.
int ZUNCompiler::FindKeywordIn(const char16_t* const* table, int count,
                               const char16_t* word) const {
    for (int i = 0; i < count; ++i)
        if (MayMatchKeyword(table[i], word) && CompareKeyword(table[i], word) == 0)
            return i;
    return ZUN_NOT_FOUND;
}

bool ZUNCompiler::MayMatchKeyword(const char16_t* keyword, const char16_t* word) {
    return !word || !*word || FoldAscii(keyword[0]) == FoldAscii(*word);
}

int ZUNCompiler::FindStatement(const char16_t* word) const {
    static const ZUNKeywordIndex index(ZUN_STATEMENT_COUNT, [](int i) { return kStatements[i]; });
    return index.Find(word, [&](int i) { return CompareKeyword(kStatements[i], word) == 0; });
}

int ZUNCompiler::FindDirective(const char16_t* word) const {
    static const ZUNKeywordIndex index(ZUN_DIRECTIVE_COUNT, [](int i) { return kDirectives[i]; });
    return index.Find(word, [&](int i) { return CompareKeyword(kDirectives[i], word) == 0; });
}
