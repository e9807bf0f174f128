// "new": an object built on the object stack, or a block of naked memory holding one value
// or an array. An array block starts with an 8-byte element count; the result points just
// past it, at the first element.
#include "script/compiler/ZUNCompiler.h"

#include <functional>

#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <cstdint>
#include <limits>

namespace {

constexpr char kCannotNewNaked[] = "new naked できない型指定です";
constexpr char kNotNakedClass[] = "naked でない型を new naked しようとしています";
constexpr char kObjectClassArray[] = "naked でないクラスの配列を new naked しようとしています";
constexpr char kSizeNotInteger[] = "配列サイズが整数ではありません";
constexpr char kCountNotClosed[] = "new naked 配列の '[' に対応する ']' が見つかりません";
constexpr char kBlockTooLarge[] = "naked メモリの領域が大きすぎます。";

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
    if (!nakedMode && !(options & optionNakedNew) && !explicitNaked) {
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
    if (!nakedMode)
        return;
    result->SetRegister(GetStackRegister(0));
    if (!allocation.object)
        result->flags |= ZUNTypeFlag::Naked;
}

const char* ZUNCompiler::ReadNakedNewType(NewAllocation* allocation, ZUNSourceStream* source,
                                          bool explicitNaked) {
    const EWideString word = source->NextToken();
    ZUNTypeInfo& type = allocation->type;
    if (const char* message = LookupTypeName(&type, word.GetBuffer() ? word.GetBuffer() : u""))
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
    if (nakedMode) {
        const int argument = AllocateRegister();
        if (allocation.object && allocation.classInfo)
            codeTarget->EmitLoadClassIndex(argument, allocation.classInfo->fullName.GetBuffer());
        else
            codeTarget->EmitLoadImmediate(argument, allocation.size);
        EmitNativeCall(allocation.object && allocation.classInfo ? kObjectNew : kMalloc, 1);
        ReportEncoder(codeTarget->EmitMove(AllocateRegister(), kReturnRegister));
    } else {
        if (!allocation.object) {
            codeTarget->BeginInstruction(opBuffer);
            codeTarget->WriteInt32(allocation.size);
        } else {
            ZUNExpressionValue instance;
            instance.CopyFrom(allocation.type);
            if (const char* message = CompileConstruction(&instance, source))
                return message;
        }
        EmitPointerOffset(0);
    }
    // Object code built an object's instance with its constructor already; naked code has
    // only the handle object_new made, whose constructor runs as a naked instance's does.
    if (!allocation.classInfo || (allocation.object && !nakedMode))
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
    if (nakedMode)
        instance.SetRegister(GetStackRegister(0));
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
    EmitFreeTop();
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
        return kBlockTooLarge;
    if (nakedMode) {
        const int argument = AllocateRegister();
        codeTarget->EmitLoadImmediate(argument, size);
        EmitNativeCall(kMalloc, 1);
        ReportEncoder(codeTarget->EmitMove(AllocateRegister(), kReturnRegister));
        codeTarget->EmitLoadImmediate(AllocateRegister(), total);
        return nullptr;
    }
    codeTarget->BeginInstruction(opBuffer);
    codeTarget->WriteInt32(std::int32_t(size));
    EmitPointerOffset(0);
    EmitLoadInteger(total);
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
    if (nakedMode) {
        LoadPointerTarget(&count, -1);
        LoadValueToRegister(&count);
        const int counter = count.registerNumber;
        if (elements > 1)
            ReportEncoder(
                codeTarget->EmitMultiplyImmediate(counter, counter, std::int32_t(elements)));
        const int bytes = AllocateRegister();
        ReportEncoder(codeTarget->EmitMultiplyImmediate(bytes, counter, perCount));
        ReportEncoder(codeTarget->EmitAddImmediate(bytes, bytes, kHeaderBytes));
        EmitNativeCall(kMalloc, 1);
        const int top = AllocateRegister();
        ReportEncoder(codeTarget->EmitMove(top, counter));
        ReportEncoder(codeTarget->EmitMove(counter, kReturnRegister));
        return nullptr;
    }
    if (elements > 1) {
        EmitLoadInteger(elements);
        EmitOperate(kMultiply);
    }
    EmitLoadStackEntry(0);
    EmitLoadInteger(perCount);
    EmitOperate(kMultiply);
    EmitLoadInteger(kHeaderBytes);
    EmitOperate(kAdd);
    codeTarget->BeginInstruction(opBufferPop);
    EmitPointerOffset(0);
    EmitSwap(0, 1);
    return nullptr;
}

// The count goes into the block's first 8 bytes and the pointer past them; the pointer stands
// below the count.
void ZUNCompiler::EmitArrayHeader() {
    if (nakedMode) {
        const int address = GetStackRegister(1);
        std::int32_t counter = GetStackRegister(0);
        ZUNTypeInfo header;
        header.SetPrototype(new ZUNInteger);
        header.hasAddress = 1;
        header.baseRegister = address;
        header.displacement = 0;
        EmitNativeStoreToValue(&counter, header, false, 0);
        ReportEncoder(codeTarget->EmitAddImmediate(address, address, kHeaderBytes));
        return;
    }
    EmitLoadStackEntry(1);
    EmitReference(kCountReference);
    EmitLoadStackEntry(1);
    EmitStore(ZUN_STORE_PLAIN);
    EmitFreeTop();
    EmitSwap(0, 1);
    EmitLoadInteger(kHeaderBytes);
    EmitOperate(kAdd);
    EmitSwap(0, 1);
}

// Every element from the first: its initial image and default constructor, through a copy
// of the pointer and of the count.
const char* ZUNCompiler::ConstructArrayElements(ZUNClassInfo* info) {
    EmitLoadStackEntry(1);
    EmitLoadStackEntry(1);
    return WalkArrayElements(info->nakedSize, [&]() -> const char* {
        if (const char* message = FillNakedInstance(info))
            return message;
        if (FindDefaultConstructor(*info))
            return EmitDefaultConstructorCall(info, false);
        EmitFreeTop();
        return nullptr;
    });
}

// The loop over count elements (pointer below, count on top, both gone afterwards): the
// body takes a copy of each element's address from the top.
const char* ZUNCompiler::WalkArrayElements(std::int32_t elementSize,
                                           const std::function<const char*()>& body) {
    codeTarget->FlushRegisterCache();
    const std::uint32_t loop = GetCodePosition();
    EmitLoadStackEntry(0);
    if (nakedMode) {
        ReportEncoder(codeTarget->EmitCompareGreater(GetStackRegister(0), v2ConstantZero));
    } else {
        EmitLoadInteger(0);
        EmitCompare(kGreater);
    }
    const std::uint32_t exit = EmitConditionalJump(false, false);
    EmitLoadStackEntry(1);
    if (const char* message = body())
        return message;
    StepArrayLoop(elementSize);
    EmitJumpTo(loop);
    PatchJump(exit, GetCodePosition());
    EmitFreeTop();
    EmitFreeTop();
    return nullptr;
}

// The loop's count down by one and its pointer on by one element.
void ZUNCompiler::StepArrayLoop(std::int32_t elementSize) {
    if (nakedMode) {
        const int counter = GetStackRegister(0), pointer = GetStackRegister(1);
        ReportEncoder(codeTarget->EmitAddImmediate(counter, counter, -1));
        ReportEncoder(codeTarget->EmitAddImmediate(pointer, pointer, elementSize));
        return;
    }
    EmitLoadInteger(1);
    EmitOperate(kSubtract);
    EmitSwap(0, 1);
    EmitLoadInteger(elementSize);
    EmitOperate(kAdd);
    EmitSwap(0, 1);
}
