// The script compiler: reads source text one logical line at a time, hands each line to
// CompileStatement and links each compiled module into a target image. Handlers answer
// null or a message; the driver hands every message with its file name and line to the
// error hook, whose answer alone decides whether compilation goes on.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/QORObject.h"
#include "script/compiler/ZUNClassBuilder.h"
#include "script/compiler/ZUNCodeGenerator.h"
#include "script/compiler/ZUNCompilerText.h"
#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "script/compiler/ZUNExpressionValue.h"
#include "script/compiler/ZUNOperatorToken.h"
#include "script/compiler/ZUNPreprocessor.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNSourceStream.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/values/ZUNString.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QORFileObject;
class EUsagePattern;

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

// Statement indexes: a block's kind is the index of the statement that opened it.
enum ZUNStatementIndex : int {
    statementInclude = 0,
    statementOption = 1,
    statementDeclareType = 2,
    statementDeclareDef = 3,
    statementExternDef = 4,
    statementTypeDef = 5,
    statementVariable = 6,
    statementConstant = 7,
    statementData = 8,
    statementEndData = 9,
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
    statementSwitch = 43,
};
constexpr int ZUN_STATEMENT_COUNT = 48;
constexpr int ZUN_NOT_FOUND = -1;
constexpr int ZUN_NO_BLOCK = -1;
// The frame slot a naked call's object result is written to, a local of the calling block.
inline constexpr char16_t kCallResultSlotName[] = u"<temp>";
// Included files open at once, the outermost source not counted.
constexpr int ZUN_INCLUDE_DEPTH_LIMIT = 32;

// A label of a function: where it stands (-1 until placed) and the jump operands that
// EndFunc points at it.
struct ZUNLabelRecord {
    std::int32_t position = -1;
    std::vector<std::uint32_t> uses;
};

// An open statement block. Naked frame sizes and offsets are kept in 64 bits and bounded
// to what a 32-bit displacement reaches.
struct ZUNCompileBlock {
    ~ZUNCompileBlock();

    int kind = ZUN_NO_BLOCK;
    EWideString label;
    // The block's object-mode scope opens with its first local.
    std::uint8_t frameFlag = 0;
    std::uint8_t gotoSeen = 0;
    std::uint8_t terminated = 0;
    std::uint8_t allBranchesTerminated = 0;
    std::int32_t argumentCount = 0;
    std::int32_t startPosition = 0;
    // Operand positions of jumps filled when the block's target is known.
    std::vector<std::uint32_t> jumpPositions;
    ZUNTypeInfoArray locals;
    ZUNStrTagObjectArray localNames;
    ZUNStrTagObjectArray labels;
    ZUNTypeInfo value;
    EObjArray<ZUNObject> objects;
    std::vector<std::uint32_t> positions;
    EWideString className;
    EWideString namespaceName;
    std::uint32_t accessFlags = 0;
    // Not owned.
    ZUNPrototypeInfo* prototype = nullptr;
    std::uint8_t naked = 0;
    std::int32_t frameSizePosition = 0;
    std::int64_t maxFrameSize = 0;
    std::int64_t frameOffset = 0;
    std::int64_t localsSize = 0;
    ZUNRegisterCacheState savedRegisterCache{};
    // Function blocks: one record per entry of `labels`, at the entry's position.
    std::vector<ZUNLabelRecord> labelRecords;
    // Enumerator blocks: the value the next item without one takes.
    std::uint64_t enumeratorCounter = 0;
    // Enumerator blocks: the enumeration's class, kept by the target image.
    ZUNClassInfo* enumeration = nullptr;
    // Enumerator blocks: the type the items' values take, fixed once the base is read.
    std::int32_t enumerationValueType = 0;
};

// The compiler's answer for a form it does not compile yet.
const char* ZUNNotImplemented();

// Bits of ConvertValueType's flags.
enum ZUNConversionFlag : int {
    // The result is bound to the value itself: no copy is made.
    conversionBindReference = 0x1,
    // A cast written in the source.
    conversionExplicit = 0x2,
    conversionDynamicCast = 0x4,
    // Naked mode: the target is the destination of a store.
    conversionNakedStore = 0x8,
};

// What ResolveConstantName found: the constant, and whether the caller deletes it.
struct ZUNConstantLookup {
    ZUNObject* constant = nullptr;
    bool owned = false;
    bool found = false;
};

class ZUNFunctionInfo;
struct ZUNCastEntry;

// A declared variable's initialiser: whether one is written, its value when it is a
// constant already of the variable's type, and whether constructor arguments follow.
struct ZUNVariableInitializer {
    bool written = false;
    bool constructorArguments = false;
    std::unique_ptr<ZUNObject> value;
};

// Lets the String member Calculate evaluate its text with this compiler's evaluator; the
// program's start-up calls it once.
void ZUNInstallConstantEvaluator();

class ZUNCompiler : public QORObject,
                    private ZUNPreprocessorHost,
                    private ZUNCodeGeneratorHost,
                    private ZUNClassBuilderHost {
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
    // The position of the keyword the word matches in the table, or ZUN_NOT_FOUND.
    int FindKeywordIn(const char16_t* const* table, int count, const char16_t* word) const;
    // False when no reserved-word option could make the two equal: their first letters
    // differ even case-folded (an empty word passes).
    static bool MayMatchKeyword(const char16_t* keyword, const char16_t* word);
    int FindStatement(const char16_t* word) const;
    int FindDirective(const char16_t* word) const;

    // Statement handlers (the line positioned after the keyword).
    const char* CompileOption(ZUNSourceStream* line);
    const char* CompileInclude(ZUNSourceStream* line);

    // Declarations ahead of definitions (ZUNDeclarations.cpp). CheckUserName: null when the
    // name may be declared, else the first rule it breaks; `plainWord` when the caller has
    // already found the name to be neither a statement nor a directive.
    const char* CheckUserName(const char16_t* name, bool plainWord = false);
    const char* CompileDeclareType(ZUNSourceStream* line);
    const char* CompileDeclareDef(ZUNSourceStream* line);
    const char* CompileExternDef(ZUNSourceStream* line);
    const char* CompileTypeDef(ZUNSourceStream* line);
    const char* DeclareTypeKind(ZUNSourceStream* source, const EWideString& name,
                                EWideString* next);
    const char* RecordDeclaredType(const std::u16string& name, const ZUNTypeInfo& type);
    const char* ParseDataElementType(ZUNTypeInfo* type, ZUNSourceStream* source);
    const char* DeclareVariableType(ZUNSourceStream* source, const std::u16string& name, bool data);
    const char* ReadVariableName(ZUNSourceStream* source, std::u16string* name);
    const char* NextDeclaredVariable(ZUNSourceStream* source, bool* more);
    // Constant, Data and EndData (ZUNDataStatements.cpp).
    const char* CompileData(ZUNSourceStream* line);
    const char* CompileEndData(ZUNSourceStream* line);
    const char* CheckDeclaredType(const std::u16string& name, const ZUNTypeInfo& type);
    const char* DeclareDataVariable(ZUNSourceStream* source, const std::u16string& name);
    const char* OpenDataTable(ZUNSourceStream* source, const std::u16string& name, bool typed);
    const char* CompileConstant(ZUNSourceStream* line);
    const char* ReadConstantName(ZUNSourceStream* source, std::u16string* name);
    const char* CompileConstantItem(ZUNSourceStream* source);
    const char* AddDataElement(const std::u16string& name, std::unique_ptr<ZUNObject> value);
    // Construction of class values (ZUNClassConstruction.cpp). The constructor lookups call
    // with access 0; EmitConstructorCall expects the arguments above "this".
    bool NeedsDefaultConstruction(const ZUNTypeInfo& type);
    bool FindDefaultConstructor(const ZUNClassInfo& info) const;
    bool FindConstructors(EPtrArray* candidates, const ZUNClassInfo& info,
                          const EPtrArray& argumentTypes) const;
    const char* EmitDefaultConstruction(ZUNExpressionValue* value, bool inPlace);
    const char* EmitDefaultConstructorCall(ZUNClassInfo* info, bool duplicate);
    const char* EmitConstructorCall(ZUNClassInfo* info, const EPtrArray& argumentTypes);
    const char* EmitNewClassValue(const ZUNClassInfo& info);
    const char* ConstructFromValue(ZUNClassInfo* info, ZUNExpressionValue* value);
    const char* ConstructDeclaredVariable(ZUNStorageClass storage, const std::u16string& name,
                                          const ZUNTypeInfo& type);
    // The Variable statement (ZUNVariableStatement.cpp).
    const char* CompileVariable(ZUNSourceStream* line);
    bool StartsWithDeclaration(ZUNSourceStream* line);
    ZUNCompileBlock* InnermostBlock() const;
    const char* DeclareVariable(ZUNSourceStream* source, const ZUNTypeInfo& type, bool isStatic);
    const char* ReadInitializer(ZUNSourceStream* source, const ZUNTypeInfo& variable, bool isStatic,
                                ZUNVariableInitializer* initializer);
    const char* ConvertInitialValue(const ZUNTypeInfo& variable,
                                    std::unique_ptr<ZUNObject> constant,
                                    ZUNVariableInitializer* initializer);
    const char* DeclareGlobalVariable(const std::u16string& simpleName, const ZUNTypeInfo& variable,
                                      bool isStatic, ZUNVariableInitializer& initializer);
    const char* DeclareMemberVariable(const std::u16string& name, const ZUNTypeInfo& variable,
                                      const ZUNCompileBlock* block,
                                      ZUNVariableInitializer& initializer);
    const char* DeclareLocalVariable(const std::u16string& name, const ZUNTypeInfo& variable,
                                     ZUNCompileBlock* block, ZUNVariableInitializer& initializer,
                                     int* index);
    const char* InitializeLocalVariable(ZUNSourceStream* source, int index, ZUNCompileBlock* block,
                                        ZUNVariableInitializer& initializer);
    const char* ConstructLocalVariable(int index, ZUNCompileBlock* block);
    const char* ConstructLocalWithArguments(ZUNSourceStream* source, int index,
                                            ZUNCompileBlock* block);
    void PrepareNakedConstruction(const ZUNTypeInfo& variable, ZUNClassInfo* info);
    const char* FillObjectModeNakedLocal(int index, const ZUNTypeInfo& variable);
    const char* AssignLocalInitializer(ZUNSourceStream* source, int index, ZUNCompileBlock* block,
                                       ZUNVariableInitializer& initializer);
    // Branch, scope and jump statements (ZUNBranchStatements.cpp, ZUNJumpStatements.cpp),
    // loops (ZUNLoopStatements.cpp) and Switch (ZUNSwitchStatements.cpp).
    enum ControlStatementIndex : int {
        statementEndIf = 25,
        statementEnd = 27,
        statementLabel = 32,
        statementTry = 33,
        statementCatch = 34,
        statementNext = 38,
        statementUntil = 42,
        statementSwitch = 43,
        statementLoopLast = 44,
    };
    // The statements from If to _m_fence by their statement index; null or a message.
    const char* CompileControlStatement(int statement, ZUNSourceStream* line);
    const char* CompileIf(ZUNSourceStream* line);
    const char* CompileElseIf(ZUNSourceStream* line);
    const char* CompileElse(ZUNSourceStream* line);
    const char* CompileEndIf(ZUNSourceStream* line);
    const char* CompileBegin(ZUNSourceStream* line);
    const char* CompileEnd(ZUNSourceStream* line);
    const char* CompileBreak(ZUNSourceStream* line);
    const char* CompileContinue(ZUNSourceStream* line);
    const char* CompileReturn(ZUNSourceStream* line);
    const char* CompileGoto(ZUNSourceStream* line);
    const char* CompileLabel(ZUNSourceStream* line);
    const char* CompileTry(ZUNSourceStream* line);
    const char* CompileCatch(ZUNSourceStream* line);
    const char* CompileEndTry(ZUNSourceStream* line);
    const char* CompileThrow(ZUNSourceStream* line);
    const char* CompileFor(ZUNSourceStream* line);
    const char* CompileNext(ZUNSourceStream* line);
    const char* CompileWhile(ZUNSourceStream* line);
    const char* CompileEndWhile(ZUNSourceStream* line);
    const char* CompileRepeat(ZUNSourceStream* line);
    const char* CompileUntil(ZUNSourceStream* line);
    const char* CompileSwitch(ZUNSourceStream* line);
    const char* CompileEndSwitch(ZUNSourceStream* line);
    const char* CompileCase(ZUNSourceStream* line);
    const char* CompileDefault(ZUNSourceStream* line);
    const char* CompileFence(ZUNSourceStream* line);
    // The refusal of a control statement inside a Data, Enumerator, Structure or Class
    // block, or null; dataMessage (when given) is the statement's own text for Data.
    const char* RefuseInDeclarationBlock(const char16_t* statement, const char* dataMessage);
    ZUNCompileBlock* PushBlock(int kind, std::uint8_t frameFlag);
    // Takes the innermost block off the stack without deleting it.
    ZUNCompileBlock* DetachInnermostBlock();
    // A condition: parsed, made a truth value, its statement optimised; the value is what
    // the next conditional jump tests.
    const char* CompileCondition(ZUNSourceStream* source);
    // The texts end at their first zero unit.
    const char* CompileConditionText(std::u16string_view text);
    // The text as an expression statement: its value discarded.
    const char* CompileDiscardedText(std::u16string_view text);
    // Closes the block's scope: obj.leave in object mode (nothing for a block whose scope
    // opens with its first local while it has none), the naked scope exit in naked mode.
    const char* LeaveBlockScope(ZUNCompileBlock* block);
    // The obj.leave a jump out of the block needs; a For block counts its outer scope when
    // withLoopScope.
    int CountBlockScopes(const ZUNCompileBlock& block, bool withLoopScope) const;
    // Leaves the blocks from the innermost one to `count` blocks out; naked messages go to
    // the error hook.
    void LeaveBlocksForJump(int count, bool withLoopScope);
    void MarkInnermostTerminated();
    void EmitEnter(const char16_t* name, std::int32_t count);
    void EmitLeave();
    void EmitObjectReturn(std::uint8_t kind);
    const char* EmitPublicLabelEntry(ZUNCompileBlock* function, const EWideString& name);
    const char* CompileReturnValue(ZUNSourceStream* line, ZUNCompileBlock* function);
    const char* ConvertReturnValue(ZUNExpressionValue* value, const ZUNPrototypeInfo& function);
    const char* CompileLoopExit(ZUNSourceStream* line, bool isBreak);
    const char* CompileForTest(ZUNCompileBlock* block, const std::u16string& test,
                               bool endsWhenTrue, const std::u16string& increment);
    const char* BindForReference(ZUNCompileBlock* block, const std::u16string& name,
                                 const std::u16string& array, const std::u16string& index);
    void EmitCaseTest(const ZUNCompileBlock& block, ZUNObject* constant, std::uint32_t position);

    // ---- Prototypes, functions and enumerations (ZUNFunctionStatements.cpp,
    // ZUNPrototypeParser.cpp, ZUNEnumerators.cpp; the naked scope exits in
    // ZUNNakedScopeExit.cpp; CheckUserName in ZUNUserNames.cpp) ----
    const char* CompilePrototype(ZUNSourceStream* line);
    const char* CompileFunction(ZUNSourceStream* line);
    const char* CompileEndFunc(ZUNSourceStream* line);
    // Registers the function (unless `registered`), opens its block and emits its entry.
    // The prototype must outlive the block.
    const char* BeginFunctionDefinition(ZUNClassInfo* classInfo, ZUNPrototypeInfo* prototype,
                                        const EObjArray<EWideString>& argumentNames,
                                        bool registered);
    // The statements of this block, and the item lines of an Enumerator block (from the
    // statement start); handled is false for any other line.
    const char* CompileFunctionKeyword(int statement, ZUNSourceStream* line,
                                       unsigned statementStart, bool* handled);
    // The label record of the function block, made (unplaced) when asked; null when absent.
    ZUNLabelRecord* FindLabel(ZUNCompileBlock* function, const char16_t* name, bool create);
    const char* ParsePrototype(ZUNPrototypeInfo* prototype, ZUNSourceStream* source);
    // The stream positioned after "(".
    const char* ParseArgumentDeclarations(ZUNPrototypeInfo* prototype, ZUNSourceStream* source);
    const char* ParsePrototypeHead(ZUNPrototypeInfo* prototype, std::u16string* name,
                                   std::u16string* qualified, ZUNSourceStream* source);
    const char* ParseTypedName(ZUNPrototypeInfo* prototype, std::u16string* name,
                               std::u16string* qualified, ZUNSourceStream* source);
    const char* ParseConversionName(ZUNPrototypeInfo* prototype, std::u16string* name,
                                    std::u16string* qualified, ZUNSourceStream* source);
    const char* ParseOperatorName(std::u16string* name, ZUNSourceStream* source);
    void ClearOperatorVirtual(ZUNPrototypeInfo* prototype);
    const char* ParsePrototypeModifiers(ZUNPrototypeInfo* prototype, ZUNSourceStream* source);
    const char* ParseOneArgument(ZUNPrototypeInfo* prototype, ZUNSourceStream* source,
                                 std::u16string* delimiter, bool* finished);
    const char* CloseVoidArguments(const ZUNPrototypeInfo& prototype, ZUNSourceStream* source);
    const char* ParseDefaultArgument(ZUNPrototypeInfo* prototype, unsigned index,
                                     const std::u16string& mark, ZUNSourceStream* source);
    // The warning through the hook (at the current file and line, or at none): null, or
    // the warning when the hook asks to stop.
    const char* WarnThroughHook(const char* warning, bool atCurrentLine);
    const char* DeclareGlobalPrototype(std::unique_ptr<ZUNPrototypeInfo> prototype);
    const char* DefineInlineMember(ZUNPrototypeInfo* definition, ZUNCompileBlock* owner);
    const char* CheckMemberDefinition(ZUNPrototypeInfo* definition, ZUNClassInfo** classInfo,
                                      ZUNPrototypeInfo** stored);
    const char* FindGlobalDefinition(std::unique_ptr<ZUNPrototypeInfo>& definition,
                                     ZUNPrototypeInfo** stored);
    // The types and names a function or Catch block takes as its first locals, read in
    // place from their owners.
    struct ArgumentDeclarations {
        std::vector<const ZUNTypeInfo*> types;
        std::vector<const char16_t*> names;
        void Add(const ZUNTypeInfo* type, const char16_t* name) {
            types.push_back(type);
            names.push_back(name);
        }
    };
    const char* EmitNakedPrologue(ZUNCompileBlock* block, bool hasThis,
                                  const ArgumentDeclarations& arguments);
    void ResolveLabels(ZUNCompileBlock* function);
    const char* EmitMissingReturn(ZUNCompileBlock* function);
    const char* CloseLabelBlockAtEnd();
    // Least forms until the naked destruction code comes: the scope exits lay out and
    // forget the frame slots; the return leaves the frame.
    const char* LeaveNakedScope(ZUNCompileBlock* block);
    void EmitNakedBlocksUnwind();
    const char* EmitNakedFunctionReturn(const ZUNTypeInfo& returnType);
    const char* CompileEnumerator(ZUNSourceStream* line);
    // An item line; `firstIsPlain` when its first word is known to be neither a statement nor
    // a directive.
    const char* CompileEnumeratorItem(ZUNSourceStream* line, bool firstIsPlain);
    const char* CompileEndEnum(ZUNSourceStream* line);
    const char* MakeEnumerationClass(ZUNClassInfo** made, const std::u16string& name);
    const char* ParseEnumerationBase(ZUNClassInfo* info, ZUNSourceStream* line);
    const char* CompileOneEnumerator(ZUNCompileBlock* block, const std::u16string& name,
                                     std::u16string* token, ZUNSourceStream* line);
    const char* AddEnumerationAssignments(ZUNClassInfo* info);
    // Declared global prototypes by name: object-mode and naked functions. They outlive
    // BeginCompile.
    std::map<std::u16string, std::unique_ptr<ZUNPrototypeInfo>, std::less<>> prototypes;
    std::map<std::u16string, std::unique_ptr<ZUNPrototypeInfo>, std::less<>> nakedPrototypes;
    // ---- end of prototypes, functions and enumerations ----
    // ---- Structures and classes (ZUNClassStatements.cpp; completion by the class builder,
    // ZUNClassBuilder.h) ----
    const char* CompileClassKeyword(int statement, ZUNSourceStream* line, bool* handled);
    const char* CompileStructure(ZUNSourceStream* line);
    const char* CompileEndStruct(ZUNSourceStream* line);
    const char* CompileClass(ZUNSourceStream* line);
    const char* CompileEndClass(ZUNSourceStream* line);
    const char* CompilePublic(ZUNSourceStream* line);
    const char* CompileProtected(ZUNSourceStream* line);
    const char* CompilePrivate(ZUNSourceStream* line);
    const char* OpenClassDeclaration(ZUNClassInfo** made, const std::u16string& name,
                                     std::uint32_t flags);
    std::u16string ReadBaseName(ZUNSourceStream* line);
    const char* ReadClassBases(ZUNClassInfo* info, ZUNSourceStream* line, bool structure);
    const char* OpenClassBlock(ZUNClassInfo* info, int kind, std::uint32_t access);
    const char* CloseClassBlock(int kind, const char* unmatched);
    const char* SetBlockAccess(std::uint32_t access, const char* outside);
    // The class builder completes the class whose block closes, into the target image.
    const char* CompleteClass(ZUNClassInfo* info);
    // Naked memory: initialisation and destruction (ZUNNakedConstruction.cpp). The address
    // worked on is the top temporary; null or a message.
    void EmitNakedAccess(bool store, std::int32_t data, std::int32_t base,
                         std::int32_t displacement);
    const char* EmitNakedObjectInitialization(const ZUNClassInfo& info);
    template <class Body>
    const char* EmitNakedElementLoop(std::int64_t count, std::int32_t step, Body body);
    const char* EmitNakedDefaultInitialization(const ZUNTypeInfo& variable);
    void CopyClassImage(const ZUNClassInfo& info, int address);
    const char* ConstructNakedElement(ZUNClassInfo* info, int address);
    const char* EmitNakedZeroing(const ZUNTypeInfo& variable);
    // The bytes a naked local takes: its naked size, or one 8-byte object handle for a
    // single String or Hash.
    static const char* GetNakedFrameLayout(std::int32_t* size, ZUNObject* prototype);
    const char* EmitNakedInitialization(const ZUNTypeInfo& variable, ZUNObject* constant);
    const char* StoreNakedConstant(const ZUNTypeInfo& slot, ZUNObject* value);
    const char* EmitObjectDelete();
    const char* EmitNakedObjectDestruction(ZUNClassInfo* info, bool basePart);
    const char* EmitNakedValueDestruction(const ZUNTypeInfo& type);
    const char* EmitNakedArrayDestruction(ZUNClassInfo* info);
    const char* EmitNakedMembersDestruction(ZUNClassInfo* info);
    void PushPartAddress(std::int32_t offset);
    const char* EmitNakedDeselectDestruction(ZUNClassInfo* info, bool array);
    const char* DestroyNakedLocals(ZUNCompileBlock* block);
    static bool NeedsNakedLocalDestruction(const ZUNTypeInfo& local);
    // Whether leaving the function from here destroys a local.
    bool NakedLocalsNeedDestruction();
    // Default construction of the bases and own members at a constructor's start.
    const char* EmitConstructorPrologue(ZUNClassInfo* info);
    const char* ConstructOwnMembers(ZUNClassInfo* info);
    ZUNFunctionInfo* FindInheritedConstructor(const ZUNClassInfo& info,
                                              const ZUNClassInfo& base) const;
    void EmitLoadThis(std::int32_t offset);
    void DestroyMembersAtDestructorEnd(ZUNClassInfo* info, const std::u16string& name);
    // ---- end of structures and classes ----

    // ---- Expressions: operator tokens, literals, values, type names, variables ----
    // One token's text; prefixPosition where an operand is expected. Null or a message.
    const char* ParseOperatorToken(ZUNOperatorToken* token, const char16_t* text,
                                   bool prefixPosition);
    // Binding strength where the token follows an operand (0 for none).
    int GetOperatorPrecedence(const ZUNOperatorToken& token) const;
    // The radix of the number at the read position (-1: none), the position kept; isReal
    // set for a real.
    virtual int ScanNumberKind(ZUNSourceStream* source, int* isReal);
    // Decimal digits at the read position that nothing after them makes another kind of
    // number, at most 18 of them: true with the value ScanInteger gives and the position past
    // them; false with the position kept, for the general scanners to read.
    bool ScanPlainDecimal(std::int64_t* value, ZUNSourceStream* source) const;
    virtual const char* ScanInteger(std::int64_t* value, ZUNSourceStream* source, int radix);
    virtual const char* ScanReal(double* value, ZUNSourceStream* source, int radix);
    // The quoted literal at the read position, quotes consumed.
    virtual const char* ScanString(EWideString* text, ZUNSourceStream* source, char16_t quote);
    // Value helpers. Null or a message; object-mode code goes to codegen.target.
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
    // The built-in type row the name spells, or -1; nothing is made.
    int FindBuiltinType(const char16_t* name) const;
    const char* LookupTypeName(ZUNTypeInfo* type, const char16_t* name);
    // The same without the message: whether the name is a type.
    bool FindTypeNamed(ZUNTypeInfo* type, const char16_t* name);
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
    // The namespace and class whose names qualify type and global names: those of the open
    // blocks (tests put their own in).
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
    // A local's index counts the locals of the blocks around its own, up to the function's.
    int FindLocalVariable(const char16_t* name, ZUNExpressionValue* value);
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

    // The expression parser (ZUNExpressionParser.cpp). Parses and emits one expression,
    // taking operators that bind tighter than minimumPrecedence; it ends before the first
    // character of terminators (null for none) standing where an operator is expected, and
    // at the end of the text. Null or a message.
    const char* ParseExpression(ZUNExpressionValue* result, ZUNSourceStream* source,
                                int minimumPrecedence, const char16_t* terminators);
    // headText, the middle and tailText, composed in messageBuffer.
    const char* ComposeMessage(const EWideString& middle, const char* headText,
                               const char* tailText);
    // The parser's steps: an operand, a name in operand position, the operators after an
    // operand (ZUNExpressionNames.cpp, ZUNExpressionOperators.cpp).
    const char* ParseOperand(ZUNExpressionValue* result, ZUNSourceStream* source,
                             const char16_t* terminators);
    const char* ParseOperandName(ZUNExpressionValue* result, ZUNSourceStream* source,
                                 const char16_t* terminators);
    const char* ParseOperators(ZUNExpressionValue* result, ZUNSourceStream* source,
                               int minimumPrecedence, const char16_t* terminators);
    // True when c is one of the terminators (none when null).
    static bool IsTerminatorOf(const char16_t* terminators, char16_t c);
    // An Integer literal with the full mask.
    void LoadIntegerLiteral(ZUNExpressionValue* result, std::int64_t value);
    // The class whose members plain names and "parent" reach: that of "this" (of its
    // pointee in naked mode), or null.
    virtual ZUNClassInfo* GetClassOfThis(const ZUNTypeInfo& thisValue);
    // A line that is neither a directive, a statement nor a declaration; its value is
    // discarded.
    const char* CompileExpressionStatement(ZUNSourceStream* line);

    // The semantic compilers the parser hands its operators to. Each answers null or a
    // message; result and the operands are distinct records, the operands' code already
    // written (in object mode the left operand stands below the right one).

    // Binary operators, assignment, comparisons (ZUNBinaryOperators.cpp).
    // Naked arithmetic and pointer arithmetic (ZUNNakedArithmetic.cpp); opcode is opOperate
    // for an operator, opStore for a compound assignment.
    const char* CompileNakedArithmetic(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                       ZUNExpressionValue* right, int code);
    // Both operands in registers.
    const char* EmitNakedArithmetic(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                    ZUNExpressionValue* right, int code);
    const char* CompilePointerArithmetic(ZUNExpressionValue* result, ZUNExpressionValue* pointer,
                                         ZUNExpressionValue* integer, int code,
                                         std::uint8_t opcode);
    // scale: the pointee's size, negative for a subtraction.
    const char* EmitNakedPointerAdd(ZUNExpressionValue* result, ZUNExpressionValue* pointer,
                                    ZUNExpressionValue* integer, std::int32_t scale);
    void LoadThroughEveryReference(ZUNTypeInfo* value);
    // Both loaded through their references; Integers or Reals, both Reals when either is.
    const char* LoadNakedNumbers(ZUNExpressionValue* left, ZUNExpressionValue* right);
    void EmitShiftByConstant(std::uint8_t opcode, int reg, std::int64_t count);
    const char* FoldArithmetic(ZUNExpressionValue* result, const ZUNTypeInfo& left,
                               const ZUNTypeInfo& right, int code);
    bool CompileConstantOperand(ZUNExpressionValue* result, const ZUNTypeInfo& left,
                                const ZUNTypeInfo& right, int code);
    void EmitDivideByPowerOfTwo(int reg, int exponent, bool isSigned);
    void EmitModuloByPowerOfTwo(int reg, int exponent, bool isSigned);
    std::uint8_t NakedArithmeticOpcode(const ZUNTypeInfo& left, int code, const char** message);
    // The register of l op r: the lower of the two; the top temporary is released.
    int MoveToLowerRegister(int l, int r);
    void AddScaledRegister(ZUNExpressionValue* pointer, int reg, std::int32_t scale);
    void AddScaledConstant(ZUNExpressionValue* pointer, std::int64_t offset);
    void SetOperatedType(ZUNExpressionValue* result, const ZUNTypeInfo& left,
                         const ZUNTypeInfo& right);
    // A script class's operator function called on the object with the argument (null: none)
    // from a context of the given access level.
    const char* CallOperatorFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                     ZUNExpressionValue* object, ZUNFunctionInfo* function,
                                     const ZUNTypeInfo* argument, int access = 0);
    // Comparisons (ZUNComparisons.cpp).
    const char* CompileIdentityComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                          ZUNExpressionValue* right, int code);
    const char* CompileNakedComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                       ZUNExpressionValue* right, int code);
    const char* EmitNakedComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                    ZUNExpressionValue* right, int code);
    const char* CompilePointerComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                         ZUNExpressionValue* right, int code);
    // Assignment (ZUNAssignment.cpp).
    const char* CompilePointerAssignment(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                         ZUNExpressionValue* value, int code, int initialization);
    const char* CompoundPointerAssignment(ZUNExpressionValue* result,
                                          ZUNExpressionValue* destination,
                                          ZUNExpressionValue* value, int code);
    const char* InitializeReference(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                    ZUNExpressionValue* value);
    const char* AssignToArray(ZUNExpressionValue* result, ZUNExpressionValue* target,
                              ZUNExpressionValue* value, int code);
    const char* AssignToHash(ZUNExpressionValue* result, ZUNExpressionValue* target,
                             ZUNExpressionValue* value, int code);
    const char* AssignToClass(ZUNExpressionValue* result, ZUNClassInfo* info,
                              ZUNExpressionValue* target, ZUNExpressionValue* value, int code,
                              int initialization);
    const char* CheckEnumerationValue(ZUNClassInfo* info, ZUNExpressionValue* value, int code);
    // function: null when nothing fits.
    const char* FindAssignFunction(ZUNFunctionInfo** function, ZUNClassInfo* info,
                                   ZUNExpressionValue* value, int code, int initialization);
    const char* WarnNarrowing(const ZUNTypeInfo& target, const ZUNTypeInfo& value);
    const char* AssignWithoutFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                      ZUNExpressionValue* target, ZUNExpressionValue* value,
                                      int code);
    void CopyNakedStructure(const ZUNTypeInfo& target, const ZUNTypeInfo& value, std::int32_t size);
    const char* CallAssignFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                   ZUNExpressionValue* target, ZUNExpressionValue* value,
                                   ZUNFunctionInfo* function, int initialization);
    // A native value stored through the target in naked mode.
    const char* StoreNakedValue(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                ZUNExpressionValue* value, int code);
    void SettleConverted(ZUNExpressionValue* converted, const ZUNExpressionValue& value);
    void KeepTargetOnTop(ZUNExpressionValue* target);
    const char* CompileBinaryOperator(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                      ZUNExpressionValue* right, int code);
    // initialization: the target is a variable being declared.
    const char* CompileAssignment(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                  ZUNExpressionValue* value, int code, int initialization);
    const char* CompileComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                  ZUNExpressionValue* right, int code);
    // "land"/"lor" (code 8 or 9) and "::=" with their right operand still unread: it is read
    // by ParseExpression with the given minimum precedence and terminators.
    const char* MakeLogicalTruth(ZUNExpressionValue* truth, ZUNExpressionValue* value);
    const char* CompileLogicalOperator(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                       int code, ZUNSourceStream* source, int minimumPrecedence,
                                       const char16_t* terminators);
    const char* CompileReferenceRebinding(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                          ZUNSourceStream* source, int minimumPrecedence,
                                          const char16_t* terminators);

    // Unary and special operators (ZUNUnaryOperators.cpp).
    const char* CompileUnaryOperator(ZUNExpressionValue* result, ZUNExpressionValue* operand,
                                     int code);
    const char* CompileSpecialOperator(ZUNExpressionValue* result, ZUNExpressionValue* operand,
                                       int code);
    // Unary codes 0 to 3 on an Integer or Real in a register, or folded on a constant.
    const char* CompileNakedUnary(ZUNExpressionValue* result, ZUNExpressionValue* operand,
                                  int code);
    // Codes 4 to 7 on a variable, by the built-in code.
    const char* CompileIncrement(ZUNExpressionValue* result, ZUNExpressionValue* operand, int code);
    const char* CompileNakedIncrement(ZUNExpressionValue* result, ZUNExpressionValue* operand,
                                      int code, std::int32_t step);
    void EmitRealStep(int stepped, int value, std::int32_t step);
    const char* FoldNakedUnary(ZUNExpressionValue* result, ZUNExpressionValue& constant, int code);
    // found: a class operator function was called (or, for a native class, typed the
    // result); null or a message.
    const char* CallUnaryOperatorFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                          ZUNExpressionValue* operand, int code, bool* found);
    // The special operators (ZUNSpecialOperators.cpp).
    const char* CompilePointerSpecialOperator(ZUNExpressionValue* result,
                                              ZUNExpressionValue* pointer, int code);
    const char* CompileObjectSpecial(ZUNExpressionValue* result, ZUNExpressionValue* operand,
                                     int code);
    const char* CompileDeselect(ZUNExpressionValue* result, ZUNExpressionValue* operand);
    const char* CompileSizeOf(ZUNExpressionValue* result, ZUNExpressionValue* operand);
    const char* CompileAddressOf(ZUNExpressionValue* result, ZUNExpressionValue* operand);
    const char* CompilePointerDeselect(ZUNExpressionValue* result, ZUNExpressionValue* pointer,
                                       bool array);
    const char* CompilePointerAddressOf(ZUNExpressionValue* result, ZUNExpressionValue* pointer);
    void ReplaceBySize(ZUNExpressionValue* result, const ZUNExpressionValue& operand,
                       std::int32_t size);
    // Naked: the top temporary handed to the naked built-in "free".

    // Type conversion (ZUNTypeConversion.cpp). flags are ZUNConversionFlag bits; access is
    // the converting context's access to the value's class members.
    const char* ConvertValueType(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                 ZUNExpressionValue* value, int flags, int access);
    // value stays unchanged; explicitConversion for the "boolean" operator.
    const char* ConvertToBoolean(const ZUNExpressionValue& value, bool explicitConversion);
    // The cannot-convert message, composed in messageBuffer.
    const char* ComposeConversionError(const ZUNTypeInfo& target, const ZUNTypeInfo& value);
    // Conditions are made Boolean in ZUNBooleanConversion.cpp.
    // obj.ex.operate with its sub-code (operands, if any, follow).
    void EmitSpecialOperation(std::uint8_t code);
    // The warning through the hook: null, or the warning when the hook stops.
    const char* WarnHere(const char* warning);
    ZUNClassInfo* GetClassInfoOfPrototype(ZUNObject* prototype);
    struct ConversionStep;
    bool ConvertPlainCases(ConversionStep& step, const char** answer);
    const char* ConvertDynamically(const ConversionStep& step);
    const char* ConvertUntypedReference(const ConversionStep& step);
    bool WeighConversion(ConversionStep& step, const char** answer);
    bool ConvertContainer(ConversionStep& step, const char** answer);
    bool ElementClassesConvert(const ConversionStep& step);
    const char* ConvertByRoute(ConversionStep& step);
    const char* BindNakedReference(ConversionStep& step, bool (*isReference)(ZUNObject*));
    const char* ConvertNakedNumber(ConversionStep& step);
    const char* ConvertToPointer(ConversionStep& step);
    const char* ConvertClassValue(ConversionStep& step);
    const char* ConvertScriptClass(ConversionStep& step, ZUNClassInfo* valueClass,
                                   ZUNClassInfo* targetClass);
    void WarnEnumerationConversion(const ZUNClassInfo& enumeration, const ZUNClassInfo* valueClass,
                                   const ZUNExpressionValue& value);
    const char* ConvertObjectToBoolean(ZUNExpressionValue* value);
    const char* ConvertIntegerToBoolean(const ZUNExpressionValue& value, bool explicitConversion);

    // Member access and element references (ZUNMemberAccess.cpp).
    const char* CompileMemberAccess(ZUNExpressionValue* result, ZUNExpressionValue* object,
                                    const char16_t* name);
    const char* CompileArrowAccess(ZUNExpressionValue* result, ZUNExpressionValue* pointer,
                                   const char16_t* name);
    const char* CompileElementReference(ZUNExpressionValue* result, ZUNExpressionValue* container,
                                        ZUNExpressionValue* index);
    const char* AccessNakedMember(ZUNExpressionValue* result, const ZUNExpressionValue& object,
                                  const ZUNTypeInfo& member, std::int32_t offset);
    const char* AccessMissingMember(ZUNExpressionValue* result, ZUNExpressionValue* object,
                                    ZUNClassInfo* info, const char16_t* name);
    const char* AccessParent(ZUNExpressionValue* result, ZUNExpressionValue* object,
                             ZUNClassInfo* info);
    const char* AccessMemberWithoutClass(ZUNExpressionValue* result,
                                         const ZUNExpressionValue& object, const char16_t* name);
    const char* AccessThroughNakedPointer(ZUNExpressionValue* result,
                                          const ZUNExpressionValue& pointer, const char16_t* name);
    const char* AccessNakedMemberThroughObject(ZUNExpressionValue* result,
                                               const ZUNExpressionValue& pointer,
                                               ZUNClassInfo* info, const char16_t* name);
    void EmitElementByName(const char16_t* name);
    void EmitElementByIndex(std::int32_t index);
    void EmitElementPop();
    // Element references (ZUNElementReference.cpp).
    const char* ReferencePointerElement(ZUNExpressionValue* result,
                                        const ZUNExpressionValue& pointer,
                                        const ZUNExpressionValue& index);
    const char* ReferenceArrayElement(ZUNExpressionValue* result, const ZUNExpressionValue& array,
                                      const ZUNExpressionValue& index);
    const char* AddNakedElementOffset(ZUNExpressionValue* result, const ZUNExpressionValue& pointer,
                                      const ZUNExpressionValue& index, std::int32_t size);
    const char* ReferenceTypedElement(ZUNExpressionValue* result,
                                      const ZUNExpressionValue& container, ZUNObject* element);
    const char* ReferenceClassElement(ZUNExpressionValue* result, ZUNExpressionValue* container,
                                      const ZUNExpressionValue& index);
    const char* CallElementOperator(ZUNExpressionValue* result, ZUNExpressionValue* container,
                                    ZUNClassInfo* info, ZUNFunctionInfo* function,
                                    const ZUNExpressionValue& index);
    const char* ReferenceStructureMember(ZUNExpressionValue* result,
                                         const ZUNExpressionValue& container, ZUNClassInfo* info,
                                         const ZUNExpressionValue& index);

    // Member function calls (ZUNMemberCalls.cpp). The source stands at the "(" of the
    // argument list; keep copies the object first so that it outlives the call. function
    // gets the function called, null when the call went by name.
    const char* CompileMemberCallOnValue(ZUNSourceStream* source, ZUNClassInfo* classInfo,
                                         ZUNExpressionValue* object, const char16_t* name,
                                         bool keep, ZUNFunctionInfo** function, int access);
    // direct calls the function itself even when it is virtual.
    const char* CompileMemberFunctionCall(ZUNClassInfo* classInfo, ZUNExpressionValue* object,
                                          ZUNFunctionInfo* function, int argumentCount, int access,
                                          bool direct);
    ZUNClassInfo* GetClassInfoOfValue(const ZUNTypeInfo& value);
    ZUNClassInfo* GetClassInfoOfPointee(const ZUNTypeInfo& value);
    ZUNClassInfo* GetClassInfoOfType(ZUNObject* type);
    // Writes the call of a resolved function with count values on the stack for it.
    const char* EmitFunctionCall(ZUNPrototypeInfo* function, int count);
    // What a member call is about, once the function and its class are found in the tables.
    struct MemberCallSite {
        ZUNClassInfo* classInfo;
        ZUNExpressionValue* object;
        ZUNFunctionInfo* function;
        int argumentCount;
        int functionIndex;
        int classIndex;
    };
    const char* CheckMemberFunctionCall(const ZUNExpressionValue& object,
                                        const ZUNFunctionInfo& function, int access);
    const char* ConvertThisToDefiningClass(const MemberCallSite& site, int access);
    const char* EmitNativeOperator(std::u16string_view text, int argumentCount);
    const char* EmitMemberCall(const MemberCallSite& site);
    void EmitIndexedMemberCall(std::uint8_t opcode, const MemberCallSite& site);
    const char* EmitVirtualCall(const MemberCallSite& site);
    void LoadFunctionSlot(int thisRegister, std::int32_t slot);
    void LoadObjectFunctionSlot(int placesBelowTop, std::int32_t slot);
    const char* FinishObjectCallFromNaked(ZUNPrototypeInfo* function);
    // Naked mode: a new temporary takes r0 when the function returns a value.
    void TakeNakedResult(ZUNPrototypeInfo* function);
    const char* ReadTrialArguments(ZUNSourceStream* source,
                                   std::vector<ZUNExpressionValue>* arguments);
    const char* CallMemberByName(ZUNSourceStream* source, ZUNClassInfo* classInfo,
                                 const char16_t* name, bool keep, int candidateCount);
    // Gates between naked and object code around a call (ZUNCallGates.cpp).
    const char* EmitNakedToObjectArguments(ZUNPrototypeInfo* function, int count);
    const char* EmitObjectReturnToNaked(ZUNPrototypeInfo* function);
    const char* EmitObjectToNakedArguments(ZUNPrototypeInfo* function, int count,
                                           int* temporaryObjects);
    const char* EmitNakedReturnToObject(ZUNPrototypeInfo* function, int temporaryObjects);
    const char* PushNakedValue(const ZUNTypeInfo& type, int reg);

    // Function calls and argument lists (ZUNFunctionCalls.cpp). The source stands at "(";
    // storageClass is that of the name (5 for a plain one).
    const char* CompileFunctionCall(ZUNExpressionValue* result, ZUNSourceStream* source,
                                    int storageClass, const char16_t* qualifier,
                                    const char16_t* name);
    // The source stands after "(" and ends after ")". prototype may be null. written, when
    // given, gets each argument's type as written (an omitted one a constant reference).
    // Without typesWanted the caller reads only how many arguments there are: one fitted to
    // its parameter is left as an empty record rather than a copy of the parameter's type.
    const char* ParseArgumentList(std::vector<ZUNExpressionValue>* arguments,
                                  ZUNPrototypeInfo* prototype, ZUNSourceStream* source,
                                  std::vector<ZUNExpressionValue>* written = nullptr,
                                  bool typesWanted = true);
    // The call once a kept result is ruled out.
    const char* CompileCallOfName(ZUNExpressionValue* result, ZUNSourceStream* source,
                                  int storageClass, const char16_t* qualifier,
                                  const char16_t* name);
    // Argument lists (ZUNArgumentLists.cpp). One argument or one omitted one, fitted to the
    // parameter when there is one.
    const char* ReadOneArgument(std::vector<ZUNExpressionValue>* arguments,
                                ZUNPrototypeInfo* prototype, ZUNSourceStream* source,
                                std::vector<ZUNExpressionValue>* written = nullptr,
                                bool typesWanted = true);
    const char* LoadOmittedArgument(std::vector<ZUNExpressionValue>* arguments,
                                    ZUNPrototypeInfo* prototype, bool typesWanted = true);
    const char* FitArgument(std::vector<ZUNExpressionValue>* arguments,
                            const ZUNTypeInfo& parameter, ZUNExpressionValue* value,
                            bool typesWanted = true);
    // The types of the list at "(" without code or registers taken; the source is left after
    // "(" for the reading that writes the call. A list read once in a statement is not read
    // again for its types (reuseTrialArguments off reads it every time).
    const char* ReadArgumentTypes(ZUNSourceStream* source,
                                  std::vector<ZUNExpressionValue>* arguments);
    void ForgetArgumentTypes() {
        trialArguments_.clear();
        trialCalls_.clear();
    }
    bool reuseTrialArguments = true;
    // Argument lists read for their types (not counting those reused).
    std::uint64_t trialReadings = 0;
    // Trial readings now open: their code goes nowhere, so they leave the frames alone.
    int trialDepth = 0;
    // The hidden return slot of a naked function returning a naked object by value: count
    // gets the hidden arguments (0 or 1).
    const char* PrepareObjectReturn(ZUNPrototypeInfo* function, int* count);
    const char* PopObjectValue(const ZUNTypeInfo& type, int reg);
    // A built-in naked routine called with one register as its argument (ZUNCallGates.cpp).
    void CallGateRoutine(const char16_t* routine, int argumentRegister);
    void PushCallObject(const ZUNPrototypeInfo& function, int objectRegister);
    // The steps of a call by name (ZUNFunctionCalls.cpp).
    const char* CallMemberOfThis(ZUNExpressionValue* result, ZUNSourceStream* source,
                                 int storageClass, const char16_t* qualifier, const char16_t* name,
                                 const std::vector<ZUNExpressionValue>& trial, bool* goOn);
    const char* CallFoundMember(ZUNExpressionValue* result, ZUNSourceStream* source,
                                ZUNClassInfo* classInfo, ZUNExpressionValue* thisValue,
                                ZUNFunctionInfo* function, bool direct);
    const char* CallGlobalFunction(ZUNExpressionValue* result, ZUNSourceStream* source,
                                   int storageClass, const char16_t* fullName,
                                   const std::vector<ZUNExpressionValue>& trial);
    const char* CallStaticMember(ZUNExpressionValue* result, ZUNSourceStream* source,
                                 const char16_t* qualifier, const char16_t* name,
                                 const std::vector<ZUNExpressionValue>& trial);
    const char* CallResolvedFunction(ZUNExpressionValue* result, ZUNSourceStream* source,
                                     ZUNPrototypeInfo* function);
    const char* CallByName(ZUNExpressionValue* result, ZUNSourceStream* source, int storageClass,
                           const char16_t* fullName);
    const char* ReadCallArguments(ZUNSourceStream* source, ZUNPrototypeInfo* function, int* count);
    void TakeCallResult(ZUNExpressionValue* result, const ZUNPrototypeInfo& function);
    ZUNPrototypeInfo* FindGlobalPrototype(const char16_t* fullName);
    // A stretch of source text that was read: its length and a hash of its text.
    struct ReadSpan {
        unsigned length = 0;
        std::size_t hash = 0;
    };
    // The argument types read at one position of one text.
    struct TrialArguments {
        ReadSpan span;
        bool naked = false;
        std::vector<ZUNExpressionValue> arguments;
    };
    std::map<std::pair<const ZUNSourceStream*, unsigned>, TrialArguments> trialArguments_;
    // The If statement's usage format, compiled at the first If.
    std::shared_ptr<EUsagePattern> ifUsage_;
    // A call compiled inside a reading for types: what it gave and how far it read, so that
    // a later reading for types takes it without compiling it again.
    struct TrialCall {
        ReadSpan span;
        bool naked = false;
        int registersTaken = 0;
        ZUNExpressionValue result;
    };
    std::map<std::pair<const ZUNSourceStream*, unsigned>, TrialCall> trialCalls_;
    // Where readings for types write their code, which nothing reads.
    ZUNExecutionImageCompiler trialImage_;
    bool ReuseTrialCall(ZUNExpressionValue* result, ZUNSourceStream* source);
    void KeepTrialCall(const ZUNExpressionValue& result, const ZUNSourceStream& source,
                       unsigned start, int registersBefore);

    // Constant names, construction, new, base-class casts (ZUNConstruction.cpp).
    // The source stands after the name (a macro function reads its arguments from it).
    const char* ResolveConstantName(ZUNExpressionValue* result, const char16_t* name,
                                    ZUNSourceStream* source, ZUNConstantLookup* lookup);
    // found: the name is a type and its construction was compiled.
    const char* CompileTypeConstruction(ZUNExpressionValue* result, ZUNSourceStream* source,
                                        bool* found, const char16_t* qualifier,
                                        const char16_t* name);
    const char* CompileNew(ZUNExpressionValue* result, ZUNSourceStream* source);
    const char* CastToBaseClass(ZUNExpressionValue* result, ZUNCastEntry* entry,
                                ZUNClassInfo* derived, ZUNExpressionValue* value, int access);
    const char* CompileTextInPlace(ZUNExpressionValue* result, ZUNSourceStream* source,
                                   ZUNConstantLookup* lookup);
    const char* IndexConstant(ZUNConstantLookup* lookup, ZUNSourceStream* source);
    const char* FindConstantElement(int* index, ZUNObject* container, ZUNObject* key);
    bool IsDeclaredTypeName(const char16_t* name) const;
    // 0 when the name is a type seen from the scope through bases no more private than
    // access (its full name in *full), 1 when not.
    virtual int BuildQualifiedName(EWideString* full, const char16_t* scope, const char16_t* name,
                                   int access);
    // False when no type name, type definition or class of the target ends in the name's last
    // part, so that the lookups for it can be skipped (the built-in types are not asked).
    bool MayNameType(const char16_t* name) const;
    // Object mode: an instance of the result's type on the stack, constructed.
    const char* CompileConstruction(ZUNExpressionValue* result, ZUNSourceStream* source);
    const char* ConstructFromInitialValue(ZUNExpressionValue* result, ZUNClassInfo* info,
                                          ZUNSourceStream* source);
    const char* CallConstructorOn(ZUNExpressionValue* instance, ZUNClassInfo* info,
                                  ZUNSourceStream* source);
    // Complete the Array or Hash on top of the stack from its prototype.
    virtual const char* EmitArrayInitializer(ZUNObject* prototype);
    virtual const char* EmitHashInitializer(ZUNObject* prototype);
    // new (ZUNNewExpressions.cpp).
    struct NewAllocation;
    const char* ReadNakedNewType(NewAllocation* allocation, ZUNSourceStream* source,
                                 bool explicitNaked);
    const char* CompileNewObject(const NewAllocation& allocation, ZUNSourceStream* source);
    const char* ConstructNakedInstance(const NewAllocation& allocation, ZUNSourceStream* source);
    // The class's initial image copied onto the instance whose address is on top.
    virtual const char* FillNakedInstance(ZUNClassInfo* info);
    const char* CompileNewArray(ZUNExpressionValue* result, NewAllocation& allocation,
                                ZUNSourceStream* source);
    const char* ReadArrayTail(NewAllocation& allocation, ZUNSourceStream* source,
                              std::int32_t* layout, std::int64_t* elements);
    const char* AllocateConstantArray(NewAllocation& allocation, ZUNObject* count,
                                      ZUNSourceStream* source);
    const char* AllocateCountedArray(NewAllocation& allocation, ZUNSourceStream* source);
    void EmitArrayHeader();
    const char* ConstructArrayElements(ZUNClassInfo* info);
    void StepArrayLoop(std::int32_t elementSize);
    const char* WalkArrayElements(std::int32_t elementSize,
                                  const std::function<const char*()>& body);
    void TakeNakedAllocation(ZUNExpressionValue* result, const NewAllocation& allocation);
    // Pointer conversions, base-class casts, conversion operators (ZUNPointerConversions.cpp).
    // The value is a pointer already loaded through one reference level.
    const char* ConvertPointer(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                               ZUNExpressionValue* value, int flags, int access);
    const char* ConvertPointerToBoolean(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                        ZUNExpressionValue* value);
    const char* ConvertPointerToPointer(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                        ZUNExpressionValue* value, bool cast, int access);
    const char* UpCastPointer(ZUNExpressionValue* result, ZUNCastEntry* entry,
                              ZUNClassInfo* derived, ZUNExpressionValue* value, int access);
    const char* AddPointerOffset(ZUNExpressionValue* result, const ZUNExpressionValue& value,
                                 std::int32_t offset);
    void AddToNakedAddress(ZUNExpressionValue* result, int reg, std::int32_t offset);
    const char* ConvertByOperator(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                  ZUNExpressionValue* value, int flags, int access);
    // A new value of the class made from the value's part of that cast entry.
    const char* ConstructFromBasePart(ZUNClassInfo* info, ZUNCastEntry* entry);
    // The route's message, else the one kept for the end.
    static const char* FirstMessage(const char* message, const char* pending) {
        return message ? message : pending;
    }
    const char* FindConversionOperator(ZUNFunctionInfo** function, const ZUNClassInfo& info,
                                       const ZUNTypeInfo& target, const ZUNExpressionValue& value,
                                       int flags);

    // The name tables BeginCompile fills.
    ZUNStrTagObjectArray externNames;
    ZUNStrTagObjectArray typeNames;
    ZUNStrTagArray storageClassNames;
    EObjArray<ZUNCompileBlock> blocks;
    int blockKind = ZUN_NO_BLOCK;
    ZUNExecutionImageCompiler* targetImage = nullptr;
    ZUNExecutionImageCompiler imageCompiler;
    ZUNContext context;
    std::uint32_t options = ZUN_INITIAL_OPTIONS;
    EString fileName;
    int lineNumber = 0;
    int errorCount = 0;
    int warningCount = 0;
    EString messageBuffer;

    // Where code goes, the mode and the naked registers: the code generator, which tells
    // its messages through ReportCodeError and ReportCodeWarning.
    ZUNCodeGenerator codegen{*this};
    // The argument types of a call matched against its callee: a list refilled for each
    // call, so that matching makes no list.
    EPtrArray callTypes;
    // What a class needs once its block closes: the class builder, which writes naked code
    // through codegen and defines the functions it generates through the host functions
    // below.
    ZUNClassBuilder classes{*this, codegen};
    // The error hook told at the current file and line; its answer.
    int ReportHere(const char* message);

    // ---- Preprocessor and constant expressions (the preprocessor in ZUNPreprocessor.h;
    // ZUNConstantExpression.cpp) ----
    ZUNPreprocessor preprocessor{*this};
    // The value of the expression at the read position, a new object the caller owns (null
    // on a message). It ends before an operator that binds no tighter than
    // lowestPrecedence, or before one of the terminator characters where an operator could
    // stand; the stream is left there. Value mode refuses assignments and answers a
    // Reference's value in its place. Null or a message.
    const char* EvaluateConstantExpression(ZUNObject** result, ZUNSourceStream* source,
                                           int lowestPrecedence, const char16_t* terminators,
                                           bool valueMode) override;
    // The object behind a preprocessor name (not a copy), or null: the preprocessor's look-up
    // under the namespace and class of the open blocks.
    virtual ZUNObject* FindMacroVariable(const char16_t* name);
    // "@" and "@Compile" (under the keyword comparison): their argument is a text to compile.
    bool IsCompileName(const char16_t* name) const;
    // The parenthesised String argument of "@", "@Compile" or "@IsDefined" (named for the
    // messages); a new String the caller owns. Null or a message.
    const char* ReadCompileArgument(ZUNObject** text, const char16_t* name, ZUNSourceStream* source,
                                    bool valueMode);
    // What the name is: 7 a macro, 2 a global preprocessor variable, 1 another preprocessor
    // name, 3 a type, 4 a local variable, 5 a global or an external, 6 a data variable, 0
    // nothing.
    std::int64_t GetDefinedKind(const char16_t* name);
    // Text units and elements, nested ones included, that a constant may hold; a harness
    // that evaluates any text lowers it.
    std::int64_t constantSizeLimit = std::numeric_limits<std::int64_t>::max();

private:
    // The last parts of the names MayNameType answers for, brought up to date when asked:
    // added to while the tables only grow, made again when one of them lost names.
    void SyncTypeLastNames() const;
    void ForgetTypeLastNames() const;
    mutable ZUNMacroNameSet typeLastNames_;
    // One bit a last part's length with its first and last units, set for every name in
    // typeLastNames_: a name whose bit is clear is not looked up there.
    mutable std::bitset<1024> typeLastMarks_;
    mutable unsigned typeNamesSeen_ = 0;
    mutable std::size_t typeDefsSeen_ = 0;
    mutable const ZUNExecutionImage* classesImage_ = nullptr;
    mutable unsigned classesSeen_ = 0;
    mutable unsigned classCutsSeen_ = 0;

    // What the code generator asks of the compiler.
    int ReportCodeError(const char* message) override { return ReportHere(message); }
    int ReportCodeWarning(const char* message) override;
    const char* DestroyNakedValue(const ZUNTypeInfo& value) override {
        return EmitNakedValueDestruction(value);
    }
    // What the class builder asks of the compiler (ZUNClassStatements.cpp).
    void ReportClassWarning(const char* message) override;
    bool HasDefaultConstructor(const ZUNClassInfo& info) const override {
        return FindDefaultConstructor(info);
    }
    bool IsConstructedByDefault(const ZUNTypeInfo& type) override {
        return NeedsDefaultConstruction(type);
    }
    const char* OpenGeneratedFunction(ZUNClassInfo* info, ZUNFunctionInfo* function,
                                      bool registered) override;
    const char* EmitGeneratedPrologue(ZUNClassInfo* info) override {
        return EmitConstructorPrologue(info);
    }
    const char* CloseGeneratedFunction(bool returned) override;
    const char* EmitOffsetOnTop(std::int32_t offset) override { return EmitAddToTop(offset); }
    const char* EmitCallOf(ZUNPrototypeInfo* function, int count) override {
        return EmitFunctionCall(function, count);
    }
    bool IsClassOpen(const ZUNClassInfo& info) const override;
    // What the preprocessor asks of the compiler.
    const char* CompileNestedLine(ZUNSourceStream* line, bool allowMacros) override;
    int ReportDirectiveText(const char* text, bool warning) override;
    bool RawSingleQuotes() const override;
    // At the end of a module: "@epilogue" and the macro blocks left open. 0 or the hook's
    // answer.
    int FinishPreprocessor();
    friend class ZUNConstantEvaluator;

public:
    // ---- end of preprocessor ----

    // Compile blocks, local frames and member registration (ZUNCompileBlocks.cpp).
    // AddLocalVariable takes the descriptor; null, or a message when a naked frame would
    // pass 2^31 - 1 bytes.
    const char* AddLocalVariable(ZUNCompileBlock* block, const char16_t* name, ZUNTypeInfo* value);
    void PopBlock(ZUNCompileBlock* block);
    void LayoutLocalFrames();
    ZUNCompileBlock* FindEnclosingBlock(int lowestKind, int highestKind, int* distance) const;
    // The innermost open block's name, or an empty text; valid while that block is open.
    const EWideString& GetCurrentNamespace() const;
    const EWideString& GetCurrentClassName() const;
    ZUNClassInfo* GetCurrentClassInfo() const;
    bool IsNakedFunction() const;
    void PatchBlockJumps(ZUNCompileBlock* block, std::uint32_t target);
    void DeclareArguments(ZUNCompileBlock* block, const ArgumentDeclarations& arguments);
    void DeclareArguments(ZUNCompileBlock* block, const ZUNTypeInfoArray& types,
                          const EObjArray<EWideString>& names);
    const char* RegisterMemberFunction(ZUNPrototypeInfo* function, ZUNCompileBlock* block);
    void WriteArgumentType(const ZUNTypeInfo& type);
    const char* CheckSpecialMember(ZUNPrototypeInfo* function, const ZUNClassInfo& info);
    static void DropOmittedReturnType(ZUNPrototypeInfo* function, const ZUNClassInfo& info);

    // obj.load of the class's object, from the target image's class table.
    const char* EmitLoadClassObject(const char16_t* className);

private:
    void CutComment(ZUNSourceStream* line, unsigned from) const;
    const char* CompileKeyword(ZUNSourceStream* line, unsigned statementStart);
    const char* CheckTrailingSyntax(ZUNSourceStream* line);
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
