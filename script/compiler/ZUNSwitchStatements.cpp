// Switch, Case, Default and EndSwitch. The cases fall through into each other; the code that
// picks one comes after the last, where EndSwitch knows every case value.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

using namespace compilertext;

namespace {

constexpr int kValueRegister = 16;
// One operator code serves both the duplicate check while compiling and the comparison in the
// dispatch code.
constexpr int kCompareEqual = 1;

// A null entry stands for Default and matches nothing. Type codes must agree first, so an integer
// 1 and a real 1.0 count as different cases; a comparison that fails counts as different too.
bool SameCaseValue(ZUNContext* context, ZUNObject* known, ZUNObject* value) {
    if (!known || known->typeCode != value->typeCode)
        return false;
    int result = 0;
    return !value->Compare(context, &result, kCompareEqual, known) && result != 0;
}

} // namespace

const char* ZUNCompiler::CompileSwitch(ZUNSourceStream* line) {
    if (const char* message = RefuseInDeclarationBlock(u"Switch", nullptr))
        return message;
    codegen.target->FlushRegisterCache();
    ZUNCompileBlock* block = PushBlock(statementSwitch, 1);
    codegen.MarkStatementStart();
    ZUNExpressionValue value;
    if (const char* message = ParseExpression(&value, line, 0, nullptr))
        return message;
    if (value.IsVoid())
        return kSwitchVoid;
    codegen.LoadValueToRegister(&value);
    if (const char* message = codegen.OptimizeStatement())
        return message;
    codegen.FlushDeferredOperations(kValueRegister);
    // Naked code keeps the value in the first temporary only up to the jump to the dispatch,
    // which takes it back; the cases' statements use the temporaries afresh.
    if (codegen.naked)
        codegen.FreeRegister();
    // EmitCaseTest needs the value's type for every comparison, long after this line has been
    // compiled, so the block keeps a copy.
    block->value = value;
    // This jump passes over all the case bodies; its position is kept because the target is
    // unknown until CompileEndSwitch patches it.
    block->startPosition = std::int32_t(codegen.EmitJump());
    return nullptr;
}

const char* ZUNCompiler::CompileCase(ZUNSourceStream* line) {
    if (blockKind != statementSwitch)
        return kCaseUnmatched;
    ZUNCompileBlock* block = blocks.PeekFromTop(0);
    codegen.target->FlushRegisterCache();
    ZUNObject* value = nullptr;
    if (const char* message = EvaluateConstantExpression(&value, line, 0, nullptr, true))
        return message;
    for (unsigned i = 0; i < block->objects.GetCount(); ++i) {
        if (SameCaseValue(&context, block->objects.GetAt(i), value)) {
            delete value;
            return kCaseRepeated;
        }
    }
    // The block takes the constant over here; only a repeated one is deleted above. Entry i of
    // objects belongs to entry i of positions, so both lists must grow together.
    block->objects.Add(value);
    block->positions.push_back(codegen.GetCodePosition());
    codegen.target->FlushRegisterCache();
    return nullptr;
}

const char* ZUNCompiler::CompileDefault(ZUNSourceStream*) {
    if (blockKind != statementSwitch)
        return kDefaultUnmatched;
    ZUNCompileBlock* block = blocks.PeekFromTop(0);
    codegen.target->FlushRegisterCache();
    for (unsigned i = 0; i < block->objects.GetCount(); ++i)
        if (!block->objects.GetAt(i))
            return kDefaultRepeated;
    // Null marks Default in the list, which is how the loop above finds a second one.
    block->objects.Add(nullptr);
    block->positions.push_back(codegen.GetCodePosition());
    codegen.target->FlushRegisterCache();
    return nullptr;
}

// One case of the dispatch: a copy of the Switch value compared with the case's constant;
// when equal, the value goes and the case runs.
void ZUNCompiler::EmitCaseTest(const ZUNCompileBlock& block, ZUNObject* constant,
                               std::uint32_t position) {
    // The test works on a copy, so the Switch value is still there for the next case.
    codegen.EmitLoadStackEntry(0);
    ZUNExpressionValue left;
    left.CopyFrom(block.value);
    if (codegen.naked)
        left.SetRegister(codegen.GetStackRegister(0));
    ZUNExpressionValue right, equal;
    if (const char* message = GetConstantType(&right, constant))
        ReportHere(message);
    else if (const char* message = CompileComparison(&equal, &left, &right, kCompareEqual))
        ReportHere(message);
    const std::uint32_t overCase = codegen.EmitConditionalJump(false, false);
    codegen.EmitFreeTop();
    codegen.EmitJumpTo(position);
    codegen.PatchJump(overCase, codegen.GetCodePosition());
    // The free above belongs to the equal path only. Where the test failed the value is still
    // held, so its register is counted as taken again.
    if (codegen.naked)
        codegen.AllocateRegister();
}

const char* ZUNCompiler::CompileEndSwitch(ZUNSourceStream*) {
    if (blockKind != statementSwitch)
        return kEndSwitchUnmatched;
    ZUNCompileBlock* block = DetachInnermostBlock();
    // The last body must not run on into the dispatch, so it leaves through the same list of jumps
    // as the block's other exits.
    block->jumpPositions.push_back(codegen.EmitJump());
    codegen.PatchJump(std::uint32_t(block->startPosition), codegen.GetCodePosition());
    if (codegen.naked)
        codegen.AllocateRegister();
    std::uint32_t defaultPosition = 0;
    bool hasDefault = false;
    for (unsigned i = 0; i < block->objects.GetCount(); ++i) {
        ZUNObject* constant = block->objects.GetAt(i);
        // Default is only remembered here, so its place among the cases does not matter. With Case
        // 1, Default, Case 2 and the value 5, the tests for 1 and 2 fail, then positions[1] is
        // taken and that body falls through into Case 2.
        if (!constant) {
            hasDefault = true;
            defaultPosition = block->positions[i];
            continue;
        }
        EmitCaseTest(*block, constant, block->positions[i]);
    }
    // Reached when no test matched: the value is dropped here, as EmitCaseTest does before its own
    // jump. Without a Default, control simply runs on to the end.
    codegen.EmitFreeTop();
    if (hasDefault)
        codegen.EmitJumpTo(defaultPosition);
    PatchBlockJumps(block, codegen.GetCodePosition());
    // Read before PopBlock, which ends the use of the block.
    const bool hadLocals = block->localNames.GetCount() != 0;
    PopBlock(block);
    return hadLocals ? kSwitchLocals : nullptr;
}
