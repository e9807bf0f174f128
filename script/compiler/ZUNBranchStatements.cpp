// If, Begin, Try and Throw, and what every control statement shares: the refusal inside
// declaration blocks, opening and closing blocks and their scopes, and conditions.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "runtime/EUsagePattern.h"

using namespace compilertext;

namespace {

// The condition, then optionally Then and an expression, Else and an expression. No blank
// nodes: a blank matches anywhere, so an expression followed by one would end at once.
constexpr char16_t kIfUsage[] = u"(%x)[&!Then&(%x)][&!Else&(%x)]\\";
// The values are places in the capture list, in the order the three %x stand in kIfUsage; a part
// moved in the pattern must move here too.
enum IfCapture : unsigned { captureCondition = 0, captureThen = 1, captureElse = 2 };

constexpr char16_t kTryScope[] = u"@TRY";
constexpr char16_t kCatchScope[] = u"@CATCH";
constexpr std::uint8_t kTryHandlerSelector = 0;
// FlushDeferredOperations: a condition's value stays in the first temporary.
constexpr int kConditionRegister = 16;
constexpr std::int32_t kNoParameters = 0;

// Null means "not a declaration block", and RefuseInDeclarationBlock takes it as leave to compile.
// A new declaration kind needs its own case here, or control statements would be let into it.
const char16_t* DeclarationBlockName(int kind) {
    switch (kind) {
    case statementData:
        return u"Data";
    case statementEnumerator:
        return u"Enumerator";
    case statementStructure:
        return u"Structure";
    case statementClass:
        return u"Class";
    default:
        return nullptr;
    }
}

} // namespace

namespace {

using StatementHandler = const char* (ZUNCompiler::*)(ZUNSourceStream*);
// In statement-table order from If.
const StatementHandler kControlHandlers[] = {
    &ZUNCompiler::CompileIf,       &ZUNCompiler::CompileElseIf,    &ZUNCompiler::CompileElse,
    &ZUNCompiler::CompileEndIf,    &ZUNCompiler::CompileBegin,     &ZUNCompiler::CompileEnd,
    &ZUNCompiler::CompileBreak,    &ZUNCompiler::CompileContinue,  &ZUNCompiler::CompileReturn,
    &ZUNCompiler::CompileGoto,     &ZUNCompiler::CompileLabel,     &ZUNCompiler::CompileTry,
    &ZUNCompiler::CompileCatch,    &ZUNCompiler::CompileEndTry,    &ZUNCompiler::CompileThrow,
    &ZUNCompiler::CompileFor,      &ZUNCompiler::CompileNext,      &ZUNCompiler::CompileWhile,
    &ZUNCompiler::CompileEndWhile, &ZUNCompiler::CompileRepeat,    &ZUNCompiler::CompileUntil,
    &ZUNCompiler::CompileSwitch,   &ZUNCompiler::CompileEndSwitch, &ZUNCompiler::CompileCase,
    &ZUNCompiler::CompileDefault,  &ZUNCompiler::CompileFence,
};
// This catches a handler missing or left over, but not two handlers swapped; their order has to be
// checked by eye against the statement table.
static_assert(std::size(kControlHandlers) == ZUN_STATEMENT_COUNT - statementIf);

} // namespace

const char* ZUNCompiler::CompileControlStatement(int statement, ZUNSourceStream* line) {
    // The handler is found by distance from statementIf, so a number outside the range has to be
    // turned away before it indexes the table.
    if (statement < statementIf || statement >= ZUN_STATEMENT_COUNT)
        return ZUNNotImplemented();
    const StatementHandler handler = kControlHandlers[statement - statementIf];
    return (this->*handler)(line);
}

// Null lets the statement through. The built text lives in messageBuffer, so the returned pointer
// holds only until that buffer is next changed. An If in a Class block gives "Class", the middle
// text, "If" and the tail.
const char* ZUNCompiler::RefuseInDeclarationBlock(const char16_t* statement,
                                                  const char* dataMessage) {
    const char16_t* block = DeclarationBlockName(blockKind);
    if (!block)
        return nullptr;
    // The caller's own message serves Data blocks alone; the other declaration blocks, and Data
    // without such a message, get the built text.
    if (blockKind == statementData && dataMessage)
        return dataMessage;
    messageBuffer = Narrow(block);
    messageBuffer += kRefusalMiddle;
    messageBuffer += Narrow(statement).GetBuffer();
    messageBuffer += kRefusalTail;
    return messageBuffer.GetBuffer();
}

// blockKind mirrors the kind of the innermost block and must change along with the list. A
// frameFlag of 1 marks a block that has a scope only once it has local names; 0 marks one that
// counts as a scope from the start (CountBlockScopes).
ZUNCompileBlock* ZUNCompiler::PushBlock(int kind, std::uint8_t frameFlag) {
    auto* block = new ZUNCompileBlock;
    block->kind = kind;
    block->frameFlag = frameFlag;
    blocks.Add(block);
    blockKind = kind;
    return block;
}

// The block is handed to the caller, not deleted. blockKind falls back to the block now on top, or
// to ZUN_NO_BLOCK when none is left.
ZUNCompileBlock* ZUNCompiler::DetachInnermostBlock() {
    auto* block = static_cast<ZUNCompileBlock*>(blocks.PopLast());
    const unsigned count = blocks.GetCount();
    blockKind = count ? blocks.GetAt(count - 1)->kind : ZUN_NO_BLOCK;
    return block;
}

const char* ZUNCompiler::CompileCondition(ZUNSourceStream* source) {
    codegen.MarkStatementStart();
    ZUNExpressionValue value;
    if (const char* message = ParseExpression(&value, source, 0, nullptr))
        return message;
    // The conversion is implicit here, so a warning that WarnHere hands back ends the condition
    // like an error. It runs before OptimizeStatement so that the instructions it adds belong to
    // the statement being optimised.
    if (const char* message = ConvertToBoolean(value, false))
        return message;
    if (const char* message = codegen.OptimizeStatement())
        return message;
    codegen.FlushDeferredOperations(kConditionRegister);
    return nullptr;
}

// A stream over a copy of the text up to its first zero unit.
static void SetSourceText(ZUNSourceStream& source, std::u16string_view text) {
    text = text.substr(0, text.find(u'\0'));
    // An empty view may carry a null data pointer, as the one CompileIf gives for a part left out,
    // so it is kept away from AssignUnits.
    if (text.empty())
        source = u"";
    else
        source.AssignUnits(text.data(), unsigned(text.size()));
}

const char* ZUNCompiler::CompileConditionText(std::u16string_view text) {
    ZUNSourceStream source;
    SetSourceText(source, text);
    return CompileCondition(&source);
}

const char* ZUNCompiler::CompileDiscardedText(std::u16string_view text) {
    ZUNSourceStream source;
    SetSourceText(source, text);
    return CompileExpressionStatement(&source);
}

// The number of Leave instructions needed to get out of the block in object code. An If branch
// without locals gives 0, with one local 1, and a Begin block (flag 0) gives 1 even without
// locals. A For adds one more when the caller asks for its loop scope.
int ZUNCompiler::CountBlockScopes(const ZUNCompileBlock& block, bool withLoopScope) const {
    const int own = block.frameFlag && block.localNames.GetCount() == 0 ? 0 : 1;
    return own + (withLoopScope && block.kind == statementFor ? 1 : 0);
}

// In object code this returns null in every case, so a message can come from naked code alone. The
// extra scope of a For is not left here.
const char* ZUNCompiler::LeaveBlockScope(ZUNCompileBlock* block) {
    if (codegen.naked)
        return LeaveNakedScope(block);
    if (CountBlockScopes(*block, false))
        EmitLeave();
    return nullptr;
}

// Blocks are left from the innermost outwards but stay on the list, since the text after the jump
// still belongs to them. With count 2, an If without locals inside a Begin emits 0 + 1 Leave
// instructions. In naked code a message is reported and the walk goes on.
void ZUNCompiler::LeaveBlocksForJump(int count, bool withLoopScope) {
    for (int out = 0; out < count; ++out) {
        ZUNCompileBlock* block = blocks.PeekFromTop(unsigned(out));
        if (codegen.naked) {
            if (const char* message = LeaveNakedScope(block))
                ReportHere(message);
            continue;
        }
        for (int n = CountBlockScopes(*block, withLoopScope); n > 0; --n)
            EmitLeave();
    }
}

void ZUNCompiler::MarkInnermostTerminated() {
    if (blocks.GetCount())
        blocks.PeekFromTop(0)->terminated = 1;
}

void ZUNCompiler::EmitEnter(const char16_t* name, std::int32_t count) {
    codegen.target->BeginInstruction(opEnter);
    codegen.target->WriteStringOperand(name);
    codegen.target->WriteInt32(count);
}

void ZUNCompiler::EmitLeave() {
    codegen.target->BeginInstruction(opLeave);
}

void ZUNCompiler::EmitObjectReturn(std::uint8_t kind) {
    codegen.target->BeginInstruction(opReturn);
    codegen.target->WriteByte(kind);
}

// ---- If ----

const char* ZUNCompiler::CompileIf(ZUNSourceStream* line) {
    if (const char* message = RefuseInDeclarationBlock(u"If", nullptr))
        return message;
    EString error;
    if (!ifUsage_) {
        // The pattern is parsed once and kept for later If statements. It is built in a local
        // first, so a failed parse leaves ifUsage_ empty instead of half filled.
        auto usage = std::make_shared<EUsagePattern>();
        ZUNSourceStream format(kIfUsage);
        if (line->ParseUsageFormat(usage.get(), format, error) != 0)
            return kIfSyntax;
        ifUsage_ = std::move(usage);
    }
    // Any failure reads as the one syntax message, so the matcher builds no message text
    // (its optional parts fail on most lines). The parts are read in place in the line.
    EUsageSpans captures;
    captures.reserve(3);
    if (MatchUsageSpans(*line, ifUsage_.get(), 0, nullptr, &captures) != 0)
        return kIfSyntax;
    // A part missing from the line, whether past the end of the list or marked kNoPlace, reads as
    // an empty view, which the code below takes as "not written".
    auto part = [&](unsigned i) {
        const EUsageSpan span =
            i < captures.size() ? captures[i] : EUsageSpan{EUsageSpan::kNoPlace, 0};
        if (span.start == EUsageSpan::kNoPlace || !line->GetBuffer())
            return std::u16string_view();
        const std::u16string_view text(line->GetBuffer() + span.start, span.length);
        return text.substr(0, text.find(u'\0'));
    };
    // The condition is read in place; the branches, which few lines have, are copied.
    const std::u16string_view condition = part(captureCondition);
    const std::u16string then(part(captureThen)), otherwise(part(captureElse));
    // The block is pushed before the condition is compiled, so an error in the condition returns
    // with the If still open.
    ZUNCompileBlock* block = PushBlock(statementIf, 1);
    if (const char* message = CompileConditionText(condition))
        return message;
    // The cache is saved as it stands at the jump, because that is what the false path arrives
    // with; JumpOutOfBranch puts it back there. startPosition keeps the jump's place until the
    // next branch or EndIf patches it.
    codegen.target->SaveRegisterCache(&block->savedRegisterCache);
    block->startPosition = std::int32_t(codegen.EmitConditionalJump(false, false));
    // With neither part on the line this is the block form, and the block stays open for ElseIf,
    // Else or EndIf. The one-line form goes on and closes itself below.
    if (then.empty() && otherwise.empty())
        return nullptr;
    // When Else alone is written, this compiles an empty text and the true path is an empty
    // branch.
    if (const char* message = CompileDiscardedText(then))
        return message;
    if (!otherwise.empty()) {
        ZUNSourceStream nothing;
        if (const char* message = CompileElse(&nothing))
            return message;
        if (const char* message = CompileDiscardedText(otherwise))
            return message;
    }
    ZUNSourceStream nothing;
    return CompileEndIf(&nothing);
}

// The branch's exit jump recorded; the false path of the previous condition arrives here
// with the cache it had there.
static void JumpOutOfBranch(ZUNCompiler* compiler, ZUNCompileBlock* block) {
    // The exit jump comes first, so that the false path, aimed at the position right after it,
    // skips it. Code from there on is reached by the false path alone, which is why the saved
    // cache can be restored.
    block->jumpPositions.push_back(compiler->codegen.EmitJump());
    compiler->codegen.PatchJump(std::uint32_t(block->startPosition),
                                compiler->codegen.GetCodePosition());
    compiler->codegen.target->RestoreRegisterCache(block->savedRegisterCache);
}

// The end of a branch: its scope closed and left by its exit jump. The branch's locals go
// (StartIfBranch) before the next condition is read, which must not see them.
static const char* CloseIfBranch(ZUNCompiler* compiler, ZUNCompileBlock* block) {
    // The branches meet again at EndIf, each with its own register contents, so cached values go
    // back to memory before this one is left.
    compiler->codegen.target->FlushRegisterCache();
    const char* message = compiler->LeaveBlockScope(block);
    if (message && compiler->codegen.naked)
        return message;
    JumpOutOfBranch(compiler, block);
    return nullptr;
}

// One block serves the whole chain and is reset for each branch. The termination result is
// gathered first, since it reads the kind and flag overwritten below. If the If branch terminates
// and the ElseIf does not, it goes from true to true && false = false and stays false.
static void StartIfBranch(ZUNCompiler* compiler, ZUNCompileBlock* block, int kind) {
    block->allBranchesTerminated = block->kind == statementIf
                                       ? block->terminated
                                       : block->allBranchesTerminated && block->terminated;
    block->kind = kind;
    compiler->blockKind = kind;
    // With the flag set and the names cleared, the new branch counts no scope until it declares a
    // local of its own.
    block->frameFlag = 1;
    block->terminated = 0;
    block->locals.DeleteAll();
    block->localNames.DeleteAll();
    block->localsSize = 0;
    if (compiler->codegen.naked)
        compiler->LayoutLocalFrames();
}

const char* ZUNCompiler::CompileElseIf(ZUNSourceStream* line) {
    if (blockKind != statementIf && blockKind != statementElseIf)
        return kElseIfUnmatched;
    ZUNCompileBlock* block = blocks.PeekFromTop(0);
    if (const char* message = CloseIfBranch(this, block))
        return message;
    StartIfBranch(this, block, statementElseIf);
    if (const char* message = CompileCondition(line))
        return message;
    // The previous condition's jump was patched in CloseIfBranch, so its position and saved cache
    // can be overwritten with this condition's.
    codegen.target->SaveRegisterCache(&block->savedRegisterCache);
    block->startPosition = std::int32_t(codegen.EmitConditionalJump(false, false));
    return nullptr;
}

const char* ZUNCompiler::CompileElse(ZUNSourceStream*) {
    if (blockKind != statementIf && blockKind != statementElseIf)
        return kElseUnmatched;
    ZUNCompileBlock* block = blocks.PeekFromTop(0);
    // No condition follows, so startPosition is spent once this has patched it; CompileEndIf must
    // not patch it again for an Else.
    if (const char* message = CloseIfBranch(this, block))
        return message;
    StartIfBranch(this, block, statementElse);
    return nullptr;
}

const char* ZUNCompiler::CompileEndIf(ZUNSourceStream*) {
    if (blockKind < statementIf || blockKind > statementElse + 1)
        return kEndIfUnmatched;
    ZUNCompileBlock* block = blocks.PeekFromTop(0);
    codegen.target->FlushRegisterCache();
    const char* message = LeaveBlockScope(block);
    if (message && codegen.naked)
        return message;
    // The false path brings the registers the last condition left unwritten: an empty else
    // branch writes them back.
    if (codegen.naked && block->kind != statementElse &&
        ZUNExecutionImageCompiler::AnyRegisterDirty(block->savedRegisterCache)) {
        // The false path is aimed here and gets its saved cache back, so the flush below writes
        // those registers on that path alone. Turning the block into an Else also keeps the code
        // further down from patching startPosition a second time.
        JumpOutOfBranch(this, block);
        StartIfBranch(this, block, statementElse);
        block->allBranchesTerminated = 0;
        codegen.target->FlushRegisterCache();
    }
    // Without an Else the false path always flows on past EndIf, so the chain can count as
    // terminated only when it ends in an Else and every branch terminated.
    bool allTerminated = false;
    if (block->kind == statementElse)
        allTerminated = block->terminated && block->allBranchesTerminated;
    else
        codegen.PatchJump(std::uint32_t(block->startPosition), codegen.GetCodePosition());
    // The exit jumps gathered from the earlier branches all land here, behind the last branch's
    // scope exit.
    PatchBlockJumps(block, codegen.GetCodePosition());
    PopBlock(nullptr);
    // With the If block gone, the innermost block is the one around it, and that is the one to
    // mark.
    if (allTerminated)
        MarkInnermostTerminated();
    return nullptr;
}

// ---- Begin and End ----

const char* ZUNCompiler::CompileBegin(ZUNSourceStream* line) {
    if (const char* message = RefuseInDeclarationBlock(u"Begin", nullptr))
        return message;
    std::u16string name;
    if (line->SkipSpace() == 0) {
        ZUNObject* value = nullptr;
        if (const char* message = EvaluateConstantExpression(&value, line, 0, nullptr, true))
            return message;
        const bool isString = value && value->typeCode == typeString;
        if (isString) {
            const EWideString& text = static_cast<ZUNString*>(value)->text;
            // The name is copied out because value is deleted just below, whether or not it is a
            // string.
            name = Units(text);
        }
        delete value;
        if (!isString)
            return kBeginNameNotString;
    }
    // The block opens only after the name has been accepted, so a bad name leaves nothing to
    // close. Naked code checks the name but emits no Enter for it.
    PushBlock(statementBegin, 0);
    if (!codegen.naked)
        EmitEnter(name.c_str(), kNoParameters);
    return nullptr;
}

const char* ZUNCompiler::CompileEnd(ZUNSourceStream*) {
    if (blockKind != statementBegin)
        return kEndUnmatched;
    ZUNCompileBlock* block = blocks.PeekFromTop(0);
    const bool terminated = block->terminated;
    // A message from the naked scope does not stop the work here: the block is still popped, and
    // the message is returned at the end.
    const char* message = codegen.naked ? LeaveNakedScope(block) : (EmitLeave(), nullptr);
    PopBlock(nullptr);
    // A Begin body has no path around it, so if it terminates, the block around it does too.
    if (terminated)
        MarkInnermostTerminated();
    return message;
}

// ---- Try, Catch, EndTry and Throw ----

const char* ZUNCompiler::CompileTry(ZUNSourceStream*) {
    if (const char* message = RefuseInDeclarationBlock(u"Try", kTryInData))
        return message;
    ZUNCompileBlock* block = PushBlock(statementTry, 0);
    block->startPosition = std::int32_t(codegen.GetCodePosition());
    if (codegen.naked)
        ReportHere(kNakedTry);
    codegen.target->FlushRegisterCache();
    EmitEnter(kTryScope, ZUN_ENTER_TRY);
    codegen.target->WriteByte(kTryHandlerSelector);
    // The place of the four-byte zero written next is recorded as a jump; CompileCatch patches it
    // with the start of the handler.
    block->jumpPositions.push_back(codegen.GetCodePosition());
    codegen.target->WriteInt32(0);
    return nullptr;
}

const char* ZUNCompiler::CompileCatch(ZUNSourceStream* line) {
    if (blockKind != statementTry)
        return kCatchUnmatched;
    ZUNCompileBlock* tryBlock = blocks.PeekFromTop(0);
    codegen.target->FlushRegisterCache();
    // A try body that ends normally jumps over the handler. The jump is emitted before the
    // handler's position is taken, so the handler starts after it.
    const std::uint32_t overHandler = codegen.EmitJump();
    PatchBlockJumps(tryBlock, codegen.GetCodePosition());
    // The handler offset is settled by now, so the list is replaced: what remains for
    // CompileEndTry to patch is the jump over the handler.
    tryBlock->jumpPositions.assign(1, overHandler);
    if (!line->NextNeedChar(u"("))
        return kCatchWithoutArguments;
    ZUNPrototypeInfo parameters;
    if (const char* message = ParseArgumentDeclarations(&parameters, line))
        return message;
    // The Catch block goes on top of the Try block, which stays open; CompileEndTry therefore
    // closes two blocks.
    ZUNCompileBlock* block = PushBlock(statementCatch, 0);
    block->startPosition = std::int32_t(codegen.GetCodePosition());
    EmitEnter(kCatchScope, std::int32_t(parameters.arguments.GetCount()));
    // The parameters become names of the catch block, and the Enter before them carries their
    // count.
    DeclareArguments(block, parameters.arguments, parameters.argumentNames);
    codegen.target->FlushRegisterCache();
    return nullptr;
}

const char* ZUNCompiler::CompileEndTry(ZUNSourceStream*) {
    if (blockKind != statementCatch)
        return kEndTryWithoutCatch;
    codegen.target->FlushRegisterCache();
    ZUNCompileBlock* catchBlock = blocks.PeekFromTop(0);
    // This is read before PopBlock, since the result is needed after the catch block is gone.
    const bool catchTerminated = catchBlock->terminated;
    if (const char* message = LeaveBlockScope(catchBlock))
        ReportHere(message);
    PopBlock(nullptr);
    if (blockKind != statementTry)
        return kEndTryWithoutTry;
    ZUNCompileBlock* tryBlock = blocks.PeekFromTop(0);
    // The jump over the handler lands before the Leave of the try scope. A body that ended
    // normally and a handler that has left its own scope both pass through that one Leave.
    PatchBlockJumps(tryBlock, codegen.GetCodePosition());
    if (const char* message = LeaveBlockScope(tryBlock))
        ReportHere(message);
    // Either the body or the handler may be the one that runs to the end, so both must terminate
    // before the code after EndTry counts as cut off.
    const bool bothTerminated = catchTerminated && tryBlock->terminated;
    PopBlock(nullptr);
    codegen.target->FlushRegisterCache();
    if (bothTerminated)
        MarkInnermostTerminated();
    return nullptr;
}

// A throw is compiled as a call without a receiver to the name of the catch scope, with the
// argument count as operand, followed by a Return of the throw kind. The name must stay the one
// CompileCatch gives to its Enter.
const char* ZUNCompiler::CompileThrow(ZUNSourceStream* line) {
    if (codegen.naked)
        ReportHere(kNakedThrow);
    if (!line->NextNeedChar(u"("))
        return kThrowWithoutArguments;
    std::vector<ZUNExpressionValue> arguments;
    if (const char* message = ParseArgumentList(&arguments, nullptr, line))
        return message;
    codegen.target->FlushRegisterCache();
    codegen.target->BeginInstruction(opCall);
    codegen.target->WriteByte(receiverNone);
    codegen.target->WriteInt32(std::int32_t(arguments.size()));
    codegen.target->WriteStringOperand(kCatchScope);
    EmitObjectReturn(returnThrow);
    // Control does not go on past a throw; CompileEndIf, CompileEnd and CompileEndTry read this
    // flag to decide about the block around them.
    MarkInnermostTerminated();
    return nullptr;
}

// Every cached frame value goes back to memory.
const char* ZUNCompiler::CompileFence(ZUNSourceStream*) {
    codegen.target->FlushRegisterCache();
    return nullptr;
}
