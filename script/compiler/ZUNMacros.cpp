// Macros, literals and text macros: the directives that define them, the expansion of
// literals and "@<" expression ">" in a source line, and macro calls, which run the body's
// lines between a call block and a frame block on the macro block stack.
#include "script/compiler/ZUNCompiler.h"

#include "runtime/TextEncoding.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

using Value = std::unique_ptr<ZUNObject>;

constexpr char kLiteralNameNotQuoted[] = "リテラル定数名が \" 記号で囲まれていません。";
constexpr char kBadLiteralName[] = "リテラル定数名が不正です。";
constexpr char kLiteralNameNotClosed[] = "リテラル定数名が \" 記号で閉じられていません。";
constexpr char kLiteralNotBound[] = "文字列式が := 演算子で結び付けられていません。";
constexpr char kTextMacroNotClosed[] = "テキストマクロ演算子が '>' 括弧で閉じられていません。";
constexpr char kTextMacroNotString[] = "テキストマクロ演算子のパラメータが文字列型でありません。";
constexpr char kLiteralNotString[] = "リテラルの評価値が文字列型でありません。";
constexpr char kBadParameterName[] = "マクロ関数の引数名が不正です。";
constexpr char kParametersNotClosed[] = "マクロ関数の引数が丸括弧で閉じられていません。";
constexpr char kBadMacroName[] = "マクロ名が不正です。";
constexpr char kMacroDefinedHead[] = "マクロ '";
constexpr char kMacroDefinedTail[] = "' はすでに定義されています。";
constexpr char kBadMacroForm[] = "@Macro 文の書式が不正です。";
constexpr char kNoMacroRecording[] = "@EndMacro に対応する @Macro 文がありません。";
constexpr char kBadUsageFormat[] = "マクロの書式構文が不正です。";
constexpr char kNoMacroFrame[] = "@ExitMacro 文に対応するマクロブロックがありません。";
constexpr char kNoMacroArguments[] = "マクロ引数が指定されていません。";
constexpr char kArgumentsNotClosed[] = "マクロ引数が丸括弧で閉じられていません。";
constexpr char kTooManyArguments[] = "マクロ関数の引数の数が多すぎます。";

constexpr char16_t kTextMacroOpen[] = u"@<";
constexpr char16_t kReturnName[] = u"@return";
constexpr char16_t kArgumentName[] = u"@arg";
constexpr char16_t kPreprocessName[] = u"@preprocess";
// Appended to a statement macro's usage format: the match must reach the end of the line.
constexpr char16_t kUsageEnd = u'\\';

std::u16string_view TextOf(const EWideString& text) {
    return text.GetBuffer() ? std::u16string_view(text.GetBuffer(), text.GetLength())
                            : std::u16string_view();
}

std::u16string_view Rest(const ZUNSourceStream& line, unsigned from) {
    return from < line.GetLength()
               ? std::u16string_view(line.GetBuffer() + from, line.GetLength() - from)
               : std::u16string_view();
}

const ZUNString* AsString(const ZUNObject* value) {
    return value && value->typeCode == typeString ? static_cast<const ZUNString*>(value) : nullptr;
}

bool IsWord(const EWideString& token, int kind) {
    return kind == EStreamWideString::kTokenWord && token.GetLength() > 0;
}

} // namespace

const char* ZUNCompiler::DirectiveLiteral(ZUNSourceStream* line) {
    if (!line->NextNeedChar(u"\""))
        return kLiteralNameNotQuoted;
    int kind = 0;
    const EWideString name = line->NextToken(&kind);
    if (!IsWord(name, kind))
        return kBadLiteralName;
    if (!line->NextNeedChar(u"\""))
        return kLiteralNameNotClosed;
    if (!line->CompareNextToken(u":="))
        return kLiteralNotBound;
    line->SkipSpace();
    literals[std::u16string(TextOf(name))] = std::u16string(Rest(*line, line->GetPosition()));
    line->SetPosition(line->GetLength());
    return nullptr;
}

// The String that replaces the text macro at the position, the line then behind it; null
// (and no value) where none starts there.
const char* ZUNCompiler::ReadTextMacroValue(ZUNSourceStream* line, ZUNObject** value) {
    *value = nullptr;
    const unsigned here = line->GetPosition();
    if (Rest(*line, here).substr(0, 2) == kTextMacroOpen) {
        line->SetPosition(here + 2);
        if (const char* error = EvaluateConstantExpression(value, line, 0, u">", true))
            return error;
        if (!line->NextNeedChar(u">"))
            return kTextMacroNotClosed;
        return AsString(*value) ? nullptr : kTextMacroNotString;
    }
    int kind = 0;
    const EWideString token = line->NextToken(&kind);
    const auto literal = IsWord(token, kind) ? literals.find(TextOf(token)) : literals.end();
    if (literal == literals.end()) {
        line->SetPosition(here);
        return nullptr;
    }
    // A copy: the evaluation may redefine the literal.
    const std::u16string text = literal->second;
    if (const char* error = EvaluateText(value, text, true))
        return error;
    return AsString(*value) ? nullptr : kLiteralNotString;
}

// A replacement is not scanned again, and nothing inside a quoted string is replaced.
const char* ZUNCompiler::ExpandTextMacro(ZUNSourceStream* line) {
    const unsigned start = line->GetPosition();
    // Most lines hold neither a literal nor the operator.
    if (literals.empty() && Rest(*line, start).find(kTextMacroOpen) == std::u16string_view::npos)
        return nullptr;
    std::u16string output;
    unsigned copyStart = start;
    while (!line->SkipSpace()) {
        const unsigned here = line->GetPosition();
        ZUNObject* result = nullptr;
        const char* error = ReadTextMacroValue(line, &result);
        const Value value(result);
        if (error)
            return error;
        if (value) {
            output.append(line->GetBuffer() + copyStart, here - copyStart);
            output.append(TextOf(AsString(value.get())->text));
            copyStart = line->GetPosition();
            continue;
        }
        const char16_t next = line->Peek();
        if (next == u'"' || next == u'\'')
            line->SkipGroup((options & optionNoEscapeInSingleQuote) ? ZUN_SKIP_RAW_SINGLE_QUOTE
                                                                    : 0);
        else
            line->SkipToken();
        if (line->GetPosition() == here)
            line->SetPosition(here + 1);
    }
    if (copyStart == start) {
        line->SetPosition(start);
        return nullptr;
    }
    output.append(Rest(*line, copyStart));
    *line = u"";
    if (!line->AppendUnits(output.data(), unsigned(output.size())))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    line->SetPosition(0);
    return nullptr;
}

namespace {

const char* ReadParameterNames(ZUNSourceStream* line, std::vector<std::u16string>* names) {
    if (line->NextNeedChar(u")"))
        return nullptr;
    for (;;) {
        int kind = 0;
        const EWideString name = line->NextToken(&kind);
        if (!IsWord(name, kind))
            return kBadParameterName;
        names->emplace_back(TextOf(name));
        const char16_t after = line->NextNeedChar(u",)");
        if (!after)
            return kParametersNotClosed;
        if (after == u')')
            return nullptr;
    }
}

} // namespace

// The block records the body up to @EndMacro; macros do not nest.
const char* ZUNCompiler::DirectiveMacro(ZUNSourceStream* line) {
    int kind = 0;
    const EWideString name = line->NextToken(&kind);
    if (!IsWord(name, kind))
        return kBadMacroName;
    if (macros.count(TextOf(name)))
        return ComposeMessage(name, kMacroDefinedHead, kMacroDefinedTail);
    auto block = std::make_unique<ZUNMacroBlock>();
    block->kind = macroBlockMacro;
    block->name = TextOf(name);
    const bool atEnd = line->SkipSpace() != 0;
    const char16_t next = line->Peek();
    if (atEnd) {
        // A statement macro with an empty format: called only by name.
    } else if (next == u'(') {
        line->SetPosition(line->GetPosition() + 1);
        block->callFunction = true;
        if (const char* error = ReadParameterNames(line, &block->parameterNames))
            return error;
    } else if (next == u'"' || next == u'\'') {
        EWideString format;
        if (const char* error = ScanString(&format, line, next))
            return error;
        DecodeCString(format);
        block->usage = TextOf(format);
    } else if (next == u':') {
        block->usage = Rest(*line, line->GetPosition() + 1);
        line->SetPosition(line->GetLength());
    } else {
        return kBadMacroForm;
    }
    if (!block->callFunction && (block->usage.empty() || block->usage.back() != kUsageEnd))
        block->usage.push_back(kUsageEnd);
    return PushMacroBlock(std::move(block));
}

const char* ZUNCompiler::DirectiveEndMacro(ZUNSourceStream*) {
    if (macroBlocks.empty() || macroBlocks.back()->kind != macroBlockMacro)
        return kNoMacroRecording;
    ZUNMacroBlock& block = *macroBlocks.back();
    auto macro = std::make_unique<ZUNMacro>();
    macro->name = block.name;
    macro->isFunction = block.callFunction;
    macro->parameterNames = std::move(block.parameterNames);
    macro->lines = std::move(block.lines);
    const char* result = nullptr;
    if (!macro->isFunction) {
        ZUNSourceStream scratch;
        EStreamWideString format(block.usage.c_str());
        EString error;
        if (scratch.ParseUsageFormat(&macro->usagePattern, format, error) != 0) {
            macro->usagePattern.DeleteAll();
            result = kBadUsageFormat;
        }
        // The macro's switch: assigning 0 to it turns the macro off.
        std::unique_ptr<ZUNObject>& switchObject = macroVariables[macro->name];
        if (!switchObject)
            switchObject = std::make_unique<ZUNInteger>(-1);
    }
    std::shared_ptr<ZUNMacro>& slot = macros[macro->name];
    if (slot && slot.get() == preprocessMacro) {
        preprocessMacro = nullptr;
        preprocessSwitch = false;
    }
    slot = std::move(macro);
    ZUNMacro* stored = slot.get();
    if (stored->name == kPreprocessName) {
        preprocessMacro = stored;
        const auto found = macroVariables.find(kPreprocessName);
        preprocessSwitch =
            found != macroVariables.end() && DynamicCastToInteger(found->second.get());
    }
    macroBlocks.pop_back();
    return result;
}

const char* ZUNCompiler::DirectiveUndefMacro(ZUNSourceStream* line) {
    const EWideString name = line->NextToken();
    const auto found = macros.find(TextOf(name));
    if (found == macros.end())
        return nullptr;
    if (found->second.get() == preprocessMacro) {
        preprocessMacro = nullptr;
        preprocessSwitch = false;
    }
    macros.erase(found);
    return nullptr;
}

// Ends the innermost macro frame or @For pass; a macro call takes the value as its result.
const char* ZUNCompiler::DirectiveExitMacro(ZUNSourceStream* line) {
    Value value;
    if (!line->SkipSpace()) {
        ZUNObject* result = nullptr;
        if (const char* error = EvaluateConstantExpression(&result, line, 0, nullptr, true))
            return error;
        value.reset(result);
    }
    std::size_t frame = macroBlocks.size();
    while (frame > 0 && macroBlocks[frame - 1]->kind != macroBlockFrame)
        --frame;
    if (frame == 0)
        return kNoMacroFrame;
    macroBlocks.resize(frame - 1);
    if (!macroBlocks.empty() &&
        (macroBlocks.back()->callFunction || macroBlocks.back()->callStatement))
        macroBlocks.back()->variables[kReturnName] = std::move(value);
    return nullptr;
}

// Each argument is the raw text up to a "," or ")" outside brackets and quotes.
const char* ZUNCompiler::ParseMacroArguments(std::vector<std::u16string>* texts,
                                             ZUNSourceStream* source) {
    if (!source->NextNeedChar(u"("))
        return kNoMacroArguments;
    if (source->NextNeedChar(u")"))
        return nullptr;
    unsigned start = source->GetPosition();
    unsigned end = start;
    for (;;) {
        if (source->SkipSpace())
            return kArgumentsNotClosed;
        const char16_t next = source->Peek();
        if (next == u',' || next == u')') {
            texts->emplace_back(source->GetBuffer() + start, end - start);
            source->SetPosition(source->GetPosition() + 1);
            if (next == u')')
                return nullptr;
            start = end = source->GetPosition();
            continue;
        }
        const unsigned before = source->GetPosition();
        source->SkipAnyToken();
        if (source->GetPosition() == before)
            source->SetPosition(before + 1);
        end = source->GetPosition();
    }
}

const char* ZUNCompiler::ExpandMacroFunction(ZUNMacro* macro,
                                             const std::vector<std::u16string>& texts,
                                             ZUNObject** result) {
    if (result)
        *result = nullptr;
    // An argument may call a macro that removes this one.
    const std::shared_ptr<ZUNMacro> hold = HoldMacro(macro);
    std::vector<Value> values;
    for (const std::u16string& text : texts) {
        if (!macro->isFunction) {
            values.emplace_back(new ZUNString(text.c_str()));
            continue;
        }
        if (values.size() >= macro->parameterNames.size())
            return kTooManyArguments;
        ZUNObject* value = nullptr;
        if (const char* error = EvaluateText(&value, text, true))
            return error;
        values.emplace_back(value);
    }
    return RunMacro(macro, std::move(values), result);
}

namespace {

// The arguments as the body sees them: "@arg" of a statement macro, else the parameters.
void BindArguments(const ZUNMacro& macro, std::vector<Value>& values, ZUNMacroVariables* into) {
    if (!macro.isFunction) {
        auto arguments = std::make_unique<ZUNArray>();
        for (Value& value : values)
            if (arguments->elements.Add(value.get()) >= 0)
                value.release();
        (*into)[kArgumentName] = std::move(arguments);
        return;
    }
    for (std::size_t i = 0; i < values.size() && i < macro.parameterNames.size(); ++i)
        (*into)[macro.parameterNames[i]] = std::move(values[i]);
}

} // namespace

std::shared_ptr<ZUNMacro> ZUNCompiler::HoldMacro(ZUNMacro* macro) const {
    const auto found = macros.find(macro->name);
    return found != macros.end() && found->second.get() == macro ? found->second : nullptr;
}

// Runs from copies of the body, so a body that redefines or removes its own macro finishes.
const char* ZUNCompiler::RunMacro(ZUNMacro* macro, std::vector<std::unique_ptr<ZUNObject>> values,
                                  ZUNObject** result) {
    if (result)
        *result = nullptr;
    if (macroBlocks.size() >= ZUN_MACRO_BLOCK_LIMIT)
        return ZUN_MACRO_NESTING_TOO_DEEP;
    if (const char* error = ChargeMacroWork())
        return error;
    const std::u16string name = macro->name;
    const std::vector<std::u16string> lines = macro->lines;
    auto call = std::make_unique<ZUNMacroBlock>();
    call->callFunction = macro->isFunction;
    call->callStatement = !macro->isFunction;
    auto frame = std::make_unique<ZUNMacroBlock>();
    BindArguments(*macro, values, &frame->variables);
    const std::size_t callAt = macroBlocks.size();
    const std::uint64_t callSerial = PlaceMacroBlock(std::move(call));
    const std::uint64_t frameSerial = PlaceMacroBlock(std::move(frame));
    const char* message = nullptr;
    for (std::size_t i = 0; i < lines.size() && !message; ++i) {
        if (const char* error = CompileNestedStatement(lines[i], false))
            message = ComposeLineMessage(name, i + 1, error);
        if (!IsMacroBlockAt(callAt + 1, frameSerial))
            break;
    }
    if (macroBlocks.size() > callAt + 1)
        macroBlocks.resize(callAt + 1);
    if (!IsMacroBlockAt(callAt, callSerial))
        return message;
    if (!message && result) {
        const auto found = macroBlocks[callAt]->variables.find(kReturnName);
        if (found != macroBlocks[callAt]->variables.end() && found->second) {
            *result = found->second->Duplicate();
            if (!*result)
                message = ZUNMessage(ZUNMessageId::OutOfMemory);
        }
    }
    macroBlocks.resize(callAt);
    return message;
}
