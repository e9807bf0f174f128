// The usage-format matcher: compiling a format into a tree of EUsagePattern nodes, and the
// stream's operations that match, find, replace and expand with such trees.
#include "runtime/EUsagePattern.h"

#include "runtime/EStreamWideString.h"
#include "runtime/TextEncoding.h"

#include <algorithm>
#include <iterator>
#include <string>

// Add hands the node to this one's children. When that fails the node still belongs here and is
// deleted, so the caller gets a node inside the tree or null.
EUsagePattern* EUsagePattern::AddNode(int type) {
    EUsagePattern* node = new EUsagePattern(type, this);
    if (node && Add(node) < 0) {
        delete node;
        node = nullptr;
    }
    return node;
}

// Counts the opening marks in the whole subtree, this node included. MatchChoice and MatchOptional
// use the number to put empty captures in place of parts that did not match.
int EUsagePattern::CountGroups() const {
    int count = type_ == UsageGroupBegin ? 1 : 0;
    for (unsigned i = 0; i < GetCount(); ++i)
        count += GetAt(i)->CountGroups();
    return count;
}

// Codes below 128 are one bit each in ClassSet: 'A' is 65, so its word is 65 >> 5 = 2 and its bit
// 65 & 31 = 1. Higher codes are collected in the node's text, which InClass searches.
void EUsagePattern::AddClassCharacter(char16_t c) {
    if (c < 128)
        ClassSet[c >> 5] |= 1u << (c & 31);
    else
        text_.AppendChar(c);
}

bool EUsagePattern::InClass(char16_t c) const {
    const bool member =
        c < 128 ? (ClassSet[c >> 5] >> (c & 31) & 1) != 0 : text_.GetLength() && text_.Find(c) >= 0;
    // A negated class takes what is in neither store, so an empty negated class takes any
    // character.
    return member != ((flags_ & kNegated) != 0);
}

namespace {

const char kFormatError[] = "書式構文のエラー";
const char kFormatErrorPrefix[] = "書式構文のエラー：";
const char kBadCharacterCode[] = "%## による文字コードの書式が不正です。";
const char kUnknownType[] = " は定義されていないトークンタイプの指定です。";
const char kDoubleGroup[] = "() 括弧が二重に定義されています。";
const char kUnopenedGroup[] = "')' 括弧に対応する '(' 括弧がありません。";
const char kTooDeep[] = "括弧の入れ子が深すぎます。";
const char kNoSkipCharacter[] = "%c の後に文字が指定されていません。";
const char kNoMatch[] = "適合する書式が見つかりません。";
const char kMismatch[] = "文字列が一致しません。";
const char kMismatchMiddle[] = " が ";
const char kMismatchEnd[] = " と一致しません。";
const char kNoClosing[] = "閉じ記号が見つかりません。";
const char kNoSymbol[] = " 記号が見つかりません。";
const char kNotDecimal[] = "10進数字列ではありません。";
const char kTrailing[] = "末尾に不正な文字を発見しました。";
const char kNoClassMatch[] = "文字コードが適合しません。";

// Brackets of a format nest at most this deep.
constexpr int kMaxBracketDepth = 64;
// A search takes this many steps at most (calls and places tried), and nests this deep:
// formats of many empty optionals or alternatives in a row would otherwise search the same
// places over and over, or recurse once for each.
constexpr unsigned kMaxSearchSteps = 1u << 22;
constexpr int kMaxSearchDepth = 256;

// Search state of the thread. SearchGuard raises and lowers the depth, and the outermost guard
// clears the steps, so the count covers everything nested in one search.
thread_local int searchDepth = 0;
thread_local unsigned searchSteps = 0;
// The element searches in progress, so that a search that climbs back into a repeated
// element it is already searching at the same place ends there.
struct ActiveSearch {
    // Null for a search of a list, which is not checked for coming back to the same place.
    const EUsagePattern* node;
    unsigned position;
};
// One entry more than the depth limit, because a guard refused at depth 256 still writes its
// entry.
thread_local ActiveSearch activeSearches[kMaxSearchDepth + 1];

// Reports a message: copied into the error string when there is one, whose text is then
// the result.
QORRESULT Fail(EString* error, const char* message) {
    if (!error)
        return QORMessageResult(message);
    *error = message;
    return QORMessageResult(error->GetBuffer() ? error->GetBuffer() : message);
}

// For messages put together at run time: they need the caller's string to live in, so without one
// the fixed fallback is reported.
QORRESULT FailWith(EString* error, const EString& message, const char* fallback) {
    if (!error)
        return QORMessageResult(fallback);
    *error = message;
    return QORMessageResult(error->GetBuffer() ? error->GetBuffer() : fallback);
}

// Every code up to the space counts as blank, control codes and zero included.
bool IsBlank(char16_t c) {
    return c <= 0x20;
}

bool IsUpperHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

// How many bracket levels enclose a node being filled.
int BracketDepth(const EUsagePattern* node) {
    int depth = 0;
    // A choice keeps its alternatives in sequence nodes. Those are not counted, so a pair of
    // braces is one level, just as a pair of square brackets is.
    for (; node; node = node->GetParent())
        depth += node->GetType() == EUsagePattern::UsageOptional ||
                 node->GetType() == EUsagePattern::UsageChoice;
    return depth;
}

// Folds ASCII letters only. Both texts must hold the given number of units; TakesText compares the
// lengths before it calls.
bool SameText(const char16_t* a, const char16_t* b, unsigned length, bool ignoreCase) {
    for (unsigned i = 0; i < length; ++i) {
        char16_t x = a[i], y = b[i];
        if (ignoreCase) {
            x = x >= u'a' && x <= u'z' ? char16_t(x - 32) : x;
            y = y >= u'a' && y <= u'z' ? char16_t(y - 32) : y;
        }
        if (x != y)
            return false;
    }
    return true;
}

// A stream over part of a format, with the format's token rules.
EStreamWideString SubFormat(const EStreamWideString& format, unsigned start, unsigned end) {
    EStreamWideString sub(format.Middle(int(start), int(end - start)));
    // Middle gives just the text. Without the symbol and mark sets the part could be cut into
    // tokens by other rules than the format around it.
    std::copy(std::begin(format.SymbolSet), std::end(format.SymbolSet), sub.SymbolSet);
    std::copy(std::begin(format.MarkSet), std::end(format.MarkSet), sub.MarkSet);
    return sub;
}

// The end of a bracketed part whose opening bracket is just behind the position; the
// closing bracket or the end of the format. Backslashes and "%" hide the next character,
// "%c" the two next.
unsigned BracketEnd(const EStreamWideString& format, char16_t open, char16_t close) {
    const char16_t* p = format.GetBuffer();
    const unsigned length = format.GetLength();
    // For [a[b]c]d with the position at 1, the level rises to 2 at index 2, falls to 1 at index 4
    // and to 0 at index 6, which is returned. Brackets of the other kind are not counted.
    int level = 1;
    unsigned i = format.GetPosition();
    for (; i < length; ++i) {
        if (p[i] == u'\\' || p[i] == u'%') {
            i += p[i] == u'%' && i + 1 < length && p[i + 1] == u'c' ? 2 : 1;
        } else if (p[i] == open) {
            ++level;
        } else if (p[i] == close && --level == 0) {
            break;
        }
    }
    // An escape at the very end can carry the index past the length.
    return std::min(i, length);
}

} // namespace

namespace {

// The steps of compiling one format character or run; each appends to `node` and moves
// the format's position. False with the message in `error` on a format error.
class FormatCompiler {
public:
    FormatCompiler(EStreamWideString& stream, EUsagePattern* node, EStreamWideString& format,
                   EString& error)
        : stream_(stream), node_(node), format_(format), error_(error) {}

    // 1 at a format error, 0 at the end of the format or after its end node.
    int Run() {
        while (!format_.AtEnd()) {
            const char16_t c = format_.Peek();
            bool ok;
            if (c == u'\\') {
                format_.SetPosition(format_.GetPosition() + 1);
                // A backslash with nothing behind it is the end mark: it matches where just blanks
                // are left in the text.
                if (format_.Peek() == 0)
                    return Add(EUsagePattern::UsageEnd) ? 0 : 1;
                // Any other character behind a backslash, brackets and % included, becomes a plain
                // literal.
                ok = AddCharacter(EUsagePattern::UsageLiteral, format_.Peek(), 0);
                Advance(1);
            } else {
                ok = Step(c);
            }
            if (!ok)
                return 1;
        }
        return 0;
    }

private:
    bool Step(char16_t c) {
        switch (c) {
        case u'%':
            return Percent();
        case u'&':
            return Ampersand();
        case u'(':
            Advance(1);
            // The flag belongs to one compiler, and a bracketed part is compiled by its own. So a
            // group cannot open directly inside another, but a bracketed part within a group may
            // hold groups again.
            if (groupOpen_)
                return Error(kDoubleGroup);
            groupOpen_ = true;
            return Add(EUsagePattern::UsageGroupBegin);
        case u')':
            Advance(1);
            if (!groupOpen_)
                return Error(kUnopenedGroup);
            groupOpen_ = false;
            return Add(EUsagePattern::UsageGroupEnd);
        case u'*':
            Advance(1);
            // The node holds no element; matching looks back at the child before it. As that child
            // has already matched once by itself, the pair takes one or more.
            return Add(EUsagePattern::UsageRepeat);
        case u'<':
            return CharacterClass();
        case u'[':
        case u'{':
            return Bracket(c);
        default:
            break;
        }
        if (IsBlank(c)) {
            // A run of blanks makes one node, which also matches where the text has no blank.
            while (!format_.AtEnd() && IsBlank(format_.Peek()))
                Advance(1);
            return Add(EUsagePattern::UsageBlank);
        }
        const unsigned start = format_.GetPosition();
        // MatchText steps through the text with SkipToken as well, so format and text are cut into
        // tokens by the same method.
        format_.SkipToken(nullptr);
        EUsagePattern* node = Add(EUsagePattern::UsageToken);
        if (node)
            node->GetText() = format_.Middle(int(start), int(format_.GetPosition() - start));
        return node != nullptr;
    }

    bool Percent() {
        Advance(1);
        const char16_t c = format_.Peek();
        // Remembered before the position moves, since c alone cannot tell the end from a zero
        // code.
        const bool atEnd = format_.AtEnd();
        if (!atEnd)
            Advance(1);
        switch (atEnd ? 0 : c) {
        case u't':
            return Add(EUsagePattern::UsageWord);
        case u'n':
            return Add(EUsagePattern::UsageNumber);
        case u's':
            return Add(EUsagePattern::UsageString);
        case u'x':
            return Add(EUsagePattern::UsageExpression);
        case u'c':
            if (format_.AtEnd())
                return Error(kNoSkipCharacter);
            Advance(1);
            // The character behind %c is taken as it stands, without escapes. That is why
            // BracketEnd hides two characters after the % here, and one otherwise.
            return AddCharacter(EUsagePattern::UsageSkipTo,
                                format_.GetAt(int(format_.GetPosition() - 1)), 0);
        default:
            break;
        }
        // %41 is 4 * 16 + 1 = 65, the letter A. The first digit may be lower case except for c,
        // which already means skipping; the second must be upper case, so %4a is an error.
        if (!atEnd && c != u'c' && (IsUpperHexDigit(c) || (c >= u'a' && c <= u'f'))) {
            const char16_t low = format_.Peek();
            if (format_.AtEnd() || !IsUpperHexDigit(low))
                return Error(kBadCharacterCode);
            Advance(1);
            return AddCharacter(EUsagePattern::UsageLiteral,
                                char16_t(HexDigitValue(c) * 16 + HexDigitValue(low)), 0);
        }
        EString message("%");
        if (!atEnd)
            message += EString(&c, 1).GetBuffer();
        message += kUnknownType;
        error_ = message;
        return false;
    }

    // &text& is a literal, &+text& a literal in either case, and &!text& a token in either case.
    // In &+a\&b& the backslash keeps the inner & as text, which gives a&b. Without a closing & the
    // rest of the format is taken.
    bool Ampersand() {
        Advance(1);
        int type = EUsagePattern::UsageLiteral, flags = 0;
        if (format_.Peek() == u'+' || format_.Peek() == u'!') {
            flags = EUsagePattern::kIgnoreCase;
            if (format_.Peek() == u'!')
                type = EUsagePattern::UsageToken;
            Advance(1);
        }
        EUsagePattern* node = Add(type);
        if (!node)
            return false;
        node->SetFlags(flags);
        for (; !format_.AtEnd() && format_.Peek() != u'&'; Advance(1)) {
            if (format_.Peek() == u'\\' && format_.GetPosition() + 1 < format_.GetLength())
                Advance(1);
            node->GetText().AppendChar(format_.Peek());
        }
        if (!format_.AtEnd())
            Advance(1);
        return true;
    }

    // One character of a class: escapes and character codes resolved.
    char16_t ClassCharacter() {
        char16_t c = format_.Peek();
        Advance(1);
        if (c == u'\\' && !format_.AtEnd()) {
            c = format_.Peek();
            Advance(1);
        } else if (c == u'%' && IsUpperHexDigit(format_.Peek())) {
            // Both digits are upper case here. %41 is A; after a single digit the low half is
            // zero, so %4z gives code 64 and leaves the z for the next call. A % before anything
            // else stands for itself.
            const int high = HexDigitValue(format_.Peek());
            Advance(1);
            if (IsUpperHexDigit(format_.Peek())) {
                c = char16_t(high * 16 + HexDigitValue(format_.Peek()));
                Advance(1);
            } else {
                c = char16_t(high * 16);
            }
        }
        return c;
    }

    bool CharacterClass() {
        Advance(1);
        EUsagePattern* node = Add(EUsagePattern::UsageCharClass);
        if (!node)
            return false;
        int flags = 0;
        if (format_.Peek() == u'-') {
            flags |= EUsagePattern::kNegated;
            Advance(1);
        }
        bool havePrevious = false;
        char16_t previous = 0;
        while (!format_.AtEnd() && format_.Peek() != u'>') {
            // A hyphen makes a range when a single character stands before it and something other
            // than > behind it. In a-c-e the first hyphen gives a to c; havePrevious is then
            // false, so the second is a plain hyphen.
            if (format_.Peek() == u'-' && havePrevious &&
                format_.GetPosition() + 1 < format_.GetLength() &&
                format_.GetAt(int(format_.GetPosition() + 1)) != u'>') {
                Advance(1);
                const char16_t last = ClassCharacter();
                for (unsigned c = previous; c <= last && c < 128; ++c)
                    node->AddClassCharacter(char16_t(c));
                if (last >= 128)
                    node->AddClassCharacter(last);
                havePrevious = false;
                continue;
            }
            previous = ClassCharacter();
            havePrevious = true;
            node->AddClassCharacter(previous);
        }
        if (!format_.AtEnd())
            Advance(1);
        // A star right behind the class becomes the run flag and not a repeat node, so this one
        // element takes the whole run.
        if (format_.Peek() == u'*' && !format_.AtEnd()) {
            flags |= EUsagePattern::kRun;
            Advance(1);
        }
        node->SetFlags(flags);
        return true;
    }

    bool Bracket(char16_t open) {
        const char16_t close = open == u'[' ? u']' : u'}';
        Advance(1);
        // Each level is a nested ParseUsageFormat call, so the limit bounds the recursion here and
        // that of the later walks down the tree.
        if (BracketDepth(node_) >= kMaxBracketDepth)
            return Error(kTooDeep);
        const unsigned start = format_.GetPosition(), end = BracketEnd(format_, open, close);
        // The outer format moves past the closing bracket at once, as the part is compiled from a
        // copy. Without a closing bracket the part runs to the end of the format.
        format_.SetPosition(std::min(end + 1, format_.GetLength()));
        if (open == u'[') {
            EUsagePattern* optional = Add(EUsagePattern::UsageOptional);
            EStreamWideString inner = SubFormat(format_, start, end);
            return optional && stream_.ParseUsageFormat(optional, inner, error_) == 0;
        }
        EUsagePattern* choice = Add(EUsagePattern::UsageChoice);
        if (!choice)
            return false;
        const char16_t* p = format_.GetBuffer();
        // The pass that reaches the end compiles the last alternative, so {a|} gives a and an
        // empty one, and {} gives a single empty one.
        for (unsigned from = start, i = start;; ++i) {
            if (i < end && (p[i] == u'\\' || p[i] == u'%')) {
                i += p[i] == u'%' && i + 2 < end && p[i + 1] == u'c' ? 2 : 1;
                continue;
            }
            if (i < end && p[i] != u'|')
                continue;
            EUsagePattern* alternative = choice->AddNode(EUsagePattern::UsageSequence);
            EStreamWideString inner = SubFormat(format_, from, std::min(i, end));
            if (!alternative || stream_.ParseUsageFormat(alternative, inner, error_) != 0)
                return false;
            if (i >= end)
                return true;
            from = i + 1;
        }
    }

    void Advance(unsigned n) { format_.SetPosition(format_.GetPosition() + n); }
    EUsagePattern* Add(int type) {
        EUsagePattern* node = node_->AddNode(type);
        if (!node)
            error_ = GetErrorMessage(QOR_FAILURE);
        return node;
    }
    bool AddCharacter(int type, char16_t c, int flags) {
        EUsagePattern* node = Add(type);
        if (!node)
            return false;
        node->SetFlags(flags);
        node->GetText() = EWideString(c);
        return true;
    }
    bool Error(const char* message) {
        error_ = message;
        return false;
    }

    EStreamWideString& stream_;
    EUsagePattern* node_;
    EStreamWideString& format_;
    EString& error_;
    bool groupOpen_ = false;
};

} // namespace

// Compiles from the format's present position and leaves it behind what was read, so a format
// stream used twice must be rewound. After an error the nodes made so far stay under the node;
// callers drop the whole tree.
int EStreamWideString::ParseUsageFormat(EUsagePattern* node, EStreamWideString& format,
                                        EString& error) {
    if (!node)
        return 1;
    return FormatCompiler(*this, node, format, error).Run();
}

namespace {

using Captures = EObjArray<EWideString>;

void Append(EWideString& to, const EWideString& text) {
    for (unsigned i = 0; i < text.GetLength(); ++i)
        to.AppendChar(text.GetBuffer()[i]);
}

using Spans = EUsageSpans;

// One empty capture for each group, so that the numbers of later captures stay fixed.
void AppendEmptyCaptures(Spans* spans, int groups) {
    // The unset place tells a group that took no part from one that matched an empty text.
    if (spans && groups > 0)
        spans->insert(spans->end(), unsigned(groups), EUsageSpan{EUsageSpan::kNoPlace, 0});
}

// The spans as texts of the stream (an empty text for a group that took no place).
void AppendCaptureTexts(const EStreamWideString& stream, const Spans& spans, Captures* captures) {
    for (const EUsageSpan& span : spans) {
        EWideString* copy = span.start == EUsageSpan::kNoPlace
                                ? new EWideString()
                                : new EWideString(stream.Middle(int(span.start), int(span.length)));
        if (copy && captures->Add(copy) < 0)
            delete copy;
    }
}

bool IsGroup(const EUsagePattern* node) {
    return node->GetType() == EUsagePattern::UsageGroupBegin ||
           node->GetType() == EUsagePattern::UsageGroupEnd;
}

// How far a wildcard reaches depends on what follows it, so MatchElement cannot match one by
// itself; MatchList does it with a search.
bool IsWildcard(const EUsagePattern* node) {
    return node->GetType() == EUsagePattern::UsageString ||
           node->GetType() == EUsagePattern::UsageExpression;
}

// A negative place means not found: -1 and 7 give 7, 5 and 7 give 5, -1 and -1 give -1.
int Nearer(int a, int b) {
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

bool SearchStep() {
    return ++searchSteps <= kMaxSearchSteps;
}

// One level of a search; not ok when the search has gone too deep or too long, or is
// already searching for the same node at the same place.
class SearchGuard {
public:
    SearchGuard(const EUsagePattern* node, unsigned position) {
        if (searchDepth == 0)
            searchSteps = 0;
        ok = searchDepth < kMaxSearchDepth && SearchStep();
        for (int i = 0; ok && node && i < searchDepth; ++i)
            ok = activeSearches[i].node != node || activeSearches[i].position != position;
        // Pushed even when the guard refuses, so the destructor can lower the depth in both cases.
        // A caller must return at once when ok is false: one more level would write past the
        // array.
        activeSearches[searchDepth++] = {node, position};
    }
    ~SearchGuard() { --searchDepth; }
    SearchGuard(const SearchGuard&) = delete;
    SearchGuard& operator=(const SearchGuard&) = delete;

    bool ok;
};

} // namespace

static QORRESULT MatchList(EStreamWideString& stream, EUsagePattern* node, int first,
                           EString* error, Spans* spans);
static QORRESULT MatchElement(EStreamWideString& stream, EUsagePattern* node, EString* error,
                              Spans* spans);

// The alternatives in order; the first that matches gives its captures, every other one
// an empty capture for each of its groups. The captures a failed alternative took before
// failing stay with the match's.
static QORRESULT MatchChoice(EStreamWideString& stream, EUsagePattern* choice, EString* error,
                             Spans* spans) {
    const std::size_t mark = spans ? spans->size() : 0;
    QORRESULT result = QORMessageResult(kNoMatch);
    int matched = -1;
    // MatchList puts the position back when it fails, so the alternatives all start from the same
    // place.
    for (unsigned i = 0; i < choice->GetCount() && matched < 0; ++i) {
        result = MatchList(stream, choice->GetAt(i), 0, error, spans);
        if (result == QOR_SUCCESS)
            matched = int(i);
    }
    if (!spans)
        return result;
    if (matched < 0) {
        // With no match the caller sees the spans as they were before, without what the failed
        // alternatives took.
        spans->resize(mark);
        return result;
    }
    // Take {(a)|(b)(c)|(d)} where the second alternative matches and the first failed before its
    // group closed: one empty capture goes in front of the two taken and one behind them, four
    // slots for four groups.
    int before = 0;
    for (int i = 0; i < matched; ++i)
        before += choice->GetAt(unsigned(i))->CountGroups();
    if (before > 0)
        spans->insert(spans->begin() + std::ptrdiff_t(mark), unsigned(before),
                      EUsageSpan{EUsageSpan::kNoPlace, 0});
    for (unsigned i = unsigned(matched) + 1; i < choice->GetCount(); ++i)
        AppendEmptyCaptures(spans, choice->GetAt(i)->CountGroups());
    return QOR_SUCCESS;
}

// An optional never fails: without a match it leaves the position and gives its groups
// empty captures.
static void MatchOptional(EStreamWideString& stream, EUsagePattern* optional, EString* error,
                          Spans* spans) {
    const std::size_t mark = spans ? spans->size() : 0;
    // The failed attempt may leave its message in error although the optional counts as matched,
    // so the string has a meaning only when the whole match fails.
    if (MatchList(stream, optional, 0, error, spans) == QOR_SUCCESS)
        return;
    if (spans) {
        spans->resize(mark);
        AppendEmptyCaptures(spans, optional->CountGroups());
    }
}

// The element before a repeat node, matched again while it matches and moves on.
static void MatchRepeat(EStreamWideString& stream, EUsagePattern* element, Spans* spans) {
    for (;;) {
        const unsigned before = stream.GetPosition();
        const std::size_t mark = spans ? spans->size() : 0;
        // No message is asked for, since a failing round is the normal way out of the loop.
        const bool matched = MatchElement(stream, element, nullptr, spans) == QOR_SUCCESS;
        // A round that matches without moving would repeat for ever. Group marks and wildcards end
        // here in their first round, so a star behind one of them does nothing.
        if (!matched || stream.GetPosition() == before) {
            if (spans)
                spans->resize(mark);
            return;
        }
    }
}

// Walks the children once, left to right, without backing up: an optional or a repeat keeps what
// it took even if a later child then fails the list. On failure the position returns to the start,
// but captures already pushed stay for the caller to deal with.
static QORRESULT MatchList(EStreamWideString& stream, EUsagePattern* node, int first,
                           EString* error, Spans* spans) {
    const unsigned start = stream.GetPosition();
    bool open = false;
    unsigned captureStart = 0;
    for (unsigned i = unsigned(std::max(first, 0)); node && i < node->GetCount(); ++i) {
        EUsagePattern* child = node->GetAt(i);
        QORRESULT result = QOR_SUCCESS;
        switch (child->GetType()) {
        case EUsagePattern::UsageString:
        case EUsagePattern::UsageExpression: {
            // The wildcard takes the text up to the place where what follows can begin. For
            // (%s)&;& on the text a b; the search passes over the group mark and finds 3, so the
            // span is {0, 3}, the text a b. With nothing behind the wildcard, here or in an
            // enclosing list, the search gives -1 and the list fails.
            const int found = stream.FindUsageList(node, int(i) + 1, child->GetType());
            if (found < 0)
                result = Fail(error, kNoMatch);
            else
                stream.SetPosition(unsigned(found));
            break;
        }
        case EUsagePattern::UsageRepeat:
            // The element has matched once as the child before; this adds the further rounds. A
            // star that opens a list has nothing to repeat and is passed over.
            if (i > 0)
                MatchRepeat(stream, node->GetAt(i - 1), spans);
            break;
        case EUsagePattern::UsageGroupBegin:
            open = true;
            captureStart = stream.GetPosition();
            break;
        case EUsagePattern::UsageGroupEnd:
            // Captures are numbered by their closing marks: in (a[(b)]) the inner group comes
            // before the outer one.
            if (open && spans)
                spans->push_back({captureStart, stream.GetPosition() - captureStart});
            open = false;
            break;
        case EUsagePattern::UsageOptional:
            MatchOptional(stream, child, error, spans);
            break;
        case EUsagePattern::UsageChoice:
            result = MatchChoice(stream, child, error, spans);
            break;
        case EUsagePattern::UsageSequence:
            result = MatchList(stream, child, 0, error, spans);
            break;
        default:
            result = MatchElement(stream, child, error, spans);
            break;
        }
        if (result != QOR_SUCCESS) {
            stream.SetPosition(start);
            return result;
        }
    }
    return QOR_SUCCESS;
}

QORRESULT MatchUsageSpans(EStreamWideString& stream, EUsagePattern* node, int first, EString* error,
                          EUsageSpans* spans) {
    return MatchList(stream, node, first, error, spans);
}

QORRESULT EStreamWideString::MatchUsageList(EUsagePattern* node, int first, EString* error,
                                            EObjArray<EWideString>* captures) {
    Spans spans;
    // Without an array for captures no spans are gathered. After a failed match the groups closed
    // until then may still give texts, so callers have to go by the result.
    const QORRESULT result = MatchList(*this, node, first, error, captures ? &spans : nullptr);
    if (captures)
        AppendCaptureTexts(*this, spans, captures);
    return result;
}

// The text taken (up to its first zero code) against the expected text.
static QORRESULT Mismatch(EString* error, const EWideString& found, const EWideString& expected) {
    const int zero = found.GetLength() ? found.Find(char16_t(0)) : -1;
    EString message(found.GetBuffer() ? found.GetBuffer() : u"",
                    zero >= 0 ? zero : int(found.GetLength()));
    message += kMismatchMiddle;
    message += EString(expected.GetBuffer() ? expected.GetBuffer() : u"").GetBuffer();
    message += kMismatchEnd;
    return FailWith(error, message, kMismatch);
}

// Whether the units taken from start are the node's text.
static bool TakesText(const EStreamWideString& stream, const EUsagePattern* node, unsigned start,
                      unsigned taken) {
    const EWideString& text = node->GetText();
    // The length test comes first and keeps SameText within both buffers.
    return taken == text.GetLength() &&
           SameText(stream.GetBuffer() + start, text.GetBuffer(), taken,
                    node->GetFlags() & EUsagePattern::kIgnoreCase);
}

// A token, or as many characters as the text has, equal to the node's text.
static QORRESULT MatchText(EStreamWideString& stream, const EUsagePattern* node, EString* error) {
    const EWideString& text = node->GetText();
    const unsigned start = stream.GetPosition();
    // A literal takes as many units as its text has, cut to what is left: with 5 wanted and 2 left
    // it takes 2, and the length test then fails it. The position stays moved after a mismatch;
    // MatchElement puts it back.
    if (node->GetType() == EUsagePattern::UsageToken)
        stream.SkipToken(nullptr);
    else
        stream.SetPosition(
            start +
            std::min(text.GetLength(), stream.GetLength() - std::min(start, stream.GetLength())));
    const unsigned taken = stream.GetPosition() - start;
    if (TakesText(stream, node, start, taken))
        return QOR_SUCCESS;
    // A search tries many places and wants no message: the text taken is copied only for one.
    if (!error)
        return QORMessageResult(kMismatch);
    return Mismatch(error, stream.Middle(int(start), int(taken)), text);
}

// An optional sign and decimal digits; blanks up to the end match too.
static QORRESULT MatchNumber(EStreamWideString& stream, EString* error) {
    if (stream.SkipSpace())
        return QOR_SUCCESS;
    // Blanks may stand between the sign and the digits, so - 12 is a number. A sign without digits
    // fails.
    if (stream.Peek() == u'+' || stream.Peek() == u'-') {
        stream.SetPosition(stream.GetPosition() + 1);
        stream.SkipSpace();
    }
    const unsigned digits = stream.GetPosition();
    while (stream.Peek() >= u'0' && stream.Peek() <= u'9')
        stream.SetPosition(stream.GetPosition() + 1);
    return stream.GetPosition() > digits ? QOR_SUCCESS : Fail(error, kNotDecimal);
}

static QORRESULT MatchElement(EStreamWideString& stream, EUsagePattern* node, EString* error,
                              Spans* spans) {
    const unsigned start = stream.GetPosition();
    QORRESULT result = QOR_SUCCESS;
    // The cases may move the position freely, since a failure puts it back at the end. A null node
    // gets type -1 and fails in the default case.
    switch (node ? node->GetType() : -1) {
    case EUsagePattern::UsageToken:
    case EUsagePattern::UsageLiteral:
        result = MatchText(stream, node, error);
        break;
    case EUsagePattern::UsageBlank:
        stream.SkipSpace();
        break;
    case EUsagePattern::UsageSkipTo: {
        const char16_t c = node->GetText().GetAt(0);
        // Stops on the character without taking it, so %c; leaves the semicolon for the next
        // element.
        stream.SkipToChar(c, 0);
        if (stream.AtEnd() || stream.Peek() != c) {
            EString message(&c, 1);
            message += kNoSymbol;
            result = error ? FailWith(error, message, kNoClosing) : QORMessageResult(kNoClosing);
        }
        break;
    }
    case EUsagePattern::UsageWord:
        // The step's outcome is not looked at, so a word also matches where there is nothing to
        // take.
        stream.SkipAnyToken();
        break;
    case EUsagePattern::UsageNumber:
        result = MatchNumber(stream, error);
        break;
    case EUsagePattern::UsageEnd:
        if (!stream.SkipSpace())
            result = Fail(error, kTrailing);
        break;
    case EUsagePattern::UsageCharClass:
        if (stream.AtEnd() || !node->InClass(stream.Peek())) {
            result = Fail(error, kNoClassMatch);
            break;
        }
        // One character is required. With the run flag the class then takes as many more as belong
        // to it and gives none back.
        stream.SetPosition(stream.GetPosition() + 1);
        while ((node->GetFlags() & EUsagePattern::kRun) && !stream.AtEnd() &&
               node->InClass(stream.Peek()))
            stream.SetPosition(stream.GetPosition() + 1);
        break;
    case EUsagePattern::UsageOptional:
        // Unlike in MatchOptional, the optional can fail here: MatchRepeat has to learn when its
        // rounds are over.
        result = MatchList(stream, node, 0, error, spans);
        break;
    case EUsagePattern::UsageChoice:
        result = MatchChoice(stream, node, error, spans);
        break;
    // These take nothing here, so a search that meets a wildcard counts it as found on the spot.
    case EUsagePattern::UsageString:
    case EUsagePattern::UsageExpression:
    case EUsagePattern::UsageSequence:
        break;
    default:
        result = Fail(error, kNoMatch);
        break;
    }
    if (result != QOR_SUCCESS)
        stream.SetPosition(start);
    return result;
}

QORRESULT EStreamWideString::MatchUsageElement(EUsagePattern* node, EString* error,
                                               EObjArray<EWideString>* captures) {
    Spans spans;
    const QORRESULT result = MatchElement(*this, node, error, captures ? &spans : nullptr);
    if (captures)
        AppendCaptureTexts(*this, spans, captures);
    return result;
}

// Where the search goes on once a list is used up: after the list in the nearest
// enclosing sequence or optional.
static int FindAfter(EStreamWideString& stream, EUsagePattern* node, int kind) {
    // Climbs until a sequence or an optional holds the list, and searches from the next child
    // there. A choice on the way is stepped over, because the alternatives beside this one do not
    // follow it in the text. When no such list is left, nothing follows and the result is -1.
    for (EUsagePattern* parent = node->GetParent(); parent;
         node = parent, parent = parent->GetParent()) {
        if (parent->GetType() == EUsagePattern::UsageSequence ||
            parent->GetType() == EUsagePattern::UsageOptional)
            return stream.FindUsageList(parent, parent->Find(node) + 1, kind);
    }
    return -1;
}

namespace {

// The element scans a search from one place makes, in the order it makes them, when each
// one that finds nothing hands on to the next: optionals whose heads are plain elements,
// then the element after them. A wildcard followed by optional words and an end is the
// common case; walking the text once for all of them finds what the separate scans find.
struct ScanChain {
    // A longer chain is refused, and FindUsageList then searches recursively.
    static constexpr int kMaxScans = 16;
    static constexpr unsigned kMaxCalls = 64;
    const EUsagePattern* scans[kMaxScans];
    int count = 0;
    // The searches the recursive form would enter.
    unsigned calls = 0;
    // How the scans of the chain step through the text. One walk can serve them all just when they
    // agree, so ChainList refuses a mixture.
    bool byCharacter = false;
    // Has no default: FindUsageList sets it before ChainList reads it.
    int kind;
};

// Literals and classes may begin anywhere, so they are tried at each character; the rest are tried
// from token to token. An expression search goes by tokens for all of them. FindUsageElement holds
// the same test, and the two must stay alike.
bool StepsByCharacter(const EUsagePattern* node, int kind) {
    return kind != EUsagePattern::UsageExpression &&
           (node->GetType() == EUsagePattern::UsageLiteral ||
            node->GetType() == EUsagePattern::UsageCharClass);
}

bool ChainAfter(ScanChain& chain, const EUsagePattern* node);

// Mirrors FindUsageList, FindUsageElement and FindAfter; false for shapes the chain does
// not take (repeats, choices, scans stepping differently) or too many steps.
bool ChainList(ScanChain& chain, const EUsagePattern* list, int index) {
    if (++chain.calls > ScanChain::kMaxCalls)
        return false;
    if (!list)
        return true;
    unsigned i = unsigned(std::max(index, 0));
    // Group marks take no text, so the element to look for is the first one behind them.
    for (; i < list->GetCount() && IsGroup(list->GetAt(i)); ++i) {
    }
    if (i >= list->GetCount())
        return ChainAfter(chain, list);
    const EUsagePattern* node = list->GetAt(i);
    if (i + 1 < list->GetCount() && list->GetAt(i + 1)->GetType() == EUsagePattern::UsageRepeat)
        return false;
    ++chain.calls;
    switch (node->GetType()) {
    case EUsagePattern::UsageOptional:
        // The contents come before what follows the optional, which is the order FindUsageElement
        // tries them in.
        return ChainList(chain, node, 0) && ChainAfter(chain, node);
    case EUsagePattern::UsageChoice:
    case EUsagePattern::UsageRepeat:
        return false;
    default:
        break;
    }
    const bool byCharacter = StepsByCharacter(node, chain.kind);
    if (chain.count == ScanChain::kMaxScans || (chain.count && byCharacter != chain.byCharacter))
        return false;
    chain.byCharacter = byCharacter;
    // A plain element closes the chain, as nothing behind it can begin before it has matched. If
    // it stands in an optional, the call for that optional goes on to add what follows there.
    chain.scans[chain.count++] = node;
    return true;
}

bool ChainAfter(ScanChain& chain, const EUsagePattern* node) {
    for (const EUsagePattern* parent = node->GetParent(); parent;
         node = parent, parent = parent->GetParent()) {
        if (parent->GetType() == EUsagePattern::UsageSequence ||
            parent->GetType() == EUsagePattern::UsageOptional)
            return ChainList(chain, parent, parent->Find(const_cast<EUsagePattern*>(node)) + 1);
    }
    return true;
}

// The place where the first scan of the chain that finds anything finds it, or -1; the
// position stays.
int FindChain(EStreamWideString& stream, const ScanChain& chain) {
    const unsigned start = stream.GetPosition();
    int found = -1;
    // Only scans before the one that has found can still change the answer.
    int open = chain.count;
    // With the scans foo, bar and end on the text bar x foo, bar hits at 0 and leaves just foo
    // open; foo then hits at 6, which ends the walk with 6. Separate scans agree, since the first
    // would look for foo through the whole text before bar gets its turn.
    while (open > 0) {
        const unsigned here = stream.GetPosition();
        unsigned tokenEnd = ~0u;
        for (int k = 0; k < open; ++k) {
            auto* node = const_cast<EUsagePattern*>(chain.scans[k]);
            bool hit;
            if (node->GetType() == EUsagePattern::UsageToken) {
                // The token at one place is the same for all token scans, so it is measured once.
                if (tokenEnd == ~0u) {
                    stream.SkipToken(nullptr);
                    tokenEnd = stream.GetPosition();
                    stream.SetPosition(here);
                }
                hit = TakesText(stream, node, here, tokenEnd - here);
            } else {
                hit = MatchElement(stream, node, nullptr, nullptr) == QOR_SUCCESS;
                stream.SetPosition(here);
            }
            if (hit) {
                found = int(here);
                open = k;
            }
        }
        // Tested after the scans, so the end of the text is tried as a place too; the end mark can
        // match there.
        if (stream.AtEnd())
            break;
        if (chain.byCharacter) {
            stream.SetPosition(here + 1);
        } else {
            stream.SkipAnyToken();
            stream.SkipSpace();
        }
    }
    stream.SetPosition(start);
    return found;
}

} // namespace

int EStreamWideString::FindUsageList(EUsagePattern* list, int index, int kind) {
    // Just for an outermost search, where no steps have been spent and no element is being
    // searched yet.
    if (searchDepth == 0 && list) {
        // The recursive search's limits cannot be reached when its depth stays below the
        // calls it makes and its steps below those plus one full scan a chain entry.
        ScanChain chain;
        chain.kind = kind;
        // At position 10 of 100 units this is 92: the 90 units left, the end itself and one to
        // spare. With 3 scans and 10 calls the bound below is then 10 + 3 * 92 = 286 steps.
        const unsigned places = length_ - std::min(position_, length_) + 2;
        // The product is formed in 64 bits, because 16 scans of a very long text would overflow
        // 32.
        if (ChainList(chain, list, index) && chain.calls < unsigned(kMaxSearchDepth) &&
            chain.calls + std::uint64_t(chain.count) * places <= kMaxSearchSteps)
            return FindChain(*this, chain);
    }
    // Without a node the list search counts towards depth and steps but is not checked for coming
    // back; the element searches inside it are.
    SearchGuard guard(nullptr, position_);
    if (!guard.ok || !list)
        return -1;
    int nearest = -1;
    unsigned i = unsigned(std::max(index, 0));
    for (; i < list->GetCount(); ++i) {
        EUsagePattern* child = list->GetAt(i);
        // Met when the search climbs out of a repeated element. Behind the contents of the
        // optional in [a %s]*b the optional may begin again or b may follow, so both are looked
        // for and the nearer place wins.
        if (child->GetType() == EUsagePattern::UsageRepeat) {
            EUsagePattern* repeated = i > 0 ? list->GetAt(i - 1) : nullptr;
            if (repeated && !IsGroup(repeated) && !IsWildcard(repeated))
                nearest = Nearer(nearest, FindUsageElement(repeated, kind));
        } else if (!IsGroup(child)) {
            break;
        }
    }
    // When just group marks and repeats were left, the list is used up and the search goes on
    // behind it.
    const int rest = i < list->GetCount() ? FindUsageElement(list->GetAt(i), kind)
                                          : FindAfter(*this, list, kind);
    return Nearer(nearest, rest);
}

int EStreamWideString::FindUsageElement(EUsagePattern* node, int kind) {
    SearchGuard guard(node, position_);
    if (!guard.ok || !node)
        return -1;
    const unsigned start = position_;
    int found = -1;
    if (node->GetType() == EUsagePattern::UsageOptional) {
        // The contents win wherever they are found, even if what follows the optional could begin
        // at a nearer place.
        found = FindUsageList(node, 0, kind);
        if (found < 0)
            found = FindAfter(*this, node, kind);
    } else if (node->GetType() == EUsagePattern::UsageChoice) {
        // Among alternatives the nearest place wins, whatever their order. A place at the very end
        // of the text counts as none.
        for (unsigned i = 0; i < node->GetCount(); ++i)
            found = Nearer(found, FindUsageList(node->GetAt(i), 0, kind));
        if (found >= int(length_))
            found = -1;
    } else {
        const bool byCharacter = kind != EUsagePattern::UsageExpression &&
                                 (node->GetType() == EUsagePattern::UsageLiteral ||
                                  node->GetType() == EUsagePattern::UsageCharClass);
        for (;;) {
            const unsigned here = position_;
            if (MatchElement(*this, node, nullptr, nullptr) == QOR_SUCCESS) {
                found = int(here);
                break;
            }
            // The end itself has been tried by now. Running out of steps counts as not found.
            if (AtEnd() || !SearchStep())
                break;
            if (byCharacter) {
                ++position_;
            } else {
                SkipAnyToken();
                SkipSpace();
            }
        }
    }
    // A search leaves the position as it was; MatchList and ReplaceUsage move it to the place
    // found.
    position_ = start;
    return found;
}

// Matches at the present position, and text may be left behind the match unless the format closes
// with the end mark. The captures are emptied first, so they are empty after a format error.
QORRESULT EStreamWideString::IsMatchUsage(EStreamWideString& format, EString& error,
                                          EObjArray<EWideString>& captures) {
    captures.DeleteAll();
    EUsagePattern root;
    EString message;
    if (ParseUsageFormat(&root, format, message) != 0) {
        error = kFormatErrorPrefix;
        error += message;
        return QORMessageResult(error.GetBuffer() ? error.GetBuffer() : kFormatError);
    }
    return MatchUsageList(&root, 0, &error, &captures);
}

// A format error and a pattern that is found nowhere both give -1.
int EStreamWideString::FindUsage(EStreamWideString& format, int kind) {
    EUsagePattern root;
    EString message;
    if (ParseUsageFormat(&root, format, message) != 0)
        return -1;
    return FindUsageList(&root, 0, kind);
}

// Take the text a1b22, the format <0-9>* and the replacement #, searched by characters: the first
// round finds 1, matches up to 2 and gives a#; the second finds 3, matches up to 5 and gives a#b#.
// Text before the starting position does not go into the output.
QORRESULT EStreamWideString::ReplaceUsage(EWideString& output, EStreamWideString& format,
                                          const char16_t* replacement, int kind) {
    EUsagePattern root;
    EString message;
    if (ParseUsageFormat(&root, format, message) != 0)
        return QORMessageResult(kFormatError);
    const unsigned origin = position_;
    EWideString result;
    unsigned copied = position_;
    // The end of the text is a place too, as a pattern may match empty text there.
    while (position_ <= length_) {
        const int found = FindUsageList(&root, 0, kind);
        if (found < 0)
            break;
        position_ = unsigned(found);
        Captures captures;
        // The search tells where the pattern can begin, not that all of it matches, so it is
        // matched in full here.
        if (MatchUsageList(&root, 0, nullptr, &captures) == QOR_SUCCESS) {
            Append(result, Middle(int(copied), found - int(copied)));
            // ExpandUsageTemplate rewrites its text in place, so each match starts from a fresh
            // copy of the template.
            EWideString expanded(replacement ? replacement : u"");
            ExpandUsageTemplate(expanded, captures);
            Append(result, expanded);
            // After an empty match this is still the place found, so the character stepped over
            // below is copied with the text before the next match.
            copied = position_;
            if (position_ > unsigned(found))
                continue;
        }
        // A place where the pattern fails or matches empty text is stepped over.
        position_ = unsigned(found) + 1;
    }
    Append(result, Middle(int(copied)));
    position_ = origin;
    // Assigned once everything is built, so a format error leaves the output untouched.
    output = result;
    return QOR_SUCCESS;
}

// The result is built apart, so a % inside a capture is not expanded again. Numbers start at 0:
// with the captures a and b, <%1%> gives <b>. A number out of range, a negative one or a pair
// without digits leaves nothing in its place.
QORRESULT EStreamWideString::ExpandUsageTemplate(EWideString& text,
                                                 EObjArray<EWideString>& captures) {
    const char16_t* p = text.GetBuffer();
    const unsigned length = text.GetLength();
    EWideString result;
    for (unsigned i = 0; i < length; ++i) {
        // Without a second % the search gives -1, which becomes ~0u here, and the % is copied as
        // plain text.
        const unsigned close = p[i] == u'%' ? unsigned(text.Find(u'%', int(i) + 1)) : ~0u;
        if (p[i] != u'%' || close == ~0u) {
            result.AppendChar(p[i]);
            continue;
        }
        unsigned j = i + 1;
        while (j < close && IsBlank(p[j]))
            ++j;
        const long long sign = j < close && p[j] == u'-' ? -1 : 1;
        if (j < close && (p[j] == u'-' || p[j] == u'+'))
            ++j;
        long long number = 0;
        int digits = 0;
        // Blanks between digits are passed over, so %1 2% is 12. Any other character ends the
        // number, so %1x% is 1.
        for (; j < close && (IsBlank(p[j]) || (p[j] >= u'0' && p[j] <= u'9')); ++j) {
            if (!IsBlank(p[j])) {
                // The cap keeps a long row of digits from overflowing and still lies above any
                // possible count of captures.
                number = std::min(number * 10 + (p[j] - u'0'), 1LL << 40);
                ++digits;
            }
        }
        number *= sign;
        if (digits && number >= 0 && number < captures.GetCount())
            Append(result, *captures.GetAt(unsigned(number)));
        // Goes on behind the closing %, which therefore cannot open another number.
        i = close;
    }
    text = result;
    return QOR_SUCCESS;
}
