// Members of a structure read and written by name as numbers and texts.
#include "runtime/EStreamWideString.h"
#include "runtime/EWideString.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"

namespace {

// What a member's text reads as, the way library records have always read them: blanks
// anywhere are passed over, one sign comes before the number, and a letter or any other
// character ends it. `fraction` lets one "." start the fractional digits.
struct TextNumber {
    // Tells a text that reads as 0 from one with no number in it.
    bool digits = false;
    bool negative = false;
    std::uint32_t whole = 0; // wraps as a 32-bit value
    double real = 0.0;
};

// Reads "- 1 2x3" as -12: blanks are skipped even between digits, and "x" ends the number. A
// second sign, or a sign after a digit or point, also ends it. A null text gives no digits.
TextNumber ReadTextNumber(const char16_t* text, bool fraction) {
    TextNumber number;
    bool signSeen = false, pointSeen = false;
    double place = 1.0;
    for (const char16_t* p = text; p && *p; ++p) {
        const char16_t c = *p;
        if (c <= u' ')
            continue;
        if ((c == u'+' || c == u'-') && !signSeen && !number.digits && !pointSeen) {
            signSeen = true;
            number.negative = c == u'-';
        } else if (c >= u'0' && c <= u'9') {
            number.digits = true;
            // Digits after the point are added here too, so `whole` is meaningful only when
            // `fraction` is false; then "3.7" stops at the point and leaves 3.
            number.whole = number.whole * 10u + static_cast<std::uint32_t>(c - u'0');
            if (pointSeen) {
                // `place` shrinks with each fractional digit: for "1.25" it is 0.1 and then 0.01,
                // taking `real` from 1 to 1.2 to 1.25.
                place /= 10.0;
                number.real += place * (c - u'0');
            } else {
                number.real = number.real * 10.0 + (c - u'0');
            }
        } else if (c == u'.' && fraction && !pointSeen) {
            pointSeen = true;
        } else {
            break;
        }
    }
    return number;
}

// A text without digits reads as the smallest 32-bit value, which callers test for.
constexpr std::int32_t kNoNumber = INT32_MIN;

// Keeps the low 32 bits instead of clamping: 4294967301, which is 2^32 + 5, gives 5.
std::int32_t LowWord(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

} // namespace

// The default covers an absent member and one that is neither number nor text. A text without
// digits answers kNoNumber instead, so a caller has two results to consider.
std::int32_t ZUNStructure::GetInteger(const char16_t* name, std::int32_t defaultValue) {
    ZUNObject* member = GetMember(name);
    if (!member)
        return defaultValue;
    switch (member->typeCode) {
    case typeInteger:
        return LowWord(static_cast<ZUNInteger*>(member)->value);
    case typeReal:
        return LowWord(ZUNReal::RoundToInteger(static_cast<ZUNReal*>(member)->value));
    case typeString: {
        const TextNumber number =
            ReadTextNumber(static_cast<ZUNString*>(member)->text.GetBuffer(), false);
        if (!number.digits)
            return kNoNumber;
        // Negating in unsigned arithmetic wraps instead of overflowing: 5 becomes 0xFFFFFFFB,
        // which converts to -5.
        const std::uint32_t bits = number.negative ? 0u - number.whole : number.whole;
        return static_cast<std::int32_t>(bits);
    }
    default:
        return defaultValue;
    }
}

double ZUNStructure::GetReal(const char16_t* name, double defaultValue) {
    ZUNObject* member = GetMember(name);
    if (!member)
        return defaultValue;
    switch (member->typeCode) {
    case typeInteger:
        return static_cast<double>(static_cast<ZUNInteger*>(member)->value);
    case typeReal:
        return static_cast<ZUNReal*>(member)->value;
    case typeString: {
        const TextNumber number =
            ReadTextNumber(static_cast<ZUNString*>(member)->text.GetBuffer(), true);
        // A text without digits reads as zero here, neither the default nor kNoNumber.
        return number.negative ? -number.real : number.real;
    }
    default:
        return defaultValue;
    }
}

void ZUNStructure::GetStringMember(EWideString* out, const char16_t* name,
                                   const char16_t* defaultText) {
    ZUNObject* member = GetMember(name);
    // An absent member is treated as typeObject, so it takes the default branch without being
    // dereferenced. The same branch serves members that are neither number nor text and turns a
    // null default into a valid pointer.
    switch (member ? member->typeCode : typeObject) {
    case typeInteger:
        ZUNInteger::FormatValue(out, static_cast<ZUNInteger*>(member)->value, 0, 0);
        return;
    case typeReal:
        *out = EWideString::FromReal(static_cast<ZUNReal*>(member)->value);
        return;
    case typeString:
        *out = static_cast<ZUNString*>(member)->text;
        return;
    default:
        *out = defaultText ? defaultText : u"";
    }
}

// An existing member keeps its type and the value is converted to it. A missing one is created as
// an integer in a dynamic structure and ignored in a static one, whose members are fixed by its
// class.
void ZUNStructure::SetInteger(const char16_t* name, std::int32_t value) {
    ZUNObject* member = GetMember(name);
    if (!member) {
        if (!classInfo)
            AddOwnMember(name, new ZUNInteger(value));
        return;
    }
    switch (member->typeCode) {
    case typeInteger:
        static_cast<ZUNInteger*>(member)->Store(value);
        break;
    case typeReal:
        static_cast<ZUNReal*>(member)->value = value;
        break;
    case typeString:
        ZUNInteger::FormatValue(&static_cast<ZUNString*>(member)->text, value, 0, 0);
        break;
    default:
        break;
    }
}

void ZUNStructure::SetReal(const char16_t* name, double value) {
    ZUNObject* member = GetMember(name);
    if (!member) {
        if (!classInfo)
            AddOwnMember(name, new ZUNReal(value));
        return;
    }
    switch (member->typeCode) {
    case typeInteger:
        // An integer member takes the rounded value, so the fraction is lost and a later GetReal
        // does not return it.
        static_cast<ZUNInteger*>(member)->Store(ZUNReal::RoundToInteger(value));
        break;
    case typeReal:
        static_cast<ZUNReal*>(member)->value = value;
        break;
    case typeString:
        static_cast<ZUNString*>(member)->text = EWideString::FromReal(value);
        break;
    default:
        break;
    }
}

// A missing member of a dynamic structure is created as a string, whatever the text looks like; a
// number member stays a number and parses the text.
void ZUNStructure::SetStringMember(const char16_t* name, const char16_t* text) {
    ZUNObject* member = GetMember(name);
    if (!member) {
        if (!classInfo)
            AddOwnMember(name, new ZUNString(text));
        return;
    }
    switch (member->typeCode) {
    case typeInteger: {
        // Parsing uses EStreamWideString, not the ReadTextNumber that the getters apply to string
        // members, so a change to one does not carry over to the other.
        EStreamWideString stream(text);
        static_cast<ZUNInteger*>(member)->Store(stream.NextInteger64(0));
        break;
    }
    case typeReal: {
        EStreamWideString stream(text);
        static_cast<ZUNReal*>(member)->value = stream.NextRealNumber(0);
        break;
    }
    case typeString:
        static_cast<ZUNString*>(member)->text = text ? text : u"";
        break;
    default:
        break;
    }
}

// AddMember answers null on success, so a message means the object was refused and is deleted
// here. This also happens when the name exists but its slot is empty: GetMember gives the setter
// null, then AddMember reports a duplicate.
void ZUNStructure::AddOwnMember(const char16_t* name, ZUNObject* object) {
    if (!object || AddMember(name, object))
        delete object;
}
