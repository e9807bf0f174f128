/*
 * Keeps a script object's members in an array and finds them by name: the name gives a position,
 * the position picks the element. Names come from the class info when there is one and otherwise
 * from the object's own table, which must stay in step with the elements. Assignment, operators
 * and comparison first offer the work to a script overload; assignment then copies member by
 * member, while the others turn to the "parent" member. Indices past the own members address that
 * parent, a numbering shared by the index lookups and GetElementAt. Methods returning a message
 * pointer answer null on success.
 */
#include "script/runtime/program/ZUNStructure.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <cstring>
#include <string>

ZUNStructure::ZUNStructure() {
    typeCode = typeObject;
}

// typeName borrows the buffer of the class's full name, so the class info must outlive the
// structure and keep that name unchanged. A null info leaves a dynamic structure with no type
// name.
ZUNStructure::ZUNStructure(ZUNClassInfo* info) : ZUNStructure() {
    classInfo = info;
    typeName = info ? info->fullName.GetBuffer() : nullptr;
}

const ZUNStrTagArray& ZUNStructure::MemberNameTable() const {
    return classInfo ? static_cast<const ZUNStrTagArray&>(classInfo->memberNames) : memberNames;
}

int ZUNStructure::FindMemberIndex(const char16_t* name) const {
    return MemberNameTable().Find(name);
}

// The negative test comes before the cast because -1 turned unsigned would be a huge position.
const char16_t* ZUNStructure::GetMemberName(int index) const {
    return index < 0 ? nullptr : MemberNameTable().GetName(static_cast<unsigned>(index));
}

// Null means either that the name is absent or that its slot holds no object; FindMemberIndex
// tells the two apart.
ZUNObject* ZUNStructure::GetMember(const char16_t* name) const {
    const int index = FindMemberIndex(name);
    return index < 0 ? nullptr : elements.GetAt(static_cast<unsigned>(index));
}

// A static structure has no parent here even if one of its members is called "parent"; its bases
// are found through the class's cast entries. This keeps the parent fallbacks in the other methods
// from running for it.
ZUNObject* ZUNStructure::GetParentMember() const {
    return classInfo ? nullptr : GetMember(u"parent");
}

// Position n of memberNames must name element n. A static structure is refused because its names
// belong to the class, and a duplicate because lookup by name yields a single index.
const char* ZUNStructure::AddMember(const char16_t* name, ZUNObject* object) {
    if (classInfo)
        return ZUNMessage(ZUNMessageId::StaticStructureMember);
    if (FindMemberIndex(name) >= 0)
        return ZUNMessage(ZUNMessageId::DuplicateMember);
    if (elements.Add(object) < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (memberNames.AddTagCopy(name) < 0) {
        // The element went in first, so it is taken out again when its name cannot be stored;
        // otherwise the two tables would differ in length.
        elements.RemoveAt(elements.GetCount() - 1);
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return nullptr;
}

const char* ZUNStructure::AssignMember(ZUNContextCore* context, int index, ZUNObject* value) {
    ZUNObject* member = GetElementAt(index);
    // GetElementAt also reaches into the parent for larger indices, so the test against
    // MemberCount is what limits assignment to the own members.
    if (!value || index >= MemberCount() || !member)
        return nullptr;
    // A value of the member's own type is copied directly, without allocating a reference. Any
    // other value goes through the member's Move, which is handed a reference to it.
    if (CopyValueOfSameType(member, value))
        return nullptr;
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (!reference)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    reference->SetReferent(value, context);
    // If Move fails, the reference is still held here and is given up when `reference` leaves
    // scope.
    const char* error = member->Move(context, reference.get());
    if (!error)
        reference.release(); // the slot holds it now
    return error;
}

const char* ZUNStructure::AssignMemberByName(ZUNContextCore* context, const char16_t* name,
                                             ZUNObject* value) {
    const int index = FindMemberIndex(name);
    return index < 0 ? nullptr : AssignMember(context, index, value);
}

// Equal class info pairs members by position. That includes two dynamic structures, since both
// have null there, so their names are not compared. Three values assigned by position to a
// structure of two members fill the two, and the third is ignored. The first error ends the loop
// and leaves the members before it already changed.
const char* ZUNStructure::AssignMembers(ZUNContextCore* context, ZUNStructure* other) {
    const bool sameClass = classInfo == other->classInfo;
    for (int i = 0; i < other->MemberCount(); ++i) {
        ZUNObject* value = other->elements.GetAt(static_cast<unsigned>(i));
        const char* error = nullptr;
        if (sameClass)
            error = AssignMember(context, i, value);
        else if (const char16_t* name = other->GetMemberName(i))
            error = AssignMemberByName(context, name, value);
        if (error)
            return error;
    }
    return nullptr;
}

// The result is compared and printed without a null test, so a structure without a type name must
// still answer a valid pointer.
const char16_t* ZUNStructure::GetTypeName() const {
    return typeName ? typeName : u"";
}

// The structure's own name is tried first. In a static structure a script base shares this object,
// so `this` is the answer, while a native base lives in an embedded member and that member is
// returned. A dynamic structure asks its parent, which may pass the request further up.
ZUNObject* ZUNStructure::CastToType(const char16_t* name) {
    if (WideStringCompare(name, GetTypeName()) == 0)
        return this;
    if (classInfo) {
        const ZUNCastEntry* entry = classInfo->FindCastEntry(name);
        if (!entry)
            return nullptr;
        if (entry->classInfo && entry->classInfo->IsNative())
            return GetElementAt(entry->variableSlot);
        return this;
    }
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->CastToType(name) : nullptr;
}

const char* ZUNStructure::GetCastReference(ZUNCastReference* out, const char16_t* name) {
    if (classInfo)
        if (const ZUNCastEntry* entry = classInfo->FindCastEntry(name)) {
            *out = {this, entry->variableBase, entry->variableCount, entry->functionBase};
            return nullptr;
        }
    return ZUNObject::GetCastReference(out, name);
}

// typeName is copied as a pointer, so both structures depend on the same name buffer. Member names
// are copied one by one in order, which keeps them matched to the appended elements, and the
// default element is cloned.
ZUNObject* ZUNStructure::Duplicate() {
    auto* copy = new ZUNStructure;
    if (!copy)
        return nullptr;
    copy->AppendFrom(*this, 0, -1);
    copy->typeName = typeName;
    copy->classInfo = classInfo;
    for (unsigned i = 0; i < memberNames.GetCount(); ++i)
        copy->memberNames.AddTagCopy(memberNames.GetName(i));
    if (defaultElement)
        copy->SetDefaultElement(CloneObject(defaultElement));
    copy->limit = limit;
    return copy;
}

const char* ZUNStructure::Move(ZUNContextCore* context, ZUNObject* source) {
    bool handled = false;
    const char* error = CallOverload(context, ZUNOverload::move, 0, source, nullptr, &handled);
    if (handled)
        return error;
    // Without an overload, the object reached from the source must be a structure with the same
    // type name or else a hash. A structure of another type is not matched by member names, even
    // where they agree.
    return context->ApplyToReached(
        source, ZUNMessage(ZUNMessageId::NoTheSourceObject), [&](ZUNObject* reached) {
            auto* other = static_cast<ZUNStructure*>(reached->DynamicCast("ZUNStructure"));
            if (other && WideStringCompare(reached->GetTypeName(), GetTypeName()) == 0)
                return AssignMembers(context, other);
            if (ZUNHash* hash = DynamicCastToHash(reached))
                return AssignFromHash(context, hash);
            return ZUNMessage(ZUNMessageId::StructureAssignment);
        });
}

const char* ZUNStructure::AssignFromHash(ZUNContextCore* context, ZUNHash* hash) {
    for (unsigned i = 0; i < hash->GetCount(); ++i) {
        const ZUNHashPair* pair = hash->PairAt(i);
        // The copy gives the name lookup a terminated string that lasts through the assignment.
        const std::u16string tag(pair->Tag());
        if (const char* error = AssignMemberByName(context, tag.c_str(), pair->value))
            return error;
    }
    return nullptr;
}

const char* ZUNStructure::UnaryOperate(ZUNContextCore* context, int code) {
    bool handled = false;
    const char* error = CallOverload(context, ZUNOverload::unary, code, nullptr, nullptr, &handled);
    // `handled`, not the error, tells whether an overload ran: a null error with `handled` false
    // means nothing was done yet. The parent then operates on itself, not on this structure.
    if (handled)
        return error;
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->UnaryOperate(context, code)
                        : ZUNMessage(ZUNMessageId::StructureOperation);
}

const char* ZUNStructure::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    bool handled = false;
    const char* error =
        CallOverload(context, ZUNOverload::operate, code, operand, nullptr, &handled);
    if (handled)
        return error;
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->Operate(context, code, operand)
                        : ZUNMessage(ZUNMessageId::StructureOperation);
}

const char* ZUNStructure::Compare(ZUNContextCore* context, int* result, int code,
                                  ZUNObject* operand) {
    bool handled = false;
    const char* error =
        CallOverload(context, ZUNOverload::compare, code, operand, result, &handled);
    if (handled)
        return error;
    // The parent writes *result itself; without a parent only the message is returned and *result
    // is not set here.
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->Compare(context, result, code, operand)
                        : ZUNMessage(ZUNMessageId::StructureComparison);
}

namespace {

// An index the inherited part answers, counted after the own members.
template <class Ask>
const char* IndexInParent(ZUNObject* parentMember, int ownCount, int* index, Ask ask) {
    // `ask` stores the parent's own index through the same pointer, and the own count is then
    // added. With 3 own members, "parent" among them, the parent's index 2 becomes 5.
    if (!parentMember)
        return ZUNMessage(ZUNMessageId::UndefinedMemberVariable);
    if (const char* error = ask(parentMember))
        return error;
    *index += ownCount;
    return nullptr;
}

} // namespace

const char* ZUNStructure::GetElementIndexByName(int* index, const char16_t* name) {
    *index = FindMemberIndex(name);
    // The parent is asked only when the own lookup fails, so an own member hides an inherited one
    // of the same name.
    if (*index >= 0)
        return nullptr;
    return IndexInParent(GetParentMember(), MemberCount(), index, [&](ZUNObject* parentMember) {
        return parentMember->GetElementIndexByName(index, name);
    });
}

// A static structure takes the subscript unchecked; GetElementAt answers null for one outside its
// members. A dynamic structure does not apply a subscript to its own members but hands it to the
// parent.
const char* ZUNStructure::GetElementIndex(int* index, int subscript) {
    if (classInfo) {
        *index = subscript;
        return nullptr;
    }
    return IndexInParent(GetParentMember(), MemberCount(), index, [&](ZUNObject* parentMember) {
        return parentMember->GetElementIndex(index, subscript);
    });
}

ZUNObject* ZUNStructure::GetElementAt(int index) {
    if (index < 0)
        return nullptr;
    if (index < MemberCount())
        return elements.GetAt(static_cast<unsigned>(index));
    // Reverses the offset of IndexInParent: with 3 own members, index 5 is the parent's 2. Adding
    // an own member shifts the inherited indices, so one obtained earlier then points elsewhere.
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->GetElementAt(index - MemberCount()) : nullptr;
}

ZUNObject* ZUNStructure::SetElementAt(int, ZUNObject*) {
    return nullptr;
}

// The members as the Array's record, then the names of a dynamic structure's members.
const char* ZUNStructure::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* error = ZUNArray::Save(file, context))
        return error;
    return memberNames.Save(file);
}

// Reads in the order Save writes. The old names are dropped first so that the loaded ones begin at
// position 0, beside element 0.
const char* ZUNStructure::Load(QORFileObject* file, ZUNContextCore* context) {
    if (const char* error = ZUNArray::Load(file, context))
        return error;
    memberNames.DeleteAll();
    return memberNames.LoadWhole(file, context);
}

void ZUNStructure::FillFunctionReference(ZUNFunctionReference* out,
                                         const ZUNFunctionInfo& function) {
    *out = function.entryBlock;
    // The entry block is copied whole before the cast is adjusted, since copying it later would
    // overwrite the object. A native part replaces the whole cast with one onto its embedded
    // member; otherwise just the object is set and the block's other cast values stay.
    const ZUNCastEntry* entry = function.castEntry;
    if (entry && entry->classInfo && entry->classInfo->IsNative()) {
        out->cast = {GetElementAt(entry->variableSlot), 0, ZUN_ALL_VARIABLES, 0};
        return;
    }
    out->cast.object = this;
}

const char* ZUNStructure::GetFunctionReference(ZUNContextCore* context, ZUNFunctionReference* out,
                                               int function) {
    if (!classInfo)
        return ZUNObject::GetFunctionReference(context, out, function);
    const ZUNFunctionInfo* info =
        function < 0 ? nullptr : classInfo->GetFunction(static_cast<unsigned>(function));
    if (!info)
        return ZUNMessage(ZUNMessageId::UndefinedClassFunction);
    FillFunctionReference(out, *info);
    return nullptr;
}

const char* ZUNStructure::GetFunctionReferenceByName(ZUNContextCore* context,
                                                     ZUNFunctionReference* out,
                                                     const char16_t* name) {
    if (classInfo) {
        // The position in functionNames is used as the function's index in the class, so both
        // tables must keep the same order.
        const int position = classInfo->functionNames.Find(name);
        if (position < 0)
            return ZUNMessage(ZUNMessageId::UndefinedClassFunction);
        return GetFunctionReference(context, out, position);
    }
    // A script function of this type is looked for before the parent is asked, so it overrides an
    // inherited one of the same name.
    if (const ZUNFunctionLocation* found = FindTypeFunction(context, name)) {
        *out = {};
        out->kind = functionScript;
        out->cast = {this, 0, ZUN_ALL_VARIABLES, 0};
        out->function = static_cast<std::int32_t>(found->address);
        return nullptr;
    }
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->GetFunctionReferenceByName(context, out, name)
                        : ZUNMessage(ZUNMessageId::StructureFunction);
}

const char* ZUNStructure::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    auto write = [out](const char* text) {
        out->Write(text, static_cast<unsigned>(std::strlen(text)));
    };
    write("要素数 = ");
    write(EString::FromInteger(MemberCount()).GetBuffer());
    write("\r\n");
    // Each named member gets a line indented by depth + 1 tabs, and a nested dump goes one level
    // deeper. Line breaks stand between members, so the last one has none after it.
    for (int i = 0; i < MemberCount(); ++i) {
        const char16_t* name = GetMemberName(i);
        if (!name)
            continue;
        for (int tab = 0; tab < depth; ++tab)
            write("\t");
        write("\t[");
        write(EString::FromInteger(i).GetBuffer());
        write("] \"");
        write(EString(name).GetBuffer());
        write("\" : ");
        if (ZUNObject* member = elements.GetAt(static_cast<unsigned>(i))) {
            write(EString(member->GetTypeName()).GetBuffer());
            write(" : ");
            if (const char* error = member->DumpObject(out, depth + 1, context))
                return error;
        } else {
            write("<nothing>");
        }
        if (i + 1 < MemberCount())
            write("\r\n");
    }
    return nullptr;
}

ZUNStructure* DynamicCastToStructure(ZUNObject* object) {
    return DynamicCastObject<ZUNStructure>(object, "ZUNStructure");
}

ZUNStructureInterface* DynamicCastToStructureInterface(ZUNObject* object) {
    return DynamicCastObject<ZUNStructureInterface>(object, "ZUNStructureInterface");
}
