// One node of a compiled usage format. The script compiler walks these trees itself, so
// the node types, the flags and the fields are an interface.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/QORResult.h"

#include <cstdint>
#include <vector>

class EUsagePattern : public EObjArray<EUsagePattern> {
public:
    enum Type {
        UsageToken = 0,
        UsageLiteral = 1,
        UsageBlank = 2,
        UsageSkipTo = 3,
        UsageWord = 4,
        UsageString = 5,
        UsageExpression = 6,
        UsageNumber = 7,
        UsageEnd = 8,
        UsageCharClass = 9,
        UsageRepeat = 10,
        UsageGroupBegin = 11,
        UsageGroupEnd = 12,
        UsageOptional = 13,
        UsageChoice = 14,
        UsageSequence = 15,
    };
    // Flags.
    static constexpr int kIgnoreCase = 1;
    static constexpr int kNegated = 2;
    static constexpr int kRun = 4;

    explicit EUsagePattern(int type = UsageSequence, EUsagePattern* parent = nullptr)
        : type_(type), parent_(parent) {}

    QOR_DECLARE_CLASS(EUsagePattern, EPtrArray)

    int GetType() const { return type_; }
    int GetFlags() const { return flags_; }
    void SetFlags(int flags) { flags_ = flags; }
    EUsagePattern* GetParent() const { return parent_; }
    // The literal, token, keyword or character; for a class, its characters of 128 and up.
    EWideString& GetText() { return text_; }
    const EWideString& GetText() const { return text_; }

    // A new last child of the given type; null when memory runs out.
    EUsagePattern* AddNode(int type);
    // The group-begin nodes of this subtree.
    int CountGroups() const;

    // Character classes: the bits of the ASCII members.
    void AddClassCharacter(char16_t c);
    bool InClass(char16_t c) const;

    std::uint32_t ClassSet[4] = {};

private:
    int type_;
    int flags_ = 0;
    EUsagePattern* parent_;
    EWideString text_;
};

class EStreamWideString;

// A capture as a place in the matched stream's text. A group that took no part gives an
// empty capture with no place (start kNoPlace), which reads as an empty string.
struct EUsageSpan {
    static constexpr unsigned kNoPlace = ~0u;
    unsigned start;
    unsigned length;
};
using EUsageSpans = std::vector<EUsageSpan>;

// EStreamWideString::MatchUsageList with the captures as places in the stream's text,
// appended to spans (when given) in the same order and number.
QORRESULT MatchUsageSpans(EStreamWideString& stream, EUsagePattern* node, int first, EString* error,
                          EUsageSpans* spans);
