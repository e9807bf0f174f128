// Argument lists: read after "(", each argument fitted to its parameter when the callee is
// known. A comma right after "(" or after another comma leaves an argument out, and the
// parameters after the last one written take their defaults.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNReference.h"

#include <algorithm>
#include <functional>
#include <string_view>

using namespace compilertext;

namespace {

constexpr char16_t kArgumentTerminators[] = u",)";

// The parameter at index, or null past the declared ones (or without a prototype).
const ZUNTypeInfo* ParameterAt(const ZUNPrototypeInfo* prototype, std::size_t index) {
    if (!prototype || index >= prototype->arguments.GetCount())
        return nullptr;
    return prototype->arguments.GetAt(unsigned(index));
}

// A default value, else the value of a parameter that is a constant itself.
ZUNObject* DefaultOf(const ZUNPrototypeInfo& prototype, std::size_t index) {
    if (index < prototype.defaultArguments.GetCount())
        if (ZUNObject* value = prototype.defaultArguments.GetAt(unsigned(index)))
            return value;
    const ZUNTypeInfo* parameter = ParameterAt(&prototype, index);
    return parameter && (parameter->flags & ZUNTypeFlag::Constant) ? parameter->prototype : nullptr;
}

void Skip(ZUNSourceStream* source) {
    source->SetPosition(source->GetPosition() + 1);
}

std::u16string_view TextBetween(const ZUNSourceStream& source, unsigned from, unsigned to) {
    const char16_t* text = source.GetBuffer();
    to = std::min(to, source.GetLength());
    return text && from < to ? std::u16string_view(text + from, to - from) : std::u16string_view();
}

// What was read is recognised by its length and a hash of its text: a copy of the text would
// cost as much memory as the nesting times the line.
ZUNCompiler::ReadSpan SpanOf(const ZUNSourceStream& source, unsigned from, unsigned to) {
    const std::u16string_view text = TextBetween(source, from, to);
    return {unsigned(text.size()), std::hash<std::u16string_view>()(text)};
}

bool SpanMatches(const ZUNCompiler::ReadSpan& span, const ZUNSourceStream& source, unsigned from) {
    const ZUNCompiler::ReadSpan here = SpanOf(source, from, from + span.length);
    return here.length == span.length && here.hash == span.hash;
}

} // namespace

const char* ZUNCompiler::ParseArgumentList(std::vector<ZUNExpressionValue>* arguments,
                                           ZUNPrototypeInfo* prototype, ZUNSourceStream* source,
                                           std::vector<ZUNExpressionValue>* written,
                                           bool typesWanted) {
    arguments->clear();
    for (;;) {
        source->SkipSpace();
        const char16_t next = source->Peek();
        if (next == u')') {
            Skip(source);
            break;
        }
        if (prototype && arguments->size() >= prototype->arguments.GetCount() &&
            !(prototype->flags & ZUNFunctionFlag::VariableArguments))
            return kTooManyArguments;
        if (next == u',') {
            Skip(source);
            // Read without a prototype, a left-out argument is a constant reference.
            if (written)
                written->emplace_back(new ZUNReference, ZUNTypeFlag::Constant);
            if (const char* message = LoadOmittedArgument(arguments, prototype, typesWanted))
                return message;
            continue;
        }
        if (const char* message =
                ReadOneArgument(arguments, prototype, source, written, typesWanted))
            return message;
        source->SkipSpace();
        const char16_t after = source->Peek();
        if (after != u')' && after != u',')
            return kNotSeparated;
        Skip(source);
        if (after == u')')
            break;
    }
    while (prototype && arguments->size() < prototype->arguments.GetCount())
        if (const char* message = LoadOmittedArgument(arguments, prototype, typesWanted))
            return message;
    return nullptr;
}

const char* ZUNCompiler::ReadOneArgument(std::vector<ZUNExpressionValue>* arguments,
                                         ZUNPrototypeInfo* prototype, ZUNSourceStream* source,
                                         std::vector<ZUNExpressionValue>* written,
                                         bool typesWanted) {
    ZUNExpressionValue value;
    if (const char* message = ParseExpression(&value, source, 0, kArgumentTerminators))
        return message;
    if (value.IsVoid())
        return kVoidArgument;
    if (written)
        written->push_back(value);
    if (const ZUNTypeInfo* parameter = ParameterAt(prototype, arguments->size()))
        return FitArgument(arguments, *parameter, &value, typesWanted);
    // Unknown callee, or an extra argument of a variadic one: the argument keeps its type.
    arguments->push_back(value);
    return nullptr;
}

const char* ZUNCompiler::LoadOmittedArgument(std::vector<ZUNExpressionValue>* arguments,
                                             ZUNPrototypeInfo* prototype, bool typesWanted) {
    const ZUNTypeInfo* parameter = ParameterAt(prototype, arguments->size());
    if (!parameter) {
        codegen.EmitLoadDefault(typeReference);
        arguments->emplace_back(new ZUNReference, ZUNTypeFlag::Constant);
        return nullptr;
    }
    ZUNObject* constant = DefaultOf(*prototype, arguments->size());
    if (!constant)
        return kOmittedWithoutDefault;
    ZUNExpressionValue value;
    if (const char* message = GetConstantType(&value, constant))
        return message;
    return FitArgument(arguments, *parameter, &value, typesWanted);
}

// The value converted to the parameter's type; in naked code it goes into a register, which
// the parameter's descriptor then names.
const char* ZUNCompiler::FitArgument(std::vector<ZUNExpressionValue>* arguments,
                                     const ZUNTypeInfo& parameter, ZUNExpressionValue* value,
                                     bool typesWanted) {
    ZUNExpressionValue converted;
    if (const char* message =
            ConvertValueType(&converted, parameter, value, conversionBindReference,
                             int(value->flags & ZUNTypeFlag::AccessMask)))
        return message;
    ZUNExpressionValue fitted;
    if (typesWanted)
        fitted.CopyFrom(parameter);
    if (codegen.naked) {
        codegen.LoadValueToRegister(&converted);
        if (typesWanted && converted.IsInRegister())
            fitted.SetRegister(converted.GetRegister());
    }
    arguments->push_back(std::move(fitted));
    return nullptr;
}

// The reading writes into a scratch image that is thrown away, and the registers are put
// back. What it found is kept for the statement, keyed by where the list starts and checked
// against the text, so nested calls are not read again and again for their types.
const char* ZUNCompiler::ReadArgumentTypes(ZUNSourceStream* source,
                                           std::vector<ZUNExpressionValue>* arguments) {
    source->SkipSpace();
    if (source->Peek() == u'(')
        Skip(source);
    const unsigned start = source->GetPosition();
    const auto key = std::make_pair(static_cast<const ZUNSourceStream*>(source), start);
    if (reuseTrialArguments) {
        const auto kept = trialArguments_.find(key);
        if (kept != trialArguments_.end() && kept->second.naked == codegen.naked &&
            SpanMatches(kept->second.span, *source, start)) {
            *arguments = kept->second.arguments;
            return nullptr;
        }
    }
    ++trialReadings;
    ZUNRegisterState registers;
    codegen.SaveRegisterState(&registers);
    // Readings inside a reading write into the same scratch image.
    ZUNExecutionImageCompiler* kept = codegen.target;
    if (trialDepth == 0) {
        trialImage_.Clear();
        codegen.target = &trialImage_;
    }
    ++trialDepth;
    const char* message = ParseArgumentList(arguments, nullptr, source);
    --trialDepth;
    codegen.target = kept;
    codegen.RestoreRegisterState(registers);
    if (message)
        return message;
    if (reuseTrialArguments) {
        TrialArguments& entry = trialArguments_[key];
        entry.span = SpanOf(*source, start, source->GetPosition());
        entry.naked = codegen.naked;
        entry.arguments = *arguments;
    }
    source->SetPosition(std::min(start, source->GetLength()));
    return nullptr;
}

// Inside a reading for types a call is compiled only for its result: once known at its
// position, it is taken from there.
bool ZUNCompiler::ReuseTrialCall(ZUNExpressionValue* result, ZUNSourceStream* source) {
    if (trialDepth == 0 || !reuseTrialArguments)
        return false;
    const unsigned start = source->GetPosition();
    const auto kept = trialCalls_.find({source, start});
    if (kept == trialCalls_.end() || kept->second.naked != codegen.naked ||
        !SpanMatches(kept->second.span, *source, start))
        return false;
    for (int i = 0; i < kept->second.registersTaken; ++i)
        codegen.AllocateRegister();
    for (int i = 0; i > kept->second.registersTaken; --i)
        codegen.FreeRegister();
    *result = kept->second.result;
    if (result->IsInRegister() && codegen.tempCount > 0)
        result->SetRegister(codegen.GetStackRegister(0));
    source->SetPosition(start + kept->second.span.length);
    return true;
}

void ZUNCompiler::KeepTrialCall(const ZUNExpressionValue& result, const ZUNSourceStream& source,
                                unsigned start, int registersBefore) {
    if (trialDepth == 0 || !reuseTrialArguments)
        return;
    TrialCall& entry = trialCalls_[{&source, start}];
    entry.span = SpanOf(source, start, source.GetPosition());
    entry.naked = codegen.naked;
    entry.registersTaken = codegen.tempCount - registersBefore;
    entry.result = result;
}

// A naked function that returns a naked object by value writes it where its hidden first
// argument points: a slot in the caller's frame.
const char* ZUNCompiler::PrepareObjectReturn(ZUNPrototypeInfo* function, int* count) {
    *count = 0;
    const ZUNTypeInfo& returned = function->returnType;
    if (!(function->flags & ZUNFunctionFlag::Naked) || !returned.prototype ||
        returned.IsPrimitive())
        return nullptr;
    if (!codegen.naked)
        return kObjectModeReturn;
    if (blocks.GetCount() == 0)
        return kObjectReturnOutsideNaked;
    const int reg = codegen.AllocateRegister();
    *count = 1;
    // A trial reading writes nowhere: the slot comes with the reading that writes the call.
    if (trialDepth > 0)
        return nullptr;
    ZUNCompileBlock* block = blocks.GetAt(blocks.GetCount() - 1);
    auto* slot = new ZUNTypeInfo(returned);
    if (const char* message = AddLocalVariable(block, kCallResultSlotName, slot))
        return message;
    codegen.LoadAddressInto(reg, *slot);
    // The result lives until the statement that asked for it ends.
    if (NeedsNakedLocalDestruction(*slot))
        codegen.deferredValues.Add(new ZUNTypeInfo(*slot));
    return nullptr;
}
