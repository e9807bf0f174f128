/*
 * Takes a module from source text to linked code. BeginCompile must run first, since it empties
 * the state of the previous module, fills the word tables and opens the module's initializer;
 * CompileSource then reads one logical line after another, and EndCompile closes the code and
 * links it into the target image. Each line goes to the preprocessor, then is tried as a
 * directive, a statement, a declaration and at last an expression. Messages travel back as text,
 * with null for success, and a nonzero answer from the error hook stops the work. The current
 * file, line and blockKind are shared by all these steps.
 */
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "runtime/QORResult.h"
#include "script/runtime/object/ZUNMessages.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string>
#include <string_view>
#include <utility>

using namespace compilertext;

namespace {

constexpr char16_t kInitializerPrefix[] = u"@Initialize ";
constexpr std::int32_t kNoParameters = 0;
// Positions of typeNames and storageClassNames are type codes and storage classes.
constexpr const char16_t* kTypeNames[] = {u"",        u"Reference", u"Array", u"Hash",
                                          u"Integer", u"Real",      u"String"};
constexpr const char16_t* kStorageClassNames[] = {u"",       u"stack",  u"this",
                                                  u"global", u"static", u"auto"};

// storageClassNames holds only these words, so a name that is none of them needs no search:
// most names are told apart by their length alone.
constexpr unsigned kStorageWordLengths = [] {
    // Sets one bit for each word length. The lengths here are 0, 4, 5 and 6, which gives 1 + 16 +
    // 32 + 64 = 113; bit_width(113) is 7, so the longest word has 6 characters.
    unsigned lengths = 0;
    for (const char16_t* word : kStorageClassNames)
        lengths |= 1u << std::char_traits<char16_t>::length(word);
    return lengths;
}();
constexpr unsigned kLongestStorageWord = std::bit_width(kStorageWordLengths) - 1;

// Needs a non-null name. The empty name counts as a storage word, because the table's first entry
// is empty.
bool IsStorageWord(const char16_t* name) {
    unsigned length = 0;
    // Counting stops one past the longest word, so any longer name gets length 7, whose bit is not
    // set, and is turned away without being read to its end.
    while (length <= kLongestStorageWord && name[length])
        ++length;
    if (!(kStorageWordLengths >> length & 1))
        return false;
    for (const char16_t* word : kStorageClassNames) {
        unsigned i = 0;
        while (word[i] && word[i] == name[i])
            ++i;
        // Reaching the end of the word is not enough: "thisX" has a length of 5, which passes the
        // filter, and matches "this" for 4 characters, but 4 is not 5.
        if (!word[i] && i == length)
            return true;
    }
    return false;
}

bool SameText(const EString& text, const char* other) {
    const char* own = Units(text);
    return other && std::string_view(own) == other;
}

} // namespace

const char* ZUNNotImplemented() {
    return GetErrorMessage(QOR_NOT_IMPLEMENTED);
}

// Gives the code generator a valid target from the start, even before BeginCompile sets it again.
ZUNCompiler::ZUNCompiler() {
    codegen.target = &imageCompiler;
}

ZUNCompiler::~ZUNCompiler() = default;

// Returns QOR_FAILURE when memory runs out while the first instruction is written; the word tables
// and counters are then not set up, so nothing should be compiled after it.
int ZUNCompiler::BeginCompile(ZUNExecutionImageCompiler* target, const char* moduleName) {
    externNames.DeleteAll();
    typeNames.DeleteAll();
    ForgetTypeLastNames();
    // These entries are added below with AddTag and point at the static words, so they are
    // removed, not deleted; typeNames holds copies made by AddTagCopy.
    storageClassNames.RemoveAll();
    blocks.DeleteAll();
    blockKind = ZUN_NO_BLOCK;
    targetImage = target;
    imageCompiler.Clear();
    codegen.target = &imageCompiler;
    const EWideString module(moduleName ? moduleName : "");
    std::u16string scope(kInitializerPrefix);
    if (module.GetBuffer())
        scope.append(module.GetBuffer(), module.GetLength());
    try {
        // Opens the module's initializer with its scope name and no parameters. EndCompile writes
        // the return that closes it.
        imageCompiler.BeginInstruction(opEnter);
        imageCompiler.WriteStringOperand(scope);
        imageCompiler.WriteInt32(kNoParameters);
    } catch (const std::bad_alloc&) {
        return QOR_FAILURE;
    }
    preprocessor.BeginModule(module);
    errorCount = 0;
    warningCount = 0;
    stopAnswer_ = 0;
    // The order must not change, since a name's position is its code. The empty first entry takes
    // position 0, so that Reference gets 1 and Integer 4.
    for (const char16_t* name : kTypeNames)
        typeNames.AddTagCopy(name);
    for (const char16_t* name : kStorageClassNames)
        storageClassNames.AddTag(name);
    return 0;
}

// Returns the storage class, or 0 for a name that is none: "static" gives 4. A negative answer
// from Find is raised to 0 as well, so callers can test the result as true or false.
int ZUNCompiler::IsReservedWord(const char16_t* name) const {
    if (name && !IsStorageWord(name))
        return 0;
    return std::max(storageClassNames.Find(name), 0);
}

// The answer is the error hook's: zero means go on, anything else means stop.
int ZUNCompiler::ReportError(const char* message, const char* file, int line) {
    return OnCompileError(GetErrorMessage(QORMessageResult(message)), file, line);
}

int ZUNCompiler::CompileSource(ZUNSourceStream* source, const char* name) {
    // ReadLogicalLine advances the counter past every physical line it joins. Its value is saved
    // before each read, so that a message names the line where the statement begins.
    int counter = 1;
    if (!SameText(fileName, name))
        fileName = name ? name : "";
    preprocessor.SetFileName(name);
    // One line object for every statement, so that its buffer is made once; each statement
    // starts with the default symbol and mark sets, as a new stream would.
    ZUNSourceStream line;
    // The end is tested after the body, so an empty source still passes one empty line through the
    // compiler.
    do {
        const int statementLine = counter;
        line.SetDefaultSymbols();
        line.SetDefaultMarks();
        const char* message = nullptr;
        try {
            ReadLogicalLine(&line, source, &counter);
        } catch (const std::bad_alloc&) {
            // A failed read skips compiling this statement but is reported through the same path
            // as any other message.
            message = ZUNMessage(ZUNMessageId::OutOfMemory);
        }
        if (!message)
            message = CompileStatement(&line, statementLine, nullptr, true);
        // A hook has already said stop, so the statement's own message is not reported. Inside an
        // include the answer is kept, so that each outer CompileSource stops too; only the
        // outermost clears it.
        if (stopAnswer_) {
            const int answer = stopAnswer_;
            if (includeDepth_ == 0)
                stopAnswer_ = 0;
            return answer;
        }
        if (message) {
            if (const int answer = ReportError(message, name, statementLine)) {
                // An included source leaves its stop answer behind for the source that included
                // it. With a zero answer the loop simply goes on to the next statement.
                if (includeDepth_ > 0)
                    stopAnswer_ = answer;
                return answer;
            }
        }
    } while (!source->AtEnd());
    // Zero says that the source was read to its end, not that it had no errors.
    return 0;
}

// Also serves lines that come from within another statement. An empty or null file keeps the
// current name. Running out of memory anywhere below becomes an ordinary message here.
const char* ZUNCompiler::CompileStatement(ZUNSourceStream* line, int number, const char* file,
                                          bool allowMacros) {
    lineNumber = number;
    ForgetArgumentTypes();
    preprocessor.SetLine(number);
    if (file && *file) {
        fileName = file;
        preprocessor.SetFileName(file);
    }
    try {
        unsigned statementStart = line->GetPosition();
        bool consumed = false;
        // PreprocessLine may move statementStart. A consumed line is finished, even without a
        // message.
        if (const char* message =
                preprocessor.PreprocessLine(line, allowMacros, &statementStart, &consumed);
            message || consumed)
            return message;
        // In this mode the comment is cut only after preprocessing, and the statement then starts
        // at the beginning of the line.
        if (preprocessor.ModeBits() & macroLateComments) {
            CutComment(line, statementStart);
            statementStart = 0;
        }
        line->SetPosition(statementStart);
        return CompileKeyword(line, statementStart);
    } catch (const std::bad_alloc&) {
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
}

// The first word as a directive, then as a statement; whatever else a line can be is still
// to come.
const char* ZUNCompiler::CompileKeyword(ZUNSourceStream* line, unsigned statementStart) {
    const TokenWord keyword(NextTokenText(line));
    const int directive = FindDirective(keyword.c_str());
    bool taken = false;
    // Runs before the test for an empty keyword, so that blank lines too can be taken by a
    // preprocessor block that is still open.
    if (const char* message = preprocessor.FilterBlockLine(line, directive, &taken);
        message || taken)
        return message;
    if (keyword.empty())
        return nullptr;
    if (directive != ZUN_NOT_FOUND) {
        const char* message = preprocessor.RunDirective(directive, line);
        return message ? message : CheckTrailingSyntax(line);
    }
    if (preprocessor.InMacroFunctionCall())
        return kOnlyDirectivesInMacroFunction;
    const char* message = nullptr;
    const int statement = FindStatement(keyword.c_str());
    // Inside a data block each line is read as a constant, even if it begins with a statement's
    // word; only the end statement gets through. Directives were dealt with above.
    if (blockKind == statementData && statement != statementEndData) {
        line->SetPosition(statementStart);
        return CompileConstant(line);
    }
    bool handled = false;
    // The handled flag decides, not the answer: handled with a null answer means the statement
    // compiled, while an answer without it is ignored.
    if (const char* answer = CompileFunctionKeyword(statement, line, statementStart, &handled);
        handled)
        return answer ? answer : CheckTrailingSyntax(line);
    if (const char* answer = CompileClassKeyword(statement, line, &handled); handled)
        return answer ? answer : CheckTrailingSyntax(line);
    switch (statement) {
    case statementInclude:
        message = CompileInclude(line);
        break;
    case statementOption:
        message = CompileOption(line);
        break;
    case statementDeclareType:
        message = CompileDeclareType(line);
        break;
    case statementDeclareDef:
        message = CompileDeclareDef(line);
        break;
    case statementExternDef:
        message = CompileExternDef(line);
        break;
    case statementTypeDef:
        message = CompileTypeDef(line);
        break;
    case statementVariable:
        message = CompileVariable(line);
        break;
    case statementConstant:
        message = CompileConstant(line);
        break;
    case statementData:
        message = CompileData(line);
        break;
    case statementEndData:
        message = CompileEndData(line);
        break;
    case ZUN_NOT_FOUND:
        line->SetPosition(statementStart);
        // The test reads tokens, so the position is set back after it whichever way it turns out.
        if (StartsWithDeclaration(line)) {
            line->SetPosition(statementStart);
            return CompileVariable(line);
        }
        line->SetPosition(statementStart);
        // A class or structure body holds declarations only; anything else would run as
        // module code.
        if (blockKind == statementStructure)
            return kBadStatementInStructure;
        if (blockKind == statementClass)
            return kBadStatementInClass;
        return CompileExpressionStatement(line);
    default:
        // Relies on the order of the statement codes: everything from statementIf upward that was
        // not handled above is a control statement. The rest has no implementation here.
        if (statement >= statementIf) {
            message = CompileControlStatement(statement, line);
            break;
        }
        line->SetPosition(statementStart);
        return ZUNNotImplemented();
    }
    return message ? message : CheckTrailingSyntax(line);
}

// A word followed at once by an assignment mark starts an expression whatever the word
// names, since a type would need a name after it: most statements are such assignments, and
// reading the word as a type first costs a lookup through every scope.
namespace {

// True for "count := 5", false for "Integer count", where the second token is no assignment mark.
// The line is left advanced, so the caller has to restore the position.
bool WordThenAssignment(ZUNSourceStream* line) {
    int kind = -1;
    if (line->SkipSpace())
        return false;
    line->SkipToken(&kind);
    if (kind != EStreamWideString::kTokenWord || line->SkipSpace())
        return false;
    const unsigned start = line->GetPosition();
    line->SkipToken();
    // Looks at the token in the line's own buffer, which avoids making a string for each
    // statement.
    const std::u16string_view mark(line->GetBuffer() + start, line->GetPosition() - start);
    for (const std::u16string_view assignment : {u":=", u"=", u"+=", u"-=", u"*=", u"/="})
        if (mark == assignment)
            return true;
    return false;
}

} // namespace

// A type specifier not followed by an operator: the line declares variables.
bool ZUNCompiler::StartsWithDeclaration(ZUNSourceStream* line) {
    const unsigned start = line->GetPosition();
    if (WordThenAssignment(line))
        return false;
    line->SetPosition(start);
    ZUNTypeInfo type;
    // A message from the parser only means that the line does not begin with a type; it is not
    // reported.
    if (ParseTypeSpecifier(&type, line))
        return false;
    const EWideString next = line->NextToken();
    // A type with nothing after it counts as a declaration, which leaves it to CompileVariable to
    // judge.
    if (!next.GetLength())
        return true;
    // Assignment marks are operators; asking the token reader would warn about "=".
    const std::u16string text = WideTextOf(next);
    if (text == u"=" || text == u":=")
        return false;
    ZUNOperatorToken token;
    // A non-null answer means that the token is no operator. In "Integer count" the token "count"
    // is none, so the line declares; with "+" after the type it would be an expression.
    return ParseOperatorToken(&token, next.GetBuffer(), false) != nullptr;
}

// Called after a statement has read all it understands. Only the first leftover token is named in
// the message.
const char* ZUNCompiler::CheckTrailingSyntax(ZUNSourceStream* line) {
    const EWideString rest = line->NextToken();
    if (rest.GetLength() == 0)
        return nullptr;
    return ComposeMessage(rest, ZUNMessage(ZUNMessageId::TrailingSyntaxHead),
                          ZUNMessage(ZUNMessageId::TrailingSyntaxTail));
}

// The text returned lies in messageBuffer, so it is valid only until the next composed message and
// must be reported or copied before then.
const char* ZUNCompiler::ComposeMessage(const EWideString& middle, const char* headText,
                                        const char* tailText) {
    messageBuffer = headText;
    messageBuffer += Narrow(middle).GetBuffer();
    messageBuffer += tailText;
    return messageBuffer.GetBuffer();
}

// Names only the innermost open block, since blockKind describes no other. The parts of an If
// chain share one message.
const char* ZUNCompiler::OpenBlockMessage() const {
    switch (blockKind) {
    case statementData:
        return ZUNMessage(ZUNMessageId::DataBlockOpen);
    case statementStructure:
        return ZUNMessage(ZUNMessageId::StructureBlockOpen);
    case statementFunction:
        return ZUNMessage(ZUNMessageId::FunctionBlockOpen);
    case statementIf:
    case statementElseIf:
    case statementElse:
        return ZUNMessage(ZUNMessageId::IfBlockOpen);
    case statementBegin:
        return ZUNMessage(ZUNMessageId::BeginBlockOpen);
    case statementFor:
        return ZUNMessage(ZUNMessageId::ForBlockOpen);
    case statementWhile:
        return ZUNMessage(ZUNMessageId::WhileBlockOpen);
    case statementRepeat:
        return ZUNMessage(ZUNMessageId::RepeatBlockOpen);
    default:
        return ZUNMessage(ZUNMessageId::ControlBlockOpen);
    }
}

int ZUNCompiler::ReportHere(const char* message) {
    return OnCompileError(message, Units(fileName), lineNumber);
}

int ZUNCompiler::ReportCodeWarning(const char* message) {
    return OnCompileWarning(message, Units(fileName), lineNumber);
}

// Keeps the current line number and file name, so messages about the nested line point at the
// statement that produced it.
const char* ZUNCompiler::CompileNestedLine(ZUNSourceStream* line, bool allowMacros) {
    return CompileStatement(line, lineNumber, nullptr, allowMacros);
}

int ZUNCompiler::ReportDirectiveText(const char* text, bool warning) {
    const char* file = Units(fileName);
    const int answer =
        warning ? OnCompileWarning(text, file, lineNumber) : OnCompileError(text, file, lineNumber);
    // A directive can hand back only a message, not an answer, so a request to stop is stored here
    // for CompileSource or FinishPreprocessor to pick up.
    if (answer)
        stopAnswer_ = answer;
    return answer;
}

bool ZUNCompiler::RawSingleQuotes() const {
    return options & optionNoEscapeInSingleQuote;
}

// Blocks still open would swallow the next module: they are reported and dropped.
int ZUNCompiler::FinishPreprocessor() {
    const char* file = Units(fileName);
    const char* message = nullptr;
    // True means the epilogue needs attention: either a hook asked to stop, or there may be a
    // message still to report.
    if (preprocessor.RunEpilogue(&message)) {
        // An @Error whose hook said stop has been reported already.
        if (const int stopped = std::exchange(stopAnswer_, 0))
            return stopped;
        if (message)
            if (const int answer = ReportError(message, file, lineNumber))
                return answer;
    }
    if (!preprocessor.DropOpenBlocks())
        return 0;
    return ReportError(ZUNMessage(ZUNMessageId::ControlBlockOpen), file, lineNumber);
}

// Checks for unfinished preprocessor and statement blocks before it closes the code. If the hook
// answers zero to those errors, the module is still finished and linked, so a return of 0 does not
// mean that no errors were counted.
QORRESULT ZUNCompiler::EndCompile() {
    const char* file = Units(fileName);
    if (const int answer = FinishPreprocessor())
        return answer;
    if (blocks.GetCount() > 0)
        if (const int answer = OnCompileError(OpenBlockMessage(), file, lineNumber))
            return answer;
    try {
        imageCompiler.BeginInstruction(opReturn);
        imageCompiler.WriteByte(returnNoValue);
        imageCompiler.FinishCode();
        // Without a target image the finished code simply stays in imageCompiler.
        if (!targetImage)
            return 0;
        // Taken before linking, because the module's code is appended from here on; after Link the
        // length would point past it.
        const std::uint32_t start = targetImage->GetCodeLength();
        targetImage->FinishCode();
        if (targetImage->Link(&imageCompiler, linkSharedClasses))
            return QORMessageResult(ZUNMessage(ZUNMessageId::CompiledCodeMergeFailed));
        // Reached only when linking succeeded, so the list holds no start position for code that
        // was not merged.
        targetImage->initializers.push_back(start);
    } catch (const std::bad_alloc&) {
        return QORMessageResult(ZUNMessage(ZUNMessageId::OutOfMemory));
    }
    return 0;
}

// Counts the error and answers zero, which lets compiling continue with the next statement and so
// reports several errors in one run.
int ZUNCompiler::OnCompileError(const char*, const char*, int) {
    ++errorCount;
    return 0;
}

// Zero leaves the warning a warning; a nonzero answer makes callers such as
// CompileIdentityComparison treat it as an error.
int ZUNCompiler::OnCompileWarning(const char*, const char*, int) {
    ++warningCount;
    return 0;
}
