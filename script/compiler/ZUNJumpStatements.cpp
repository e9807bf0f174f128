// Goto, Label and Return: jumps that leave the open blocks of a function, and the labels a
// function's end points its Goto jumps at.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNClassInfo.h"

#include <iterator>
#include <string_view>
#include <vector>

using namespace compilertext;

namespace {

// A label's position until its Label statement places it.
constexpr std::int32_t kUnplaced = -1;
constexpr char16_t kPublic[] = u"Public";
constexpr char16_t kPrivate[] = u"Private";
constexpr char16_t kLeave[] = u"Leave";
constexpr char16_t kPublicLabelSeparator = u'@';
constexpr char16_t kReturnSlot[] = u"<return>";
constexpr std::int32_t kNoParameters = 0;
constexpr std::uint8_t kClassByName = 0;
// Expressions start at r16.
constexpr int kFirstTemporary = 16;
constexpr std::uint8_t kExReturnNoValue = 0;
constexpr std::uint8_t kExReturnValue = 1;

bool SameLetters(const EWideString& word, const char16_t* text) {
    return WideStringCompareNoCase(Units(word), text) == 0;
}

bool IsValueType(const ZUNObject* type) {
    return type && (type->typeCode == typeInteger || type->typeCode == typeReal ||
                    type->typeCode == typeString);
}

} // namespace

// ---- Goto and Label ----

const char* ZUNCompiler::CompileGoto(ZUNSourceStream* line) {
    int labelDistance = 0, functionDistance = 0;
    ZUNCompileBlock* label = FindEnclosingBlock(statementLabel, statementLabel, &labelDistance);
    ZUNCompileBlock* function =
        FindEnclosingBlock(statementFunction, statementFunction, &functionDistance);
    if (!function)
        return kGotoOutsideFunction;
    if (label && labelDistance > functionDistance)
        label = nullptr;
    const int leaving = label ? labelDistance + 1 : functionDistance;
    const EWideString name = line->NextToken();
    ZUNLabelRecord* record = FindLabel(function, Units(name), true);
    if (!record)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    codegen.target->FlushRegisterCache();
    (label ? label : function)->gotoSeen = 1;
    LeaveBlocksForJump(leaving, true);
    record->uses.push_back(codegen.EmitJump());
    return nullptr;
}

const char* ZUNCompiler::CompileLabel(ZUNSourceStream* line) {
    ZUNCompileBlock* function = FindEnclosingBlock(statementFunction, statementFunction, nullptr);
    if (!function)
        return kLabelOutsideFunction;
    if (blockKind != statementFunction && blockKind != statementLabel)
        return kLabelInControlBlock;
    int kind = 0;
    EWideString name = line->NextToken(&kind);
    const bool isPublic = SameLetters(name, kPublic);
    if (isPublic || SameLetters(name, kPrivate))
        name = line->NextToken(&kind);
    if (kind != EStreamWideString::kTokenWord)
        return kLabelNameInvalid;
    codegen.target->FlushRegisterCache();
    if (blockKind == statementLabel) {
        LeaveBlocksForJump(1, false);
        PopBlock(nullptr);
    }
    if (isPublic)
        if (const char* message = EmitPublicLabelEntry(function, name))
            return message;
    ZUNLabelRecord* record = FindLabel(function, Units(name), true);
    if (!record)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (record->position != kUnplaced) {
        messageBuffer = kLabelHead;
        messageBuffer += Narrow(name).GetBuffer();
        messageBuffer += kAlreadyDefinedTail;
        return messageBuffer.GetBuffer();
    }
    record->position = std::int32_t(codegen.GetCodePosition());
    ZUNCompileBlock* block = PushBlock(statementLabel, 0);
    block->label = name;
    block->startPosition = record->position;
    codegen.target->FlushRegisterCache();
    if (!codegen.naked)
        EmitEnter(u"", kNoParameters);
    return nullptr;
}

// An entry for calls from outside: a function of its own, "label@function", whose scope
// binds the function's parameters and creates its other locals before it joins the label.
const char* ZUNCompiler::EmitPublicLabelEntry(ZUNCompileBlock* function, const EWideString& name) {
    if (codegen.naked)
        ReportHere(kNakedPublicLabel);
    const std::uint32_t overEntry = codegen.EmitJump();
    const std::u16string entry =
        WideTextOf(name) + kPublicLabelSeparator + WideTextOf(function->label);
    if (const char* message =
            codegen.target->AddFunction(entry.c_str(), codegen.GetCodePosition(), 0))
        return message;
    const unsigned parameters = unsigned(function->argumentCount);
    EmitEnter(entry.c_str(), std::int32_t(parameters));
    for (unsigned i = 0; i < parameters && i < function->locals.GetCount(); ++i) {
        ZUNObject* type = function->locals.GetAt(i)->prototype;
        if (type && type->typeCode == typeObject) {
            codegen.target->WriteByte(kClassByName);
            codegen.target->WriteStringOperand(type->GetTypeName());
        } else {
            codegen.target->WriteByte(std::uint8_t(type ? type->typeCode : typeObject));
        }
        codegen.target->WriteStringOperand(function->localNames.GetName(i));
    }
    for (unsigned i = parameters; i < function->locals.GetCount(); ++i) {
        ZUNTypeInfo* local = function->locals.GetAt(i);
        if (const char* message =
                EmitCreateVariable(storageStack, function->localNames.GetName(i), *local))
            return message;
        if (!IsValueType(local->prototype))
            continue;
        ZUNExpressionValue initial;
        if (const char* message = GetConstantType(&initial, local->prototype))
            return message;
        codegen.EmitStore(ZUN_STORE_PLAIN);
    }
    codegen.PatchJump(overEntry, codegen.GetCodePosition());
    return nullptr;
}

// ---- Return ----

const char* ZUNCompiler::CompileReturn(ZUNSourceStream* line) {
    ZUNCompileBlock* function = FindEnclosingBlock(statementFunction, statementFunction, nullptr);
    if (!function)
        return kReturnOutsideFunction;
    bool loose = false;
    const unsigned start = line->GetPosition();
    // The next token is read in place. The comparison folds unit by unit and stops at a
    // zero unit, so only a token of Leave's length up to its first zero can match.
    bool leave = false;
    if (!line->SkipSpace()) {
        const unsigned from = line->GetPosition();
        line->SkipToken(nullptr);
        std::u16string_view token(line->GetBuffer() + from, line->GetPosition() - from);
        token = token.substr(0, token.find(u'\0'));
        constexpr std::size_t kLeaveLength = std::size(kLeave) - 1;
        if (token.size() == kLeaveLength) {
            char16_t word[kLeaveLength + 1] = {};
            token.copy(word, kLeaveLength);
            leave = CompareKeyword(kLeave, word) == 0;
        }
    }
    if (leave) {
        if (codegen.naked)
            return kNakedReturnLeave;
        loose = true;
    } else {
        line->SetPosition(start);
    }
    if (const char* message = CompileReturnValue(line, function))
        return message;
    // The frame dies here, so its cached slots need not reach memory, unless destructors
    // run on the way out and read them.
    if (!(codegen.naked && NakedLocalsNeedDestruction()))
        codegen.target->InvalidateRegisterCache();
    codegen.target->FlushRegisterCache();
    const ZUNPrototypeInfo* prototype = function->prototype;
    if (loose || !prototype) {
        if (codegen.naked)
            return kNakedLooseReturn;
        EmitObjectReturn(leave ? returnLeave : returnValue);
    } else if (codegen.naked) {
        if (const char* message = EmitNakedFunctionReturn(prototype->returnType))
            return message;
    } else {
        codegen.target->BeginInstruction(opExReturn);
        codegen.target->WriteByte(ReturnsValue(*prototype) ? kExReturnValue : kExReturnNoValue);
    }
    MarkInnermostTerminated();
    return nullptr;
}

// The returned value, converted to the function's return type where it has one; a
// function without a prototype returns the Integer 0 when nothing is written.
const char* ZUNCompiler::CompileReturnValue(ZUNSourceStream* line, ZUNCompileBlock* function) {
    const ZUNPrototypeInfo* prototype = function->prototype;
    const bool strict = (options & optionStrictType) != 0;
    ZUNExpressionValue returnType;
    if (prototype)
        returnType.CopyFrom(prototype->returnType);
    const bool pureReference = returnType.prototype && returnType.IsUntypedReference();
    if (line->SkipSpace() != 0) {
        if (!prototype) {
            codegen.EmitLoadInteger(0);
        } else if (returnType.prototype) {
            if (!pureReference || codegen.naked || strict)
                return kReturnValueMissing;
            codegen.EmitLoadInteger(0);
        }
        return nullptr;
    }
    codegen.MarkStatementStart();
    ZUNExpressionValue value;
    if (const char* message = ParseExpression(&value, line, 0, nullptr))
        return message;
    if (const char* message = codegen.OptimizeStatement())
        return message;
    // A naked object is copied out of the value first: the temporaries it was read from
    // die after that.
    const bool copiedOut = codegen.naked && prototype && returnType.prototype &&
                           !returnType.IsPrimitive() && (!pureReference || strict);
    if (codegen.naked && !copiedOut)
        codegen.FlushDeferredOperations(value.IsInRegister() ? kFirstTemporary : -1);
    if (!prototype)
        return value.IsVoid() ? kVoidReturned : nullptr;
    if (!pureReference || strict) {
        const char* message = ConvertReturnValue(&value, *prototype);
        if (copiedOut)
            codegen.FlushDeferredOperations(kFirstTemporary);
        return message;
    }
    if (value.prototype && value.prototype->typeCode == typeReference && codegen.naked)
        return kNakedPureReference;
    if (!codegen.naked && IsValueType(value.GetBaseType())) {
        codegen.target->BeginInstruction(opExOperate);
        codegen.target->WriteByte(exDuplicate);
    }
    return nullptr;
}

const char* ZUNCompiler::ConvertReturnValue(ZUNExpressionValue* value,
                                            const ZUNPrototypeInfo& function) {
    const ZUNTypeInfo& returnType = function.returnType;
    const bool naked = codegen.naked;
    if (!naked || returnType.IsPrimitive()) {
        ZUNExpressionValue converted;
        if (const char* message = ConvertValueType(&converted, returnType, value, 0, 0))
            return message;
        if (!naked)
            return nullptr;
        // A constant the conversion left as it was is returned with its own value.
        SettleConverted(&converted, *value);
        codegen.LoadValueToRegister(&converted);
        if (converted.GetRegister() != kFirstTemporary)
            ReportHere(kReturnRegisterMismatch);
        return nullptr;
    }
    codegen.LoadValueToRegister(value);
    if (value->GetRegister() != kFirstTemporary)
        ReportHere(kReturnRegisterMismatch);
    ZUNExpressionValue hidden;
    if (FindLocalVariable(kReturnSlot, &hidden) < 0 || !hidden.hasAddress)
        return kReturnObjectMissing;
    ZUNClassInfo* info = GetClassInfoOfValue(returnType);
    if (!info)
        return nullptr;
    // The caller's result storage, whose address "<return>" holds, is built as a local is
    // (the class image, then the constructor) from a copy of the value; the value itself
    // stays on top for the epilogue.
    const std::int32_t self = codegen.AllocateRegister();
    // The frame load may answer a register that already holds the slot.
    std::int32_t loaded = self;
    ZUNLoadStoreRequest load;
    load.width = width64;
    load.dataRegister = &loaded;
    load.displacement = hidden.displacement;
    codegen.EmitNativeLoadStoreFrame(load);
    if (loaded != self)
        codegen.ReportEncoder(codegen.target->EmitMove(self, loaded));
    if (info->IsNaked())
        CopyClassImage(*info, self);
    codegen.ReportEncoder(
        codegen.target->EmitMove(codegen.AllocateRegister(), value->GetRegister()));
    std::vector<ZUNExpressionValue> argument(1);
    argument[0].CopyFrom(*value);
    return EmitConstructorCall(info, ZUNTypesOf(argument));
}
