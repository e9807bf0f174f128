// Member function calls and the class of a value. Every operator a class defines by a
// function, and every call of a member function, ends in CompileMemberFunctionCall: it checks
// the call, moves the object to the class that defines an inherited function, and writes the
// call the class kind needs. At a call the object stands below its n arguments (object
// stack, or the temporary n places below the top); the counts written include it.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/compiler/ZUNMessageText.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/program/ZUNStructure.h"

#include <string_view>

using namespace compilertext;

namespace {

constexpr char16_t kOperatorPrefix[] = u"operator ";
constexpr std::size_t kOperatorPrefixLength = std::size(kOperatorPrefix) - 1;
constexpr std::uint8_t kPlainStore = 255;
constexpr std::uint8_t kIntegerReference = typeInteger;
constexpr std::int32_t kFunctionSlotBytes = 8;
constexpr int kAccumulator = 0;
constexpr int kCallConst = 1;

int FindFunctionIndex(const ZUNClassInfo& info, const ZUNFunctionInfo* function) {
    for (unsigned i = 0; i < info.memberFunctions.GetCount(); ++i)
        if (info.memberFunctions.GetAt(i) == function)
            return int(i);
    return -1;
}

bool IsInherited(const ZUNClassInfo& info, const ZUNFunctionInfo& function) {
    return std::u16string_view(Units(function.definingClass)) != View(info.fullName);
}

// The object instruction that a native class's operator function stands for; the count of
// arguments it takes, and the message when the call passes another.
struct NativeOperatorForm {
    std::uint8_t opcode;
    std::int32_t operand;
    int arguments;
    const char* wrongCount;
};

bool NativeOperatorOf(const ZUNOperatorToken& token, NativeOperatorForm* form) {
    switch (token.kind) {
    case operatorAssign:
        *form = {opStore, token.code == ZUN_PLAIN_ASSIGNMENT ? kPlainStore : token.code, 1,
                 kNativeAssignCount};
        return true;
    case operatorElement:
        *form = {opElementPop, 0, 1, kNativeElementCount};
        return true;
    case operatorCompare:
        *form = {opCompare, token.compareCode, 1, kNativeCompareCount};
        return true;
    case operatorUnary:
        *form = {opUnaryOperate, token.unaryCode, 0, kNativeUnaryCount};
        return true;
    case operatorBinary:
        *form = {opOperate, token.code, 1, kNativeBinaryCount};
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- the class of a value ----

ZUNClassInfo* ZUNCompiler::GetClassInfoOfValue(const ZUNTypeInfo& value) {
    return GetClassInfoOfType(value.GetBaseType());
}

ZUNClassInfo* ZUNCompiler::GetClassInfoOfPointee(const ZUNTypeInfo& value) {
    return GetClassInfoOfType(value.GetPointeeType());
}

// A class instance carries its class; the value types are the image's built-in classes.
ZUNClassInfo* ZUNCompiler::GetClassInfoOfType(ZUNObject* type) {
    if (!type || !targetImage)
        return nullptr;
    if (type->typeCode != typeObject)
        return targetImage->FindValueClassInfo(type->typeCode);
    if (type->classInfo)
        return type->classInfo;
    return type->GetTypeName() ? targetImage->FindClassInfo(type->GetTypeName()) : nullptr;
}

// ---- member function calls ----

const char* ZUNCompiler::CheckMemberFunctionCall(const ZUNExpressionValue& object,
                                                 const ZUNFunctionInfo& function, int access) {
    const std::uint32_t flags = function.flags;
    if ((object.flags & ZUNTypeFlag::Const) &&
        !(flags & (ZUNFunctionFlag::Const | ZUNFunctionFlag::Static)))
        return kConstObjectCall;
    if (flags & ZUNFunctionFlag::Static)
        return kStaticThroughThis;
    if (std::uint32_t(access & ZUNTypeFlag::AccessMask) < (flags & ZUNFunctionFlag::AccessMask))
        return (flags & ZUNTypeFlag::Private) ? kPrivateFunction : kProtectedFunction;
    return nullptr;
}

const char* ZUNCompiler::CompileMemberFunctionCall(ZUNClassInfo* classInfo,
                                                   ZUNExpressionValue* object,
                                                   ZUNFunctionInfo* function, int argumentCount,
                                                   int access, bool direct) {
    if (const char* refused = CheckMemberFunctionCall(*object, *function, access))
        return refused;
    const int functionIndex = FindFunctionIndex(*classInfo, function);
    if (functionIndex < 0)
        return zunmessage::Compose(&messageBuffer, kInternalMemberFunctionHead,
                                   function->qualifiedName.GetBuffer(), kIndexNotFoundTail);
    const int classIndex =
        targetImage ? targetImage->FindClassInfoIndex(classInfo->fullName.GetBuffer()) : -1;
    if (classIndex < 0)
        return zunmessage::Compose(&messageBuffer, kInternalErrorHead,
                                   classInfo->fullName.GetBuffer(), kClassIndexNotFoundTail);
    const MemberCallSite site{classInfo,     object,        function,
                              argumentCount, functionIndex, classIndex};
    if (!(function->flags & ZUNFunctionFlag::Virtual) || direct) {
        if (!classInfo->IsNative()) {
            if (IsInherited(*classInfo, *function))
                if (const char* message = ConvertThisToDefiningClass(site, access))
                    return message;
            return EmitFunctionCall(function, argumentCount + 1);
        }
        if (codegen.naked)
            return kNakedNativeOperation;
        const std::u16string_view name(Units(function->name));
        if (name.substr(0, kOperatorPrefixLength) == kOperatorPrefix)
            return EmitNativeOperator(name.substr(kOperatorPrefixLength), argumentCount);
        if (name == View(classInfo->name) && argumentCount == 1) {
            // A native constructor with one argument is an assignment to the new object.
            codegen.EmitStore(kPlainStore);
            codegen.EmitFreeTop();
            return nullptr;
        }
    }
    return EmitMemberCall(site);
}

// An inherited function runs on its own class's part of the object: the object is brought
// to the top, converted in place, and put back below the arguments.
const char* ZUNCompiler::ConvertThisToDefiningClass(const MemberCallSite& site, int access) {
    const int n = site.argumentCount;
    ZUNExpressionValue value(*site.object);
    int objectRegister = -1;
    if (codegen.naked) {
        objectRegister = codegen.GetStackRegister(n);
        value.ClearAddress();
        value.SetRegister(codegen.AllocateRegister());
        codegen.ReportEncoder(codegen.target->EmitMove(value.GetRegister(), objectRegister));
    } else {
        codegen.EmitSwap(0, n);
    }
    ZUNClassInfo* defining =
        site.function->castEntry && site.function->castEntry->classInfo
            ? site.function->castEntry->classInfo
            : targetImage->FindClassInfo(site.function->definingClass.GetBuffer());
    ZUNTypeInfo target;
    target.SetPrototype(new ZUNStructure(defining));
    target.flags = site.function->flags & ZUNFunctionFlag::Const;
    ZUNExpressionValue converted;
    if (const char* message =
            ConvertValueType(&converted, target, &value, conversionBindReference, access)) {
        if (codegen.naked)
            codegen.FreeRegister();
        return message;
    }
    if (!codegen.naked) {
        codegen.EmitSwap(0, n);
        return nullptr;
    }
    codegen.LoadValueToRegister(&converted);
    if (converted.IsInRegister() && converted.GetRegister() != objectRegister)
        codegen.ReportEncoder(codegen.target->EmitMove(objectRegister, converted.GetRegister()));
    codegen.FreeRegister();
    return nullptr;
}

// "operator +" of a native class is the machine's own add, and so on.
const char* ZUNCompiler::EmitNativeOperator(std::u16string_view text, int argumentCount) {
    // The function of "[]" is named by the whole pair; the token is its opening bracket.
    const std::u16string token = text == u"[]" ? std::u16string(u"[") : std::u16string(text);
    ZUNOperatorToken parsed;
    if (ParseOperatorToken(&parsed, token.c_str(), argumentCount == 0))
        return kNativeBadOperator;
    NativeOperatorForm form{};
    if (!NativeOperatorOf(parsed, &form))
        return kNativeOtherOperator;
    if (argumentCount != form.arguments)
        return form.wrongCount;
    codegen.target->BeginInstruction(form.opcode);
    if (form.opcode != opElementPop)
        codegen.target->WriteByte(std::uint8_t(form.operand));
    return nullptr;
}

const char* ZUNCompiler::EmitMemberCall(const MemberCallSite& site) {
    if (site.classInfo->IsNative()) {
        if (codegen.naked)
            if (const char* message =
                    EmitNakedToObjectArguments(site.function, site.argumentCount + 1))
                return message;
        EmitIndexedMemberCall(opCallNativeMember, site);
        return FinishObjectCallFromNaked(site.function);
    }
    if (site.classInfo->IsNaked())
        return EmitVirtualCall(site);
    if (codegen.naked)
        if (const char* message = EmitNakedToObjectArguments(site.function, site.argumentCount + 1))
            return message;
    EmitIndexedMemberCall(opCallMember, site);
    return FinishObjectCallFromNaked(site.function);
}

void ZUNCompiler::EmitIndexedMemberCall(std::uint8_t opcode, const MemberCallSite& site) {
    codegen.target->BeginInstruction(opcode);
    codegen.target->WriteInt32(site.argumentCount + 1);
    codegen.target->WriteClassIndex(std::uint32_t(site.classIndex));
    codegen.target->WriteInt32(site.functionIndex);
}

// In naked code the result of an object call comes back through the gate into r0, the
// live temporaries come back from the native stack, and r0 goes into a new temporary.
const char* ZUNCompiler::FinishObjectCallFromNaked(ZUNPrototypeInfo* function) {
    if (!codegen.naked)
        return nullptr;
    if (const char* message = EmitObjectReturnToNaked(function))
        return message;
    codegen.RestoreLiveTemporaries();
    TakeNakedResult(function);
    return nullptr;
}

void ZUNCompiler::TakeNakedResult(ZUNPrototypeInfo* function) {
    if (ReturnsValue(*function))
        codegen.ReportEncoder(codegen.target->EmitMove(codegen.AllocateRegister(), kAccumulator));
}

// A naked object starts with the address of its class's function table; the function's slot
// follows the virtual functions before it.
const char* ZUNCompiler::EmitVirtualCall(const MemberCallSite& site) {
    ZUNFunctionInfo* function = site.function;
    const int count = site.argumentCount + 1;
    const std::int32_t slot =
        kFunctionSlotBytes * site.classInfo->CountVirtualFunctions(site.functionIndex);
    const bool nakedFunction = function->flags & ZUNFunctionFlag::Naked;
    if (nakedFunction) {
        int temporaryObjects = 0;
        if (!codegen.naked)
            if (const char* message =
                    EmitObjectToNakedArguments(function, count, &temporaryObjects))
                return message;
        {
            ZUNNakedModeScope naked(codegen);
            LoadFunctionSlot(codegen.GetStackRegister(site.argumentCount), slot);
            codegen.SaveLiveRegisters(count);
            codegen.ReportEncoder(codegen.target->EmitCallRegister(kAccumulator));
            codegen.RestoreLiveRegisters(count);
        }
        if (!codegen.naked)
            return EmitNakedReturnToObject(function, temporaryObjects);
        TakeNakedResult(function);
        return nullptr;
    }
    if (codegen.naked) {
        const int thisRegister = codegen.GetStackRegister(site.argumentCount);
        if (const char* message = EmitNakedToObjectArguments(function, count))
            return message;
        LoadFunctionSlot(thisRegister, slot);
        ZUNTypeInfo address;
        address.SetPrototype(new ZUNInteger);
        if (const char* message = PushNakedValue(address, kAccumulator))
            return message;
    } else {
        LoadObjectFunctionSlot(site.argumentCount, slot);
    }
    codegen.target->BeginInstruction(opCallPointerPop);
    codegen.target->WriteInt32(count);
    return FinishObjectCallFromNaked(function);
}

// acc := [this]; acc := [acc + slot]
void ZUNCompiler::LoadFunctionSlot(int thisRegister, std::int32_t slot) {
    std::int32_t accumulator = kAccumulator;
    ZUNLoadStoreRequest table{};
    table.mode = addressBase;
    table.dataRegister = &accumulator;
    table.base = thisRegister;
    codegen.EmitNativeLoadStore(table);
    ZUNLoadStoreRequest entry{};
    entry.mode = addressBaseDisplacement;
    entry.dataRegister = &accumulator;
    entry.base = kAccumulator;
    entry.displacement = slot;
    codegen.EmitNativeLoadStore(entry);
}

// The same through the object stack: a copy of the object's address, its first word, the
// slot's word, left on the stack as an Integer.
void ZUNCompiler::LoadObjectFunctionSlot(int placesBelowTop, std::int32_t slot) {
    codegen.EmitLoadStackEntry(placesBelowTop);
    codegen.EmitPointerOffset(0);
    codegen.EmitReference(kIntegerReference);
    codegen.EmitPointerAddressPop();
    codegen.EmitLoadInteger(slot);
    codegen.EmitOperate(binaryAdd);
    codegen.EmitReference(kIntegerReference);
}

// ---- calls of resolved functions ----

const char* ZUNCompiler::EmitFunctionCall(ZUNPrototypeInfo* function, int count) {
    const char16_t* name = Units(function->qualifiedName);
    const bool native = function->flags & ZUNFunctionFlag::Native;
    // Called by its body's mode: a naked override of an object-mode function is native code
    // though it is entered in object mode through its class's vector.
    if (ZUNFunctionFlag::HasNakedBody(function->flags)) {
        int temporaryObjects = 0;
        if (!codegen.naked)
            if (const char* message =
                    EmitObjectToNakedArguments(function, count, &temporaryObjects))
                return message;
        if (native)
            codegen.EmitNativeCall(name, count);
        else
            codegen.EmitNakedFunctionCall(name, count);
        if (!codegen.naked)
            return EmitNakedReturnToObject(function, temporaryObjects);
        TakeNakedResult(function);
        return nullptr;
    }
    if (codegen.naked)
        if (const char* message = EmitNakedToObjectArguments(function, count))
            return message;
    if (native) {
        codegen.target->BeginInstruction(opCallNative);
        codegen.target->WriteInt32(count);
        codegen.target->WriteNativeFunctionName(name);
    } else {
        codegen.target->BeginInstruction(opExCall);
        codegen.target->WriteInt32(count);
        const std::uint8_t kind[] = {0, exCallAddress};
        codegen.target->WriteBytes(kind, sizeof kind);
        codegen.target->WriteFunctionAddress(name);
    }
    return FinishObjectCallFromNaked(function);
}

// ---- calls written on a value ----

const char* ZUNCompiler::CompileMemberCallOnValue(ZUNSourceStream* source, ZUNClassInfo* classInfo,
                                                  ZUNExpressionValue* object, const char16_t* name,
                                                  bool keep, ZUNFunctionInfo** function,
                                                  int access) {
    *function = nullptr;
    if (object->flags & ZUNTypeFlag::Naked) {
        ZUNObject* base = object->GetBaseType();
        if (IsType(base, typeInteger))
            return kNakedIntegerCall;
        if (IsType(base, typeReal))
            return kNakedRealCall;
    }
    std::vector<ZUNExpressionValue> trial;
    if (const char* message = ReadTrialArguments(source, &trial))
        return message;
    EPtrArray types;
    for (ZUNExpressionValue& argument : trial)
        types.Add(&argument);
    EPtrArray candidates;
    const int callFlags = (object->flags & ZUNTypeFlag::Const) ? kCallConst : 0;
    const bool found =
        classInfo->FindFunctionCandidates(&candidates, name, types, callFlags, false, false);
    if (!found)
        return CallMemberByName(source, classInfo, name, keep, int(candidates.GetCount()));
    if (candidates.GetCount() == 0)
        return zunmessage::Compose(&messageBuffer, "内部エラー：適合する ",
                                   classInfo->fullName.GetBuffer(), "::", name,
                                   " 関数が見つかりません。");
    *function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
    if (keep)
        codegen.EmitLoadStackEntry(0);
    std::vector<ZUNExpressionValue> arguments;
    if (const char* message = ParseArgumentList(&arguments, *function, source, nullptr, false))
        return message;
    const int level = std::max(access, int(object->flags & ZUNTypeFlag::AccessMask));
    return CompileMemberFunctionCall(classInfo, object, *function, int(arguments.size()), level,
                                     false);
}

// The argument list read once for its types only; the source is left after "(".
const char* ZUNCompiler::ReadTrialArguments(ZUNSourceStream* source,
                                            std::vector<ZUNExpressionValue>* arguments) {
    return ReadArgumentTypes(source, arguments);
}

// Without one fitting function, loose object code calls by name and lets the machine choose.
const char* ZUNCompiler::CallMemberByName(ZUNSourceStream* source, ZUNClassInfo* classInfo,
                                          const char16_t* name, bool keep, int candidateCount) {
    if ((options & optionStrictType) || codegen.naked) {
        if (candidateCount > 0)
            return zunmessage::Compose(&messageBuffer, "複数の適合する ", name,
                                       " 関数があります。");
        return zunmessage::Compose(&messageBuffer, "適合する ", classInfo->fullName.GetBuffer(),
                                   "::", name, " 関数が見つかりません。");
    }
    if (keep)
        codegen.EmitLoadStackEntry(0);
    std::vector<ZUNExpressionValue> arguments;
    if (const char* message = ParseArgumentList(&arguments, nullptr, source))
        return message;
    codegen.target->BeginInstruction(opCall);
    codegen.target->WriteByte(receiverFirstArgument);
    codegen.target->WriteInt32(std::int32_t(arguments.size()) + 1);
    codegen.target->WriteStringOperand(name ? name : u"");
    return nullptr;
}
