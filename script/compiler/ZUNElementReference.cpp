// Element references "[" index "]": pointers are indexed by their pointee's naked size;
// Arrays, Hashes and data tables by obj.element.pop, typed by their default element; other
// class values by their "operator []", or, for a structure, by member index. In object mode
// the container stands below the index on the stack.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"

#include <string_view>

using namespace compilertext;

namespace {

constexpr char16_t kDataTableType[] = u"Global";
constexpr char16_t kElementOperator[] = u"operator []";
constexpr std::int32_t kByteSize = 1;
constexpr int kCallConst = 1;

// An untyped index is checked by the machine.
bool IndexIs(const ZUNExpressionValue& index, ZUNObjectType type) {
    return index.IsUntypedReference() || IsType(index.GetBaseType(), type);
}

bool IsKeyIndex(const ZUNExpressionValue& index) {
    return IndexIs(index, typeInteger) || IndexIs(index, typeString);
}

bool IsIntegerConstant(const ZUNExpressionValue& value) {
    return (value.flags & ZUNTypeFlag::Constant) && IsType(value.prototype, typeInteger);
}

bool IsDataTable(ZUNObject* type) {
    return IsType(type, typeObject) && type->GetTypeName() &&
           std::u16string_view(type->GetTypeName()) == kDataTableType;
}

// The element type a data table (or a structure standing for one) carries.
ZUNObject* DataElementOf(ZUNObject* type) {
    return type->IsKindOf("ZUNArray") ? static_cast<ZUNArray*>(type)->defaultElement : nullptr;
}

} // namespace

const char* ZUNCompiler::CompileElementReference(ZUNExpressionValue* result,
                                                 ZUNExpressionValue* container,
                                                 ZUNExpressionValue* index) {
    if (container->IsVoid() || index->IsVoid())
        return kBadElementReference;
    ZUNObject* base = container->GetBaseType();
    if (IsType(base, typePointer))
        return ReferencePointerElement(result, *container, *index);
    if (IsType(base, typeArray))
        return ReferenceArrayElement(result, *container, *index);
    if (IsType(base, typeHash)) {
        if (!IsKeyIndex(*index))
            return kHashIndexType;
        if (codegen.naked)
            return kNakedHashElement;
        return ReferenceTypedElement(result, *container, GetDefaultElementOf(base));
    }
    if (IsDataTable(base)) {
        if (codegen.naked)
            return kNakedObjectElement;
        if (ZUNObject* element = DataElementOf(base)) {
            if (!IsKeyIndex(*index))
                return kDataIndexType;
            return ReferenceTypedElement(result, *container, element);
        }
    }
    return ReferenceClassElement(result, container, *index);
}

// The element's address is the pointer plus index times the pointee's naked size.
const char* ZUNCompiler::ReferencePointerElement(ZUNExpressionValue* result,
                                                 const ZUNExpressionValue& pointer,
                                                 const ZUNExpressionValue& index) {
    if (!IndexIs(index, typeInteger))
        return kPointerIndexNotInteger;
    ZUNObject* pointee = static_cast<ZUNReference*>(pointer.GetBaseType())->referent;
    if (!pointee)
        return ZUNMessage(ZUNMessageId::VoidPointerDereference);
    std::int32_t size = 0, slots = 0;
    if (const char* message = GetNakedLayoutOf(&size, &slots, pointee))
        return message;
    if (codegen.naked)
        return AddNakedElementOffset(result, pointer, index, size);
    if (size != kByteSize) {
        codegen.EmitLoadInteger(size);
        codegen.EmitOperate(binaryMultiply);
    }
    codegen.EmitOperate(binaryAdd);
    return DereferencePointer(result, pointer);
}

// A constant index at or past the limit is refused here; a negative one is left to run time.
const char* ZUNCompiler::ReferenceArrayElement(ZUNExpressionValue* result,
                                               const ZUNExpressionValue& array,
                                               const ZUNExpressionValue& index) {
    auto* prototype = static_cast<ZUNArray*>(array.GetBaseType());
    ZUNObject* element = prototype->defaultElement;
    if (!IndexIs(index, typeInteger))
        return kArrayIndexNotInteger;
    if (IsIntegerConstant(index)) {
        const std::int64_t value = index.GetIntegerConstant();
        if (value >= 0 && std::uint64_t(value) >= std::uint64_t(prototype->limit))
            return kArrayIndexOutOfRange;
    }
    if (!codegen.naked)
        return ReferenceTypedElement(result, array, element);
    // A naked local carries no naked mark, but its frame slot is naked memory all the same.
    if (!(array.flags & ZUNTypeFlag::Naked) && !array.hasAddress)
        return kNakedArrayElement;
    if (!element)
        WarnVoidArray();
    // The naked array decays to a pointer to its first element.
    ZUNExpressionValue first;
    ZUNTypeInfo elementType;
    elementType.SetPrototype(element ? CloneObject(element) : nullptr);
    first.MakePointer(elementType);
    first.flags = array.flags;
    first.CopyRegisterFrom(array);
    first.CopyAddressFrom(array);
    std::int32_t size = 0, slots = 0;
    if (const char* message = GetNakedLayoutOf(&size, &slots, element))
        return message;
    return AddNakedElementOffset(result, first, index, size);
}

// The naked pointer arithmetic of "+", then the element it points to.
const char* ZUNCompiler::AddNakedElementOffset(ZUNExpressionValue* result,
                                               const ZUNExpressionValue& pointer,
                                               const ZUNExpressionValue& index, std::int32_t size) {
    ZUNExpressionValue p(pointer);
    ZUNExpressionValue i(index);
    ZUNExpressionValue element;
    if (const char* message = EmitNakedPointerAdd(&element, &p, &i, size))
        return message;
    return DereferencePointer(result, element);
}

const char* ZUNCompiler::ReferenceTypedElement(ZUNExpressionValue* result,
                                               const ZUNExpressionValue& container,
                                               ZUNObject* element) {
    auto* reference = new ZUNReference;
    if (element)
        reference->TakeOver(CloneObject(element));
    result->SetType(reference, container.flags);
    EmitElementPop();
    return nullptr;
}

void ZUNCompiler::EmitElementPop() {
    codegen.target->BeginInstruction(opElementPop);
}

// Class values: an untyped or built-in one is indexed by the machine, another by its
// "operator []", a structure without one by member index.
const char* ZUNCompiler::ReferenceClassElement(ZUNExpressionValue* result,
                                               ZUNExpressionValue* container,
                                               const ZUNExpressionValue& index) {
    ZUNClassInfo* info = GetClassInfoOfValue(*container);
    if (!info || info->GetBuiltInTypeCode() != 0) {
        if (codegen.naked || ((options & optionStrictType) && !container->IsUntypedReference()))
            return kBadElementReference;
        EmitElementPop();
        result->SetType(new ZUNReference, container->flags);
        return nullptr;
    }
    EPtrArray arguments;
    arguments.Add(const_cast<ZUNExpressionValue*>(&index));
    EPtrArray candidates;
    const int callFlags = (container->flags & ZUNTypeFlag::Const) ? kCallConst : 0;
    if (info->FindFunctionCandidates(&candidates, kElementOperator, arguments, callFlags, false,
                                     false) &&
        candidates.GetCount() > 0)
        return CallElementOperator(result, container, info,
                                   static_cast<ZUNFunctionInfo*>(candidates.GetAt(0)), index);
    if (candidates.GetCount() > 1)
        return kSeveralElementOperators;
    if (codegen.naked || !(info->flags & ZUNClassFlag::Structure))
        return kBadElementReference;
    return ReferenceStructureMember(result, *container, info, index);
}

// A script class's operator takes the container and the index as any operator function
// takes its operands (in naked code both into temporaries of their own).
const char* ZUNCompiler::CallElementOperator(ZUNExpressionValue* result,
                                             ZUNExpressionValue* container, ZUNClassInfo* info,
                                             ZUNFunctionInfo* function,
                                             const ZUNExpressionValue& index) {
    if (!info->IsNative())
        return CallOperatorFunction(result, info, container, function, &index);
    result->CopyFrom(function->returnType);
    if (codegen.naked)
        return kNakedNativeElement;
    EmitElementPop();
    return nullptr;
}

// A constant index names the member, which types the result.
const char* ZUNCompiler::ReferenceStructureMember(ZUNExpressionValue* result,
                                                  const ZUNExpressionValue& container,
                                                  ZUNClassInfo* info,
                                                  const ZUNExpressionValue& index) {
    EmitElementPop();
    if (IsIntegerConstant(index)) {
        const std::int64_t value = index.GetIntegerConstant();
        if (value >= info->GetMemberCount())
            return kStructureIndexOutOfRange;
        if (value >= 0) {
            const ZUNTypeInfo& member = *info->memberTypes.GetAt(unsigned(value));
            result->MakeReference(member);
            result->flags =
                (member.flags & ~ZUNTypeFlag::AccessMask) | (container.flags & ZUNTypeFlag::Const);
            return nullptr;
        }
    }
    result->SetType(new ZUNReference, 0);
    return nullptr;
}
