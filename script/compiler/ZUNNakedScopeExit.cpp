// Leaving naked scopes and returning from naked functions. Locals that need destruction
// (class instances, Strings and Hashes in naked memory) are destroyed on the way out
// (ZUNNakedConstruction.cpp); then the scope's cached frame slots are forgotten.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

using namespace compilertext;

namespace {

constexpr char16_t kThisName[] = u"this";
constexpr char16_t kHiddenReturnName[] = u"<return>";
constexpr int kThisIndex = 0;
// The registers a member function saves: bp and tp.
constexpr int kSavedWithThis = 2;

} // namespace

const char* ZUNCompiler::LeaveNakedScope(ZUNCompileBlock* block) {
    LayoutLocalFrames();
    if (const char* message = DestroyNakedLocals(block))
        return message;
    const std::int64_t high = block->kind == statementFunction ? 0 : block->frameOffset;
    codegen.target->InvalidateRegisterRange(std::int32_t(high - block->localsSize),
                                            std::int32_t(high));
    return nullptr;
}

bool ZUNCompiler::NakedLocalsNeedDestruction() {
    for (unsigned out = 0; out < blocks.GetCount(); ++out) {
        ZUNCompileBlock* block = blocks.PeekFromTop(out);
        for (unsigned i = 0; i < block->locals.GetCount(); ++i)
            if (NeedsNakedLocalDestruction(*block->locals.GetAt(i)))
                return true;
        if (block->kind == statementFunction)
            return false;
    }
    return false;
}

void ZUNCompiler::EmitNakedBlocksUnwind() {
    for (unsigned out = 0; out < blocks.GetCount(); ++out) {
        ZUNCompileBlock* block = blocks.PeekFromTop(out);
        if (const char* message = LeaveNakedScope(block))
            ReportHere(message);
        if (block->kind == statementFunction)
            return;
    }
}

// The value on top of the register stack (the hidden result pointer for a value that is
// not primitive) goes to acc; then the frame is left.
const char* ZUNCompiler::EmitNakedFunctionReturn(const ZUNTypeInfo& returnType) {
    EmitNakedBlocksUnwind();
    const bool hasThis =
        GetCurrentClassInfo() && FindLocalVariable(kThisName, nullptr) == kThisIndex;
    if (returnType.prototype) {
        if (returnType.IsPrimitive()) {
            codegen.target->EmitMove(v2Accumulator, codegen.GetStackRegister(0));
        } else {
            ZUNExpressionValue hidden;
            if (FindLocalVariable(kHiddenReturnName, &hidden) < 0 || !hidden.hasAddress)
                return kReturnObjectMissing;
            // The slot holds the result's address.
            std::int32_t pointer = codegen.AllocateRegister();
            ZUNLoadStoreRequest load;
            load.width = width64;
            load.dataRegister = &pointer;
            load.displacement = hidden.displacement;
            codegen.EmitNativeLoadStoreFrame(load);
            codegen.target->EmitMove(v2Accumulator, pointer);
            codegen.FreeRegister();
        }
        codegen.FreeRegister();
    }
    codegen.target->EmitMove(v2StackPointer, v2FramePointer);
    if (hasThis)
        codegen.target->EmitPopRange(v2FramePointer, kSavedWithThis);
    else
        codegen.target->EmitPop(v2FramePointer);
    codegen.target->EmitReturn();
    return nullptr;
}
