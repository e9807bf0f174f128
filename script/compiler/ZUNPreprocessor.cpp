// The preprocessor: the macro block stack shared by conditions, loops, macro recording and
// macro calls; preprocessor variables and their look-up; the directives that are not about
// macros_; and the driver's stages that run before a line's keyword is read.
#include "script/compiler/ZUNPreprocessor.h"
#include "script/compiler/ZUNCompilerText.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "runtime/QORResult.h"
#include "script/runtime/object/ZUNMessages.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

using namespace compilertext;

namespace {

using Value = std::unique_ptr<ZUNObject>;

// The words that divide the directives' clauses, each clause an expression text.
constexpr std::u16string_view kThen = u"then", kElse = u"else";
constexpr std::u16string_view kAs = u"as", kTo = u"to", kWhile = u"while", kStep = u"step",
                              kBy = u"by";
constexpr std::u16string_view kElementMark = u"|", kFirstValueMark = u":=";

constexpr char16_t kDefaultCounter[] = u"@I";
constexpr char16_t kEpilogueName[] = u"@epilogue";
constexpr char16_t kPreprocessName[] = u"@preprocess";

// Three answers, not two, so that a value with no truth of its own can be told apart from a false
// one.
enum class Truth { False, True, NotConvertible };

// Borrows the value. A null value, or a non-zero answer from ConvertToBoolean, counts as
// NotConvertible, which EvaluateCondition turns into kBadCondition.
Truth TestMacroCondition(ZUNObject* value) {
    int truth = 0;
    if (!value || value->ConvertToBoolean(&truth))
        return Truth::NotConvertible;
    return truth ? Truth::True : Truth::False;
}

// The keyword is a view of one of the divider constants, so it needs no copy; it is empty in the
// first clause. The text is owned and outlives the line it was cut from.
struct Clause {
    std::u16string_view keyword;
    std::u16string text;
};

// Takes the half-open range from..to and drops every unit up to and including the space at both
// ends. A blank range gives an empty string. `from` must not be greater than `to`, or the length
// at the end would wrap round.
std::u16string Trimmed(const ZUNSourceStream& line, unsigned from, unsigned to) {
    const char16_t* units = line.GetBuffer();
    while (from < to && units[from] <= u' ')
        ++from;
    while (to > from && units[to - 1] <= u' ')
        --to;
    return std::u16string(units + from, to - from);
}

// The rest of the line cut at the tokens of `dividers` (ASCII case ignored) met outside
// brackets and quotes; the first clause has no divider.
std::vector<Clause> SplitClauses(ZUNSourceStream* line,
                                 std::initializer_list<std::u16string_view> dividers) {
    // One clause is there from the start, so callers may read clauses[0] even for an empty line.
    std::vector<Clause> clauses(1);
    unsigned textStart = line->GetPosition();
    while (!line->SkipSpace()) {
        const unsigned here = line->GetPosition();
        const EWideString token = line->NextToken();
        const std::u16string_view* divider = nullptr;
        for (const std::u16string_view& candidate : dividers)
            if (WideStringCompareNoCase(token.GetBuffer(), std::u16string(candidate).c_str()) == 0)
                divider = &candidate;
        if (divider) {
            // For "a > 1 then x" the first clause closes here as "a > 1", a new one opens with the
            // keyword "then", and its text starts right after that word.
            clauses.back().text = Trimmed(*line, textStart, here);
            clauses.push_back({*divider, {}});
            textStart = line->GetPosition();
            continue;
        }
        // Not a divider: go back and step over the token again with SkipAnyToken, which takes a
        // bracketed or quoted part whole, so that a "then" inside it is not met by this loop.
        line->SetPosition(here);
        line->SkipAnyToken();
        // A unit that nothing could step over is passed by hand; without this the loop would stay
        // on it for ever.
        if (line->GetPosition() == here)
            line->SetPosition(here + 1);
    }
    // The clamp keeps the start within the line, as Trimmed needs when a divider was the last
    // thing on it.
    clauses.back().text = Trimmed(*line, std::min(textStart, line->GetLength()), line->GetLength());
    return clauses;
}

// Splits a text that is no longer part of a line. The stream is a local copy, which is fine
// because the clauses own their texts.
std::vector<Clause> SplitText(const std::u16string& text, std::u16string_view divider) {
    ZUNSourceStream stream;
    stream.AppendUnits(text.data(), unsigned(text.size()));
    return SplitClauses(&stream, {divider});
}

// One word and nothing else.
bool IsSingleWord(const std::u16string& text) {
    ZUNSourceStream stream;
    stream.AppendUnits(text.data(), unsigned(text.size()));
    int kind = 0;
    const EWideString word = stream.NextToken(&kind);
    // SkipSpace answers true once nothing is left, so "i" passes while "i j" and an empty text do
    // not.
    return kind == EStreamWideString::kTokenWord && word.GetLength() > 0 && stream.SkipSpace();
}

// Relies on the condition kinds standing next to each other in the enumeration; a kind put between
// them would count as a condition too.
bool IsCondition(const ZUNMacroBlock& block) {
    return block.kind >= macroBlockIf && block.kind <= macroBlockElseAlternative;
}

// The same range is applied to a directive number, since directives and block kinds share one
// numbering. FilterBlockLine leans on this as well.
bool IsConditionDirective(int directive) {
    return directive >= macroBlockIf && directive <= macroBlockElseAlternative;
}

} // namespace

// Resets what belongs to one module: its variables, the "@preprocess" hook, the work count and the
// mode. The recorded macros and the open blocks are not touched here; DropOpenBlocks deals with
// the latter.
void ZUNPreprocessor::BeginModule(const EWideString& moduleName) {
    // Fresh tables hold nothing of the arena, which can then be emptied.
    variableLastNames_ = ModuleNameViews(&moduleArena_);
    variables_ = ModuleVariables(&moduleArena_);
    moduleArena_.release();
    // With these two cleared, RunPreprocessHook returns at its first test until both are set
    // again.
    preprocessMacro_ = nullptr;
    preprocessSwitch_ = false;
    // ChargeMacroWork counts up from here, so the budget is counted afresh for the module.
    work_ = 0;
    macroMode.value = 0;
    fileNameValue_.text = Units(moduleName);
}

// A fallback for "@filename": it takes effect only while the text is still empty. It must come
// after BeginModule, which overwrites the text with the module's name.
void ZUNPreprocessor::SetFileName(const char* fileName) {
    if (fileName && *fileName && fileNameValue_.text.GetLength() == 0)
        fileNameValue_.text = EWideString(fileName).GetBuffer();
}

// Searches from the innermost block outward, so an inner variable hides an outer one. The block
// keeps ownership, and the pointer ends with the block or with the next assignment to that name.
ZUNObject* ZUNPreprocessor::FindBlockVariable(const char16_t* name) const {
    for (auto block = macroBlocks_.rbegin(); block != macroBlocks_.rend(); ++block) {
        const auto found = (*block)->variables.find(name);
        // An entry whose value is null does not end the search; an outer block may still answer.
        if (found != (*block)->variables.end() && found->second)
            return found->second.get();
    }
    return nullptr;
}

// A quick filter run before full names are built. False means that no variable ends in this name;
// true only means that a look-up is worth while. Names starting with "@" pass because the built-in
// ones, such as "@linenum", are not in the table.
bool ZUNPreprocessor::MayHaveGlobalVariable(const char16_t* name) const {
    if (!name || *name == u'@')
        return true;
    return !variableLastNames_.empty() &&
           variableLastNames_.find(LastNamePart(name)) != variableLastNames_.end();
}

// Finds or creates the entry and leaves a value already there alone. The last name is taken from
// the stored key, not from the argument, because the key lives as long as the entry.
std::unique_ptr<ZUNObject>& ZUNPreprocessor::VariableSlot(const std::u16string& name) {
    auto& entry = *variables_.try_emplace(name).first;
    variableLastNames_.insert(LastNamePart(entry.first));
    return entry.second;
}

// Scopes are tried from narrow to wide: for "x" in namespace N and class C these are "N::x",
// "C::x" and then "x". The built-in names come last, so a variable of the same name hides them.
// The result is borrowed from the table or from a member of this object.
ZUNObject* ZUNPreprocessor::FindGlobalVariable(const char16_t* name,
                                               const EWideString& namespaceName,
                                               const EWideString& className, int lineNumber) {
    if (!MayHaveGlobalVariable(name))
        return nullptr;
    const auto global = [&](const std::u16string& full) -> ZUNObject* {
        // A name stored with a null value counts as not found, and the next scope is tried.
        const auto found = variables_.find(full);
        return found != variables_.end() ? found->second.get() : nullptr;
    };
    for (const EWideString* scope : {&namespaceName, &className}) {
        if (scope->GetLength() == 0)
            continue;
        if (ZUNObject* found = global(WideTextOf(*scope) + u"::" + name))
            return found;
    }
    if (ZUNObject* found = global(name))
        return found;
    if (WideStringCompareNoCase(name, u"@macromode") == 0)
        return &macroMode;
    if (WideStringCompareNoCase(name, u"@linenum") == 0) {
        // One object serves all requests and is filled at the moment of the look-up, so a pointer
        // kept from earlier shows the line of the latest one.
        lineNumberValue_.value = lineNumber;
        return &lineNumberValue_;
    }
    if (WideStringCompareNoCase(name, u"@filename") == 0)
        return &fileNameValue_;
    return nullptr;
}

// Takes ownership of the object and destroys the previous value. A null object leaves the name in
// the table, but the look-ups treat it as absent.
void ZUNPreprocessor::SetVariable(const char16_t* name, ZUNObject* object) {
    VariableSlot(name ? name : u"").reset(object);
}

// On false the object stays with the caller and the table is unchanged. On true it has been moved
// into the table.
bool ZUNPreprocessor::SetNewVariable(std::u16string&& name, std::unique_ptr<ZUNObject>& object) {
    // A name already there is not moved from.
    const auto [slot, added] = variables_.try_emplace(std::move(name));
    // Only a name that holds a value is refused; an entry left with null is filled like a new one.
    if (!added && slot->second)
        return false;
    variableLastNames_.insert(LastNamePart(slot->first));
    slot->second = std::move(object);
    return true;
}

// Takes the full name as stored and tries no scopes. A name whose value is null is reported as
// absent.
bool ZUNPreprocessor::HasGlobalVariable(std::u16string_view name) const {
    const auto found = variables_.find(name);
    return found != variables_.end() && found->second;
}

bool ZUNPreprocessor::IsMacro(std::u16string_view name) const {
    return macros_.find(name) != macros_.end();
}

// A macro that is not a function gives null here, though IsMacro answers true for it. The macro
// stays owned by the table, so the pointer ends with its entry.
ZUNMacro* ZUNPreprocessor::FindMacroFunction(const char16_t* name) const {
    const auto found = macros_.find(name);
    return found != macros_.end() && found->second->isFunction ? found->second.get() : nullptr;
}

// At the limit the block is destroyed with the parameter and the stack stays as it was.
// PlaceMacroBlock makes no such check of its own.
const char* ZUNPreprocessor::PushMacroBlock(std::unique_ptr<ZUNMacroBlock> block) {
    if (macroBlocks_.size() >= ZUN_MACRO_BLOCK_LIMIT)
        return kMacroNestingTooDeep;
    PlaceMacroBlock(std::move(block));
    return nullptr;
}

// Gives the block a new serial, which the caller can keep together with the index to recognise the
// block later.
std::uint64_t ZUNPreprocessor::PlaceMacroBlock(std::unique_ptr<ZUNMacroBlock> block) {
    block->serial = ++nextMacroBlockSerial_;
    macroBlocks_.push_back(std::move(block));
    return nextMacroBlockSerial_;
}

// An index alone is not enough, since nested lines may pop a block and push another in its place.
// If the block with serial 7 at index 2 is replaced by one with serial 8, the pair 2 and 7 no
// longer matches.
bool ZUNPreprocessor::IsMacroBlockAt(std::size_t index, std::uint64_t serial) const {
    return index < macroBlocks_.size() && macroBlocks_[index]->serial == serial;
}

// Counts first and compares afterwards: with a budget of 1000 the 1000th charge passes and the
// 1001st fails. This is what ends a loop that has no end of its own.
const char* ZUNPreprocessor::ChargeMacroWork() {
    return ++work_ > workBudget_ ? kTooMuchMacroWork : nullptr;
}

const char* ZUNPreprocessor::ComposeLineMessage(const std::u16string& name, std::size_t line,
                                                const char* message) {
    // The message may live in the compiler's message buffer itself.
    std::string tail = "(";
    tail += std::to_string(line);
    tail += "): ";
    tail += message;
    return host_.ComposeMessage(EWideString(name.c_str()), "", tail.c_str());
}

// Compiles the text as a line of its own, on a copy. The nesting count bounds the recursion that
// arises when a nested line runs a loop or macro which compiles lines again.
const char* ZUNPreprocessor::CompileNestedStatement(const std::u16string& text, bool allowMacros) {
    if (statementNesting_ >= ZUN_STATEMENT_NESTING_LIMIT)
        return kMacroNestingTooDeep;
    ZUNSourceStream line;
    if (!line.AppendUnits(text.data(), unsigned(text.size())))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // Raised only after the early returns and lowered before the last one, so the count is
    // balanced on each return.
    ++statementNesting_;
    const char* message = host_.CompileNestedLine(&line, allowMacros);
    --statementNesting_;
    return message;
}

// The answer says whether there is an epilogue, not whether it succeeded. `*message` is written
// only when the answer is true.
bool ZUNPreprocessor::RunEpilogue(const char** message) {
    const auto epilogue = macros_.find(kEpilogueName);
    if (epilogue == macros_.end())
        return false;
    *message = RunMacro(epilogue->second.get(), {}, nullptr);
    return true;
}

// True means that blocks were still open, which lets the caller report them. Their variables and
// recorded lines go with them.
bool ZUNPreprocessor::DropOpenBlocks() {
    if (macroBlocks_.empty())
        return false;
    macroBlocks_.clear();
    return true;
}

// The whole stack is searched, because conditions and loops opened inside a call lie above the
// call's own block.
bool ZUNPreprocessor::InMacroFunctionCall() const {
    for (const auto& block : macroBlocks_)
        if (block->callFunction)
            return true;
    return false;
}

const char* ZUNPreprocessor::RunDirective(int directive, ZUNSourceStream* line) {
    using Handler = const char* (ZUNPreprocessor::*)(ZUNSourceStream*);
    // In the order of the directive table.
    static constexpr Handler kHandlers[ZUN_DIRECTIVE_COUNT] = {
        &ZUNPreprocessor::DirectiveError,     &ZUNPreprocessor::DirectiveWarning,
        &ZUNPreprocessor::DirectiveCompile,   &ZUNPreprocessor::DirectiveIf,
        &ZUNPreprocessor::DirectiveElseIf,    &ZUNPreprocessor::DirectiveElse,
        &ZUNPreprocessor::DirectiveEndIf,     &ZUNPreprocessor::DirectiveLet,
        &ZUNPreprocessor::DirectiveLocal,     &ZUNPreprocessor::DirectiveFor,
        &ZUNPreprocessor::DirectiveNext,      &ZUNPreprocessor::DirectiveLiteral,
        &ZUNPreprocessor::DirectiveMacro,     &ZUNPreprocessor::DirectiveEndMacro,
        &ZUNPreprocessor::DirectiveExitMacro, &ZUNPreprocessor::DirectiveUndefMacro,
    };
    // A number outside the table is passed over without a message.
    if (directive < 0 || directive >= ZUN_DIRECTIVE_COUNT)
        return nullptr;
    const Handler handler = kHandlers[directive];
    return (this->*handler)(line);
}

// --- The driver's stages.

const char* ZUNPreprocessor::PreprocessLine(ZUNSourceStream* line, bool allowMacros,
                                            unsigned* statementStart, bool* consumed) {
    *consumed = false;
    // Block state and mode are read once, before any macro runs. A macro that opens a block or
    // changes the mode during this line does not alter how the rest of this function treats it.
    const ZUNMacroBlock* top = macroBlocks_.empty() ? nullptr : macroBlocks_.back().get();
    const bool recording = top && (top->kind == macroBlockMacro || top->kind == macroBlockFor);
    const bool skipping = top && top->skip != macroSkipNone;
    const std::uint32_t mode = ModeBits();
    // Lines being recorded keep their text macros unexpanded, so that these are expanded when the
    // line is replayed, with the values of that time.
    const bool textMacros = !recording && !(mode & macroNoTextMacros);
    if (textMacros && !(mode & macroLateTextMacros))
        if (const char* error = ExpandTextMacro(line))
            return error;
    // Lines in a skipped branch must not set off statement macros, since those have effects of
    // their own.
    const bool statementMacros = allowMacros && (mode & macroStatementMacros) && !skipping;
    if (statementMacros)
        if (const char* error = RunPreprocessHook(line, consumed); error || *consumed)
            return error;
    *statementStart = line->GetPosition();
    // TryStatementMacros moves the position even when no macro takes the line, which is why it is
    // put back from `*statementStart` below.
    if (statementMacros && !line->SkipSpace())
        if (const char* error = TryStatementMacros(line, *statementStart, consumed);
            error || *consumed)
            return error;
    // In the late mode the statement macros see the line as written, and text macros are expanded
    // only once all of them have declined it. The expansion may change the line, so reading then
    // restarts at 0.
    if (textMacros && (mode & macroLateTextMacros)) {
        line->SetPosition(*statementStart);
        if (const char* error = ExpandTextMacro(line))
            return error;
        *statementStart = 0;
    }
    line->SetPosition(*statementStart);
    return nullptr;
}

// The "@preprocess" macro rewrites the line with the String it answers, or drops it.
const char* ZUNPreprocessor::RunPreprocessHook(ZUNSourceStream* line, bool* dropped) {
    // Two cheap tests come first. After them the variable "@preprocess" must also hold a non-zero
    // Integer; a missing variable or one of another type leaves the line alone.
    if (!preprocessMacro_ || !preprocessSwitch_)
        return nullptr;
    const auto found = variables_.find(kPreprocessName);
    const ZUNInteger* enabled =
        found != variables_.end() ? DynamicCastToInteger(found->second.get()) : nullptr;
    if (!enabled || enabled->value == 0)
        return nullptr;
    const unsigned from = line->GetPosition();
    std::vector<Value> argument;
    // The macro gets one String argument: the line from the current position to its end.
    argument.emplace_back(
        new ZUNString(std::u16string(line->GetBuffer() + from, line->GetLength() - from).c_str()));
    ZUNObject* result = nullptr;
    if (const char* error = RunMacro(preprocessMacro_, std::move(argument), &result))
        return error;
    const Value rewritten(result);
    if (!rewritten || rewritten->typeCode != typeString) {
        *dropped = true;
        return nullptr;
    }
    // A reference into the object held by `rewritten`, which must therefore live until the text
    // has been appended to the line.
    const ZUNSourceStream& text = static_cast<ZUNString*>(rewritten.get())->text;
    *line = u"";
    if (!line->AppendUnits(text.GetBuffer(), text.GetLength()))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    line->SetPosition(0);
    return nullptr;
}

// Statement macros_ in name order; one whose result is a non-zero Integer declines the line.
const char* ZUNPreprocessor::TryStatementMacros(ZUNSourceStream* line, unsigned start,
                                                bool* consumed) {
    // The loop has no step of its own: running a macro may add or remove macros, which could leave
    // the iterator dangling, so the place is found again by name.
    for (auto it = macros_.begin(); it != macros_.end();) {
        // A copy, because the entry that holds the name may be gone after the macro has run.
        const std::u16string name = it->first;
        ZUNMacro* macro = it->second.get();
        // Set before the tests so that each `continue` already moves on to the next name.
        it = macros_.upper_bound(name);
        if (macro->usagePattern.GetCount() == 0 || name == kEpilogueName || name == kPreprocessName)
            continue;
        // A variable with the macro's own name works as its switch. Only an Integer 0 turns the
        // macro off; without the variable, or with a value of another kind, it stays on.
        const auto switchObject = variables_.find(name);
        if (switchObject != variables_.end()) {
            const ZUNInteger* enabled = DynamicCastToInteger(switchObject->second.get());
            if (enabled && enabled->value == 0)
                continue;
        }
        line->SetPosition(start);
        EString error;
        EObjArray<EWideString> parts;
        if (line->MatchUsageList(&macro->usagePattern, 0, &error, &parts) != QOR_SUCCESS)
            continue;
        std::vector<std::u16string> texts;
        // A part that matched nothing becomes an empty text, so the later arguments keep their
        // positions.
        for (unsigned i = 0; i < parts.GetCount(); ++i)
            texts.push_back(parts.GetAt(i) ? WideTextOf(*parts.GetAt(i)) : std::u16string());
        ZUNObject* result = nullptr;
        if (const char* message = ExpandMacroFunction(macro, texts, &result))
            return message;
        const Value answer(result);
        // An answer of 1 passes the line on to the next macro. An answer of 0, a String or no
        // answer at all means the macro has taken the line.
        const ZUNInteger* declined = DynamicCastToInteger(answer.get());
        if (!declined || declined->value == 0) {
            *consumed = true;
            return nullptr;
        }
        // Looked up once more, since the iterator set above may not have survived the macro's run.
        it = macros_.upper_bound(name);
    }
    line->SetPosition(start);
    return nullptr;
}

// Recording blocks take the line as it now stands; a skipping condition drops it.
const char* ZUNPreprocessor::FilterBlockLine(ZUNSourceStream* line, int directive, bool* taken) {
    *taken = false;
    if (macroBlocks_.empty())
        return nullptr;
    ZUNMacroBlock& top = *macroBlocks_.back();
    const auto record = [&] {
        // While the block is being skipped its lines are still taken, so that they are not
        // compiled, but they are not stored.
        if (top.skip == macroSkipNone)
            top.lines.emplace_back(Units(*line), line->GetLength());
        *taken = true;
    };
    if (top.kind == macroBlockMacro) {
        // Only the directive numbered right after macroBlockMacro, the one that ends the
        // recording, goes through to be run. No depth is counted here.
        if (directive != macroBlockMacro + 1)
            record();
    } else if (top.kind == macroBlockFor) {
        // Inner loops are recorded whole. Counting from 0, an inner @For raises the depth to 1 and
        // its end brings it back to 0, so both are stored. The end of this loop makes it -1, is
        // not recorded and goes on to DirectiveNext.
        if (directive == macroBlockFor)
            ++top.nesting;
        else if (directive == macroBlockFor + 1)
            --top.nesting;
        if (top.nesting >= 0)
            record();
    } else if (IsCondition(top) && top.skip != macroSkipNone) {
        *taken = !IsConditionDirective(directive);
    }
    return nullptr;
}

// --- Directives.

const char* ZUNPreprocessor::EvaluateText(ZUNObject** result, const std::u16string& text,
                                          bool valueMode) {
    // Evaluates a copy, so the text may belong to a block that the evaluation changes. The result
    // passes to the caller, who must delete it.
    ZUNSourceStream source;
    if (!source.AppendUnits(text.data(), unsigned(text.size())))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    return host_.EvaluateConstantExpression(result, &source, 0, nullptr, valueMode);
}

const char* ZUNPreprocessor::EvaluateRest(Value* value, ZUNSourceStream* line, bool valueMode) {
    ZUNObject* result = nullptr;
    const char* error = host_.EvaluateConstantExpression(&result, line, 0, nullptr, valueMode);
    // Taken over even when there is an error, so an object made before the failure is freed.
    value->reset(result);
    return error;
}

// The hook's non-zero answer stops the source without the text being reported again.
const char* ZUNPreprocessor::ReportDirectiveText(ZUNSourceStream* line, bool warning) {
    Value value;
    if (const char* error = EvaluateRest(&value, line, true))
        return error;
    if (!value)
        return warning ? kNoWarningMessage : kNoErrorMessage;
    if (value->typeCode != typeString)
        return warning ? kWarningNotString : kErrorNotString;
    const ZUNSourceStream& text = static_cast<ZUNString*>(value.get())->text;
    // Kept in a member because the returned pointer is read after this function has ended and
    // `value` has been destroyed.
    directiveText_ = EString(Units(text), int(text.GetLength()));
    return host_.ReportDirectiveText(directiveText_.GetBuffer(), warning)
               ? directiveText_.GetBuffer()
               : nullptr;
}

const char* ZUNPreprocessor::DirectiveError(ZUNSourceStream* line) {
    return ReportDirectiveText(line, false);
}

const char* ZUNPreprocessor::DirectiveWarning(ZUNSourceStream* line) {
    return ReportDirectiveText(line, true);
}

const char* ZUNPreprocessor::DirectiveCompile(ZUNSourceStream* line) {
    Value value;
    if (const char* error = EvaluateRest(&value, line, true))
        return error;
    // An expression with no value compiles nothing and is no error, while a value other than a
    // String is refused.
    if (!value)
        return nullptr;
    if (value->typeCode != typeString)
        return kCompileNotString;
    const ZUNSourceStream& text = static_cast<ZUNString*>(value.get())->text;
    return CompileNestedStatement(std::u16string(Units(text), text.GetLength()), false);
}

// `*truth` is written only on success, so a caller's preset value survives an error. RunForLoop
// depends on this.
const char* ZUNPreprocessor::EvaluateCondition(const std::u16string& text, bool* truth) {
    ZUNObject* result = nullptr;
    if (const char* error = EvaluateText(&result, text, true))
        return error;
    const Value value(result);
    const Truth tested = TestMacroCondition(value.get());
    if (tested == Truth::NotConvertible)
        return kBadCondition;
    *truth = tested == Truth::True;
    return nullptr;
}

// The condition, then "then" and "else" clauses in that order, each written once.
const char* ZUNPreprocessor::DirectiveIf(ZUNSourceStream* line) {
    const std::vector<Clause> clauses = SplitClauses(line, {kThen, kElse});
    const Clause* thenClause = nullptr;
    const Clause* elseClause = nullptr;
    for (std::size_t i = 1; i < clauses.size(); ++i) {
        const bool isThen = clauses[i].keyword == kThen;
        // Nothing may follow "else", and "then" may come once: "a then x else y" passes, "a else y
        // then x" does not. A clause with no text is refused as well.
        if (clauses[i].text.empty() || elseClause || (isThen && thenClause))
            return kBadIf;
        (isThen ? thenClause : elseClause) = &clauses[i];
    }
    if (clauses[0].text.empty())
        return kBadIf;
    // Inside a skipped part the condition is not evaluated, so names that are undefined there
    // cause no error.
    const bool active = macroBlocks_.empty() || macroBlocks_.back()->skip == macroSkipNone;
    bool truth = false;
    if (active)
        if (const char* message = EvaluateCondition(clauses[0].text, &truth))
            return message;
    // Without clauses this is the block form. The block is pushed even in a skipped part, so that
    // its end directive finds its own block and does not close the outer one.
    if (!thenClause && !elseClause) {
        auto block = std::make_unique<ZUNMacroBlock>();
        block->kind = macroBlockIf;
        // macroSkipBranch means that no branch has been true so far and a later one may still be
        // taken. macroSkipAll rules out all later branches, either because one was taken or
        // because the whole condition lies in a skipped part.
        block->skip = !active ? macroSkipAll : truth ? macroSkipNone : macroSkipBranch;
        return PushMacroBlock(std::move(block));
    }
    const Clause* taken = truth ? thenClause : elseClause;
    // The one-line form pushes no block. With a false condition and no "else" there is nothing to
    // do.
    if (!active || !taken)
        return nullptr;
    ZUNObject* result = nullptr;
    const char* message = EvaluateText(&result, taken->text, false);
    delete result;
    return message;
}

const char* ZUNPreprocessor::DirectiveElseIf(ZUNSourceStream* line) {
    if (macroBlocks_.empty() || (macroBlocks_.back()->kind != macroBlockIf &&
                                 macroBlocks_.back()->kind != macroBlockIfAlternative))
        return kElseIfWithoutIf;
    ZUNMacroBlock& top = *macroBlocks_.back();
    // The position goes to the end of the line first, so the text counts as read even when the
    // condition is not evaluated.
    const unsigned from = line->GetPosition();
    line->SetPosition(line->GetLength());
    // After a false @If, two alternatives that are both true take the state from Branch to None
    // and then to All: the first is compiled, the second is not. Once at All the state stays
    // there, and the condition is not even evaluated.
    if (top.skip == macroSkipNone) {
        top.skip = macroSkipAll;
    } else if (top.skip == macroSkipBranch) {
        bool truth = false;
        if (const char* message = EvaluateCondition(
                std::u16string(line->GetBuffer() + from, line->GetLength() - from), &truth))
            return message;
        if (truth)
            top.skip = macroSkipNone;
    }
    return nullptr;
}

const char* ZUNPreprocessor::DirectiveElse(ZUNSourceStream*) {
    if (macroBlocks_.empty() || (macroBlocks_.back()->kind != macroBlockIf &&
                                 macroBlocks_.back()->kind != macroBlockIfAlternative))
        return kElseWithoutIf;
    ZUNMacroBlock& top = *macroBlocks_.back();
    // The new kind makes a second else, or an alternative after the else, fail the test above.
    top.kind = macroBlockElse;
    if (top.skip == macroSkipBranch)
        top.skip = macroSkipNone;
    else if (top.skip == macroSkipNone)
        top.skip = macroSkipAll;
    return nullptr;
}

// Popping the block also ends the variables that DirectiveLocal placed in it.
const char* ZUNPreprocessor::DirectiveEndIf(ZUNSourceStream*) {
    if (macroBlocks_.empty() || macroBlocks_.back()->kind < macroBlockIf ||
        macroBlocks_.back()->kind > macroBlockElse)
        return kEndIfWithoutIf;
    macroBlocks_.pop_back();
    return nullptr;
}

// Run for its effect: a value the statement yields is dropped with `value`.
const char* ZUNPreprocessor::DirectiveLet(ZUNSourceStream* line) {
    Value value;
    return EvaluateRest(&value, line, false);
}

const char* ZUNPreprocessor::DirectiveLocal(ZUNSourceStream* line) {
    if (macroBlocks_.empty())
        return kLocalOutsideBlock;
    // The variables go to the innermost block of whatever kind, a condition included, and last as
    // long as that block.
    ZUNMacroBlock* top = macroBlocks_.back().get();
    if (line->SkipSpace())
        return nullptr;
    do {
        int kind = 0;
        const EWideString name = line->NextToken(&kind);
        if (kind != EStreamWideString::kTokenWord || name.GetLength() == 0)
            return kBadMacroVariableName;
        // Only the top block is checked, so a name used in an outer block is hidden, not refused.
        const auto existing = top->variables.find(WideTextOf(name));
        if (existing != top->variables.end() && existing->second)
            return host_.ComposeMessage(name, kVariableDefinedHead, kMacroDefinedTail);
        Value value;
        // The evaluation ends at a comma, so "a := 1, b" gives a the value 1 and b the default
        // Integer 0.
        if (line->CompareNextToken(u":=")) {
            ZUNObject* result = nullptr;
            if (const char* error = host_.EvaluateConstantExpression(&result, line, 0, u",", true))
                return error;
            value.reset(result);
        } else {
            value = std::make_unique<ZUNInteger>(0);
        }
        // Stored after its first value has been worked out, so the name is not yet in this block
        // while its own initial expression is evaluated.
        top->variables[WideTextOf(name)] = std::move(value);
    } while (line->NextNeedChar(u",") && !line->SkipSpace());
    return nullptr;
}

namespace {

// The parts of a @For line: [element | array] [as counter [:= first]] [to x | while x]
// [step x | by x], the clauses in this order.
struct ForParts {
    // An empty text means that the clause was not written; ReadForParts refuses a clause that is
    // written without one.
    std::u16string element, array, counter, first, to, whileCondition, step, by;
};

// Clauses of equal rank exclude each other. As ranks must rise, "to 5 while x" is refused for
// repeating rank 2, and "step 1 to 5" for going from 3 back to 2.
int ClauseRank(std::u16string_view keyword) {
    if (keyword == kAs)
        return 1;
    return keyword == kTo || keyword == kWhile ? 2 : 3;
}

const char* ReadForParts(ZUNSourceStream* line, ForParts* parts) {
    const std::vector<Clause> clauses = SplitClauses(line, {kAs, kTo, kWhile, kStep, kBy});
    int rank = 0;
    for (std::size_t i = 1; i < clauses.size(); ++i) {
        const Clause& clause = clauses[i];
        if (clause.text.empty() || ClauseRank(clause.keyword) <= rank)
            return kBadFor;
        rank = ClauseRank(clause.keyword);
        if (clause.keyword == kAs) {
            const std::vector<Clause> counter = SplitText(clause.text, kFirstValueMark);
            // "i := 2" gives the counter "i" and the first value "2", and "i" alone leaves the
            // first value empty. "i :=" is refused, and so is a counter of more than one word.
            if (counter.size() > 2 || !IsSingleWord(counter[0].text) ||
                (counter.size() == 2 && counter[1].text.empty()))
                return kBadFor;
            parts->counter = counter[0].text;
            parts->first = counter.size() == 2 ? counter[1].text : u"";
        }
        std::u16string* into = clause.keyword == kTo      ? &parts->to
                               : clause.keyword == kWhile ? &parts->whileCondition
                               : clause.keyword == kStep  ? &parts->step
                               : clause.keyword == kBy    ? &parts->by
                                                          : nullptr;
        if (into)
            *into = clause.text;
    }
    if (clauses[0].text.empty())
        return nullptr;
    // "x | list" gives the element "x" and the array "list". Both sides are needed, and each has
    // its own message when it is missing.
    const std::vector<Clause> element = SplitText(clauses[0].text, kElementMark);
    parts->element = element[0].text;
    parts->array = element.size() > 1 ? element[1].text : u"";
    if (parts->element.empty())
        return kNoElementName;
    if (parts->array.empty())
        return kNoArrayExpression;
    return element.size() > 2 || !IsSingleWord(parts->element) ? kBadFor : nullptr;
}

} // namespace

const char* ZUNPreprocessor::DirectiveFor(ZUNSourceStream* line) {
    ForParts part;
    if (const char* message = ReadForParts(line, &part))
        return message;
    // The array needs no test of its own, because ReadForParts lets element and array through only
    // together.
    const bool written = !part.element.empty() || !part.first.empty() || !part.to.empty() ||
                         !part.whileCondition.empty() || !part.step.empty() || !part.by.empty();
    auto block = std::make_unique<ZUNMacroBlock>();
    block->kind = macroBlockFor;
    block->elementName = part.element;
    block->arrayExpression = part.array;
    // A @For with no clause at all gets no counter, no end test and no step, so it runs until its
    // lines leave it or an error such as the spent work budget stops it.
    block->counterName = !part.counter.empty() ? part.counter : written ? kDefaultCounter : u"";
    block->initialValue = part.first.empty() ? u"0" : part.first;
    block->toExpression = part.to;
    block->whileCondition = part.whileCondition;
    // An array loop with no end of its own stops at the array's length: "x | list as i" gives "i <
    // (list).GetLength()". The brackets keep a compound array expression together.
    if (part.to.empty() && part.whileCondition.empty() && !part.array.empty())
        block->whileCondition = block->counterName + u" < (" + part.array + u").GetLength()";
    // "step 2" with the counter i becomes "i += 2", while a "by" text is used as the whole
    // statement. With neither, the counter goes up by 1.
    if (!part.step.empty())
        block->stepStatement = block->counterName + u" += " + part.step;
    else if (!part.by.empty())
        block->stepStatement = part.by;
    else if (!block->counterName.empty())
        block->stepStatement = block->counterName + u" += 1";
    // Nothing runs yet: FilterBlockLine now collects the lines into this block until DirectiveNext
    // starts the passes.
    return PushMacroBlock(std::move(block));
}

const char* ZUNPreprocessor::DirectiveNext(ZUNSourceStream*) {
    if (macroBlocks_.empty() || macroBlocks_.back()->kind != macroBlockFor)
        return kNextWithoutFor;
    // Index and serial are noted before the run, since the recorded lines may remove this very
    // block.
    const std::size_t at = macroBlocks_.size() - 1;
    const std::uint64_t serial = macroBlocks_.back()->serial;
    const char* message = RunForLoop(at);
    // Cuts the stack back to below the loop, but only if the loop is still there; otherwise blocks
    // that belong to others would be dropped.
    if (IsMacroBlockAt(at, serial))
        macroBlocks_.resize(at);
    return message;
}

// The passes of the @For block at `at`; the to-value is compared after each pass.
const char* ZUNPreprocessor::RunForLoop(std::size_t at) {
    // Refers to the block itself, not to the stack's slot, so it stays valid when the stack grows.
    // Once the block is popped it must not be used.
    ZUNMacroBlock& loop = *macroBlocks_[at];
    const std::uint64_t serial = loop.serial;
    if (!loop.counterName.empty()) {
        ZUNObject* first = nullptr;
        if (const char* error = EvaluateText(&first, loop.initialValue, true))
            return error;
        loop.variables[loop.counterName].reset(first);
    }
    for (;;) {
        // Charged on each pass, even with an empty body.
        if (const char* error = ChargeMacroWork())
            return error;
        if (!loop.whileCondition.empty()) {
            bool goOn = false;
            const char* error = EvaluateCondition(loop.whileCondition, &goOn);
            // A condition that cannot be converted ends the loop quietly: `goOn` is still false.
            // The comparison is by pointer, so EvaluateCondition has to return the constant
            // itself.
            if (error && error != kBadCondition)
                return error;
            if (!goOn)
                return nullptr;
        }
        bool exited = false;
        if (const char* error = RunForPass(at, &exited))
            return error;
        // Must come before the next use of `loop`, which is gone if a recorded line removed the
        // block.
        if (!IsMacroBlockAt(at, serial) || exited)
            return nullptr;
        // Tested for equality, after the pass and before the step: "as i := 1 to 3" runs with 1, 2
        // and 3, and "as i := 3 to 3" runs once.
        if (!loop.counterName.empty() && !loop.toExpression.empty()) {
            bool last = false;
            const std::u16string test = loop.counterName + u" == (" + loop.toExpression + u")";
            if (const char* error = EvaluateCondition(test, &last))
                return error;
            if (last)
                return nullptr;
        }
        if (!loop.stepStatement.empty()) {
            ZUNObject* stepped = nullptr;
            const char* error = EvaluateText(&stepped, loop.stepStatement, false);
            delete stepped;
            if (error)
                return error;
        }
    }
}

// One pass: the element, then the recorded lines in a frame of their own.
const char* ZUNPreprocessor::RunForPass(std::size_t at, bool* exited) {
    ZUNMacroBlock& loop = *macroBlocks_[at];
    auto frame = std::make_unique<ZUNMacroBlock>();
    if (!loop.elementName.empty()) {
        ZUNObject* element = nullptr;
        // For "x | list as i" this reads "(list)[i]". It is evaluated before the frame is pushed,
        // so the element is not yet visible to its own expression.
        const std::u16string reach = u"(" + loop.arrayExpression + u")[" + loop.counterName + u"]";
        if (const char* error = EvaluateText(&element, reach, true))
            return error;
        frame->variables[loop.elementName].reset(element);
    }
    // The size before the push is the index the frame will get. A new frame for each pass means
    // that variables made local in one pass are gone in the next.
    const std::size_t frameAt = macroBlocks_.size();
    if (const char* error = PushMacroBlock(std::move(frame)))
        return error;
    const std::uint64_t frameSerial = macroBlocks_.back()->serial;
    const char* message = nullptr;
    for (std::size_t i = 0; i < loop.lines.size(); ++i) {
        // A copy, because compiling the line may remove the loop's block and its lines with it.
        const std::u16string text = loop.lines[i];
        if (const char* error = CompileNestedStatement(text, false)) {
            // Counted from 1 within the recorded lines, not within the source. The first failing
            // line ends the pass.
            message = ComposeLineMessage(u"@For", i + 1, error);
            break;
        }
        // If the frame is gone, the line has left the loop. Stopping here also keeps `loop.lines`
        // from being read again after its block may have been destroyed.
        if (!IsMacroBlockAt(frameAt, frameSerial)) {
            *exited = true;
            break;
        }
    }
    // Removes the frame and any block the lines left open above it, but keeps the loop's own block
    // for the next pass.
    if (macroBlocks_.size() > at + 1)
        macroBlocks_.resize(at + 1);
    return message;
}
