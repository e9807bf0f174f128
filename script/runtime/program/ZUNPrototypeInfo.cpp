/*
 * Holds a function's signature and works out how well a list of actual arguments fits it. Types,
 * names and defaults are arrays matched by argument position, where the defaults may be fewer or
 * have null entries. The prototype owns their elements, so copying duplicates the defaults, moving
 * hands the pointers over, and the setters take what they are given. A constant argument carries
 * its own value, which copies and moves write into the defaults. Matching asks ArgumentCost about
 * each position and keeps the worst answer.
 */
#include "script/runtime/program/ZUNPrototypeInfo.h"

#include <algorithm>
#include <utility>

ZUNPrototypeInfo::ZUNPrototypeInfo(const ZUNPrototypeInfo& other) : QORObject() {
    *this = other;
}

namespace {

// The constant value an argument stands for when it has no explicit default.
ZUNObject* DefaultOf(const ZUNPrototypeInfo& prototype, unsigned n) {
    // The caller owns the duplicate it gets back. An explicit default wins over the constant's
    // value; null means the argument has neither.
    if (ZUNObject* given = prototype.defaultArguments.GetAt(n))
        return given->Duplicate();
    const ZUNTypeInfo* argument = prototype.arguments.GetAt(n);
    if (argument && (argument->flags & ZUNTypeFlag::Constant))
        if (ZUNObject* value = argument->GetBaseType())
            return value->Duplicate();
    return nullptr;
}

// Moves from's elements to the end of the empty array to; from keeps them when no room can
// be had.
void TakeElements(EPtrArray& to, EPtrArray& from) {
    const unsigned count = from.GetCount();
    if (count == 0 || to.Reserve(count) != 0)
        return;
    for (unsigned n = 0; n < count; ++n)
        to.Add(from.GetAt(n));
    // Both arrays hold the same pointers at this point; emptying from leaves one owner, where
    // otherwise both destructors would delete them.
    from.EmptyKeepingBuffer();
}

} // namespace

ZUNPrototypeInfo::ZUNPrototypeInfo(ZUNPrototypeInfo&& other)
    : QORObject(), name(std::move(other.name)), qualifiedName(std::move(other.qualifiedName)) {
    flags = other.flags;
    returnType = other.returnType;
    returnTypeOmitted = other.returnTypeOmitted;
    TakeElements(arguments, other.arguments);
    TakeElements(argumentNames, other.argumentNames);
    TakeElements(defaultArguments, other.defaultArguments);
    // As in a copy, constant arguments without a default given give their value.
    const unsigned count = arguments.GetCount();
    unsigned defaults = defaultArguments.GetCount();
    // Finds one past the last constant argument. With 4 arguments, 1 default and only the argument
    // at index 2 constant, defaults becomes 3; slot 1 then stays null, as it has no value to give.
    for (unsigned n = defaults; n < count; ++n)
        if (arguments.GetAt(n)->flags & ZUNTypeFlag::Constant)
            defaults = n + 1;
    if (defaults > defaultArguments.GetCount() && defaultArguments.SetSize(defaults) != 0)
        return;
    for (unsigned n = 0; n < defaults; ++n)
        if (!defaultArguments.GetAt(n))
            defaultArguments.SetAt(n, DefaultOf(*this, n));
}

ZUNPrototypeInfo::~ZUNPrototypeInfo() {
    defaultArguments.DeleteAll();
    argumentNames.DeleteAll();
    arguments.DeleteAll();
}

ZUNPrototypeInfo& ZUNPrototypeInfo::operator=(const ZUNPrototypeInfo& other) {
    // Needed because the defaults are deleted below before the other's are read.
    if (this == &other)
        return *this;
    flags = other.flags;
    returnType = other.returnType;
    returnTypeOmitted = other.returnTypeOmitted;
    name = other.name;
    qualifiedName = other.qualifiedName;
    const unsigned count = other.arguments.GetCount();
    arguments.Truncate(count);
    // Records already there are overwritten in place; new ones are made where this prototype had
    // fewer.
    for (unsigned n = 0; n < count; ++n)
        if (ZUNTypeInfo* record = arguments.GetAtOrCreate(n))
            *record = *other.arguments.GetAt(n);
    const unsigned names = other.argumentNames.GetCount();
    argumentNames.DeleteAt(names, argumentNames.GetCount());
    for (unsigned n = 0; n < names; ++n)
        if (EWideString* text = argumentNames.GetStringAt(n))
            *text = *other.argumentNames.GetAt(n);
    defaultArguments.DeleteAll();
    // Constant arguments past the other's defaults still give theirs.
    unsigned defaults = other.defaultArguments.GetCount();
    for (unsigned n = defaults; n < count; ++n)
        if (other.arguments.GetAt(n)->flags & ZUNTypeFlag::Constant)
            defaults = n + 1;
    if (defaultArguments.SetSize(defaults) == 0)
        for (unsigned n = 0; n < defaults; ++n)
            defaultArguments.SetAt(n, DefaultOf(other, n));
    return *this;
}

// Names and defaults take no part, so prototypes that differ only in those are equal.
bool ZUNPrototypeInfo::IsEqual(const ZUNPrototypeInfo& other) const {
    return flags == other.flags && returnType.IsEqual(other.returnType) &&
           IsEqualArguments(other.arguments);
}

bool ZUNPrototypeInfo::IsEqualArguments(const EPtrArray& list) const {
    if (list.GetCount() != arguments.GetCount())
        return false;
    for (unsigned n = 0; n < arguments.GetCount(); ++n) {
        const auto* other = static_cast<const ZUNTypeInfo*>(list.GetAt(n));
        if (!other || !arguments.GetAt(n)->IsEqual(*other))
            return false;
    }
    return true;
}

// A null actual means the call leaves this argument out. Its default then has to convert to the
// declared type, with operators allowed whatever the mode; without a default, only a constant
// argument can be left out.
int ZUNPrototypeInfo::ArgumentCost(unsigned n, ZUNTypeInfo* actual, int mode) const {
    const ZUNTypeInfo& declared = *arguments.GetAt(n);
    if (actual)
        return declared.GetConversionCost(*actual, mode);
    if (ZUNObject* value = defaultArguments.GetAt(n)) {
        ZUNTypeInfo given;
        given.flags = ZUNTypeFlag::Constant;
        given.prototype = value->Duplicate();
        return declared.GetConversionCost(given, ZUN_CONVERT_WITH_OPERATORS);
    }
    return declared.flags & ZUNTypeFlag::Constant ? conversionExact : conversionImpossible;
}

// The list may be shorter than the prototype: positions past its end are costed as left out. Extra
// arguments are accepted only with VariableArguments and add no cost. A prototype without
// arguments matches an empty list exactly.
int ZUNPrototypeInfo::MatchArguments(const EPtrArray& list, int mode) const {
    if (list.GetCount() > arguments.GetCount() && !(flags & ZUNFunctionFlag::VariableArguments))
        return conversionImpossible;
    int worst = conversionExact;
    for (unsigned n = 0; n < arguments.GetCount(); ++n) {
        const int cost = ArgumentCost(n, static_cast<ZUNTypeInfo*>(list.GetAt(n)), mode);
        if (cost == conversionImpossible)
            return conversionImpossible;
        worst = std::max(worst, cost);
    }
    return worst;
}

void ZUNPrototypeInfo::SetReturnType(const ZUNTypeInfo& type) {
    returnType = type;
}

void ZUNPrototypeInfo::SetName(const char16_t* text) {
    name = text ? text : u"";
}

void ZUNPrototypeInfo::SetQualifiedName(const char16_t* text) {
    qualifiedName = text ? text : u"";
}

EWideString ZUNPrototypeInfo::GetScopeName() const {
    int last = -1;
    // Keeps the last separator: for A::B::f it finds 1, then 4, and the scope is A::B.
    for (int at = qualifiedName.Find(u"::"); at >= 0; at = qualifiedName.Find(u"::", at + 2))
        last = at;
    return last < 0 ? EWideString() : qualifiedName.Left(last);
}

// Takes over type even on failure, when it is deleted and -1 returned.
int ZUNPrototypeInfo::AddArgument(ZUNTypeInfo* type, const char16_t* argumentName) {
    auto* text = new EWideString(argumentName ? argumentName : u"");
    if (!text || argumentNames.Add(text) < 0) {
        delete text;
        delete type;
        return -1;
    }
    const int index = arguments.Add(type);
    if (index < 0) {
        // Removes the name just added so that names and types keep matching positions.
        argumentNames.DeleteAt(argumentNames.GetCount() - 1);
        delete type;
    }
    return index;
}

namespace {

// Stores the object at the index (the array grows) and deletes what was there; an object
// that cannot be stored is deleted instead.
template <class Array, class Object> void ReplaceAt(Array& array, unsigned index, Object* object) {
    Object* old = array.GetAt(index);
    if (array.SetAt(index, object) != 0) {
        delete object;
        return;
    }
    delete old;
}

} // namespace

void ZUNPrototypeInfo::SetArgumentAt(unsigned index, ZUNTypeInfo* type) {
    ReplaceAt(arguments, index, type);
}

void ZUNPrototypeInfo::SetDefaultArgumentAt(unsigned index, ZUNObject* object) {
    ReplaceAt(defaultArguments, index, object);
}

// An unscoped name f becomes "naked f", while A::f stays as it is. The prefix adds no scope, so a
// second call would add it again: call this once for a prototype.
void ZUNPrototypeInfo::CompleteNakedName() {
    if (returnType.GetBaseType() && returnType.GetBaseType()->typeCode == typePointer)
        returnType.flags |= ZUNTypeFlag::Naked;
    if (GetScopeName().GetLength() == 0)
        qualifiedName = u"naked " + qualifiedName;
}
