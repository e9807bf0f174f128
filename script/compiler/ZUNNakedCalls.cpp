// Calls out of naked code. Arguments go on the native stack, first argument deepest. A naked
// callee takes r16 upward for its own temporaries and saves only bp and tp, and the call
// itself saves nothing, so every temporary still live below the arguments is saved around
// the call with one ranged push. Syscalls write only r0 and need no save.
#include "script/compiler/ZUNCodeGenerator.h"

namespace {

constexpr int kFirstTemporary = 16;
constexpr std::int32_t kStackSlotBytes = 8;

} // namespace

void ZUNCodeGenerator::PushNakedArguments(int count) {
    ZUNNakedModeScope nakedScope(*this);
    if (count <= 0)
        return;
    ReportEncoder(target->EmitPushRange(GetStackRegister(count - 1), count));
    for (int i = 0; i < count; ++i)
        FreeRegister();
}

void ZUNCodeGenerator::PopNakedArguments(int count) {
    ZUNNakedModeScope nakedScope(*this);
    if (count > 0)
        target->EmitAdjustStack(kStackSlotBytes * count);
}

void ZUNCodeGenerator::SaveLiveTemporaries(int count) {
    ZUNNakedModeScope nakedScope(*this);
    const int live = tempCount - count;
    if (live > 0)
        ReportEncoder(target->EmitPushRange(kFirstTemporary, live));
}

// The arguments are gone by now: what is still taken is what SaveLiveTemporaries saved.
void ZUNCodeGenerator::RestoreLiveTemporaries() {
    ZUNNakedModeScope nakedScope(*this);
    if (tempCount > 0)
        ReportEncoder(target->EmitPopRange(kFirstTemporary, tempCount));
}

void ZUNCodeGenerator::SaveLiveRegisters(int count) {
    SaveLiveTemporaries(count);
    PushNakedArguments(count);
}

void ZUNCodeGenerator::RestoreLiveRegisters(int count) {
    PopNakedArguments(count);
    RestoreLiveTemporaries();
}

void ZUNCodeGenerator::EmitNakedFunctionCall(const char16_t* qualifiedName, int count) {
    ZUNNakedModeScope nakedScope(*this);
    SaveLiveRegisters(count);
    target->EmitCall(qualifiedName);
    RestoreLiveRegisters(count);
}

void ZUNCodeGenerator::EmitNativeCall(const char16_t* name, int count) {
    ZUNNakedModeScope nakedScope(*this);
    PushNakedArguments(count);
    target->EmitSyscall(name);
    PopNakedArguments(count);
}
