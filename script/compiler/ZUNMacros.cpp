// Macros, literals_ and text macros_: the directives that define them, the expansion of
// literals_ and "@<" expression ">" in a source line, and macro calls, which run the body's
// lines between a call block and a frame block on the macro block stack.
#include "script/compiler/ZUNPreprocessor.h"
#include "script/compiler/ZUNCompilerText.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "runtime/EUnitSearch.h"
#include "runtime/TextEncoding.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

using namespace compilertext;

namespace {

using Value = std::unique_ptr<ZUNObject>;

// Keeps literal texts and macro bodies from directives, then rewrites source lines or runs
// recorded bodies when they are used. A definition opens a recording block on macroBlocks_, and
// DirectiveEndMacro turns that block into a shared ZUNMacro in macros_. A call passes from raw
// argument texts through evaluation and binding to RunMacro, which compiles the body line by line;
// DirectiveExitMacro hands a value back through the @return variable of the call block. Because a
// body line may itself change macroBlocks_ or macros_, RunMacro works from copies and checks by
// serial that its blocks still stand. The directive and call methods return null on success, else
// a message.
constexpr char16_t kTextMacroOpen[] = u"@<";
constexpr char16_t kReturnName[] = u"@return";
constexpr char16_t kArgumentName[] = u"@arg";
constexpr char16_t kPreprocessName[] = u"@preprocess";
// Appended to a statement macro's usage format: the match must reach the end of the line.
constexpr char16_t kUsageEnd = u'\\';

// A position at or past the end gives an empty view, so callers can compare or append the result
// without a range test.
std::u16string_view Rest(const ZUNSourceStream& line, unsigned from) {
    return from < line.GetLength()
               ? std::u16string_view(line.GetBuffer() + from, line.GetLength() - from)
               : std::u16string_view();
}

// Whether "@<" stands in the text: most lines hold no '@'.
bool HoldsTextMacroOpen(std::u16string_view text) {
    const char16_t* const end = text.data() + text.size();
    for (const char16_t* at = text.data();; ++at) {
        // The search stops at the first '@' and resumes one unit later if no '<' follows: in
        // "a@b@<" the '@' at 1 fails and the one at 3 matches. The distance test comes before
        // at[1] is read, so a lone '@' at the very end never causes a read past the text.
        at = unitsearch::FindUnit(at, end, kTextMacroOpen[0]);
        if (end - at < 2)
            return false;
        if (at[1] == kTextMacroOpen[1])
            return true;
    }
}

const ZUNString* AsString(const ZUNObject* value) {
    // The type code decides the static cast; null and values of other types both give null, which
    // callers turn into their "not a string" messages.
    return value && value->typeCode == typeString ? static_cast<const ZUNString*>(value) : nullptr;
}

bool IsWord(const EWideString& token, int kind) {
    // A word token of zero length is refused too, so an empty name never becomes a key in
    // literals_ or macros_.
    return kind == EStreamWideString::kTokenWord && token.GetLength() > 0;
}

} // namespace

const char* ZUNPreprocessor::DirectiveLiteral(ZUNSourceStream* line) {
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
    // The text is stored unevaluated, quotes included: after "N" := "abc" the entry for N is the
    // five characters of the quoted string, and evaluating them on use yields abc. Defining the
    // same name again replaces the earlier text.
    literals_[std::u16string(View(name))] = std::u16string(Rest(*line, line->GetPosition()));
    // The rest of the line belongs to the literal, so the position moves to the end and nothing is
    // left for the caller to read as further source.
    line->SetPosition(line->GetLength());
    return nullptr;
}

// The String that replaces the text macro at the position, the line then behind it; null
// (and no value) where none starts there.
const char* ZUNPreprocessor::ReadTextMacroValue(ZUNSourceStream* line, ZUNObject** value) {
    *value = nullptr;
    const unsigned here = line->GetPosition();
    if (Rest(*line, here).substr(0, 2) == kTextMacroOpen) {
        line->SetPosition(here + 2);
        // The evaluation is given ">" as its terminator, and the bracket itself is then consumed
        // by the check below. An error return can leave *value set, so the caller must take
        // ownership before it looks at the error.
        if (const char* error = host_.EvaluateConstantExpression(value, line, 0, u">", true))
            return error;
        if (!line->NextNeedChar(u">"))
            return kTextMacroNotClosed;
        return AsString(*value) ? nullptr : kTextMacroNotString;
    }
    int kind = 0;
    const EWideString token = line->NextToken(&kind);
    // Only word tokens are looked up; anything else takes the same path as an unknown name, which
    // puts the position back so the caller can skip the token in its own way.
    const auto literal = IsWord(token, kind) ? literals_.find(View(token)) : literals_.end();
    if (literal == literals_.end()) {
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
const char* ZUNPreprocessor::ExpandTextMacro(ZUNSourceStream* line) {
    const unsigned start = line->GetPosition();
    // Most lines hold neither a literal nor the operator.
    if (literals_.empty() && !HoldsTextMacroOpen(Rest(*line, start)))
        return nullptr;
    std::u16string output;
    // copyStart marks the first source unit not yet in output. For the line x @<"7"> y, the macro
    // starts at 2, so "x " and then 7 are appended, copyStart becomes 8, and the tail " y"
    // completes x 7 y.
    unsigned copyStart = start;
    while (!line->SkipSpace()) {
        const unsigned here = line->GetPosition();
        ZUNObject* result = nullptr;
        const char* error = ReadTextMacroValue(line, &result);
        // Ownership is taken before the error is tested, so a value delivered together with an
        // error is still freed.
        const Value value(result);
        if (error)
            return error;
        if (value) {
            output.append(line->GetBuffer() + copyStart, here - copyStart);
            output.append(View(AsString(value.get())->text));
            // Scanning goes on behind the replaced source text, not inside the replacement, which
            // is why a literal whose text yields its own name cannot loop.
            copyStart = line->GetPosition();
            continue;
        }
        const char16_t next = line->Peek();
        if (next == u'"' || next == u'\'')
            line->SkipGroup(host_.RawSingleQuotes() ? ZUN_SKIP_RAW_SINGLE_QUOTE : 0);
        else
            line->SkipToken();
        // A skip that consumed nothing is forced one unit ahead; otherwise the loop would stay on
        // the same character for ever.
        if (line->GetPosition() == here)
            line->SetPosition(here + 1);
    }
    // Each replacement moves copyStart past start, so equality means nothing was replaced. The
    // line is then left untouched with its position restored.
    if (copyStart == start) {
        line->SetPosition(start);
        return nullptr;
    }
    // The line is rebuilt from output alone, which begins at start. Units before the starting
    // position are therefore dropped, and the position is set to 0 so that the caller reads on
    // from the first rebuilt unit.
    output.append(Rest(*line, copyStart));
    *line = u"";
    if (!line->AppendUnits(output.data(), unsigned(output.size())))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    line->SetPosition(0);
    return nullptr;
}

namespace {

const char* ReadParameterNames(ZUNSourceStream* line, std::vector<std::u16string>* names) {
    // "()" is a valid empty list. Once a name has been read, a comma demands another one, so
    // "(a,)" fails with kBadParameterName.
    if (line->NextNeedChar(u")"))
        return nullptr;
    for (;;) {
        int kind = 0;
        const EWideString name = line->NextToken(&kind);
        if (!IsWord(name, kind))
            return kBadParameterName;
        names->emplace_back(View(name));
        const char16_t after = line->NextNeedChar(u",)");
        if (!after)
            return kParametersNotClosed;
        if (after == u')')
            return nullptr;
    }
}

} // namespace

// The block records the body up to @EndMacro; macros_ do not nest.
const char* ZUNPreprocessor::DirectiveMacro(ZUNSourceStream* line) {
    int kind = 0;
    const EWideString name = line->NextToken(&kind);
    if (!IsWord(name, kind))
        return kBadMacroName;
    // A name already in macros_ is refused before a block is pushed, so the error leaves the block
    // stack as it was.
    if (macros_.count(View(name)))
        return host_.ComposeMessage(name, kMacroDefinedHead, kMacroDefinedTail);
    auto block = std::make_unique<ZUNMacroBlock>();
    block->kind = macroBlockMacro;
    block->name = View(name);
    const bool atEnd = line->SkipSpace() != 0;
    const char16_t next = line->Peek();
    if (atEnd) {
        // A statement macro with an empty format: called only by name.
    } else if (next == u'(') {
        line->SetPosition(line->GetPosition() + 1);
        // The opening parenthesis selects the function form. The flag is later copied to
        // isFunction, which decides whether arguments are evaluated and bound to parameter names
        // or passed as raw strings.
        block->callFunction = true;
        if (const char* error = ReadParameterNames(line, &block->parameterNames))
            return error;
    } else if (next == u'"' || next == u'\'') {
        EWideString format;
        // In the quoted form escapes are decoded after the string has been scanned; the ':' form
        // below takes the rest of the line as it stands, with no decoding.
        if (const char* error = host_.ScanString(&format, line, next))
            return error;
        DecodeCString(format);
        block->usage = View(format);
    } else if (next == u':') {
        block->usage = Rest(*line, line->GetPosition() + 1);
        line->SetPosition(line->GetLength());
    } else {
        return kBadMacroForm;
    }
    // The end mark is added once: an empty format becomes a single backslash, and a format that
    // already ends in one is kept. Function macros have no usage format and are left out.
    if (!block->callFunction && (block->usage.empty() || block->usage.back() != kUsageEnd))
        block->usage.push_back(kUsageEnd);
    return PushMacroBlock(std::move(block));
}

const char* ZUNPreprocessor::DirectiveEndMacro(ZUNSourceStream*) {
    // Only the innermost block is considered, so a recording that is not on top of the stack
    // cannot be closed from here.
    if (macroBlocks_.empty() || macroBlocks_.back()->kind != macroBlockMacro)
        return kNoMacroRecording;
    // The block is still owned by macroBlocks_ while its names and lines are moved out, so the pop
    // must wait until the macro is complete.
    ZUNMacroBlock& block = *macroBlocks_.back();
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
            // A format that fails to parse leaves an empty pattern, but the macro is still stored
            // and the block still popped. The message is returned only at the end, so recording
            // does not stay open after the error.
            macro->usagePattern.DeleteAll();
            result = kBadUsageFormat;
        }
        // The macro's switch: assigning 0 to it turns the macro off.
        std::unique_ptr<ZUNObject>& switchObject = VariableSlot(macro->name);
        // An existing variable of that name keeps its value, so a switch set to 0 before the
        // definition stays off.
        if (!switchObject)
            switchObject = std::make_unique<ZUNInteger>(-1);
    }
    std::shared_ptr<ZUNMacro>& slot = macros_[macro->name];
    // preprocessMacro_ is a plain pointer to an object owned by macros_. It has to be cleared
    // before the slot is overwritten, or it could point to a freed macro.
    if (slot && slot.get() == preprocessMacro_) {
        preprocessMacro_ = nullptr;
        preprocessSwitch_ = false;
    }
    slot = std::move(macro);
    ZUNMacro* stored = slot.get();
    if (stored->name == kPreprocessName) {
        preprocessMacro_ = stored;
        // The switch is cached from variables_ at definition time; without a variable of that name
        // it starts as false.
        const auto found = variables_.find(kPreprocessName);
        preprocessSwitch_ = found != variables_.end() && DynamicCastToInteger(found->second.get());
    }
    macroBlocks_.pop_back();
    return result;
}

const char* ZUNPreprocessor::DirectiveUndefMacro(ZUNSourceStream* line) {
    const EWideString name = line->NextToken();
    const auto found = macros_.find(View(name));
    // Removing a name that is not defined counts as success.
    if (found == macros_.end())
        return nullptr;
    // The cached pointer and switch are reset before the erase, since the erase may free the macro
    // they refer to. A call in progress can still keep it alive through HoldMacro.
    if (found->second.get() == preprocessMacro_) {
        preprocessMacro_ = nullptr;
        preprocessSwitch_ = false;
    }
    macros_.erase(found);
    return nullptr;
}

// Ends the innermost macro frame or @For pass; a macro call takes the value as its result.
const char* ZUNPreprocessor::DirectiveExitMacro(ZUNSourceStream* line) {
    Value value;
    // The value is optional. It is evaluated before the stack is touched, so a failing expression
    // leaves every block in place.
    if (!line->SkipSpace()) {
        ZUNObject* result = nullptr;
        if (const char* error = host_.EvaluateConstantExpression(&result, line, 0, nullptr, true))
            return error;
        value.reset(result);
    }
    std::size_t frame = macroBlocks_.size();
    // The search runs from the top down to the nearest frame and passes over other kinds of block
    // opened inside it.
    while (frame > 0 && macroBlocks_[frame - 1]->kind != macroBlockFrame)
        --frame;
    if (frame == 0)
        return kNoMacroFrame;
    // Cutting the stack to frame - 1 removes the frame and everything above it, and exposes the
    // block below. If that is a call block it receives the value as @return; otherwise the value
    // is dropped.
    macroBlocks_.resize(frame - 1);
    if (!macroBlocks_.empty() &&
        (macroBlocks_.back()->callFunction || macroBlocks_.back()->callStatement))
        macroBlocks_.back()->variables[kReturnName] = std::move(value);
    return nullptr;
}

// Each argument is the raw text up to a "," or ")" outside brackets and quotes.
const char* ZUNPreprocessor::ParseMacroArguments(std::vector<std::u16string>* texts,
                                                 ZUNSourceStream* source) {
    if (!source->NextNeedChar(u"("))
        return kNoMacroArguments;
    if (source->NextNeedChar(u")"))
        return nullptr;
    // start and end bound the current argument, and end moves only after a token has been skipped.
    // Trailing spaces are thus left out while those after a comma stay: "1, 2 )" ends with the
    // texts "1" and " 2". Two separators in a row give an empty text, so "(,)" yields two.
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
        // A token skip that does not move is forced one unit ahead, so the scan always reaches a
        // separator or the end of the line.
        if (source->GetPosition() == before)
            source->SetPosition(before + 1);
        end = source->GetPosition();
    }
}

const char* ZUNPreprocessor::CallMacroFunction(ZUNObject** result, ZUNMacro* macro,
                                               ZUNSourceStream* source) {
    *result = nullptr;
    std::vector<std::u16string> texts;
    if (const char* error = ParseMacroArguments(&texts, source))
        return error;
    if (const char* error = ExpandMacroFunction(macro, texts, result))
        return error;
    // A function call stands for a value, so a body that finishes without leaving one through
    // @return is an error here, although ExpandMacroFunction itself reports success.
    return *result ? nullptr : kNoMacroResult;
}

const char* ZUNPreprocessor::ExpandMacroFunction(ZUNMacro* macro,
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
        // Surplus arguments are refused before they are evaluated. Too few are accepted: with
        // parameters a and b and one argument, only a is bound in the frame.
        if (values.size() >= macro->parameterNames.size())
            return kTooManyMacroArguments;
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
        // The array takes ownership only when Add succeeds, so the pointer is released only then;
        // a value it did not take is freed with the vector.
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

std::shared_ptr<ZUNMacro> ZUNPreprocessor::HoldMacro(ZUNMacro* macro) const {
    // The name alone is not enough, because the entry may have been replaced since the caller got
    // its pointer. The addresses must match too, otherwise null is returned.
    const auto found = macros_.find(macro->name);
    return found != macros_.end() && found->second.get() == macro ? found->second : nullptr;
}

// Runs from copies of the body, so a body that redefines or removes its own macro finishes.
const char* ZUNPreprocessor::RunMacro(ZUNMacro* macro,
                                      std::vector<std::unique_ptr<ZUNObject>> values,
                                      ZUNObject** result) {
    if (result)
        *result = nullptr;
    // The limit is tested before the two blocks of this call are placed, so a macro that calls
    // itself without end gets a message instead of growing the stack further.
    if (macroBlocks_.size() >= ZUN_MACRO_BLOCK_LIMIT)
        return kMacroNestingTooDeep;
    if (const char* error = ChargeMacroWork())
        return error;
    const std::u16string name = macro->name;
    const std::vector<std::u16string> lines = macro->lines;
    auto call = std::make_unique<ZUNMacroBlock>();
    call->callFunction = macro->isFunction;
    call->callStatement = !macro->isFunction;
    auto frame = std::make_unique<ZUNMacroBlock>();
    BindArguments(*macro, values, &frame->variables);
    // The call block will stand at callAt and its frame at callAt + 1. Positions can be reused by
    // other blocks during the run, so the serials are kept to recognise these two.
    const std::size_t callAt = macroBlocks_.size();
    const std::uint64_t callSerial = PlaceMacroBlock(std::move(call));
    const std::uint64_t frameSerial = PlaceMacroBlock(std::move(frame));
    const char* message = nullptr;
    for (std::size_t i = 0; i < lines.size() && !message; ++i) {
        if (const char* error = CompileNestedStatement(lines[i], false))
            message = ComposeLineMessage(name, i + 1, error);
        // The frame vanishes when the line just run ended the macro. The remaining lines are then
        // skipped, while the call block below may still hold the result.
        if (!IsMacroBlockAt(callAt + 1, frameSerial))
            break;
    }
    // This removes the frame after a normal end, along with blocks the body left open above it.
    // Without the size test, resize could lengthen a shorter stack with null blocks.
    if (macroBlocks_.size() > callAt + 1)
        macroBlocks_.resize(callAt + 1);
    // If the call block itself is gone, an outer level has been ended from within the body. The
    // stack no longer belongs to this call and must not be cut.
    if (!IsMacroBlockAt(callAt, callSerial))
        return message;
    if (!message && result) {
        const auto found = macroBlocks_[callAt]->variables.find(kReturnName);
        if (found != macroBlocks_[callAt]->variables.end() && found->second) {
            *result = found->second->Duplicate();
            if (!*result)
                message = ZUNMessage(ZUNMessageId::OutOfMemory);
        }
    }
    macroBlocks_.resize(callAt);
    return message;
}
