// Calls of a name followed by "(". The argument list is read once for its types, the callee
// chosen with them, and the list read again against the callee's prototype while the call is
// written. A plain name is first a member function of "this", then a global function; what
// neither finds, loose object code calls by name and lets the machine find at run time.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/compiler/ZUNMessageText.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

using namespace compilertext;

namespace {

constexpr char16_t kThis[] = u"this";
// Naked member functions hold "this" in r10.
constexpr int kThisRegister = 10;
constexpr int kCallStatic = 2;

bool HasText(const char16_t* text) {
    return text && *text;
}

// Outside member functions a plain name that is no member of "this" is a global function,
// chosen by its name alone; its argument types only decide whether the call is allowed.
ZUNPrototypeInfo* SoleGlobalCallee(ZUNCompiler& compiler, int storageClass,
                                   const char16_t* qualifier, const char16_t* name) {
    if (HasText(qualifier) || storageClass == storageThis)
        return nullptr;
    if (storageClass == storageAuto && compiler.FindLocalVariable(kThis, nullptr) >= 0)
        return nullptr;
    return compiler.FindGlobalPrototype(name ? name : u"");
}

// The list is read once, fitted to the parameters as the call is written; the types as
// written then decide, as a reading for types would have, whether the call may stand.
// Null when the call is written, else the list is to be read the long way (which tells
// what is wrong with it).
const char* CallSoleGlobal(ZUNCompiler& compiler, ZUNExpressionValue* result,
                           ZUNSourceStream* source, ZUNPrototypeInfo* function) {
    source->SkipSpace();
    if (source->Peek() == u'(')
        source->SetPosition(source->GetPosition() + 1);
    int hidden = 0;
    if (const char* message = compiler.PrepareObjectReturn(function, &hidden))
        return message;
    std::vector<ZUNExpressionValue> arguments;
    std::vector<ZUNExpressionValue> written;
    if (const char* message =
            compiler.ParseArgumentList(&arguments, function, source, &written, false))
        return message;
    if (function->MatchArguments(ZUNTypesOf::List(&compiler.callTypes, written),
                                 ZUN_CONVERT_WITH_OPERATORS) == conversionImpossible)
        return kArgumentsDoNotFitTail;
    if (const char* message = compiler.EmitFunctionCall(function, int(arguments.size()) + hidden))
        return message;
    compiler.TakeCallResult(result, *function);
    return nullptr;
}

} // namespace

const char* ZUNCompiler::CompileFunctionCall(ZUNExpressionValue* result, ZUNSourceStream* source,
                                             int storageClass, const char16_t* qualifier,
                                             const char16_t* name) {
    source->SkipSpace();
    const unsigned start = source->GetPosition();
    const int registersBefore = codegen.tempCount;
    if (ReuseTrialCall(result, source))
        return nullptr;
    const char* message = CompileCallOfName(result, source, storageClass, qualifier, name);
    if (!message)
        KeepTrialCall(*result, *source, start, registersBefore);
    return message;
}

const char* ZUNCompiler::CompileCallOfName(ZUNExpressionValue* result, ZUNSourceStream* source,
                                           int storageClass, const char16_t* qualifier,
                                           const char16_t* name) {
    if (ZUNPrototypeInfo* function = SoleGlobalCallee(*this, storageClass, qualifier, name)) {
        const unsigned start = source->GetPosition();
        ZUNRegisterState registers;
        codegen.SaveRegisterState(&registers);
        ZUNExecutionImageCompiler* target = codegen.target;
        const std::uint32_t codeStart = target->GetCodeLength();
        const std::int32_t lastPosition = target->lastPosition;
        const std::int32_t lastOpcode = target->lastOpcode;
        if (!CallSoleGlobal(*this, result, source, function))
            return nullptr;
        // What went wrong is found and told by the reading for types and its checks, as if
        // this reading had not been: a refused call leaves no code.
        target->DeleteCode(codeStart, target->GetCodeLength() - codeStart);
        target->lastPosition = lastPosition;
        target->lastOpcode = lastOpcode;
        source->SetPosition(start);
        codegen.RestoreRegisterState(registers);
    }
    std::vector<ZUNExpressionValue> trial;
    if (const char* message = ReadArgumentTypes(source, &trial))
        return message;
    std::u16string fullName = name ? name : u"";
    if (HasText(qualifier))
        fullName = std::u16string(qualifier) + u"::" + fullName;
    if (storageClass == storageThis || storageClass == storageAuto) {
        bool goOn = false;
        const char* message =
            CallMemberOfThis(result, source, storageClass, qualifier, name, trial, &goOn);
        if (!goOn)
            return message;
        if (HasText(qualifier) && storageClass == storageAuto)
            return CallStaticMember(result, source, qualifier, name, trial);
    }
    return CallGlobalFunction(result, source, storageClass, fullName.c_str(), trial);
}

// goOn is set where the search gives way to global functions; after "this" and "." a
// missing member is an error instead.
const char* ZUNCompiler::CallMemberOfThis(ZUNExpressionValue* result, ZUNSourceStream* source,
                                          int storageClass, const char16_t* qualifier,
                                          const char16_t* name,
                                          const std::vector<ZUNExpressionValue>& trial,
                                          bool* goOn) {
    const bool afterThis = storageClass == storageThis;
    *goOn = false;
    ZUNExpressionValue thisValue;
    const int thisIndex = FindLocalVariable(kThis, &thisValue);
    if (thisIndex < 0) {
        *goOn = !afterThis;
        return afterThis ? kNoThisObject : nullptr;
    }
    ZUNClassInfo* thisClass = thisValue.IsUntypedReference() ? nullptr : GetClassOfThis(thisValue);
    ZUNClassInfo* searched = thisClass;
    if (searched && HasText(qualifier)) {
        const ZUNCastEntry* entry = searched->FindCastEntry(qualifier);
        searched = entry ? entry->classInfo : nullptr;
    }
    if (!searched) {
        *goOn = true;
        return nullptr;
    }
    const ZUNTypesOf types(trial);
    ZUNFunctionInfo* function = nullptr;
    for (;;) {
        EPtrArray candidates;
        if (!searched->FindFunctionCandidates(&candidates, name, types,
                                              int(thisValue.flags & ZUNTypeFlag::Const), false,
                                              false)) {
            *goOn = !afterThis;
            return afterThis ? zunmessage::Compose(&messageBuffer, kMatchingHead,
                                                   Units(searched->fullName), "::", name,
                                                   kFunctionNotFoundTail)
                             : nullptr;
        }
        if (candidates.GetCount() == 0)
            return zunmessage::Compose(&messageBuffer, kInternalMatchingHead,
                                       Units(searched->fullName), "::", name,
                                       kFunctionNotFoundTail);
        function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
        if ((function->flags & ZUNFunctionFlag::AccessMask) > std::uint32_t(ZUN_ACCESS_PRIVATE))
            return zunmessage::Compose(&messageBuffer, Units(searched->fullName), "::", name,
                                       kPrivateFunctionTail);
        // A function a script class inherits from a native one is called on the native part.
        ZUNClassInfo* defining = function->castEntry ? function->castEntry->classInfo : nullptr;
        if (!defining && targetImage)
            defining = targetImage->FindClassInfo(Units(function->definingClass));
        if (!defining || defining == searched || !defining->IsNative() || searched->IsNative())
            break;
        searched = defining;
    }
    if (function->flags & ZUNFunctionFlag::Static)
        return CallResolvedFunction(result, source, function);
    if (!codegen.naked)
        codegen.EmitLoadVariable(storageStack, thisIndex);
    else {
        const int reg = codegen.AllocateRegister();
        codegen.ReportEncoder(codegen.target->EmitMove(reg, kThisRegister));
        thisValue.ClearAddress();
        thisValue.SetRegister(reg);
        thisValue.hasAddress = 1;
        thisValue.baseRegister = reg;
    }
    if (searched != thisClass) {
        ZUNExpressionValue cast;
        if (const char* message =
                CastToBaseClass(&cast, thisClass->FindCastEntry(Units(searched->fullName)),
                                thisClass, &thisValue, ZUN_ACCESS_PRIVATE))
            return message;
        if (codegen.naked && !cast.IsInRegister()) {
            codegen.LoadAddressInto(thisValue.GetRegister(), cast);
            cast.SetRegister(thisValue.GetRegister());
        }
        thisValue = cast;
    }
    return CallFoundMember(result, source, searched, &thisValue, function, HasText(qualifier));
}

// "this" is loaded; the hidden return slot and the arguments go above it.
const char* ZUNCompiler::CallFoundMember(ZUNExpressionValue* result, ZUNSourceStream* source,
                                         ZUNClassInfo* classInfo, ZUNExpressionValue* thisValue,
                                         ZUNFunctionInfo* function, bool direct) {
    int count = 0;
    if (const char* message = ReadCallArguments(source, function, &count))
        return message;
    if (const char* message = CompileMemberFunctionCall(classInfo, thisValue, function, count,
                                                        ZUN_ACCESS_PRIVATE, direct))
        return message;
    TakeCallResult(result, *function);
    return nullptr;
}

const char* ZUNCompiler::CallGlobalFunction(ZUNExpressionValue* result, ZUNSourceStream* source,
                                            int storageClass, const char16_t* fullName,
                                            const std::vector<ZUNExpressionValue>& trial) {
    ZUNPrototypeInfo* function = FindGlobalPrototype(fullName);
    if (!function) {
        if (options & optionStrictType)
            return zunmessage::Compose(&messageBuffer, fullName, kUndefinedFunctionTail);
        if (storageClass != storageThis && storageClass != storageGlobal &&
            storageClass != storageAuto)
            return kBadStorageClass;
        if (codegen.naked)
            return kNakedDynamicCall;
        return CallByName(result, source, storageClass, fullName);
    }
    if (function->MatchArguments(ZUNTypesOf::List(&callTypes, trial), ZUN_CONVERT_WITH_OPERATORS) ==
        conversionImpossible)
        return zunmessage::Compose(&messageBuffer, fullName, kArgumentsDoNotFitTail);
    return CallResolvedFunction(result, source, function);
}

// ClassName::f outside the class's own members reaches its static functions only.
const char* ZUNCompiler::CallStaticMember(ZUNExpressionValue* result, ZUNSourceStream* source,
                                          const char16_t* qualifier, const char16_t* name,
                                          const std::vector<ZUNExpressionValue>& trial) {
    ZUNClassInfo* info = targetImage ? targetImage->FindClassInfo(qualifier) : nullptr;
    if (!info)
        return zunmessage::Compose(&messageBuffer, qualifier, kClassNotFoundTail);
    EPtrArray candidates;
    if (!info->FindFunctionCandidates(&candidates, name, ZUNTypesOf(trial), kCallStatic, false,
                                      false))
        return zunmessage::Compose(&messageBuffer, kMatchingHead, Units(info->fullName), "::", name,
                                   kFunctionNotFoundTail);
    if (candidates.GetCount() == 0)
        return zunmessage::Compose(&messageBuffer, kInternalMatchingHead, Units(info->fullName),
                                   "::", name, kFunctionNotFoundTail);
    return CallResolvedFunction(result, source, static_cast<ZUNFunctionInfo*>(candidates.GetAt(0)));
}

// A function that needs no object: global, naked or static.
const char* ZUNCompiler::CallResolvedFunction(ZUNExpressionValue* result, ZUNSourceStream* source,
                                              ZUNPrototypeInfo* function) {
    int count = 0;
    if (const char* message = ReadCallArguments(source, function, &count))
        return message;
    if (const char* message = EmitFunctionCall(function, count))
        return message;
    TakeCallResult(result, *function);
    return nullptr;
}

// The machine finds the function at run time: receiver 5 a member of the frame's "this" or
// else a function, 3 a function, 2 a member of the object below the arguments, which after
// "this" and "." is "this" itself.
const char* ZUNCompiler::CallByName(ZUNExpressionValue* result, ZUNSourceStream* source,
                                    int storageClass, const char16_t* fullName) {
    int objects = 0;
    if (storageClass == storageThis) {
        const int thisIndex = FindLocalVariable(kThis, nullptr);
        if (thisIndex < 0)
            return kNoThisObject;
        codegen.EmitLoadVariable(storageStack, thisIndex);
        objects = 1;
    }
    std::vector<ZUNExpressionValue> arguments;
    if (const char* message = ParseArgumentList(&arguments, nullptr, source))
        return message;
    codegen.target->BeginInstruction(opCall);
    codegen.target->WriteByte(std::uint8_t(storageClass));
    codegen.target->WriteInt32(std::int32_t(arguments.size()) + objects);
    codegen.target->WriteStringOperand(fullName);
    result->SetType(new ZUNReference, 0);
    return nullptr;
}

// The hidden return slot, then the arguments fitted to the function; count gets both.
const char* ZUNCompiler::ReadCallArguments(ZUNSourceStream* source, ZUNPrototypeInfo* function,
                                           int* count) {
    int hidden = 0;
    if (const char* message = PrepareObjectReturn(function, &hidden))
        return message;
    std::vector<ZUNExpressionValue> arguments;
    if (const char* message = ParseArgumentList(&arguments, function, source, nullptr, false))
        return message;
    *count = int(arguments.size()) + hidden;
    return nullptr;
}

void ZUNCompiler::TakeCallResult(ZUNExpressionValue* result, const ZUNPrototypeInfo& function) {
    result->CopyFrom(function.returnType);
    if (codegen.naked && result->prototype && !result->IsInRegister())
        result->SetRegister(codegen.GetStackRegister(0));
}

ZUNPrototypeInfo* ZUNCompiler::FindGlobalPrototype(const char16_t* fullName) {
    auto* first = codegen.naked ? &nakedPrototypes : &prototypes;
    auto* second = codegen.naked ? &prototypes : &nakedPrototypes;
    for (auto* table : {first, second}) {
        const auto found = table->find(std::u16string_view(fullName));
        if (found != table->end())
            return found->second.get();
    }
    return nullptr;
}
