// The preprocessor: preprocessor variables, literals and macros, the macro block stack shared
// by conditions, loops, macro recording and macro calls, the directives, and the driver's
// stages that run before a line's keyword is read. It owns this state; what it needs of the
// compiler (statements compiled, constant expressions evaluated, messages reported) it asks
// through ZUNPreprocessorHost.
#pragma once

#include "runtime/EWideString.h"
#include "script/compiler/ZUNMacroBlock.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNSourceStream.h"
#include "script/runtime/values/ZUNString.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

constexpr int ZUN_DIRECTIVE_COUNT = 16;

// Macro mode bits (the low word of "@macromode").
enum ZUNMacroMode : std::uint32_t {
    macroStatementMacros = 0x1,
    macroLateComments = 0x2,
    macroLateTextMacros = 0x4,
    macroNoTextMacros = 0x8,
};

class ZUNPreprocessorHost {
public:
    // The line compiled as a statement at the current line (macro bodies, @For passes,
    // @Compile texts). Null or a message.
    virtual const char* CompileNestedLine(ZUNSourceStream* line, bool allowMacros) = 0;
    // The constant expression at the read position, a new object the caller owns (see
    // ZUNCompiler::EvaluateConstantExpression).
    virtual const char* EvaluateConstantExpression(ZUNObject** result, ZUNSourceStream* source,
                                                   int lowestPrecedence,
                                                   const char16_t* terminators, bool valueMode) = 0;
    // The quoted literal at the read position under the compiler's string options.
    virtual const char* ScanString(EWideString* text, ZUNSourceStream* source, char16_t quote) = 0;
    // @Error and @Warning: the hook told at the current file and line; a non-zero answer
    // stops the source without the text being reported again. The answer.
    virtual int ReportDirectiveText(const char* text, bool warning) = 0;
    // headText, the middle and tailText, composed in the compiler's message buffer.
    virtual const char* ComposeMessage(const EWideString& middle, const char* headText,
                                       const char* tailText) = 0;
    // Whether a single quote starts a raw text (skipped without escapes).
    virtual bool RawSingleQuotes() const = 0;

protected:
    ~ZUNPreprocessorHost() = default;
};

class ZUNPreprocessor {
public:
    explicit ZUNPreprocessor(ZUNPreprocessorHost& host) : host_(host) {}
    ZUNPreprocessor(const ZUNPreprocessor&) = delete;
    ZUNPreprocessor& operator=(const ZUNPreprocessor&) = delete;

    // A new module: its variables, the "@preprocess" hook and the work used are forgotten;
    // macros and literals stay.
    void BeginModule(const EWideString& moduleName);
    // The statement's line for "@linenum".
    void SetLine(int number) { lineNumberValue_.value = number; }
    // The first file named gives "@filename" when the module has no name.
    void SetFileName(const char* fileName);
    std::uint32_t ModeBits() const { return std::uint32_t(macroMode.value); }

    // The driver's stages before the keyword is read: text macros, the "@preprocess" hook
    // and statement macros. *consumed when the line needs nothing more.
    const char* PreprocessLine(ZUNSourceStream* line, bool allowMacros, unsigned* statementStart,
                               bool* consumed);
    // Lines recorded or dropped by the open macro block; *taken when the line is done.
    const char* FilterBlockLine(ZUNSourceStream* line, int directive, bool* taken);
    // The directive of that index in the directive table, the line after its keyword.
    const char* RunDirective(int directive, ZUNSourceStream* line);
    // True while a macro function runs: only directives are compiled then.
    bool InMacroFunctionCall() const;
    // At the end of a module: runs "@epilogue" when it is defined (whether it is), its
    // message in *message.
    bool RunEpilogue(const char** message);
    // Drops the blocks left open (they would swallow the next module); whether there were any.
    bool DropOpenBlocks();
    bool HasOpenBlocks() const { return !macroBlocks_.empty(); }

    // The object behind a preprocessor name (not a copy), or null. First the macro-block
    // variables top down; then the global name under the namespace and the class given, the
    // plain one, "@macromode", "@linenum" (the line given) and "@filename".
    ZUNObject* FindBlockVariable(const char16_t* name) const;
    ZUNObject* FindGlobalVariable(const char16_t* name, const EWideString& namespaceName,
                                  const EWideString& className, int lineNumber);
    // False when FindGlobalVariable cannot find the name under any scope: no global ends
    // in its last part and it is none of the "@" names.
    bool MayHaveGlobalVariable(const char16_t* name) const;
    // Stores a global preprocessor variable, replacing one of that name; takes the object.
    void SetVariable(const char16_t* name, ZUNObject* object);
    // A global preprocessor variable that holds an object.
    bool HasGlobalVariable(std::u16string_view name) const;
    // Sets the variable unless it already holds a value: false then, and the name and the
    // object stay with the caller.
    bool SetNewVariable(std::u16string&& name, std::unique_ptr<ZUNObject>& object);
    bool IsMacro(std::u16string_view name) const;
    // The macro function of that name, or null (statement macros do not count).
    ZUNMacro* FindMacroFunction(const char16_t* name) const;
    // Reads the macro function's arguments from the source and runs it; the result is a new
    // object the caller owns. Null or a message (a function that leaves no result is one).
    const char* CallMacroFunction(ZUNObject** result, ZUNMacro* macro, ZUNSourceStream* source);
    // Text macros: literals and "@<" expression ">" in the rest of the line.
    const char* ExpandTextMacro(ZUNSourceStream* line);
    // Statements compiled inside statements (macro bodies, @For passes, @Compile texts)
    // share one nesting limit: false when it is reached, else one level more.
    bool EnterNestedStatement() {
        if (statementNesting_ >= ZUN_STATEMENT_NESTING_LIMIT)
            return false;
        ++statementNesting_;
        return true;
    }
    void LeaveNestedStatement() { --statementNesting_; }
    // Macro calls and @For passes one module may run before it is refused.
    void SetWorkBudget(std::int64_t budget) { workBudget_ = budget; }

    // "@macromode": its low word holds ZUNMacroMode bits.
    ZUNInteger macroMode{0};

private:
    const char* DirectiveError(ZUNSourceStream* line);
    const char* DirectiveWarning(ZUNSourceStream* line);
    const char* DirectiveCompile(ZUNSourceStream* line);
    const char* DirectiveIf(ZUNSourceStream* line);
    const char* DirectiveElseIf(ZUNSourceStream* line);
    const char* DirectiveElse(ZUNSourceStream* line);
    const char* DirectiveEndIf(ZUNSourceStream* line);
    const char* DirectiveLet(ZUNSourceStream* line);
    const char* DirectiveLocal(ZUNSourceStream* line);
    const char* DirectiveFor(ZUNSourceStream* line);
    const char* DirectiveNext(ZUNSourceStream* line);
    const char* DirectiveLiteral(ZUNSourceStream* line);
    const char* DirectiveMacro(ZUNSourceStream* line);
    const char* DirectiveEndMacro(ZUNSourceStream* line);
    const char* DirectiveExitMacro(ZUNSourceStream* line);
    const char* DirectiveUndefMacro(ZUNSourceStream* line);

    // The whole text as a constant expression of its own.
    const char* EvaluateText(ZUNObject** result, const std::u16string& text, bool valueMode);
    const char* EvaluateRest(std::unique_ptr<ZUNObject>* value, ZUNSourceStream* line,
                             bool valueMode);
    // The text's value as a condition.
    const char* EvaluateCondition(const std::u16string& text, bool* truth);
    const char* ReportDirectiveText(ZUNSourceStream* line, bool warning);
    const char* ReadTextMacroValue(ZUNSourceStream* line, ZUNObject** value);
    const char* ParseMacroArguments(std::vector<std::u16string>* texts, ZUNSourceStream* source);
    // Turns the texts into values and runs the macro; *result (when given) is a new object
    // the caller owns, or null.
    const char* ExpandMacroFunction(ZUNMacro* macro, const std::vector<std::u16string>& texts,
                                    ZUNObject** result);
    const char* RunMacro(ZUNMacro* macro, std::vector<std::unique_ptr<ZUNObject>> values,
                         ZUNObject** result);
    // The table's hold on the macro, or null for one the table does not hold.
    std::shared_ptr<ZUNMacro> HoldMacro(ZUNMacro* macro) const;
    const char* RunPreprocessHook(ZUNSourceStream* line, bool* dropped);
    const char* TryStatementMacros(ZUNSourceStream* line, unsigned start, bool* consumed);
    const char* RunForLoop(std::size_t at);
    const char* RunForPass(std::size_t at, bool* exited);
    // A statement compiled inside another one (macro bodies, @For passes, @Compile).
    const char* CompileNestedStatement(const std::u16string& text, bool allowMacros);
    // Pushes the block unless the stack is full.
    const char* PushMacroBlock(std::unique_ptr<ZUNMacroBlock> block);
    // Pushes the block whatever the stack holds; answers its serial number.
    std::uint64_t PlaceMacroBlock(std::unique_ptr<ZUNMacroBlock> block);
    // Whether the block of that serial number is still at that place.
    bool IsMacroBlockAt(std::size_t index, std::uint64_t serial) const;
    // One macro call or @For pass more; the message once the module's budget is spent.
    const char* ChargeMacroWork();
    // name + "(" + line + "): " + message, composed in the compiler's message buffer.
    const char* ComposeLineMessage(const std::u16string& name, std::size_t line,
                                   const char* message);

    ZUNPreprocessorHost& host_;
    // The module's variables, whose entries all stay until BeginModule, are made in one
    // arena, which BeginModule empties with them.
    std::pmr::monotonic_buffer_resource moduleArena_;
    using ModuleVariables = std::pmr::unordered_map<std::u16string, std::unique_ptr<ZUNObject>,
                                                    ZUNMacroNameHash, std::equal_to<>>;
    using ModuleNameViews = std::pmr::unordered_set<std::u16string_view, ZUNMacroNameHash>;
    ModuleVariables variables_{&moduleArena_};
    // The last parts (after the last "::") of the names variables_ ever held this module,
    // as views into variables_' own names: nothing removes a name from variables_ but
    // BeginModule, which clears both.
    ModuleNameViews variableLastNames_{&moduleArena_};
    std::unique_ptr<ZUNObject>& VariableSlot(const std::u16string& name);
    std::map<std::u16string, std::u16string, std::less<>> literals_;
    // Shared, so that a call keeps its macro while an argument or the body removes it.
    std::map<std::u16string, std::shared_ptr<ZUNMacro>, std::less<>> macros_;
    std::vector<std::unique_ptr<ZUNMacroBlock>> macroBlocks_;
    ZUNMacro* preprocessMacro_ = nullptr;
    // Whether "@preprocess" was an Integer switch when its macro was defined; the switch
    // itself is looked up by name, since a store replaces the object.
    bool preprocessSwitch_ = false;
    ZUNInteger lineNumberValue_{0};
    ZUNString fileNameValue_;
    // @Error and @Warning texts, which the answer points into.
    EString directiveText_;
    // Macro calls and @For passes: the budget and what this module has used; statements
    // now nested; the serial number of the next macro block.
    std::int64_t workBudget_ = 100000;
    std::int64_t work_ = 0;
    int statementNesting_ = 0;
    std::uint64_t nextMacroBlockSerial_ = 0;
};
