// What overload resolution, operator overloading, conversions and construction ask of a
// class.
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace {

// Bits of a CollectFunctions mode.
constexpr int kModeClose = 1;
// Takes precedence over kModeClose when both are set, because Passes answers an exact request
// before it looks at the conversion cost.
constexpr int kModeExact = 2;
constexpr int kModeOwnClass = 4;

// Bits of the call flags.
constexpr int kCallConst = 1;
constexpr int kCallStatic = 2;

// Operator names by the operator codes; null where a code has none.
constexpr const char16_t* kUnaryNames[] = {u"+", u"-", u"not", u"lnot", u"++", u"--", u"++", u"--"};
// Only codes 1, 2, 7 and 8 have a name here; for the null slots FindOperator finds nothing and
// leaves the candidate list alone.
constexpr const char16_t* kSpecialNames[] = {nullptr, u"boolean", u"sizeof", nullptr, nullptr,
                                             nullptr, nullptr,    u"&",      u"*"};
constexpr const char16_t* kBinaryNames[] = {u"+",    u"-",   u"*",           u"/",
                                            u"mod",  u"and", u"or",          u"xor",
                                            u"land", u"lor", u"shift_right", u"shift_left"};
// Entries stand in the same order as in kBinaryNames: index 4 is mod there and %= here, index 10
// is shift_right and >>=. The spellings differ, so a class answers each form only through a
// function of that name.
constexpr const char16_t* kAssignNames[] = {u"+=", u"-=", u"*=",  u"/=",  u"%=",  u"&=",
                                            u"|=", u"^=", u"&&=", u"||=", u">>=", u"<<="};
constexpr const char16_t* kCompareNames[] = {u"!=", u"==", u"<",   u"<=",
                                             u">",  u">=", u"!==", u"==="};

// A negative code turns into no name instead of an index, and a code past the end does the same.
template <std::size_t N> const char16_t* NameAt(const char16_t* const (&names)[N], int code) {
    return code >= 0 && static_cast<std::size_t>(code) < N ? names[code] : nullptr;
}

// The result is compared character for character with member function names, so the single blank
// matters: binary code 4 asks for "operator mod".
EWideString OperatorName(const char16_t* text) {
    return u"operator " + EWideString(text);
}

// The filter CollectFunctions applies once the name has matched. The call flags only demand: a
// const call needs a Const function and a static call a Static one, while a call without these
// flags may still reach such functions, except that an exact match also compares constness.
bool Passes(const ZUNFunctionInfo& function, const EWideString& fullName,
            const EPtrArray& arguments, int callFlags, int mode) {
    if ((mode & kModeOwnClass) &&
        WideStringCompare(function.definingClass.GetBuffer(), fullName.GetBuffer()) != 0)
        return false;
    if ((callFlags & kCallConst) && !(function.flags & ZUNFunctionFlag::Const))
        return false;
    if ((callFlags & kCallStatic) && !(function.flags & ZUNFunctionFlag::Static))
        return false;
    // Constness must agree both ways here, so a call that is not const passes over a Const
    // overload in the exact steps and meets it only in the later ones. The comparison relies on
    // ZUNFunctionFlag::Const being the same bit as kCallConst.
    if (mode & kModeExact)
        return (function.flags & ZUNFunctionFlag::Const) ==
                   static_cast<std::uint32_t>(callFlags & kCallConst) &&
               function.IsEqualArguments(arguments);
    const int cost = function.MatchArguments(arguments, ZUN_CONVERT_WITH_OPERATORS);
    return (mode & kModeClose) ? cost <= conversionSafe : cost != conversionImpossible;
}

bool IsClassInstance(ZUNObject* object) {
    return object && object->typeCode == typeObject && object->classInfo;
}

// The walks over bases and members that ask whether a class needs a constructor or a
// destructor. Each answers for any class it reaches, so a class met a second time in one walk
// adds nothing: it is still being looked at further up, or it already answered no. Looking
// at each once keeps a class that holds itself, or many paths to one class, to one visit per
// class; the depth limit keeps a long chain of classes from exhausting the stack.
constexpr int kClassWalkLimit = 256;

// The question a walk asks; a walk of one kind begun inside the other keeps its own visits.
enum class ClassQuestion { Constructor, Destructor };

// Being a template on the question gives constructor and destructor walks separate counters and
// sets, and thread_local keeps walks on different threads apart.
template <ClassQuestion> struct ClassWalkState {
    static inline thread_local int depth = 0;
    // The classes this walk reached, each with its variant of the question in the low bit;
    // kept between walks so that its memory is reused.
    static inline thread_local std::unordered_set<std::uintptr_t> seen;
};

template <ClassQuestion Question> class ClassWalk {
    using State = ClassWalkState<Question>;

public:
    ClassWalk() { ++State::depth; }
    // Only the outermost walk clears the set. Entries left behind would make the next walk stop at
    // classes it has not yet asked, and answer no for them.
    ~ClassWalk() {
        if (--State::depth == 0)
            State::seen.clear();
    }
    // A copy would lower the depth a second time on destruction and clear the set in the middle of
    // a walk.
    ClassWalk(const ClassWalk&) = delete;
    ClassWalk& operator=(const ClassWalk&) = delete;
    // True when the walk goes no further from this class (asked with this variant of the
    // question): too deep, or reached before.
    bool Stop(const ZUNClassInfo* info, bool variant) const {
        // Tested before the insertion, so a class cut off by depth is not recorded and can still
        // be looked at along a shorter path.
        if (State::depth > kClassWalkLimit)
            return true;
        // Class infos are aligned, which leaves the low bit of their address free for the variant.
        // The same class asked with both variants therefore takes two entries.
        return !State::seen.insert(reinterpret_cast<std::uintptr_t>(info) | variant).second;
    }
};

} // namespace

// Appends the matches to the list and answers the list's whole length, including what it held on
// entry; FindFunctionCandidates subtracts that part.
int ZUNClassInfo::CollectFunctions(EPtrArray* candidates, const char16_t* functionName,
                                   const EPtrArray& arguments, int callFlags, int mode) const {
    for (unsigned i = 0; i < memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = memberFunctions.GetAt(i);
        if (WideStringCompare(function->name.GetBuffer(), functionName) == 0 &&
            Passes(*function, fullName, arguments, callFlags, mode))
            candidates->Add(function);
    }
    return static_cast<int>(candidates->GetCount());
}

// Tries ever looser matches and stops at the first step that finds something: exact, then safe
// conversions, then any possible conversion, each first among functions this class defines and
// then among all member functions. With ownOnly the wider steps drop out, and with closeOnly the
// last two do. For closeOnly alone, base is 1 and the modes tried are 7, 3, 5 and 1.
bool ZUNClassInfo::FindFunctionCandidates(EPtrArray* candidates, const char16_t* functionName,
                                          const EPtrArray& arguments, int callFlags, bool ownOnly,
                                          bool closeOnly) const {
    const int base = (ownOnly ? kModeOwnClass : 0) | (closeOnly ? kModeClose : 0);
    const struct {
        int mode;
        bool tried;
    } steps[] = {
        {base | kModeOwnClass | kModeExact, true}, {base | kModeExact, !ownOnly},
        {base | kModeOwnClass | kModeClose, true}, {base | kModeClose, !ownOnly},
        {base | kModeOwnClass, !closeOnly},        {base, !ownOnly && !closeOnly},
    };
    // The list may arrive with entries from an earlier lookup, as in CanConvertTo, and these must
    // not count as matches of this one.
    const unsigned before = candidates->GetCount();
    for (const auto& step : steps) {
        if (!step.tried)
            continue;
        const unsigned found = static_cast<unsigned>(CollectFunctions(
                                   candidates, functionName, arguments, callFlags, step.mode)) -
                               before;
        // Several matches at one step are ambiguous and answer false unless the class is native.
        // They stay in the list, and no looser step is tried after them.
        if (found > 0)
            return found == 1 || IsNative();
    }
    return false;
}

bool ZUNClassInfo::FindOperator(EPtrArray* candidates, const char16_t* text,
                                const EPtrArray& arguments, bool closeOnly) const {
    return text && FindFunctionCandidates(candidates, OperatorName(text).GetBuffer(), arguments, 0,
                                          false, closeOnly);
}

bool ZUNClassInfo::FindUnaryOperator(EPtrArray* candidates, int code,
                                     const EPtrArray& arguments) const {
    // Codes 4 and 6 both ask for "operator ++", and 5 and 7 both for "operator --", so the class
    // cannot tell the two forms apart by name.
    return FindOperator(candidates, NameAt(kUnaryNames, code), arguments, false);
}

bool ZUNClassInfo::FindSpecialOperator(EPtrArray* candidates, int code,
                                       const EPtrArray& arguments) const {
    return FindOperator(candidates, NameAt(kSpecialNames, code), arguments, false);
}

bool ZUNClassInfo::FindBinaryOperator(EPtrArray* candidates, int code,
                                      const EPtrArray& arguments) const {
    return FindOperator(candidates, NameAt(kBinaryNames, code), arguments, false);
}

bool ZUNClassInfo::FindAssignOperator(EPtrArray* candidates, int code, const EPtrArray& arguments,
                                      bool closeOnly) const {
    // Plain assignment has the code -1, which NameAt would reject, so it is picked out first.
    const char16_t* text = code == -1 ? u":=" : NameAt(kAssignNames, code);
    return FindOperator(candidates, text, arguments, closeOnly);
}

bool ZUNClassInfo::FindCompareOperator(EPtrArray* candidates, int code,
                                       const EPtrArray& arguments) const {
    return FindOperator(candidates, NameAt(kCompareNames, code), arguments, false);
}

// Asks the cast table and the class's own name first, then looks for a conversion operator named
// after the target type, and last for one with "&" appended.
bool ZUNClassInfo::CanConvertTo(ZUNObject* target) const {
    ZUNObject* followed = ZUNReference::Follow(target);
    // Typed arrays and hashes skip the name test and are decided by the operator lookup below,
    // which uses the full prototype type text.
    if (followed && !IsTypedArray(followed) && !IsTypedHash(followed)) {
        const char16_t* typeName = followed->GetTypeName();
        if (FindCastEntry(typeName) || WideStringCompare(typeName, fullName.GetBuffer()) == 0)
            return true;
    }
    EWideString typeText;
    // Built from the target itself, not from the object it leads to, so a reference target can
    // give a different text from the one compared above.
    GetPrototypeTypeName(&typeText, target);
    EWideString conversion = OperatorName(typeText.GetBuffer());
    EPtrArray noArguments, candidates;
    if (FindFunctionCandidates(&candidates, conversion.GetBuffer(), noArguments, 0, false, false))
        return true;
    if (IsBoundReference(target))
        return false;
    // Reached also when the first lookup was ambiguous; its matches are then still in candidates,
    // and the second lookup counts only what it adds.
    conversion += u"&";
    return FindFunctionCandidates(&candidates, conversion.GetBuffer(), noArguments, 0, false,
                                  false);
}

// Unlike FindAssignOperator this accepts only an exact match under plain conversion, and a second
// exact match does no harm because the first one ends the search. A null object is matched as an
// argument without a prototype.
bool ZUNClassInfo::HasMoveOperatorFrom(ZUNObject* object) const {
    ZUNTypeInfo type;
    type.SetPrototype(object ? object->Duplicate() : nullptr);
    EPtrArray list;
    list.Add(&type);
    const EWideString assignment = OperatorName(u":=");
    for (unsigned i = 0; i < memberFunctions.GetCount(); ++i) {
        const ZUNFunctionInfo* function = memberFunctions.GetAt(i);
        if (WideStringCompare(function->name.GetBuffer(), assignment.GetBuffer()) == 0 &&
            function->MatchArguments(list, ZUN_CONVERT_PLAIN) == conversionExact)
            return true;
    }
    return false;
}

// The values of an enumeration are the prototypes of its member types, so the object is compared
// with each of them.
bool ZUNClassInfo::HasMemberValue(ZUNObject* object) const {
    if (!(flags & ZUNClassFlag::Enumeration) || !object)
        return false;
    for (unsigned i = 0; i < memberTypes.GetCount(); ++i) {
        ZUNObject* member = memberTypes.GetAt(i)->prototype;
        // Type codes must agree before the casts below, and nothing is converted: an Integer 1
        // does not match a Real 1.0.
        if (!member || member->typeCode != object->typeCode)
            continue;
        switch (object->typeCode) {
        case typeInteger:
            if (static_cast<ZUNInteger*>(member)->value == static_cast<ZUNInteger*>(object)->value)
                return true;
            break;
        case typeReal:
            if (static_cast<ZUNReal*>(member)->value == static_cast<ZUNReal*>(object)->value)
                return true;
            break;
        case typeString:
            if (WideStringCompare(static_cast<ZUNString*>(member)->text.GetBuffer(),
                                  static_cast<ZUNString*>(object)->text.GetBuffer()) == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

bool ZUNClassInfo::HasAbstractFunction() const {
    for (unsigned i = 0; i < memberFunctions.GetCount(); ++i)
        if (memberFunctions.GetAt(i)->flags & ZUNFunctionFlag::Abstract)
            return true;
    return false;
}

// The first base of an enumeration is taken as its value type; the answer is also null when that
// base has no class info.
ZUNClassInfo* ZUNClassInfo::GetEnumerationBase() const {
    if (!(flags & ZUNClassFlag::Enumeration) || bases.GetCount() == 0)
        return nullptr;
    return bases.GetAt(0)->classInfo;
}

bool ZUNClassInfo::IsIntegerEnumeration() const {
    const ZUNClassInfo* base = GetEnumerationBase();
    return base && WideStringCompare(base->fullName.GetBuffer(), u"Integer") == 0;
}

// True when the class itself, a base or a member needs construction. skipOwn leaves out only this
// class's own constructor: bases and members are asked in full, which is why it is the variant
// given to Stop.
bool ZUNClassInfo::NeedsConstructor(bool skipOwn) const {
    const ClassWalk<ClassQuestion::Constructor> walk;
    if (!IsNaked() || walk.Stop(this, skipOwn))
        return false;
    EPtrArray noArguments, candidates;
    // A constructor bears the class's short name. The lookup passes no arguments and asks for own,
    // close matches, so a constructor that cannot be called without arguments does not count.
    if (!skipOwn &&
        FindFunctionCandidates(&candidates, name.GetBuffer(), noArguments, 0, true, true))
        return true;
    for (unsigned i = 0; i < bases.GetCount(); ++i)
        if (const ZUNClassInfo* base = bases.GetAt(i)->classInfo;
            base && base->NeedsConstructor(false))
            return true;
    for (unsigned i = 0; i < memberTypes.GetCount(); ++i)
        if (NeedsConstructorPrototype(memberTypes.GetAt(i)->prototype))
            return true;
    return false;
}

// answerIfNotNaked settles only the class asked first; bases and members are asked with false, so
// a class among them that is not naked adds no need.
bool ZUNClassInfo::NeedsDestructor(bool answerIfNotNaked) const {
    if (!IsNaked())
        return answerIfNotNaked;
    const ClassWalk<ClassQuestion::Destructor> walk;
    // The variant is fixed because answerIfNotNaked no longer matters once the class is known to
    // be naked.
    if (walk.Stop(this, false))
        return false;
    if (functionNames.Find(u"<destructor>") >= 0)
        return true;
    for (unsigned i = 0; i < bases.GetCount(); ++i)
        if (const ZUNClassInfo* base = bases.GetAt(i)->classInfo;
            base && base->NeedsDestructor(false))
            return true;
    for (unsigned i = 0; i < memberTypes.GetCount(); ++i)
        if (NeedsDestructorPrototype(memberTypes.GetAt(i)->prototype, false))
            return true;
    return false;
}

// An array needs construction exactly when its innermost element does, so an array of arrays of a
// class asks that class.
bool NeedsConstructorPrototype(ZUNObject* prototype) {
    if (prototype && prototype->typeCode == typeArray)
        prototype = GetInnermostElementOf(prototype);
    return IsClassInstance(prototype) && prototype->classInfo->NeedsConstructor(false);
}

// Strings and hashes need destruction although NeedsConstructorPrototype answers false for them.
// An array of strings answers true through its innermost element, an array of integers false.
bool NeedsDestructorPrototype(ZUNObject* prototype, bool answerIfNotNaked) {
    if (prototype && prototype->typeCode == typeArray)
        prototype = GetInnermostElementOf(prototype);
    if (!prototype)
        return false;
    switch (prototype->typeCode) {
    case typeObject:
        return prototype->classInfo && prototype->classInfo->NeedsDestructor(answerIfNotNaked);
    case typeString:
    case typeHash:
        return true;
    default:
        return false;
    }
}
