/*
 * Builds and keeps the record of one script class: which classes it contains, where their parts
 * start in an instance, and which variables and functions it has. Bases are added first;
 * RebuildFromBases then clears the layout and fills the cast table, inherited variables and
 * inherited functions from them. The class's own variables and functions are appended after the
 * inherited ones, and several methods rely on that order to tell the two apart. Functions hold
 * pointers into the cast table and the destructor list holds pointers to functions, so the tables
 * have to be filled, copied and cleared together.
 */
#include "script/runtime/program/ZUNClassInfo.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNStructure.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

namespace {

constexpr const char16_t* kNakedDestructorName = u"<destructor>";

bool SameText(const EWideString& a, const EWideString& b) {
    return WideStringCompare(a.GetBuffer(), b.GetBuffer()) == 0;
}

// A member's access seen through a base of the given access; a base's private member is
// not accessible at all.
std::uint32_t InheritedAccess(std::uint32_t asBase, std::uint32_t memberFlags) {
    // Taking the larger word works because stricter access has the larger value: a public member
    // (0) seen through a protected base (0x100) comes out protected. A private member is raised to
    // inaccessible first, so that even a public base does not expose it.
    std::uint32_t member = memberFlags & ZUNTypeFlag::AccessMask;
    if (member == ZUNTypeFlag::Private)
        member = ZUNTypeFlag::Inaccessible;
    return std::max(asBase & ZUNTypeFlag::AccessMask, member);
}

std::uint32_t WithAccess(std::uint32_t flags, std::uint32_t access) {
    return (flags & ~ZUNTypeFlag::AccessMask) | access;
}

ZUNIndexRecord FirstWordsOf(const ZUNCastEntry& entry) {
    return {entry.variableSlot, entry.variableBase, entry.variableCount, entry.functionBase};
}

} // namespace

// ---- member functions ----

ZUNFunctionInfo::ZUNFunctionInfo() = default;

ZUNFunctionInfo::ZUNFunctionInfo(const ZUNPrototypeInfo& prototype) : ZUNPrototypeInfo(prototype) {}

ZUNFunctionInfo::ZUNFunctionInfo(ZUNPrototypeInfo&& prototype)
    : ZUNPrototypeInfo(std::move(prototype)) {}

ZUNFunctionInfo::ZUNFunctionInfo(const ZUNFunctionInfo& other) : ZUNPrototypeInfo(other) {
    // The cast entry is copied as a pointer and so still belongs to the source class's table.
    // CopyFrom and InheritFunctions look it up again for the class that receives the copy.
    definingClass = other.definingClass;
    castEntry = other.castEntry;
    entryBlock = other.entryBlock;
}

ZUNFunctionInfo& ZUNFunctionInfo::operator=(const ZUNFunctionInfo& other) {
    ZUNPrototypeInfo::operator=(other);
    definingClass = other.definingClass;
    castEntry = other.castEntry;
    entryBlock = other.entryBlock;
    return *this;
}

// The slot word of a class's own or inherited function is always 0: a native part's slot
// is read from the function's cast entry, so the object word stays free for the object
// that a call fills in.
void ZUNFunctionInfo::SetEntry(std::int32_t kind, const ZUNIndexRecord& cast) {
    // The slot word of the given record is dropped and the code word reset to 0, so a caller that
    // wants to keep an existing code word must put it back afterwards, as InheritFunctions does.
    entryBlock.kind = static_cast<ZUNFunctionKind>(kind);
    entryBlock.cast = {nullptr, cast.variableBase, cast.variableCount, cast.functionBase};
    entryBlock.function = 0;
}

ZUNIndexRecord ZUNFunctionInfo::GetCastWords() const {
    return {0, entryBlock.cast.variableBase, entryBlock.cast.variableCount,
            entryBlock.cast.functionBase};
}

// ---- the class ----

ZUNClassInfo::ZUNClassInfo() = default;

ZUNClassInfo::ZUNClassInfo(const ZUNClassInfo& other) : QORObject() {
    CopyFrom(other);
}

ZUNClassInfo::~ZUNClassInfo() {
    ClearLayout();
}

void ZUNClassInfo::ClearLayout() {
    // The bases are left alone because RebuildFromBases reads them right after this call. The
    // destructor list merely borrows its functions, so it is emptied without deleting them, and
    // before their owner deletes them.
    castTable.DeleteAll();
    destructors.RemoveAll();
    memberFunctions.DeleteAll();
    functionNames.DeleteAll();
    memberTypes.DeleteAll();
    memberNames.DeleteAll();
    memberOffsets.clear();
    nakedSize = 0;
    objectSlots = 0;
}

void ZUNClassInfo::CopyTables(const ZUNClassInfo& other) {
    // Base records are new, but they point to the same base classes as the source's records.
    for (unsigned i = 0; i < other.bases.GetCount(); ++i)
        AddBase(other.bases.GetAt(i)->access, other.bases.GetAt(i)->classInfo);
    for (unsigned i = 0; i < other.castTable.GetCount(); ++i)
        AddCastEntry(other.castTable.GetAt(i)->className.GetBuffer(),
                     other.castTable.GetAt(i)->entry);
    // Types and names are added directly instead of through AddMemberVariable, which would work
    // out offsets and sizes anew. The finished offsets are copied as they stand, including any
    // slots already inserted, and CopyFrom sets the two totals.
    for (unsigned i = 0; i < other.memberTypes.GetCount(); ++i) {
        memberTypes.Add(new ZUNTypeInfo(*other.memberTypes.GetAt(i)));
        memberNames.AddTagCopy(other.memberNames.GetName(i));
    }
    memberOffsets = other.memberOffsets;
    for (unsigned i = 0; i < other.memberFunctions.GetCount(); ++i)
        AddMemberFunction(new ZUNFunctionInfo(*other.memberFunctions.GetAt(i)));
}

void ZUNClassInfo::CopyFrom(const ZUNClassInfo& other) {
    // Without this test, copying a class onto itself would delete the tables it is about to read.
    if (this == &other)
        return;
    ClearLayout();
    bases.DeleteAll();
    flags = other.flags;
    name = other.name;
    fullName = other.fullName;
    CopyTables(other);
    nakedSize = other.nakedSize;
    objectSlots = other.objectSlots;
    // The copied functions still point into the other class's cast table, which may be deleted
    // before this one. The defining class's name finds the matching entry in the new table.
    for (unsigned i = 0; i < memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = memberFunctions.GetAt(i);
        function->castEntry = FindCastEntry(function->definingClass.GetBuffer());
    }
}

bool ZUNClassInfo::IsEqual(const ZUNClassInfo& other) const {
    if (!SameText(fullName, other.fullName) || bases.GetCount() != other.bases.GetCount() ||
        memberTypes.GetCount() != other.memberTypes.GetCount() ||
        memberFunctions.GetCount() != other.memberFunctions.GetCount())
        return false;
    // Order counts: the same bases listed differently make the classes unequal. Base classes are
    // compared by full name rather than by address, so records built separately can match. The
    // test on the two negated pointers lets a pair through only if both are null or both are set,
    // which makes the name comparison after it valid.
    for (unsigned i = 0; i < bases.GetCount(); ++i) {
        const ZUNClassBase* a = bases.GetAt(i);
        const ZUNClassBase* b = other.bases.GetAt(i);
        if (a->access != b->access || !a->classInfo != !b->classInfo ||
            (a->classInfo && !SameText(a->classInfo->fullName, b->classInfo->fullName)))
            return false;
    }
    for (unsigned i = 0; i < memberTypes.GetCount(); ++i)
        if (!memberTypes.GetAt(i)->IsEqual(*other.memberTypes.GetAt(i)) ||
            WideStringCompare(memberNames.GetName(i), other.memberNames.GetName(i)) != 0)
            return false;
    for (unsigned i = 0; i < memberFunctions.GetCount(); ++i) {
        const ZUNFunctionInfo* a = memberFunctions.GetAt(i);
        const ZUNFunctionInfo* b = other.memberFunctions.GetAt(i);
        if (!SameText(a->name, b->name) || !a->IsEqual(*b) ||
            WideStringCompare(functionNames.GetName(i), other.functionNames.GetName(i)) != 0)
            return false;
    }
    return true;
}

std::int32_t ZUNClassInfo::GetBuiltInTypeCode() const {
    static constexpr struct {
        const char16_t* name;
        ZUNObjectType code;
    } kBuiltIn[] = {{u"Integer", typeInteger},     {u"Real", typeReal},   {u"String", typeString},
                    {u"Reference", typeReference}, {u"Array", typeArray}, {u"Hash", typeHash},
                    {u"Pointer", typePointer}};
    // The whole full name has to match, but letter case does not matter: "integer" and "INTEGER"
    // both give typeInteger.
    for (const auto& type : kBuiltIn)
        if (WideStringCompareNoCase(fullName.GetBuffer(), type.name) == 0)
            return type.code;
    return 0;
}

int ZUNClassInfo::AddBase(std::int32_t access, ZUNClassInfo* base) {
    auto* record = new (std::nothrow) ZUNClassBase{access, base};
    if (!record)
        return 1;
    // A negative index means the array did not take the record, so it is still freed here.
    if (bases.Add(record) < 0) {
        delete record;
        return 1;
    }
    return 0;
}

namespace {

std::u16string_view CastEntryName(const void* element) {
    const EWideString& name = static_cast<const ZUNCastTableEntry*>(element)->className;
    // A missing buffer reads as an empty name, the same as in ViewOf, so that stored names and
    // search keys compare alike.
    return name.GetBuffer() ? std::u16string_view(name.GetBuffer(), name.GetLength())
                            : std::u16string_view();
}

std::u16string_view ViewOf(const char16_t* text) {
    // A string view may not be built from a null pointer, since it would read through it to find
    // the length.
    return text ? std::u16string_view(text) : std::u16string_view();
}

} // namespace

int ZUNClassInfo::AddCastEntry(const char16_t* className, const ZUNCastEntry& entry) {
    // The search gives a place even when the name is absent, and inserting there keeps the table
    // sorted for the next binary search. Equal names are not refused; InheritFrom checks for one
    // before it adds.
    const int at = castTable.SearchSortedName(ViewOf(className), &CastEntryName);
    auto* record = new (std::nothrow) ZUNCastTableEntry{EWideString(className), entry};
    if (!record)
        return 1;
    if (castTable.InsertAt(static_cast<unsigned>(at), record) != 0) {
        delete record;
        return 1;
    }
    return 0;
}

ZUNCastEntry* ZUNClassInfo::FindCastEntry(const char16_t* className) const {
    const std::u16string_view key = ViewOf(className);
    const int at = castTable.SearchSortedName(key, &CastEntryName);
    ZUNCastTableEntry* entry = castTable.GetAt(static_cast<unsigned>(at));
    // The place found may hold the next larger name or lie past the end, so the entry has to be
    // compared with the key again.
    return entry && CastEntryName(entry) == key ? &entry->entry : nullptr;
}

std::int32_t ZUNClassInfo::CountInheritedVariables() const {
    std::int32_t count = 0;
    // A native base takes one variable, the one that embeds it, however many members its record
    // has. A native base and a script base with three variables make 4.
    for (unsigned i = 0; i < bases.GetCount(); ++i)
        if (const ZUNClassInfo* base = bases.GetAt(i)->classInfo)
            count += base->IsNative() ? 1 : base->GetMemberCount();
    return count;
}

std::int32_t ZUNClassInfo::CountInheritedFunctions() const {
    // A base's count includes what it inherited itself, so the sum is the number of functions
    // RebuildFromBases appended. RegisterFunctionFrom uses it as the border between inherited and
    // own functions, which holds only while the bases' function counts stay as they were at the
    // rebuild.
    std::int32_t count = 0;
    for (unsigned i = 0; i < bases.GetCount(); ++i)
        if (const ZUNClassInfo* base = bases.GetAt(i)->classInfo)
            count += base->GetFunctionCount();
    return count;
}

void ZUNClassInfo::RebuildFromBases() {
    ClearLayout();
    // The class's own entry goes in before the bases are walked. RegisterFunctionFrom refuses to
    // work without it, and MakeOwnFunction takes the cast words from it.
    AddCastEntry(fullName.GetBuffer(), {0, 0, -1, 0, 0, this, 0});
    // Running starts of the next base's part. With a script base of 3 variables and 2 functions
    // followed by a native base, the native one gets variable 3 and function base 2, and a third
    // base starts at variable 4.
    std::int32_t variables = 0, functions = 0;
    for (unsigned i = 0; i < bases.GetCount(); ++i) {
        const ZUNClassBase* record = bases.GetAt(i);
        ZUNClassInfo* base = record ? record->classInfo : nullptr;
        if (!base)
            continue;
        const ZUNIndexRecord index = {0, variables, base->GetMemberCount(), functions};
        InheritFrom(base, IsNative(), index, static_cast<std::uint32_t>(record->access));
        // These steps must agree with the variables InheritFrom has just appended: the members of
        // a script base, one embedding variable for a native base, and none for a native base when
        // this class is native too.
        if (!base->IsNative()) {
            variables += base->GetMemberCount();
        } else if (!IsNative()) {
            variables += 1;
            nakedSize += 8;
            objectSlots += 1;
        }
        // Comes after InheritFrom, because the copies look up the cast entries of their defining
        // classes, and InheritFrom has just entered those for the base and its ancestors.
        InheritFunctions(base, index, static_cast<std::uint32_t>(record->access));
        functions += base->GetFunctionCount();
    }
}

void ZUNClassInfo::InheritFunctions(ZUNClassInfo* base, const ZUNIndexRecord& index,
                                    std::uint32_t access) {
    for (unsigned i = 0; i < base->memberFunctions.GetCount(); ++i) {
        const ZUNFunctionInfo* inherited = base->memberFunctions.GetAt(i);
        auto* copy = new ZUNFunctionInfo(*inherited);
        if (!copy)
            continue;
        // Access is worked out from the base's view of the function, so a function that was
        // private there becomes inaccessible here.
        copy->flags = WithAccess(copy->flags, InheritedAccess(access, inherited->flags));
        copy->castEntry = FindCastEntry(inherited->definingClass.GetBuffer());
        // One index record serves the base's whole function list, including functions the base
        // inherited. SetEntry clears the code word, hence the line after it that restores it from
        // the base's function.
        copy->SetEntry(copy->entryBlock.kind, index);
        copy->entryBlock.function = inherited->entryBlock.function;
        AddMemberFunction(copy);
    }
}

void ZUNClassInfo::InheritFrom(ZUNClassInfo* base, bool derivingNative, const ZUNIndexRecord& index,
                               std::uint32_t access) {
    const auto baseAccess = static_cast<std::int32_t>(access);
    // A class reached along two paths keeps the entry of the first path, while variables of a
    // script class are still appended on both. The entry is made before the recursion, so its
    // naked offset is the start of the whole part, ancestors included.
    if (!FindCastEntry(base->fullName.GetBuffer())) {
        if (base->IsNative())
            AddCastEntry(base->fullName.GetBuffer(),
                         {index.variableBase, 0, -1, 0, baseAccess, base, nakedSize});
        else
            AddCastEntry(base->fullName.GetBuffer(),
                         {index.variableSlot, index.variableBase, index.variableCount,
                          index.functionBase, baseAccess, base, nakedSize});
    }
    // Counts the variables and functions that the base's own bases take up within its part, so
    // that the next ancestor's start can be given relative to the whole instance.
    std::int32_t variables = 0, functions = 0;
    for (unsigned i = 0; i < base->bases.GetCount(); ++i) {
        const ZUNClassBase* record = base->bases.GetAt(i);
        ZUNClassInfo* grand = record ? record->classInfo : nullptr;
        if (!grand)
            continue;
        // Ancestors go first, which puts their variables ahead of the base's own, as in the base
        // itself. The stricter of the two accesses is passed down: a public ancestor of a
        // protected base is reached as protected.
        InheritFrom(grand, base->IsNative(),
                    {0, index.variableBase + variables, grand->GetMemberCount(),
                     index.functionBase + functions},
                    std::max(static_cast<std::uint32_t>(record->access), access));
        if (!grand->IsNative())
            variables += grand->GetMemberCount();
        else if (!base->IsNative() && !IsNative())
            variables += 1;
        functions += grand->GetFunctionCount();
    }
    if (base->IsNative()) {
        // One embedded object stands for a whole chain of native classes, so just the native class
        // nearest to the script class gets a variable, named by its full name.
        if (derivingNative || IsNative())
            return;
        auto* type = new ZUNTypeInfo;
        type->flags = access;
        type->SetPrototype(new ZUNStructure(base));
        AddMemberVariable(base->fullName.GetBuffer(), type);
        return;
    }
    // Starts after the inherited variables, which the recursion has already appended. If the base
    // has 5 variables, 2 of them from a script ancestor, this copies numbers 2 to 4.
    for (std::int32_t v = variables; v < base->GetMemberCount(); ++v) {
        auto* type = new ZUNTypeInfo(*base->memberTypes.GetAt(static_cast<unsigned>(v)));
        type->flags = WithAccess(type->flags, InheritedAccess(access, type->flags));
        AddMemberVariable(base->memberNames.GetName(static_cast<unsigned>(v)), type);
    }
}

int ZUNClassInfo::AddMemberVariable(const char16_t* memberName, ZUNTypeInfo* type) {
    // Classes gain members one at a time: full arrays double, and a failed doubling leaves
    // the adds below to grow (or fail) the ordinary way.
    for (EPtrArray* array : {static_cast<EPtrArray*>(&memberTypes),
                             static_cast<EPtrArray*>(&memberNames)})
        if (array->GetCount() == array->GetCapacity())
            array->Reserve(std::max(4u, array->GetCapacity() * 2));
    // The type belongs to the class from the call on, so it is deleted here if it cannot be
    // stored.
    const int index = memberTypes.Add(type);
    if (index < 0) {
        delete type;
        return -1;
    }
    // Declarations add members far more often than they are looked up by name.
    memberNames.AddTagCopyUnordered(memberName);
    // The offset is the size before this variable is counted. With 12 bytes in use, an object
    // variable gets offset 12 and the next one 20; no padding is added. In a native class the size
    // does not grow here, but an offset is still stored so that the arrays stay parallel.
    memberOffsets.push_back(nakedSize);
    if (IsNative())
        return index;
    std::int32_t size = 0, slots = 0;
    if (type->GetNakedLayout(&size, &slots)) {
        // Stored as an 8-byte object slot.
        type->flags &= ~ZUNTypeFlag::Naked;
        size = 8;
        objectSlots += 1;
    } else {
        // The class's naked bit is put into the type flags unchanged, which relies on both sets of
        // flags using the same bit.
        type->flags = (type->flags & ~ZUNTypeFlag::Naked) | (flags & ZUNClassFlag::Naked);
    }
    // Held at the largest offset; completion refuses a class that grows past it.
    nakedSize = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::int64_t{nakedSize} + size, std::numeric_limits<std::int32_t>::max()));
    return index;
}

int ZUNClassInfo::AddMemberFunction(ZUNFunctionInfo* function) {
    const int index = memberFunctions.Add(function);
    if (index < 0) {
        delete function;
        return -1;
    }
    // Names run parallel to the functions and are taken at this moment, so a function must have
    // its final name before it is added.
    functionNames.AddTagCopy(function->name.GetBuffer());
    return index;
}

const char16_t* ZUNClassInfo::DestructorNameOf(const ZUNClassInfo* of, EWideString* storage) const {
    // Naked classes share one destructor name, which lets the destructor of a derived naked class
    // match the virtual one of its base although the class names differ. Otherwise the answer
    // points into storage and lasts only as long as that string is unchanged.
    if (of->IsNaked())
        return kNakedDestructorName;
    *storage = u"~" + of->name;
    return storage->GetBuffer();
}

// The function made from the prototype (null when memory ran out) as the class's own, under
// ownName and qualified where they differ from the prototype's names.
ZUNFunctionInfo* ZUNClassInfo::MakeOwnFunction(ZUNFunctionInfo* function,
                                               const EWideString* ownName,
                                               const EWideString* qualified) const {
    if (!function)
        return nullptr;
    // RegisterFunctionFrom has already checked that this entry exists, so it is used below without
    // a test.
    ZUNCastEntry* own = FindCastEntry(fullName.GetBuffer());
    if (ownName)
        function->name = *ownName;
    if (qualified)
        function->qualifiedName = *qualified;
    function->definingClass = fullName;
    function->castEntry = own;
    function->SetEntry(functionScript, FirstWordsOf(*own));
    return function;
}

// Replaces inherited virtual function i with the class's own H (made from `model`).
const char* ZUNClassInfo::OverrideAt(unsigned i, const ZUNPrototypeInfo& prototype,
                                     ZUNFunctionInfo* model) {
    const ZUNFunctionInfo* inherited = memberFunctions.GetAt(i);
    // The model is a copy of the prototype and may carry these bits already; they are set again
    // below only where the two forms differ.
    model->flags &=
        ~(ZUNFunctionFlag::NakedEnteredAsObject | ZUNFunctionFlag::ObjectEnteredAsNaked);
    model->flags |= ZUNFunctionFlag::Virtual;
    const bool wasNaked = inherited->flags & ZUNFunctionFlag::Naked;
    const bool isNaked = prototype.flags & ZUNFunctionFlag::Naked;
    // The model ends up with the same Naked flag as the function it replaces, so callers going
    // through the base enter it the same way. The EnteredAs bits record that the body has the
    // other form, which is accepted only in a naked class.
    if (wasNaked && !isNaked) {
        if (!IsNaked())
            return ZUNMessage(ZUNMessageId::NakedOverriddenByObject);
        model->flags |= ZUNFunctionFlag::Naked | ZUNFunctionFlag::ObjectEnteredAsNaked;
    } else if (!wasNaked && isNaked) {
        if (!IsNaked())
            return ZUNMessage(ZUNMessageId::ObjectOverriddenByNaked);
        model->flags &= ~ZUNFunctionFlag::Naked;
        model->flags |= ZUNFunctionFlag::NakedEnteredAsObject;
    }
    // Reached only when no error was found, so a refused override leaves the inherited function in
    // place and the model with the caller. The index stays the same, which keeps the base's
    // function numbering valid, and the name table needs no change because the names matched.
    delete inherited;
    memberFunctions.SetAt(i, model);
    return nullptr;
}

const char* ZUNClassInfo::RegisterFunction(const ZUNPrototypeInfo& prototype) {
    return RegisterFunctionFrom(prototype, nullptr);
}

const char* ZUNClassInfo::RegisterFunction(ZUNPrototypeInfo&& prototype) {
    // The prototype is passed twice: once to be read for matching, once as permission to move out
    // of it at the end.
    return RegisterFunctionFrom(prototype, &prototype);
}

// With taken (the prototype itself), the function appended takes the prototype's contents;
// an override copies them.
const char* ZUNClassInfo::RegisterFunctionFrom(const ZUNPrototypeInfo& prototype,
                                               ZUNPrototypeInfo* taken) {
    if (!FindCastEntry(fullName.GetBuffer()))
        return ZUNMessage(ZUNMessageId::NoOwnCastEntry);
    const unsigned inherited = static_cast<unsigned>(CountInheritedFunctions());
    const unsigned count = memberFunctions.GetCount();
    EWideString ownName;
    // In a naked class Box, "~Box" is entered as "<destructor>", and the search below uses that
    // name too.
    const bool renamed = IsNaked() && SameText(prototype.name, u"~" + name);
    if (renamed)
        ownName = kNakedDestructorName;
    const EWideString& wantedName = renamed ? ownName : prototype.name;
    EWideString qualified;
    // Counts the functions of this name that the class has defined so far, to keep qualified names
    // distinct: with one already there the new function's name ends in "@1", with two in "@2". The
    // first gets no suffix.
    int overloads = 0;
    for (unsigned i = 0; i < count; ++i) {
        const ZUNFunctionInfo* function = memberFunctions.GetAt(i);
        overloads +=
            SameText(function->definingClass, fullName) && SameText(function->name, prototype.name);
    }
    if (overloads > 0) {
        qualified = prototype.qualifiedName;
        qualified += (u"@" + EWideString::FromInteger(overloads)).GetBuffer();
    }
    const EWideString* ownNameGiven = renamed ? &ownName : nullptr;
    const EWideString* qualifiedGiven = overloads > 0 ? &qualified : nullptr;
    bool overridden = false;
    // The loop goes on after a match, because several bases may each bring a virtual function with
    // this signature, and the new function has to replace them all.
    for (unsigned i = 0; i < count; ++i) {
        const ZUNFunctionInfo* function = memberFunctions.GetAt(i);
        if (!SameText(function->name, wantedName) ||
            ((function->flags ^ prototype.flags) & ZUNFunctionFlag::Const) ||
            !function->IsEqualArguments(prototype.arguments))
            continue;
        // Positions from the inherited count on hold functions this class appended itself, so a
        // match there is a second definition.
        if (i >= inherited)
            return ZUNMessage(ZUNMessageId::FunctionRedefined);
        // A non-virtual inherited function is not replaced; the new one is appended beside it. The
        // return type therefore matters only for virtual matches.
        if (!(function->flags & ZUNFunctionFlag::Virtual))
            continue;
        if (!function->returnType.IsEqual(prototype.returnType))
            return ZUNMessage(ZUNMessageId::OverrideReturnType);
        // A copy is made per match, since moving the contents out would leave nothing for a later
        // match or for the flag test in OverrideAt.
        ZUNFunctionInfo* own =
            MakeOwnFunction(new ZUNFunctionInfo(prototype), ownNameGiven, qualifiedGiven);
        if (const char* error = OverrideAt(i, prototype, own)) {
            delete own;
            return error;
        }
        overridden = true;
    }
    // Moving is possible only now that the loop has finished reading the prototype.
    if (!overridden)
        AddMemberFunction(MakeOwnFunction(taken ? new ZUNFunctionInfo(std::move(*taken))
                                                : new ZUNFunctionInfo(prototype),
                                          ownNameGiven, qualifiedGiven));
    return nullptr;
}

int ZUNClassInfo::CountVirtualFunctions(int first) const {
    const int count = GetFunctionCount();
    // A negative argument counts the whole list; otherwise only functions before that index count,
    // which gives the rank of function `first` among the virtual ones. For virtual, plain,
    // virtual, the argument 2 gives 1 and -1 gives 2.
    const int end = first < 0 ? count : std::min(first, count);
    int virtuals = 0;
    for (int i = 0; i < end; ++i)
        virtuals += (memberFunctions.GetAt(static_cast<unsigned>(i))->flags &
                     ZUNFunctionFlag::Virtual) != 0;
    return virtuals;
}

ZUNFunctionInfo* ZUNClassInfo::FindMemberFunction(const ZUNPrototypeInfo& prototype) const {
    EWideString wanted = prototype.name;
    // Applies the same renaming as RegisterFunctionFrom, so a destructor can be found by the name
    // it was declared with. Inherited copies are skipped because their defining class differs.
    if (IsNaked() && SameText(wanted, u"~" + name))
        wanted = kNakedDestructorName;
    for (unsigned i = 0; i < memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = memberFunctions.GetAt(i);
        if (SameText(function->definingClass, fullName) && SameText(function->name, wanted) &&
            !((function->flags ^ prototype.flags) & ZUNFunctionFlag::Const) &&
            function->IsEqualArguments(prototype.arguments))
            return function;
    }
    return nullptr;
}

void ZUNClassInfo::BuildDestructorList() {
    // Has to run after the functions are registered, because an override deletes the function it
    // replaces and the list would keep pointing to it. The class's own destructor comes first,
    // then those of its bases, depth first.
    destructors.RemoveAll();
    AddDestructorsOf(this);
}

void ZUNClassInfo::AddDestructorsOf(ZUNClassInfo* of) {
    EWideString storage;
    const char16_t* destructorName = DestructorNameOf(of, &storage);
    // Searches this class's functions, not those of `of`, since the inherited copies carry the
    // cast words for this instance. The cast entry's class tells whose destructor a copy is.
    for (unsigned i = 0; i < memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = memberFunctions.GetAt(i);
        if (WideStringCompare(function->name.GetBuffer(), destructorName) != 0 ||
            !function->castEntry || function->castEntry->classInfo != of ||
            function->entryBlock.kind != functionScript)
            continue;
        destructors.Add(function);
        if (of->IsNaked())
            return;
    }
    // A naked class contributes at most one destructor, and its bases are not visited.
    if (of->IsNaked())
        return;
    for (unsigned i = 0; i < of->bases.GetCount(); ++i)
        if (ZUNClassInfo* base = of->bases.GetAt(i)->classInfo)
            AddDestructorsOf(base);
}

void ZUNClassInfo::InsertVirtualTableSlots() {
    // Handles the polymorphic parts in order of rising offset, one slot for each distinct offset,
    // so a class and its first base that both start at 0 share one. Offsets are read afresh in
    // each round because the insertion before has moved later parts: with another polymorphic part
    // at 8, the first slot moves it to 16, and its own slot goes in there.
    std::int64_t last = -1;
    for (;;) {
        std::int64_t next = -1;
        for (unsigned i = 0; i < castTable.GetCount(); ++i) {
            const ZUNCastEntry* entry = &castTable.GetAt(i)->entry;
            if (entry->classInfo && entry->classInfo->CountVirtualFunctions(-1) > 0 &&
                entry->nakedOffset > last && (next < 0 || entry->nakedOffset < next))
                next = entry->nakedOffset;
        }
        if (next < 0)
            return;
        InsertNakedBytes(static_cast<std::int32_t>(next), 8);
        last = next;
    }
}

void ZUNClassInfo::InsertNakedBytes(std::int32_t position, std::int32_t count) {
    for (unsigned i = 0; i < castTable.GetCount(); ++i) {
        ZUNCastEntry* entry = &castTable.GetAt(i)->entry;
        // A polymorphic part keeps its start: the new bytes are its slot.
        const bool polymorphic =
            entry->classInfo && entry->classInfo->CountVirtualFunctions(-1) > 0;
        // Inserting 8 bytes at 0 leaves a polymorphic part at 0 but moves a plain part from 0 to
        // 8, because its bytes now follow the slot. Variables at the position move for the same
        // reason.
        if (polymorphic ? entry->nakedOffset > position : entry->nakedOffset >= position)
            entry->nakedOffset += count;
    }
    for (std::int32_t& offset : memberOffsets)
        if (offset >= position)
            offset += count;
    nakedSize += count;
}
