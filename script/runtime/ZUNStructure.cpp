/*
 * Implements a script object with named members. The objects stand in elements, and a name table
 * gives the name for the same index: the class's table when classInfo is set, otherwise the
 * structure's own. A structure without classInfo may have a member named "parent", which takes
 * over casts, operators, comparisons and names not found here; its elements are numbered after the
 * structure's own. Assignment runs from Move through AssignMembers to AssignMember, which copies a
 * value directly or hands the member a reference to it.
 */
#include "script/runtime/ZUNStructure.h"

#include "runtime/EWideString.h"
#include "script/runtime/ZUNClassInfo.h"
#include "script/runtime/ZUNContext.h"
#include "script/runtime/ZUNInteger.h"
#include "script/runtime/ZUNMessages.h"
#include "script/runtime/ZUNReal.h"
#include "script/runtime/ZUNReference.h"
#include "script/runtime/ZUNString.h"

ZUNStructure::ZUNStructure() {
    typeCode = typeObject;
}

ZUNStructure::ZUNStructure(ZUNClassInfo* info) : ZUNStructure() {
    classInfo = info;
    // Points into the class record's text, so the record must outlive the structure and keep its
    // name unchanged.
    typeName = info ? info->fullName.GetBuffer() : nullptr;
}

const ZUNStrTagArray& ZUNStructure::MemberNameTable() const {
    return classInfo ? static_cast<const ZUNStrTagArray&>(classInfo->memberNames) : memberNames;
}

int ZUNStructure::FindMemberIndex(const char16_t* name) const {
    return MemberNameTable().Find(name);
}

const char16_t* ZUNStructure::GetMemberName(int index) const {
    return index < 0 ? nullptr : MemberNameTable().GetName(static_cast<unsigned>(index));
}

ZUNObject* ZUNStructure::GetMember(const char16_t* name) const {
    const int index = FindMemberIndex(name);
    return index < 0 ? nullptr : elements.GetAt(static_cast<unsigned>(index));
}

ZUNObject* ZUNStructure::GetParentMember() const {
    // With a class there is no delegation, even if the class names a member "parent"; the methods
    // that ask here then take their failure path.
    return classInfo ? nullptr : GetMember(u"parent");
}

const char* ZUNStructure::AddMember(const char16_t* name, ZUNObject* object) {
    // The class's name table fixes the members, so adding is for structures without a class.
    if (classInfo)
        return ZUNMessage(ZUNMessageId::StaticStructureMember);
    if (FindMemberIndex(name) >= 0)
        return ZUNMessage(ZUNMessageId::DuplicateMember);
    // Object and name are added as a pair to keep their indexes equal. If the name cannot be
    // stored, the object is taken out again; otherwise the next member's name would sit one index
    // below its object.
    if (elements.Add(object) < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (memberNames.AddTagCopy(name) < 0) {
        elements.RemoveAt(elements.GetCount() - 1);
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return nullptr;
}

namespace {

// Members and values of one value type copy the value itself; true when done so.
bool CopySameValue(ZUNObject* member, ZUNObject* value) {
    // Equal type codes are what make the casts below valid. Equal codes of other types still give
    // false and leave the work to the member's Move.
    if (member->typeCode != value->typeCode)
        return false;
    switch (member->typeCode) {
    case typeInteger: {
        auto* integer = static_cast<ZUNInteger*>(member);
        integer->Store(static_cast<ZUNInteger*>(value)->value);
        return true;
    }
    case typeReal:
        static_cast<ZUNReal*>(member)->value = static_cast<ZUNReal*>(value)->value;
        return true;
    case typeString:
        static_cast<ZUNString*>(member)->text = static_cast<ZUNString*>(value)->text;
        return true;
    default:
        return false;
    }
}

} // namespace

const char* ZUNStructure::AssignMember(ZUNContext* context, int index, ZUNObject* value) {
    ZUNObject* member = GetElementAt(index);
    // Nothing to assign counts as success. GetElementAt can also reach an inherited member, but
    // the count test passes over it, so members are assigned here just for the structure's own
    // part.
    if (!value || index >= MemberCount() || !member)
        return nullptr;
    if (CopySameValue(member, value))
        return nullptr;
    ZUNReference* reference = ZUNReferencePool::Allocate(&context->referencePool);
    if (!reference)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // Move gets its source as a reference to the value, not the value itself. The reference is
    // released here when Move fails; after a success this method no longer touches it.
    reference->SetReferent(value, context);
    const char* error = member->Move(context, reference);
    if (error)
        context->ReleaseObject(reference);
    return error;
}

const char* ZUNStructure::AssignMemberByName(ZUNContext* context, const char16_t* name,
                                             ZUNObject* value) {
    const int index = FindMemberIndex(name);
    // A name unknown to this structure is skipped without an error.
    return index < 0 ? nullptr : AssignMember(context, index, value);
}

const char* ZUNStructure::AssignMembers(ZUNContext* context, ZUNStructure* other) {
    // Two structures without a class also compare equal, both pointers being null, and are paired
    // by position. Otherwise names decide: assigning x = 1, z = 5 to a structure with x and y sets
    // x to 1, skips z and leaves y alone.
    const bool sameClass = classInfo == other->classInfo;
    for (int i = 0; i < other->MemberCount(); ++i) {
        ZUNObject* value = other->elements.GetAt(static_cast<unsigned>(i));
        const char* error = nullptr;
        if (sameClass)
            error = AssignMember(context, i, value);
        else if (const char16_t* name = other->GetMemberName(i))
            error = AssignMemberByName(context, name, value);
        // Stops at the first error; members assigned before it keep their new values.
        if (error)
            return error;
    }
    return nullptr;
}

const char16_t* ZUNStructure::GetTypeName() const {
    return typeName ? typeName : u"";
}

ZUNObject* ZUNStructure::CastToType(const char16_t* name) {
    if (WideStringCompare(name, GetTypeName()) == 0)
        return this;
    // The search climbs from parent to parent, so the result may be an inherited part and not this
    // object.
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->CastToType(name) : nullptr;
}

ZUNObject* ZUNStructure::Duplicate() {
    auto* copy = new ZUNStructure;
    if (!copy)
        return nullptr;
    copy->AppendFrom(*this, 0, -1);
    copy->typeName = typeName;
    copy->classInfo = classInfo;
    // AddTagCopy gives the copy its own name texts, so it does not depend on the life of this
    // structure's table. The typeName pointer above is shared instead.
    for (unsigned i = 0; i < memberNames.GetCount(); ++i)
        copy->memberNames.AddTagCopy(memberNames.GetName(i));
    if (defaultElement)
        copy->SetDefaultElement(CloneObject(defaultElement));
    copy->limit = limit;
    return copy;
}

const char* ZUNStructure::Move(ZUNContext* context, ZUNObject* source) {
    return context->ApplyToReached(
        source, ZUNMessage(ZUNMessageId::NoTheSourceObject), [&](ZUNObject* reached) {
            // The cast proves that the source is a structure, and the name test then demands the
            // very same type: a structure that merely inherits from this type is refused.
            auto* other = static_cast<ZUNStructure*>(reached->DynamicCast("ZUNStructure"));
            if (other && WideStringCompare(reached->GetTypeName(), GetTypeName()) == 0)
                return AssignMembers(context, other);
            return ZUNMessage(ZUNMessageId::StructureAssignment);
        });
}

const char* ZUNStructure::UnaryOperate(ZUNContext* context, int code) {
    // Operators and comparisons act on the "parent" member, whose class decides what they mean;
    // without one they fail.
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->UnaryOperate(context, code)
                        : ZUNMessage(ZUNMessageId::StructureOperation);
}

const char* ZUNStructure::Operate(ZUNContext* context, int code, ZUNObject* operand) {
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->Operate(context, code, operand)
                        : ZUNMessage(ZUNMessageId::StructureOperation);
}

const char* ZUNStructure::Compare(ZUNContext* context, int* result, int code, ZUNObject* operand) {
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->Compare(context, result, code, operand)
                        : ZUNMessage(ZUNMessageId::StructureComparison);
}

namespace {

// An index the inherited part answers, counted after the own members.
template <class Ask>
const char* IndexInParent(ZUNObject* parentMember, int ownCount, int* index, Ask ask) {
    if (!parentMember)
        return ZUNMessage(ZUNMessageId::UndefinedMemberVariable);
    // With 3 own members and an answer of 1 from the parent, the index becomes 4, and
    // GetElementAt(4) later asks the parent for 4 - 3 = 1. An error returns before the count is
    // added.
    if (const char* error = ask(parentMember))
        return error;
    *index += ownCount;
    return nullptr;
}

} // namespace

const char* ZUNStructure::GetElementIndexByName(int* index, const char16_t* name) {
    *index = FindMemberIndex(name);
    // Own names come first and so hide inherited ones. On a miss the index holds -1, which stays
    // there if there is no parent to ask.
    if (*index >= 0)
        return nullptr;
    return IndexInParent(GetParentMember(), MemberCount(), index, [&](ZUNObject* parentMember) {
        return parentMember->GetElementIndexByName(index, name);
    });
}

const char* ZUNStructure::GetElementIndex(int* index, int subscript) {
    // With a class the subscript is the index and is not checked here; GetElementAt answers null
    // for one out of range. Without a class a subscript goes to the parent and does not select own
    // members.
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
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->GetElementAt(index - MemberCount()) : nullptr;
}

// Member functions are the image's functions named after the type; without an image
// there are none.
const char* ZUNStructure::QueryMemberFunction(ZUNContext*, int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::StructureFunction);
}

const char* ZUNStructure::GetFunctionReferenceByName(ZUNContext* context, ZUNFunctionReference* out,
                                                     const char16_t* name) {
    // Does not ask this object's QueryMemberFunction as the base does; the parent fills in the
    // output, including the object the function is to run on.
    ZUNObject* parentMember = GetParentMember();
    return parentMember ? parentMember->GetFunctionReferenceByName(context, out, name)
                        : ZUNMessage(ZUNMessageId::StructureFunction);
}

ZUNStructure* DynamicCastToStructure(ZUNObject* object) {
    return DynamicCastObject<ZUNStructure>(object, "ZUNStructure");
}
