// Member access "." and "->". The result is always a reference to the member, so that it
// can be read, assigned or accessed further. Members of object classes are elements of the
// instance (by index, or by name for a native class); members of naked classes are byte
// offsets added to the object's address. A const object gives const members.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/compiler/ZUNMessageText.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

#include <limits>
#include <string_view>

using namespace compilertext;

namespace {

// Turns a member access into instructions and a ZUNExpressionValue that describes the member. Two
// questions choose the path: whether the class is naked, and whether the code being generated is.
// Arrow access between matching kinds is reduced to the dot form by first producing the object
// pointed to, while object code reaching into a naked class does its own lookup and addition. In
// the dot form, a name that is not a member variable goes on to AccessMissingMember, which handles
// Hash keys and "parent". The emitted instructions work on the value that earlier code left on the
// stack or in a register, so nothing may be emitted in between.
constexpr char16_t kParentName[] = u"parent";
constexpr int kAnyRegister = -1;
// In a member's declaration the access bits give the level needed to reach it, while in an
// expression value they give the level held. Copying them into the result would grant rights on
// the member's own members, so they are masked off.
constexpr std::uint32_t kMemberFlagsDropped = ZUNTypeFlag::Constant | ZUNTypeFlag::AccessMask;

// The member variable of that name, its index in *index.
ZUNTypeInfo* FindMemberVariable(const ZUNClassInfo& info, const char16_t* name, int* index) {
    *index = info.memberNames.Find(name);
    // Find reports a missing name with a negative index, which must not reach the unsigned cast.
    // Callers test the returned pointer before they use *index.
    return *index >= 0 ? info.memberTypes.GetAt(unsigned(*index)) : nullptr;
}

const char* MemberNotFound(EString* buffer, const ZUNClassInfo& info, const char16_t* name) {
    return zunmessage::Compose(buffer, Units(info.fullName), " のメンバに ", name,
                               " 変数が見つかりません。");
}

std::int32_t MemberOffsetOf(const ZUNClassInfo& info, int index) {
    // An index beyond the offset table gives offset 0 rather than a read outside the vector.
    return std::size_t(index) < info.memberOffsets.size() ? info.memberOffsets[std::size_t(index)]
                                                          : 0;
}

const char* CheckMemberVariableAccess(const ZUNTypeInfo& value, const ZUNTypeInfo& member) {
    const std::uint32_t held = value.flags & ZUNTypeFlag::AccessMask;
    const std::uint32_t needed = member.flags & ZUNTypeFlag::AccessMask;
    // The masked bits are compared as numbers, so a greater value means a stricter level, and a
    // holder of a level reaches members at that level and below.
    if (held >= needed)
        return nullptr;
    return needed == ZUNTypeFlag::Private ? kPrivateMemberVariable : kProtectedMember;
}

bool FitsDisplacement(std::int64_t value) {
    // The sum is formed in 64 bits by the caller, so it cannot wrap before the test: 2147483640 +
    // 16 is 2147483656, above the 32-bit maximum of 2147483647, and is refused.
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// A reference to a copy of `type`, located nowhere yet.
void BecomeReferenceTo(ZUNExpressionValue* value, ZUNObject* type, std::uint32_t typeFlags) {
    ZUNTypeInfo target;
    // The prototype is a clone, so the caller keeps its own type object; AccessParent relies on
    // this when it passes a local one.
    target.SetPrototype(CloneObject(type));
    value->MakeReference(target);
    value->flags = typeFlags;
}

} // namespace

// ---- "." ----

const char* ZUNCompiler::CompileMemberAccess(ZUNExpressionValue* result, ZUNExpressionValue* object,
                                             const char16_t* name) {
    ZUNClassInfo* info = GetClassInfoOfValue(*object);
    if (!info)
        return AccessMemberWithoutClass(result, *object, name);
    // This test comes before the name lookup, so naked code gets the same message for an object
    // class whether or not the member exists.
    if (codegen.naked && !info->IsNaked())
        return kObjectMemberInNakedMode;
    int index = -1;
    ZUNTypeInfo* member = FindMemberVariable(*info, name, &index);
    if (!member)
        return AccessMissingMember(result, object, info, name);
    if (const char* refused = CheckMemberVariableAccess(*object, *member))
        return refused;
    // Const is collected from both values before MakeReference and the flag assignment rewrite the
    // result.
    const std::uint32_t constBit = (result->flags | object->flags) & ZUNTypeFlag::Const;
    if (info->IsNaked())
        return AccessNakedMember(result, *object, *member, MemberOffsetOf(*info, index));
    if (object->flags & ZUNTypeFlag::Naked)
        return kBadNakedMember;
    if (info->IsNative())
        EmitElementByName(name);
    else
        EmitElementByIndex(index);
    result->MakeReference(*member);
    // The member's own flags are the base, and constness of the object is added on top, so a
    // member declared without Const still becomes const through a const object.
    result->flags = (member->flags & ~kMemberFlagsDropped) | constBit;
    return nullptr;
}

// Object code reaches the member through the pointer the object stands for; naked code adds
// the offset to the object's address, folded into a pending address where it can be.
const char* ZUNCompiler::AccessNakedMember(ZUNExpressionValue* result,
                                           const ZUNExpressionValue& object,
                                           const ZUNTypeInfo& member, std::int32_t offset) {
    const std::uint32_t constBit = (result->flags | object.flags) & ZUNTypeFlag::Const;
    if (!codegen.naked) {
        // In object mode the offset is applied by an emitted instruction, and the Const bit is
        // merged into result->flags before MakeMemberValue completes the result.
        codegen.EmitPointerOffset(offset);
        result->flags |= constBit;
        MakeMemberValue(result, member);
        return nullptr;
    }
    // Loading changes the value's location, so the work is done on a copy and the caller's object
    // keeps its description.
    ZUNExpressionValue base(object);
    // Here the value locates a reference to the object rather than the object itself. One load is
    // needed first, or the offset would be added to the address of the reference.
    if (IsReferenceToBoundReference(base.prototype))
        codegen.LoadPointerTarget(&base, kAnyRegister);
    // If the combined displacement would not fit in 32 bits, the address is loaded into a
    // register, so that the offset can be added by an instruction instead of being folded in.
    if (base.hasAddress && !FitsDisplacement(std::int64_t(base.displacement) + offset))
        codegen.LoadValueToRegister(&base);
    result->MakeReference(member);
    result->flags = (member.flags & ~kMemberFlagsDropped) | ZUNTypeFlag::Naked | constBit;
    result->CopyRegisterFrom(base);
    if (base.hasAddress) {
        result->CopyAddressFrom(base);
        // Folding emits no code: a pending displacement of 8 and a member offset of 4 simply
        // become 12, used when the member is finally read or written.
        result->displacement += offset;
        return nullptr;
    }
    // With no pending address, the object's address is in a register and the offset is added in
    // place. If the value names no register, the one for the top of the temporary stack is used.
    const int reg = base.inRegister ? base.registerNumber : codegen.GetStackRegister(0);
    codegen.ReportEncoder(codegen.target->EmitAddImmediate(reg, reg, offset));
    result->SetRegister(reg);
    return nullptr;
}

const char* ZUNCompiler::AccessMissingMember(ZUNExpressionValue* result, ZUNExpressionValue* object,
                                             ZUNClassInfo* info, const char16_t* name) {
    // Naked cases are refused first, because both the Hash and the "parent" handling below serve
    // object-mode values only.
    if (codegen.naked || info->IsNaked() || (object->flags & ZUNTypeFlag::Naked))
        return kNakedMemberInfoMissing;
    // This comes before the test for "parent", so on a Hash that name is an ordinary key.
    if (info->GetBuiltInTypeCode() == typeHash) {
        // A Hash's members are its keys.
        EmitElementByName(name);
        // With a known element type the result is a typed reference that keeps the object's Const
        // bit; without one it is an untyped reference.
        ZUNObject* element = GetDefaultElementOf(object->GetBaseType());
        if (element)
            BecomeReferenceTo(result, element, object->flags & ZUNTypeFlag::Const);
        else
            result->SetType(new ZUNReference, 0);
        return nullptr;
    }
    // A null name is replaced by an empty one, since a string_view must not be built from a null
    // pointer. A real member variable called "parent" wins, because this method runs only after
    // the lookup failed.
    if (std::u16string_view(name ? name : u"") == kParentName)
        return AccessParent(result, object, info);
    return MemberNotFound(&messageBuffer, *info, name);
}

// "parent" is the part of the object that its one base class makes.
const char* ZUNCompiler::AccessParent(ZUNExpressionValue* result, ZUNExpressionValue* object,
                                      ZUNClassInfo* info) {
    const char16_t* className = Units(info->fullName);
    // "parent" has a meaning only with exactly one base class, so none and several are separate
    // errors.
    if (info->bases.GetCount() == 0)
        return zunmessage::Compose(&messageBuffer, className, kNoParentClassTail);
    if (info->bases.GetCount() > 1)
        return zunmessage::Compose(&messageBuffer, className, kSeveralParentClassesTail);
    // The base entry may have no class information attached, so it is tested before its name is
    // used for the cast entry.
    ZUNClassInfo* base = info->bases.GetAt(0)->classInfo;
    if (!base)
        return zunmessage::Compose(&messageBuffer, className, kParentClassNotFoundTail);
    ZUNCastEntry* entry = info->FindCastEntry(Units(base->fullName));
    if (!entry)
        return zunmessage::Compose(&messageBuffer, className, kParentCastNotFoundTail);
    ZUNExpressionValue cast;
    // The cast is made with the access level the object holds, and it yields the location of the
    // base part in cast.
    if (const char* message = CastToBaseClass(&cast, entry, info, object,
                                              int(object->flags & ZUNTypeFlag::AccessMask)))
        return message;
    ZUNStructure part(base);
    BecomeReferenceTo(result, &part, object->flags & ZUNTypeFlag::Const);
    // BecomeReferenceTo supplies only the type, so register and address have to be taken over from
    // the cast afterwards. Of the object's flags just Const goes along; its access level does not.
    result->CopyRegisterFrom(cast);
    result->CopyAddressFrom(cast);
    return nullptr;
}

// An untyped value: the machine looks the member up by name at run time.
const char* ZUNCompiler::AccessMemberWithoutClass(ZUNExpressionValue* result,
                                                  const ZUNExpressionValue& object,
                                                  const char16_t* name) {
    if (codegen.naked || (object.flags & ZUNTypeFlag::Naked))
        return kNakedClassInfoMissing;
    // Under strict typing the access is first reported as a warning, and it becomes an error only
    // if OnCompileWarning returns nonzero. Otherwise the lookup by name is emitted as in loose
    // code.
    if ((options & optionStrictType) && OnCompileWarning(kAbstractReferenceMember, "", 0))
        return kAbstractReferenceMember;
    EmitElementByName(name);
    result->SetType(new ZUNReference, 0);
    return nullptr;
}

void ZUNCompiler::EmitElementByName(const char16_t* name) {
    // The operands must follow in this order, opcode, access kind, then name, because the access
    // kind tells how the rest of the instruction is laid out. A null name is written as an empty
    // string.
    codegen.target->BeginInstruction(opElement);
    codegen.target->WriteByte(accessName);
    codegen.target->WriteStringOperand(name ? name : u"");
}

void ZUNCompiler::EmitElementByIndex(std::int32_t index) {
    codegen.target->BeginInstruction(opElement);
    codegen.target->WriteByte(accessIndex);
    // The index form has the same opcode and differs in its kind byte and in the fixed 32-bit
    // operand.
    codegen.target->WriteInt32(index);
}

// ---- "->" ----

const char* ZUNCompiler::CompileArrowAccess(ZUNExpressionValue* result, ZUNExpressionValue* pointer,
                                            const char16_t* name) {
    // The class is that of the pointee, not of the pointer. The tests below then cover the four
    // pairings of naked or object class with naked or object code, and only object code on an
    // object class goes on to dereference.
    ZUNClassInfo* info = GetClassInfoOfPointee(*pointer);
    if (!info)
        return kArrowClassMissing;
    if (info->IsNaked() && codegen.naked)
        return AccessThroughNakedPointer(result, *pointer, name);
    if (info->IsNaked())
        return AccessNakedMemberThroughObject(result, *pointer, info, name);
    if (codegen.naked)
        return kNakedArrowOnObjectClass;
    ZUNExpressionValue target;
    // The dereferenced value is kept in a local target, and the access then continues exactly as
    // for ".", including its checks and its handling of missing members.
    if (const char* message = DereferencePointer(&target, *pointer))
        return message;
    ResolveNakedValue(&target);
    return CompileMemberAccess(result, &target, name);
}

// The pointer's value, loaded through every reference around it, is the object's address.
const char* ZUNCompiler::AccessThroughNakedPointer(ZUNExpressionValue* result,
                                                   const ZUNExpressionValue& pointer,
                                                   const char16_t* name) {
    ZUNExpressionValue loaded(pointer);
    // Each pass strips one reference level, so a reference to a reference to a pointer takes two
    // loads before the pointer's own value is at hand.
    while (IsBoundReference(loaded.prototype))
        codegen.LoadPointerTarget(&loaded, kAnyRegister);
    ZUNTypeInfo pointee;
    pointee.SetPointeeTypeOf(loaded);
    ZUNExpressionValue object;
    object.MakeReference(pointee);
    // Only the access level is taken from the pointer's flags. A Const bit there belongs to the
    // pointer variable and is not passed on to the object it points to.
    object.flags = pointer.flags & ZUNTypeFlag::AccessMask;
    object.CopyRegisterFrom(loaded);
    object.CopyAddressFrom(loaded);
    return CompileMemberAccess(result, &object, name);
}

// Object code: the member's address is the pointer plus the member's offset.
const char* ZUNCompiler::AccessNakedMemberThroughObject(ZUNExpressionValue* result,
                                                        const ZUNExpressionValue& pointer,
                                                        ZUNClassInfo* info, const char16_t* name) {
    int index = -1;
    ZUNTypeInfo* member = FindMemberVariable(*info, name, &index);
    // There is no fallback to "parent" on this path: a name that is not a member variable is an
    // error straight away.
    if (!member)
        return MemberNotFound(&messageBuffer, *info, name);
    if (const char* refused = CheckMemberVariableAccess(pointer, *member))
        return refused;
    // The pointer is already on the object stack, so pushing the offset and adding leaves the
    // member's address in its place; a member at offset 16 gives pointer + 16. The checks above
    // come first so that a refused access emits nothing.
    codegen.EmitLoadInteger(MemberOffsetOf(*info, index));
    codegen.EmitOperate(binaryAdd);
    MakeMemberValue(result, *member);
    return nullptr;
}
