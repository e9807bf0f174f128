// "new": an object built on the object stack, or a block of naked memory holding one value
// or an array. An array block starts with an 8-byte element count; the result points just
// past it, at the first element.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include <functional>

#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <cstdint>
#include <limits>

using namespace compilertext;

namespace {

constexpr char16_t kMalloc[] = u"malloc";
constexpr char16_t kObjectNew[] = u"object_new";
// The element count in front of an array's elements.
constexpr std::int32_t kHeaderBytes = 8;
constexpr std::int32_t kPointerBytes = 8;
constexpr std::int64_t kLargestBlock = std::numeric_limits<std::int32_t>::max();
constexpr std::uint8_t kAdd = 0;
constexpr std::uint8_t kSubtract = 1;
constexpr std::uint8_t kMultiply = 2;
constexpr std::uint8_t kGreater = 4;
constexpr std::uint8_t kCountReference = 4;
constexpr int kReturnRegister = 0;

bool IsOfType(const ZUNObject* object, ZUNObjectType type) {
    return object && object->typeCode == type;
}

// The bytes of a naked Integer by its range mask.
std::int32_t IntegerSize(const ZUNInteger& integer) {
    constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
    constexpr std::uint64_t kHighWord = 0xFFFFFFFF00000000ull;
    const std::uint64_t mask = integer.mask;
    if (mask & kHighWord & ~kSignBit)
        return 8;
    const std::uint64_t low = mask & ~kHighWord;
    if (low >= 0x10000)
        return 4;
    if (low & 0xFF00)
        return 2;
    return low ? 1 : 0;
}

// count × layout + header, or false when the block cannot be described in 31 bits.
bool BlockSize(std::int64_t count, std::int32_t layout, std::int64_t* size) {
    if (count < 0)
        return false;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(count, std::int64_t(layout), &bytes) ||
        bytes > kLargestBlock - kHeaderBytes)
        return false;
    *size = bytes + kHeaderBytes;
    return true;
}

} // namespace

// How a new value is allocated: naked bytes of a size, or an object; the class when there is
// one.
struct ZUNCompiler::NewAllocation {
    ZUNTypeInfo type;
    std::int32_t size = 0;
    ZUNClassInfo* classInfo = nullptr;
    bool object = false;
};

const char* ZUNCompiler::CompileNew(ZUNExpressionValue* result, ZUNSourceStream* source) {
    const bool explicitNaked = source->CompareNextToken(u"naked");
    if (!codegen.naked && !(options & optionNakedNew) && !explicitNaked) {
        ZUNTypeInfo type;
        if (const char* message = ParseTypeSpecifier(&type, source))
            return message;
        result->CopyFrom(type);
        return CompileConstruction(result, source);
    }
    NewAllocation allocation;
    if (const char* message = ReadNakedNewType(&allocation, source, explicitNaked))
        return message;
    const unsigned start = source->GetPosition();
    if (source->NextNeedChar(u"[") == u'[')
        return CompileNewArray(result, allocation, source);
    source->SetPosition(start);
    if (const char* message = CompileNewObject(allocation, source))
        return message;
    result->MakePointer(allocation.type);
    TakeNakedAllocation(result, allocation);
    return nullptr;
}

// In naked code the new memory's address is in the top register; a naked block, not an
// object from object_new, is naked memory as naked members and locals point to it.
void ZUNCompiler::TakeNakedAllocation(ZUNExpressionValue* result, const NewAllocation& allocation) {
    if (!codegen.naked)
        return;
    result->SetRegister(codegen.GetStackRegister(0));
    if (!allocation.object)
        result->flags |= ZUNTypeFlag::Naked;
}

const char* ZUNCompiler::ReadNakedNewType(NewAllocation* allocation, ZUNSourceStream* source,
                                          bool explicitNaked) {
    const EWideString word = source->NextToken();
    ZUNTypeInfo& type = allocation->type;
    if (const char* message = LookupTypeName(&type, Units(word)))
        return message;
    ZUNObject* prototype = type.prototype;
    if (IsBoundReference(prototype) || IsTypedArray(prototype) || IsTypedHash(prototype) ||
        IsOfType(prototype, typePointer))
        return kCannotNewNaked;
    int levels = 0;
    if (const char* message = ParsePointerDeclarator(&type, source, &levels))
        return message;
    prototype = type.prototype;
    switch (prototype ? prototype->typeCode : -1) {
    case typeObject:
        allocation->classInfo = prototype->classInfo;
        if (allocation->classInfo && allocation->classInfo->IsNaked()) {
            allocation->size = allocation->classInfo->nakedSize;
            return nullptr;
        }
        if (allocation->classInfo && explicitNaked)
            return kNotNakedClass;
        allocation->object = true;
        return nullptr;
    case typeHash:
    case typeString:
        allocation->object = true;
        return nullptr;
    case typeInteger:
        allocation->size = IntegerSize(*static_cast<ZUNInteger*>(prototype));
        return nullptr;
    case typeReal:
        allocation->size = static_cast<ZUNReal*>(prototype)->subCode == typeFloat ? 4 : 8;
        return nullptr;
    case typePointer:
        allocation->size = kPointerBytes;
        return nullptr;
    default:
        return kCannotNewNaked;
    }
}

// One value: its block, then for a naked class its initial image and constructor.
const char* ZUNCompiler::CompileNewObject(const NewAllocation& allocation,
                                          ZUNSourceStream* source) {
    if (codegen.naked) {
        const int argument = codegen.AllocateRegister();
        if (allocation.object && allocation.classInfo)
            codegen.target->EmitLoadClassIndex(argument,
                                               allocation.classInfo->fullName.GetBuffer());
        else
            codegen.target->EmitLoadImmediate(argument, allocation.size);
        codegen.EmitNativeCall(allocation.object && allocation.classInfo ? kObjectNew : kMalloc, 1);
        codegen.ReportEncoder(
            codegen.target->EmitMove(codegen.AllocateRegister(), kReturnRegister));
    } else {
        if (!allocation.object) {
            codegen.target->BeginInstruction(opBuffer);
            codegen.target->WriteInt32(allocation.size);
        } else {
            ZUNExpressionValue instance;
            instance.CopyFrom(allocation.type);
            if (const char* message = CompileConstruction(&instance, source))
                return message;
        }
        codegen.EmitPointerOffset(0);
    }
    // Object code built an object's instance with its constructor already; naked code has
    // only the handle object_new made, whose constructor runs as a naked instance's does.
    if (!allocation.classInfo || (allocation.object && !codegen.naked))
        return nullptr;
    return ConstructNakedInstance(allocation, source);
}

// The instance at the address on top: its initial image (a naked class's), then the
// constructor written or the default one.
const char* ZUNCompiler::ConstructNakedInstance(const NewAllocation& allocation,
                                                ZUNSourceStream* source) {
    ZUNClassInfo* info = allocation.classInfo;
    if (!allocation.object)
        if (const char* message = FillNakedInstance(info))
            return message;
    const unsigned start = source->GetPosition();
    if (source->NextNeedChar(u"(") != u'(') {
        source->SetPosition(start);
        return FindDefaultConstructor(*info) ? EmitDefaultConstructorCall(info, true) : nullptr;
    }
    source->SetPosition(start);
    ZUNExpressionValue instance;
    instance.MakePointer(allocation.type);
    if (codegen.naked)
        instance.SetRegister(codegen.GetStackRegister(0));
    return CallConstructorOn(&instance, info, source);
}

// A naked instance starts as a copy of its class's initial image.
const char* ZUNCompiler::FillNakedInstance(ZUNClassInfo* info) {
    return EmitNakedObjectInitialization(*info);
}

// new type "[" count "]" dimensions: the block, its count header, the elements constructed;
// the pointer to the first element is left.
const char* ZUNCompiler::CompileNewArray(ZUNExpressionValue* result, NewAllocation& allocation,
                                         ZUNSourceStream* source) {
    if (allocation.object)
        return kObjectClassArray;
    const unsigned start = source->GetPosition();
    ZUNObject* constant = nullptr;
    const char* evaluated = EvaluateConstantExpression(&constant, source, 0, u"]", true);
    std::unique_ptr<ZUNObject> owned(constant);
    const char* message = nullptr;
    if (!evaluated && constant) {
        message = AllocateConstantArray(allocation, constant, source);
    } else {
        source->SetPosition(start);
        message = AllocateCountedArray(allocation, source);
    }
    if (message)
        return message;
    EmitArrayHeader();
    if (allocation.classInfo) {
        if (const char* failed = ConstructArrayElements(allocation.classInfo))
            return failed;
    }
    codegen.EmitFreeTop();
    result->MakePointer(allocation.type);
    TakeNakedAllocation(result, allocation);
    return nullptr;
}

const char* ZUNCompiler::ReadArrayTail(NewAllocation& allocation, ZUNSourceStream* source,
                                       std::int32_t* layout, std::int64_t* elements) {
    if (source->NextNeedChar(u"]") != u']')
        return kCountNotClosed;
    int levels = 0;
    if (const char* message = ParseArrayDimensions(&allocation.type, source, &levels))
        return message;
    std::int32_t slots = 0;
    if (const char* message = allocation.type.GetNakedLayout(layout, &slots))
        return message;
    *elements = allocation.type.GetElementCount();
    if (*elements < 1)
        *elements = 1;
    return nullptr;
}

// A count known now: the block's size is checked before anything is written.
const char* ZUNCompiler::AllocateConstantArray(NewAllocation& allocation, ZUNObject* count,
                                               ZUNSourceStream* source) {
    if (!IsOfType(count, typeInteger))
        return kSizeNotInteger;
    std::int32_t layout = 0;
    std::int64_t elements = 1;
    if (const char* message = ReadArrayTail(allocation, source, &layout, &elements))
        return message;
    const std::int64_t value = static_cast<ZUNInteger*>(count)->value;
    std::int64_t size = 0, total = 0;
    if (!BlockSize(value, layout, &size) || __builtin_mul_overflow(value, elements, &total))
        return kNakedTooLarge;
    if (codegen.naked) {
        const int argument = codegen.AllocateRegister();
        codegen.target->EmitLoadImmediate(argument, size);
        codegen.EmitNativeCall(kMalloc, 1);
        codegen.ReportEncoder(
            codegen.target->EmitMove(codegen.AllocateRegister(), kReturnRegister));
        codegen.target->EmitLoadImmediate(codegen.AllocateRegister(), total);
        return nullptr;
    }
    codegen.target->BeginInstruction(opBuffer);
    codegen.target->WriteInt32(std::int32_t(size));
    codegen.EmitPointerOffset(0);
    codegen.EmitLoadInteger(total);
    return nullptr;
}

// A count known at run time: the pointer ends below the element count.
const char* ZUNCompiler::AllocateCountedArray(NewAllocation& allocation, ZUNSourceStream* source) {
    ZUNExpressionValue count;
    if (const char* message = ParseExpression(&count, source, 0, u"]"))
        return message;
    if (!IsOfType(count.GetBaseType(), typeInteger))
        return kSizeNotInteger;
    std::int32_t layout = 0;
    std::int64_t elements = 1;
    if (const char* message = ReadArrayTail(allocation, source, &layout, &elements))
        return message;
    const std::int32_t perCount = std::int32_t(layout / elements);
    if (codegen.naked) {
        codegen.LoadPointerTarget(&count, -1);
        codegen.LoadValueToRegister(&count);
        const int counter = count.registerNumber;
        if (elements > 1)
            codegen.ReportEncoder(
                codegen.target->EmitMultiplyImmediate(counter, counter, std::int32_t(elements)));
        const int bytes = codegen.AllocateRegister();
        codegen.ReportEncoder(codegen.target->EmitMultiplyImmediate(bytes, counter, perCount));
        codegen.ReportEncoder(codegen.target->EmitAddImmediate(bytes, bytes, kHeaderBytes));
        codegen.EmitNativeCall(kMalloc, 1);
        const int top = codegen.AllocateRegister();
        codegen.ReportEncoder(codegen.target->EmitMove(top, counter));
        codegen.ReportEncoder(codegen.target->EmitMove(counter, kReturnRegister));
        return nullptr;
    }
    if (elements > 1) {
        codegen.EmitLoadInteger(elements);
        codegen.EmitOperate(kMultiply);
    }
    codegen.EmitLoadStackEntry(0);
    codegen.EmitLoadInteger(perCount);
    codegen.EmitOperate(kMultiply);
    codegen.EmitLoadInteger(kHeaderBytes);
    codegen.EmitOperate(kAdd);
    codegen.target->BeginInstruction(opBufferPop);
    codegen.EmitPointerOffset(0);
    codegen.EmitSwap(0, 1);
    return nullptr;
}

// The count goes into the block's first 8 bytes and the pointer past them; the pointer stands
// below the count.
void ZUNCompiler::EmitArrayHeader() {
    if (codegen.naked) {
        const int address = codegen.GetStackRegister(1);
        std::int32_t counter = codegen.GetStackRegister(0);
        ZUNTypeInfo header;
        header.SetPrototype(new ZUNInteger);
        header.hasAddress = 1;
        header.baseRegister = address;
        header.displacement = 0;
        codegen.EmitNativeStoreToValue(&counter, header, false, 0);
        codegen.ReportEncoder(codegen.target->EmitAddImmediate(address, address, kHeaderBytes));
        return;
    }
    codegen.EmitLoadStackEntry(1);
    codegen.EmitReference(kCountReference);
    codegen.EmitLoadStackEntry(1);
    codegen.EmitStore(ZUN_STORE_PLAIN);
    codegen.EmitFreeTop();
    codegen.EmitSwap(0, 1);
    codegen.EmitLoadInteger(kHeaderBytes);
    codegen.EmitOperate(kAdd);
    codegen.EmitSwap(0, 1);
}

// Every element from the first: its initial image and default constructor, through a copy
// of the pointer and of the count.
const char* ZUNCompiler::ConstructArrayElements(ZUNClassInfo* info) {
    codegen.EmitLoadStackEntry(1);
    codegen.EmitLoadStackEntry(1);
    return WalkArrayElements(info->nakedSize, [&]() -> const char* {
        if (const char* message = FillNakedInstance(info))
            return message;
        if (FindDefaultConstructor(*info))
            return EmitDefaultConstructorCall(info, false);
        codegen.EmitFreeTop();
        return nullptr;
    });
}

// The loop over count elements (pointer below, count on top, both gone afterwards): the
// body takes a copy of each element's address from the top.
const char* ZUNCompiler::WalkArrayElements(std::int32_t elementSize,
                                           const std::function<const char*()>& body) {
    codegen.target->FlushRegisterCache();
    const std::uint32_t loop = codegen.GetCodePosition();
    codegen.EmitLoadStackEntry(0);
    if (codegen.naked) {
        codegen.ReportEncoder(
            codegen.target->EmitCompareGreater(codegen.GetStackRegister(0), v2ConstantZero));
    } else {
        codegen.EmitLoadInteger(0);
        codegen.EmitCompare(kGreater);
    }
    const std::uint32_t exit = codegen.EmitConditionalJump(false, false);
    codegen.EmitLoadStackEntry(1);
    if (const char* message = body())
        return message;
    StepArrayLoop(elementSize);
    codegen.EmitJumpTo(loop);
    codegen.PatchJump(exit, codegen.GetCodePosition());
    codegen.EmitFreeTop();
    codegen.EmitFreeTop();
    return nullptr;
}

// The loop's count down by one and its pointer on by one element.
void ZUNCompiler::StepArrayLoop(std::int32_t elementSize) {
    if (codegen.naked) {
        const int counter = codegen.GetStackRegister(0), pointer = codegen.GetStackRegister(1);
        codegen.ReportEncoder(codegen.target->EmitAddImmediate(counter, counter, -1));
        codegen.ReportEncoder(codegen.target->EmitAddImmediate(pointer, pointer, elementSize));
        return;
    }
    codegen.EmitLoadInteger(1);
    codegen.EmitOperate(kSubtract);
    codegen.EmitSwap(0, 1);
    codegen.EmitLoadInteger(elementSize);
    codegen.EmitOperate(kAdd);
    codegen.EmitSwap(0, 1);
}
