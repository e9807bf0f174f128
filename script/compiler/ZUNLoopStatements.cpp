// For, While and Repeat loops with Break and Continue. For writes its increment and its loop
// test as source text and compiles them like any expression, so its variable is an
// ordinary script variable.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

using namespace compilertext;

namespace {

// The words that divide a For statement, in the order of its parts.
enum ForKeyword : int {
    keywordFrom,
    keywordTo,
    keywordUntil,
    keywordWhile,
    keywordStep,
    keywordBy,
    keywordCount,
};
constexpr const char16_t* kForKeywords[keywordCount] = {u"From",  u"To",   u"Until",
                                                        u"While", u"Step", u"By"};
// The part before the first keyword.
constexpr int kLeadingPart = keywordCount;
constexpr int kNoKeyword = -1;
constexpr std::int32_t kNoParameters = 0;
constexpr std::uint8_t kReferenceType = typeReference;

enum class ForForm { none, counter, array };

struct ForStatement {
    ForForm form = ForForm::none;
    // The counter, or the index of the array form.
    std::u16string variable;
    std::u16string reference;
    std::u16string array;
    std::u16string part[keywordCount + 1];
    bool given[keywordCount + 1] = {};
};

std::u16string Trimmed(const char16_t* text, unsigned from, unsigned to) {
    while (from < to && text[from] <= u' ')
        ++from;
    while (to > from && text[to - 1] <= u' ')
        --to;
    return std::u16string(text + from, text + to);
}

// Every keyword's length: the folds map unit to unit, so only a word of that length (up to
// a unit 0 in it, where the comparison stops) can be one.
constexpr std::size_t kLongestForKeyword = [] {
    std::size_t longest = 0;
    for (const char16_t* keyword : kForKeywords)
        longest = std::max(longest, std::char_traits<char16_t>::length(keyword));
    return longest;
}();

// The token read in place, so that the words between the keywords cost no copy.
int FindForKeyword(const ZUNCompiler& compiler, std::u16string_view token, int kind) {
    if (kind != EStreamWideString::kTokenWord || token.empty())
        return kNoKeyword;
    const std::u16string_view word = token.substr(0, token.find(u'\0'));
    if (word.size() > kLongestForKeyword)
        return kNoKeyword;
    char16_t units[kLongestForKeyword + 1] = {};
    word.copy(units, word.size());
    const int keyword = compiler.FindKeywordIn(kForKeywords, keywordCount, units);
    return keyword == ZUN_NOT_FOUND ? kNoKeyword : keyword;
}

// The keyword at the read position, consumed; otherwise the position stays.
int ReadForKeyword(const ZUNCompiler& compiler, ZUNSourceStream* line) {
    const unsigned at = line->GetPosition();
    int kind = 0;
    const std::u16string_view token = NextTokenText(line, &kind);
    const int keyword = FindForKeyword(compiler, token, kind);
    if (keyword == kNoKeyword)
        line->SetPosition(at);
    return keyword;
}

bool IsAssignmentMark(std::u16string_view token) {
    return token == u":=" || token == u"=";
}

} // namespace

// ---- For and Next ----

// The loop variable's name and its separator; the read position then stands at the rest.
static const char* ReadForHead(ZUNCompiler* compiler, ZUNSourceStream* line, ForStatement* loop) {
    const unsigned start = line->GetPosition();
    int kind = 0;
    const std::u16string_view token = NextTokenText(line, &kind);
    if (token.empty() || FindForKeyword(*compiler, token, kind) != kNoKeyword) {
        line->SetPosition(start);
        return nullptr;
    }
    if (kind != EStreamWideString::kTokenWord)
        return kForVariableInvalid;
    std::u16string name(token);
    const std::u16string_view separator = NextTokenText(line);
    const bool array = separator == u"|";
    if (!array && !IsAssignmentMark(separator))
        return kForSeparator;
    if (const char* message = compiler->CheckUserName(name.c_str()))
        return message;
    if (array) {
        loop->form = ForForm::array;
        loop->reference = std::move(name);
        return nullptr;
    }
    loop->form = ForForm::counter;
    loop->variable = std::move(name);
    if (separator == u"=" && !(compiler->options & optionNoWarningMoveByEqual) &&
        compiler->OnCompileWarning(kInitializerByEqual, compiler->fileName.GetBuffer(),
                                   compiler->lineNumber))
        return kInitializerByEqual;
    return nullptr;
}

// The rest of the line cut at the keywords that stand outside brackets and quotes.
static const char* SplitForParts(ZUNCompiler* compiler, ZUNSourceStream* line, ForStatement* loop) {
    int current = kLeadingPart;
    unsigned partStart = line->GetPosition();
    loop->given[kLeadingPart] = true;
    for (;;) {
        const bool atEnd = line->SkipSpace() != 0;
        const unsigned at = line->GetPosition();
        const int keyword = atEnd ? kNoKeyword : ReadForKeyword(*compiler, line);
        if (atEnd || keyword != kNoKeyword) {
            loop->part[current] = Trimmed(line->GetBuffer(), partStart, at);
            if (atEnd)
                return nullptr;
            if (loop->given[keyword]) {
                compiler->messageBuffer = EString(kForKeywords[keyword]);
                compiler->messageBuffer += kKeywordRepeated;
                return compiler->messageBuffer.GetBuffer();
            }
            loop->given[keyword] = true;
            current = keyword;
            partStart = line->GetPosition();
            continue;
        }
        line->SkipAnyToken();
        if (line->GetPosition() == at)
            line->SetPosition(at + 1);
    }
}

// The array form's leading part: the array before its last top-level "[", the index name
// inside it.
static const char* SplitArrayPart(ZUNCompiler* compiler, ForStatement* loop) {
    ZUNSourceStream leading(loop->part[kLeadingPart].c_str());
    unsigned lastBracket = leading.GetLength();
    while (leading.SkipSpace() == 0) {
        const unsigned at = leading.GetPosition();
        if (leading.Peek() == u'[')
            lastBracket = at;
        leading.SkipAnyToken();
        if (leading.GetPosition() == at)
            leading.SetPosition(at + 1);
    }
    if (lastBracket == leading.GetLength())
        return kForIndexMissing;
    loop->array = Trimmed(leading.GetBuffer(), 0, lastBracket);
    leading.SetPosition(lastBracket + 1);
    int kind = 0;
    const EWideString index = leading.NextToken(&kind);
    if (kind != EStreamWideString::kTokenWord)
        return kForIndexInvalid;
    if (const char* message = compiler->CheckUserName(index.GetBuffer()))
        return message;
    if (!leading.NextNeedChar(u"]"))
        return kIndexNotClosed;
    loop->variable = WideTextOf(index);
    return nullptr;
}

static const char* ParseForStatement(ZUNCompiler* compiler, ZUNSourceStream* line,
                                     ForStatement* loop) {
    if (const char* message = ReadForHead(compiler, line, loop))
        return message;
    if (const char* message = SplitForParts(compiler, line, loop))
        return message;
    if (loop->form == ForForm::array) {
        if (const char* message = SplitArrayPart(compiler, loop))
            return message;
    } else {
        if (loop->given[keywordFrom])
            return kFromWithoutArray;
        loop->part[keywordFrom] = loop->part[kLeadingPart];
    }
    const int tests =
        loop->given[keywordTo] + loop->given[keywordUntil] + loop->given[keywordWhile];
    if (tests > 1)
        return kTestsTogether;
    if (loop->given[keywordStep] && loop->given[keywordBy])
        return kStepsTogether;
    return nullptr;
}

// The counter or index: an Integer local of the loop, given its initial value.
static const char* DeclareForVariable(ZUNCompiler* compiler, ZUNCompileBlock* block,
                                      const ForStatement& loop) {
    auto* type = new ZUNTypeInfo;
    type->SetPrototype(new ZUNInteger);
    const ZUNTypeInfo declared(*type);
    if (const char* message = compiler->AddLocalVariable(block, loop.variable.c_str(), type))
        return message;
    if (!compiler->codegen.naked)
        if (const char* message =
                compiler->EmitCreateVariable(storageStack, loop.variable.c_str(), declared))
            return message;
    const std::u16string& initial = loop.part[keywordFrom];
    if (initial.empty())
        return nullptr;
    ZUNSourceStream source(initial.c_str());
    ZUNExpressionValue value;
    if (const char* message = compiler->ParseExpression(&value, &source, 0, nullptr))
        return message;
    if (value.IsVoid())
        return kInitialVoid;
    if (compiler->codegen.naked) {
        compiler->codegen.LoadValueToRegister(&value);
        std::int32_t reg = value.GetRegister();
        compiler->codegen.EmitNativeStoreToValue(
            &reg, *block->locals.GetAt(block->locals.GetCount() - 1), false, 0);
        compiler->codegen.FreeRegister();
    } else {
        compiler->codegen.EmitStore(ZUN_STORE_PLAIN);
    }
    compiler->codegen.FlushDeferredOperations(-1);
    return nullptr;
}

// The loop test as text, and whether the loop ends when it holds.
static std::u16string ForTest(const ForStatement& loop, bool explicitStep, bool* endsWhenTrue) {
    *endsWhenTrue = true;
    const bool variable = loop.form != ForForm::none;
    if (loop.given[keywordTo] && variable)
        return loop.variable + (explicitStep ? u" == (" : u" > (") + loop.part[keywordTo] + u")";
    if (loop.given[keywordUntil])
        return loop.part[keywordUntil];
    if (loop.given[keywordWhile]) {
        *endsWhenTrue = false;
        return loop.part[keywordWhile];
    }
    if (loop.form == ForForm::array)
        return loop.variable + u" >= sizeof(" + loop.array + u")";
    return {};
}

static std::u16string ForIncrement(const ForStatement& loop) {
    const bool variable = loop.form != ForForm::none;
    if (loop.given[keywordStep] && variable)
        return loop.variable + u" += " + loop.part[keywordStep];
    if (loop.given[keywordBy])
        return loop.part[keywordBy];
    if (variable)
        return loop.variable + u" += 1";
    return {};
}

const char* ZUNCompiler::CompileFor(ZUNSourceStream* line) {
    if (const char* message = RefuseInDeclarationBlock(u"For", kForInData))
        return message;
    ForStatement loop;
    if (const char* message = ParseForStatement(this, line, &loop))
        return message;
    codegen.target->FlushRegisterCache();
    ZUNCompileBlock* block = PushBlock(statementFor, 0);
    block->startPosition = std::int32_t(codegen.GetCodePosition());
    if (!codegen.naked)
        EmitEnter(u"", kNoParameters);
    if (loop.form != ForForm::none)
        if (const char* message = DeclareForVariable(this, block, loop))
            return message;
    const bool explicitStep = loop.given[keywordStep] || loop.given[keywordBy];
    bool endsWhenTrue = true;
    const std::u16string test = ForTest(loop, explicitStep, &endsWhenTrue);
    const std::u16string increment = ForIncrement(loop);
    // With an explicit step and a To bound the bound is tested before the increment, so
    // the first pass goes straight to the body.
    const bool stepAfterTest = explicitStep && loop.given[keywordTo] && !test.empty();
    if (increment.empty() || stepAfterTest) {
        codegen.target->FlushRegisterCache();
        block->startPosition = std::int32_t(codegen.GetCodePosition());
    } else {
        const std::uint32_t overIncrement = codegen.EmitJump();
        block->startPosition = std::int32_t(codegen.GetCodePosition());
        if (const char* message = CompileDiscardedText(increment))
            return message;
        codegen.target->FlushRegisterCache();
        codegen.PatchJump(overIncrement, codegen.GetCodePosition());
    }
    if (!test.empty())
        if (const char* message = CompileForTest(block, test, endsWhenTrue,
                                                 stepAfterTest ? increment : std::u16string()))
            return message;
    codegen.target->FlushRegisterCache();
    if (!codegen.naked)
        EmitEnter(u"", kNoParameters);
    return loop.form == ForForm::array
               ? BindForReference(block, loop.reference, loop.array, loop.variable)
               : nullptr;
}

// The test, the exit when it says so, and (with an explicit step and a To bound) the
// increment that later passes run after the test.
const char* ZUNCompiler::CompileForTest(ZUNCompileBlock* block, const std::u16string& test,
                                        bool endsWhenTrue, const std::u16string& increment) {
    std::uint32_t toBody = 0;
    if (!increment.empty()) {
        toBody = codegen.EmitJump();
        block->startPosition = std::int32_t(codegen.GetCodePosition());
        codegen.target->FlushRegisterCache();
    }
    if (const char* message = CompileConditionText(test))
        return message;
    codegen.target->FlushRegisterCache();
    const std::uint32_t overExit = codegen.EmitConditionalJump(!endsWhenTrue, false);
    codegen.target->FlushRegisterCache();
    if (const char* message = LeaveBlockScope(block))
        return message;
    block->jumpPositions.push_back(codegen.EmitJump());
    codegen.PatchJump(overExit, codegen.GetCodePosition());
    codegen.target->FlushRegisterCache();
    if (increment.empty())
        return nullptr;
    if (const char* message = CompileDiscardedText(increment))
        return message;
    // Written back before the first pass joins, which never ran the increment.
    codegen.target->FlushRegisterCache();
    codegen.PatchJump(toBody, codegen.GetCodePosition());
    return nullptr;
}

// The array form's reference variable, bound to the element the index names on each pass.
const char* ZUNCompiler::BindForReference(ZUNCompileBlock* block, const std::u16string& name,
                                          const std::u16string& array,
                                          const std::u16string& index) {
    if (codegen.naked)
        return kNakedArray;
    auto* type = new ZUNTypeInfo;
    type->SetPrototype(new ZUNReference);
    ZUNTypeInfo* variable = type;
    const ZUNTypeInfo declared(*type);
    if (const char* message = AddLocalVariable(block, name.c_str(), type))
        return message;
    if (const char* message = EmitCreateVariable(storageStack, name.c_str(), declared))
        return message;
    const std::u16string text = array + u"[" + index + u"]";
    ZUNSourceStream source(text.c_str());
    ZUNExpressionValue element;
    if (const char* message = ParseExpression(&element, &source, 0, nullptr))
        return message;
    if (element.IsVoid())
        return kElementVoid;
    if (element.prototype->typeCode != kReferenceType) {
        const std::uint32_t constMark = element.flags & ZUNTypeFlag::Const;
        variable->MakeReference(element);
        variable->flags |= constMark;
    }
    codegen.EmitStore(ZUN_STORE_PLAIN);
    return nullptr;
}

// The end of a For or While body: its scope closed, back to where the next pass starts.
static const char* CloseLoop(ZUNCompiler* compiler, int kind, const char* unmatched) {
    if (compiler->blockKind != kind)
        return unmatched;
    ZUNCompileBlock* block = compiler->blocks.PeekFromTop(0);
    compiler->codegen.target->FlushRegisterCache();
    const char* message = compiler->LeaveBlockScope(block);
    compiler->codegen.EmitJumpTo(std::uint32_t(block->startPosition));
    compiler->PatchBlockJumps(block, compiler->codegen.GetCodePosition());
    compiler->PopBlock(nullptr);
    return message;
}

const char* ZUNCompiler::CompileNext(ZUNSourceStream*) {
    return CloseLoop(this, statementFor, kNextUnmatched);
}

// ---- While and Repeat ----

const char* ZUNCompiler::CompileWhile(ZUNSourceStream* line) {
    if (const char* message = RefuseInDeclarationBlock(u"While", kWhileInData))
        return message;
    codegen.target->FlushRegisterCache();
    ZUNCompileBlock* block = PushBlock(statementWhile, 1);
    block->startPosition = std::int32_t(codegen.GetCodePosition());
    if (const char* message = CompileCondition(line))
        return message;
    codegen.target->FlushRegisterCache();
    block->jumpPositions.push_back(codegen.EmitConditionalJump(false, false));
    return nullptr;
}

const char* ZUNCompiler::CompileEndWhile(ZUNSourceStream*) {
    return CloseLoop(this, statementWhile, kEndWhileUnmatched);
}

const char* ZUNCompiler::CompileRepeat(ZUNSourceStream*) {
    if (const char* message = RefuseInDeclarationBlock(u"Repeat", kRepeatInData))
        return message;
    codegen.target->FlushRegisterCache();
    ZUNCompileBlock* block = PushBlock(statementRepeat, 1);
    block->startPosition = std::int32_t(codegen.GetCodePosition());
    return nullptr;
}

// The condition is read outside the loop's scope, so it sees none of the body's locals.
const char* ZUNCompiler::CompileUntil(ZUNSourceStream* line) {
    if (blockKind != statementRepeat)
        return kUntilUnmatched;
    codegen.target->FlushRegisterCache();
    if (const char* message = LeaveBlockScope(blocks.PeekFromTop(0)))
        ReportHere(message);
    ZUNCompileBlock* block = DetachInnermostBlock();
    const char* message = CompileCondition(line);
    if (!message) {
        codegen.target->FlushRegisterCache();
        codegen.EmitConditionalJumpTo(std::uint32_t(block->startPosition), false, false);
        PatchBlockJumps(block, codegen.GetCodePosition());
    }
    PopBlock(block);
    return message;
}

// ---- Break and Continue ----

const char* ZUNCompiler::CompileBreak(ZUNSourceStream* line) {
    return CompileLoopExit(line, true);
}

const char* ZUNCompiler::CompileContinue(ZUNSourceStream* line) {
    return CompileLoopExit(line, false);
}

// Break leaves the loop's scopes and jumps to its exit; Continue leaves those of its body and
// jumps back to where the next pass starts. "If" and a condition make either conditional.
const char* ZUNCompiler::CompileLoopExit(ZUNSourceStream* line, bool isBreak) {
    int distance = 0;
    ZUNCompileBlock* loop = FindEnclosingBlock(statementFor, statementLoopLast, &distance);
    if (!loop)
        return isBreak ? kBreakUnmatched : kContinueUnmatched;
    if (!isBreak && loop->kind == statementSwitch)
        return kContinueInSwitch;
    const EWideString word = line->NextToken();
    bool conditional = false;
    std::uint32_t overExit = 0;
    if (word.GetLength()) {
        if (WideStringCompareNoCase(word.GetBuffer(), u"If") != 0)
            return isBreak ? kBreakSyntax : kContinueSyntax;
        if (const char* message = CompileCondition(line))
            return message;
        codegen.target->FlushRegisterCache();
        overExit = codegen.EmitConditionalJump(false, false);
        conditional = true;
    }
    codegen.target->FlushRegisterCache();
    LeaveBlocksForJump(distance + 1, isBreak);
    if (isBreak)
        loop->jumpPositions.push_back(codegen.EmitJump());
    else
        codegen.EmitJumpTo(std::uint32_t(loop->startPosition));
    if (conditional)
        codegen.PatchJump(overExit, codegen.GetCodePosition());
    return nullptr;
}
