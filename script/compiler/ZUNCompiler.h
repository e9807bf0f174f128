// The script compiler: reads source text one logical line at a time, hands each line to
// CompileStatement and links each compiled module into a target image. Handlers answer
// null or a message; the driver hands every message with its file name and line to the
// error hook, whose answer alone decides whether compilation goes on.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EString.h"
#include "runtime/QORObject.h"
#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "script/compiler/ZUNExpressionValue.h"
#include "script/compiler/ZUNOperatorToken.h"
#include "script/runtime/ZUNContext.h"
#include "script/runtime/ZUNInteger.h"
#include "script/runtime/ZUNSourceStream.h"
#include "script/runtime/ZUNStrTagArray.h"
#include "script/runtime/ZUNString.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QORFileObject;

// Option bits (ZUNCompiler::options).
enum ZUNCompilerOption : std::uint32_t {
    optionCStyleNumber = 0x1,
    optionNoEscapeInSingleQuote = 0x2,
    optionCharacterCodeBySingleQuote = 0x4,
    optionStrictType = 0x10,
    optionNoWarningMoveByEqual = 0x100,
    optionRealReservedWord = 0x1000,
    optionSmallReservedWord = 0x2000,
    optionExpresslyVirtual = 0x10000,
    optionNakedNew = 0x20000,
    optionClassImageFlag = 0x40000,
};
constexpr std::uint32_t ZUN_INITIAL_OPTIONS = optionStrictType;

// Macro mode bits (the low word of ZUNCompiler::macroMode).
enum ZUNMacroMode : std::uint32_t {
    macroStatementMacros = 0x1,
    macroLateComments = 0x2,
    macroLateTextMacros = 0x4,
    macroNoTextMacros = 0x8,
};

// Statement indexes: a block's kind is the index of the statement that opened it.
enum ZUNStatementIndex : int {
    statementInclude = 0,
    statementOption = 1,
    statementData = 8,
    statementEnumerator = 10,
    statementStructure = 12,
    statementClass = 14,
    statementFunction = 20,
    statementIf = 22,
    statementElseIf = 23,
    statementElse = 24,
    statementBegin = 26,
    statementFor = 37,
    statementWhile = 39,
    statementRepeat = 41,
};
constexpr int ZUN_STATEMENT_COUNT = 48;
constexpr int ZUN_DIRECTIVE_COUNT = 16;
constexpr int ZUN_NOT_FOUND = -1;
constexpr int ZUN_NO_BLOCK = -1;
// Included files open at once, the outermost source not counted.
constexpr int ZUN_INCLUDE_DEPTH_LIMIT = 32;

// An open statement block.
struct ZUNCompileBlock {
    int kind;
};

class ZUNCompiler : public QORObject {
public:
    ZUNCompiler();
    ~ZUNCompiler() override;
    ZUNCompiler(const ZUNCompiler&) = delete;
    ZUNCompiler& operator=(const ZUNCompiler&) = delete;

    QOR_DECLARE_CLASS(ZUNCompiler, QORObject)

    // Starts a module whose code opens with obj.enter "@Initialize <module>". 0, or 1 when
    // memory runs out.
    virtual int BeginCompile(ZUNExecutionImageCompiler* target, const char* moduleName);
    // The whole text: 0, or the first non-zero answer of the error hook.
    virtual int CompileSource(ZUNSourceStream* source, const char* fileName);
    // One logical line: null or a message.
    virtual const char* CompileStatement(ZUNSourceStream* line, int lineNumber,
                                         const char* fileName, bool allowMacros);
    // Closes the module and links it into the target: 0, a non-zero hook answer, or a
    // message.
    virtual QORRESULT EndCompile();
    // The file an Include names (UTF-8), or null. By default a relative name opened beneath
    // one of the include folders; nothing opens without one.
    virtual QORFileObject* OpenIncludeFile(const char* path);
    // Default hooks count and answer 0; a non-zero answer stops the compilation.
    virtual int OnCompileError(const char* message, const char* fileName, int lineNumber);
    virtual int OnCompileWarning(const char* message, const char* fileName, int lineNumber);

    // The file read as source text and compiled; its folder serves the includes when no
    // include folder is set. 0, the hook's answer, or 1 when the file cannot be read (the
    // hook has been told).
    int CompileFile(const char* path);
    // Folders that includes are opened beneath, in search order (UTF-8).
    void SetIncludeFolders(std::vector<std::string> folders);

    void ReadLogicalLine(ZUNSourceStream* line, ZUNSourceStream* source, int* counter);
    // 0 when the source word is the keyword under the reserved-word options.
    int CompareKeyword(const char16_t* keyword, const char16_t* word) const;
    int FindStatement(const char16_t* word) const;
    int FindDirective(const char16_t* word) const;

    // Statement handlers (the line positioned after the keyword).
    const char* CompileOption(ZUNSourceStream* line);
    const char* CompileInclude(ZUNSourceStream* line);

    // ---- Expressions: operator tokens, literals, values, type names, variables ----
    // One token's text; prefixPosition where an operand is expected. Null or a message.
    const char* ParseOperatorToken(ZUNOperatorToken* token, const char16_t* text,
                                   bool prefixPosition);
    // Binding strength where the token follows an operand (0 for none).
    int GetOperatorPrecedence(const ZUNOperatorToken& token) const;
    // The radix of the number at the read position (-1: none), the position kept; isReal
    // set for a real.
    virtual int ScanNumberKind(ZUNSourceStream* source, int* isReal);
    virtual const char* ScanInteger(std::int64_t* value, ZUNSourceStream* source, int radix);
    virtual const char* ScanReal(double* value, ZUNSourceStream* source, int radix);
    // The quoted literal at the read position, quotes consumed.
    virtual const char* ScanString(EWideString* text, ZUNSourceStream* source, char16_t quote);
    // Value helpers. Null or a message; object-mode code goes to codeTarget.
    const char* EmitAddToTop(std::int32_t n);
    // obj.new of the variable; a stack Array or Hash then needs its initialiser.
    const char* EmitCreateVariable(ZUNStorageClass storage, const char16_t* name,
                                   const ZUNTypeInfo& type);
    void WriteTypeOperand(ZUNObject* type);
    const char* DereferencePointer(ZUNExpressionValue* result, const ZUNExpressionValue& pointer);
    void MakeMemberValue(ZUNExpressionValue* result, const ZUNTypeInfo& member);
    void AdjustNakedValue(ZUNExpressionValue* value);
    void ResolveNakedValue(ZUNExpressionValue* value);
    // The "void array" warning through the hook, whose answer is not used. Null.
    const char* WarnVoidArray();
    // Type specifiers. Null or a message; the record holds the type.
    virtual ZUNObject* LookupBuiltinType(const char16_t* name);
    const char* LookupTypeName(ZUNTypeInfo* type, const char16_t* name);
    const char* ParseTypeSpecifier(ZUNTypeInfo* type, ZUNSourceStream* source);
    // levels counts the suffixes of one specifier against the nesting limit.
    const char* ParsePointerDeclarator(ZUNTypeInfo* type, ZUNSourceStream* source, int* levels);
    const char* ParseArrayDimensions(ZUNTypeInfo* type, ZUNSourceStream* source, int* levels);
    // Its position in typeNames, or -1.
    int FindTypeName(const char16_t* name) const;
    // Its storage class, or 0 for any other word.
    int IsReservedWord(const char16_t* name) const;
    // "(" type ")" at the read position: isType 1 and the type's naked size; otherwise
    // isType 0 and the position kept.
    const char* ParseParenthesizedType(ZUNSourceStream* source, int* isType, std::int32_t* size);
    // The namespace and class whose names qualify type and global names; empty until the
    // open blocks carry their names.
    virtual EWideString LookupNamespace() const;
    virtual EWideString LookupClassName() const;
    bool ResolveTypeIn(ZUNTypeInfo* type, const std::u16string& scope, const std::u16string& last);
    bool ResolveTypePath(ZUNTypeInfo* type, ZUNSourceStream* source, const char16_t* first);
    const char* ParseTypeArgument(ZUNTypeInfo* type, ZUNSourceStream* source);
    const char* ParseTypeSuffixes(ZUNTypeInfo* type, ZUNSourceStream* source);
    const char* ReadArraySize(std::int64_t* size, ZUNSourceStream* source);
    // TypeDef aliases.
    std::map<std::u16string, ZUNTypeInfo, std::less<>> typeDefs;
    // Levels of text-driven recursion now open (type arguments, expressions).
    int nestingDepth = 0;
    // Variables: the index of the instruction operand, or -1 when the name is not one of
    // that kind; the descriptor, when given, gets the type. The operand's code position is
    // recorded for the linker.
    int FindGlobalVariable(const char16_t* name, std::uint32_t position, ZUNExpressionValue* value);
    int FindDataVariable(const char16_t* name, std::uint32_t position, ZUNExpressionValue* value);
    // obj.load of the constant (object mode) and the loaded value's descriptor.
    virtual const char* GetConstantType(ZUNExpressionValue* value, ZUNObject* constant);
    const char* LoadNakedConstant(ZUNExpressionValue* value, ZUNObject* constant);
    void WriteIntegerConstant(ZUNExpressionValue* value, const ZUNInteger& constant);
    // Types of variables declared before their definition.
    std::map<std::u16string, ZUNTypeInfo, std::less<>> declaredVariableTypes;
    // The "=" warning through the hook: null, or the warning when the hook stops.
    const char* WarnAssignmentByEqual();
    // ---- end of expressions ----

    // The name tables BeginCompile fills.
    ZUNStrTagObjectArray externNames;
    ZUNStrTagObjectArray typeNames;
    ZUNStrTagArray storageClassNames;
    ZUNInteger macroMode{0};
    ZUNInteger lineNumberValue{0};
    ZUNString fileNameValue;
    EObjArray<ZUNCompileBlock> blocks;
    int blockKind = ZUN_NO_BLOCK;
    bool nakedMode = false;
    ZUNExecutionImageCompiler* targetImage = nullptr;
    ZUNExecutionImageCompiler* codeTarget = nullptr;
    ZUNExecutionImageCompiler imageCompiler;
    ZUNContext context;
    std::uint32_t options = ZUN_INITIAL_OPTIONS;
    EString fileName;
    int lineNumber = 0;
    int errorCount = 0;
    int warningCount = 0;
    EString messageBuffer;

private:
    std::uint32_t MacroModeBits() const;
    void CutComment(ZUNSourceStream* line, unsigned from) const;
    const char* CompileKeyword(ZUNSourceStream* line, unsigned statementStart);
    const char* CheckTrailingSyntax(ZUNSourceStream* line);
    const char* ComposeMessage(const EWideString& head, const char* headText, const char* tailText);
    int ReportError(const char* message, const char* fileName, int line);
    const char* OpenBlockMessage() const;
    const char* IncludeText(ZUNSourceStream* text, const char* name);

    std::vector<std::string> includeFolders_;
    // The folder of the file CompileFile reads, used when no include folder is set.
    std::string sourceFolder_;
    int includeDepth_ = 0;
    // A hook's non-zero answer inside an include, handed out by every enclosing source.
    int stopAnswer_ = 0;
};
