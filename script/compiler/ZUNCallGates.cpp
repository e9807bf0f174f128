// The gates that carry arguments and results between the native registers and the object
// stack when a call crosses modes. Each value crosses through a built-in naked routine
// called by name: one that takes a value gets it pushed on the native stack, and every
// routine answers in r0.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

using namespace compilertext;

namespace {

constexpr char16_t kPushInteger[] = u"object_push_int";
constexpr char16_t kPushReal[] = u"object_push_double";
constexpr char16_t kPushString[] = u"object_push_string";
constexpr char16_t kPushReference[] = u"object_push_reference";
constexpr char16_t kPushPointer[] = u"object_push_pointer";
constexpr char16_t kPopInteger[] = u"object_pop_int";
constexpr char16_t kPopReal[] = u"object_pop_double";
constexpr char16_t kPopNew[] = u"object_pop_new";
constexpr char16_t kStackFree[] = u"object_stack_free";
constexpr char16_t kGetStackLast[] = u"object_get_stack_last";
constexpr char16_t kDelete[] = u"object_delete";

constexpr int kAccumulator = 0;
constexpr std::int32_t kStackSlotBytes = 8;

int TypeCodeOf(const ZUNTypeInfo& type) {
    return type.prototype ? type.prototype->typeCode : -1;
}

bool IsNaked(const ZUNTypeInfo& type) {
    return type.flags & ZUNTypeFlag::Naked;
}

// A result that is no single value cannot come back through r0.
bool ReturnsThroughAccumulator(const ZUNPrototypeInfo& function) {
    return !function.returnType.prototype || function.returnType.IsPrimitive();
}

bool IsCalledOnObject(const ZUNPrototypeInfo& function) {
    return function.flags & ZUNFunctionFlag::Member;
}

} // namespace

// The routine with one argument: the register pushed, the call, the slot dropped. A constant
// register cannot be pushed itself; its value goes through a temporary.
void ZUNCompiler::CallGateRoutine(const char16_t* routine, int argumentRegister) {
    if (argumentRegister >= v2ConstantZero) {
        const int copy = codegen.AllocateRegister();
        codegen.ReportEncoder(codegen.target->EmitMove(copy, argumentRegister));
        codegen.ReportEncoder(codegen.target->EmitPushRange(copy, 1));
        codegen.FreeRegister();
    } else {
        codegen.ReportEncoder(codegen.target->EmitPushRange(argumentRegister, 1));
    }
    codegen.target->EmitSyscall(routine);
    codegen.target->EmitAdjustStack(kStackSlotBytes);
}

const char* ZUNCompiler::PushNakedValue(const ZUNTypeInfo& type, int reg) {
    const char16_t* routine = nullptr;
    switch (TypeCodeOf(type)) {
    case -1:
        return kVoidToObject;
    case typeReference:
        routine = IsNaked(type) ? kPushInteger : kPushReference;
        break;
    case typeInteger:
        routine = kPushInteger;
        break;
    case typeReal:
        routine = kPushReal;
        break;
    case typeString:
        routine = kPushString;
        break;
    case typePointer:
        routine = IsNaked(type) ? kPushInteger : kPushPointer;
        break;
    default:
        return kNakedTypeToObject;
    }
    CallGateRoutine(routine, reg);
    return nullptr;
}

const char* ZUNCompiler::PopObjectValue(const ZUNTypeInfo& type, int reg) {
    const char16_t* routine = nullptr;
    switch (TypeCodeOf(type)) {
    case -1:
        return nullptr;
    case typeReference:
        if (!IsNaked(type))
            return kReferenceToNaked;
        routine = kPopInteger;
        break;
    case typeInteger:
        routine = kPopInteger;
        break;
    case typeReal:
        routine = kPopReal;
        break;
    case typePointer:
        if (!IsNaked(type))
            return kPointerToNaked;
        routine = kPopInteger;
        break;
    default:
        return kObjectTypeToNaked;
    }
    codegen.target->EmitSyscall(routine);
    if (reg != kAccumulator)
        codegen.ReportEncoder(codegen.target->EmitMove(reg, kAccumulator));
    return nullptr;
}

// The object a member function runs on. A naked class's instance may lie anywhere in a block
// or in a stack frame: it crosses as a Pointer to its own address, since a Reference reaches
// only the object behind the handle, at the block's start.
void ZUNCompiler::PushCallObject(const ZUNPrototypeInfo& function, int objectRegister) {
    const EWideString scope = function.GetScopeName();
    const ZUNClassInfo* info =
        targetImage && scope.GetLength() ? targetImage->FindClassInfo(scope.GetBuffer()) : nullptr;
    if (!info || !info->IsNaked()) {
        CallGateRoutine(kPushReference, objectRegister);
        return;
    }
    CallGateRoutine(kPushInteger, objectRegister);
    codegen.target->BeginInstruction(opPointerAddressPop);
}

// Naked code calling an object function: the top count temporaries go to the object stack,
// first to last, and are released. The temporaries live below them wait on the native stack
// until the result is back (FinishObjectCallFromNaked): object code may call naked code.
const char* ZUNCompiler::EmitNakedToObjectArguments(ZUNPrototypeInfo* function, int count) {
    const int taken = count;
    codegen.SaveLiveTemporaries(count);
    if (IsCalledOnObject(*function)) {
        PushCallObject(*function, codegen.GetStackRegister(count - 1));
        --count;
    }
    if (!ReturnsThroughAccumulator(*function))
        return kObjectFunctionReturn;
    if (count != int(function->arguments.GetCount()))
        return kArgumentCountMismatch;
    for (int k = 0; k < count; ++k) {
        const ZUNTypeInfo* type = function->arguments.GetAt(unsigned(k));
        if (!type)
            return kMissingArgumentType;
        if (const char* message = PushNakedValue(*type, codegen.GetStackRegister(count - k - 1)))
            return message;
    }
    for (int i = 0; i < taken; ++i)
        codegen.FreeRegister();
    return nullptr;
}

const char* ZUNCompiler::EmitObjectReturnToNaked(ZUNPrototypeInfo* function) {
    return PopObjectValue(function->returnType, kAccumulator);
}

// Object code calling a naked function: the arguments come off the object stack, last
// first, into count new temporaries. An object passed by pointer is copied into naked memory
// for the call; each copy's address stays on the native stack until the call is over.
const char* ZUNCompiler::EmitObjectToNakedArguments(ZUNPrototypeInfo* function, int count,
                                                    int* temporaryObjects) {
    ZUNNakedModeScope naked(codegen);
    *temporaryObjects = 0;
    if (!ReturnsThroughAccumulator(*function))
        return kNakedFunctionReturn;
    for (int i = 0; i < count; ++i)
        codegen.AllocateRegister();
    const bool onObject = IsCalledOnObject(*function);
    const int objectRegister = onObject ? codegen.GetStackRegister(count - 1) : -1;
    if (onObject)
        --count;
    for (int i = count - 1; i >= 0; --i) {
        const ZUNTypeInfo* type = unsigned(i) < function->arguments.GetCount()
                                      ? function->arguments.GetAt(unsigned(i))
                                      : nullptr;
        if (!type)
            return kMissingArgumentType;
        const int reg = codegen.GetStackRegister(count - i - 1);
        ZUNObject* base = type->GetBaseType();
        if (!IsBoundReference(type->prototype) && base && base->typeCode == typePointer &&
            !IsNaked(*type)) {
            codegen.target->EmitSyscall(kPopNew);
            codegen.ReportEncoder(codegen.target->EmitPushRange(kAccumulator, 1));
            codegen.ReportEncoder(codegen.target->EmitMove(reg, kAccumulator));
            ++*temporaryObjects;
        } else if (const char* message = PopObjectValue(*type, reg)) {
            return message;
        }
    }
    if (onObject) {
        CallGateRoutine(kGetStackLast, v2ConstantZero);
        codegen.ReportEncoder(codegen.target->EmitMove(objectRegister, kAccumulator));
    }
    return nullptr;
}

const char* ZUNCompiler::EmitNakedReturnToObject(ZUNPrototypeInfo* function, int temporaryObjects) {
    ZUNNakedModeScope naked(codegen);
    if (IsCalledOnObject(*function))
        CallGateRoutine(kStackFree, v2ConstantOne);
    if (ReturnsValue(*function))
        if (const char* message = PushNakedValue(function->returnType, kAccumulator))
            return message;
    for (int i = 0; i < temporaryObjects; ++i) {
        codegen.target->EmitSyscall(kDelete);
        codegen.target->EmitAdjustStack(kStackSlotBytes);
    }
    return nullptr;
}
