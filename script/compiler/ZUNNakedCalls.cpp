// Calls out of naked code. Arguments go on the native stack, first argument deepest. A naked
// callee takes r16 upward for its own temporaries and saves only bp and tp, and the call
// itself saves nothing, so every temporary still live below the arguments is saved around
// the call with one ranged push. Syscalls write only r0 and need no save.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNNakedModeScope.h"

namespace {

constexpr int kFirstTemporary = 16;
constexpr std::int32_t kStackSlotBytes = 8;

} // namespace

void ZUNCompiler::PushNakedArguments(int count) {
    ZUNNakedModeScope naked(this);
    if (count <= 0)
        return;
    ReportEncoder(codeTarget->EmitPushRange(GetStackRegister(count - 1), count));
    for (int i = 0; i < count; ++i)
        FreeRegister();
}

void ZUNCompiler::PopNakedArguments(int count) {
    ZUNNakedModeScope naked(this);
    if (count > 0)
        codeTarget->EmitAdjustStack(kStackSlotBytes * count);
}

void ZUNCompiler::SaveLiveRegisters(int count) {
    ZUNNakedModeScope naked(this);
    const int live = tempCount - count;
    if (live > 0)
        ReportEncoder(codeTarget->EmitPushRange(kFirstTemporary, live));
    PushNakedArguments(count);
}

// The arguments are gone by now: what is still taken is what SaveLiveRegisters saved.
void ZUNCompiler::RestoreLiveRegisters(int count) {
    ZUNNakedModeScope naked(this);
    PopNakedArguments(count);
    if (tempCount > 0)
        ReportEncoder(codeTarget->EmitPopRange(kFirstTemporary, tempCount));
}

void ZUNCompiler::EmitNakedFunctionCall(const char16_t* qualifiedName, int count) {
    ZUNNakedModeScope naked(this);
    SaveLiveRegisters(count);
    codeTarget->EmitCall(qualifiedName);
    RestoreLiveRegisters(count);
}

void ZUNCompiler::EmitNativeCall(const char16_t* name, int count) {
    ZUNNakedModeScope naked(this);
    PushNakedArguments(count);
    codeTarget->EmitSyscall(name);
    PopNakedArguments(count);
}
