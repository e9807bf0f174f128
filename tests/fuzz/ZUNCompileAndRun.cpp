// Compiles any bytes as the source of a module and, when that gives no error, runs it in a
// fresh context: its globals built and its top-level code run, under a step budget, with the
// script heap, buffers and elements bounded. Every input ends quickly in small memory. The
// intrinsics are out of reach: Sleep would hold a run as long as it asks, and others reach
// files and the processor's settings.
#include "script/compiler/ValueClassDeclarations.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNIntrinsics.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "support/CompilerFuzz.h"
#include "support/FuzzSupport.h"

#include <cstdint>

namespace {

constexpr std::uint64_t kStepBudget = 200000;
constexpr std::int32_t kBufferLimit = 1 << 16;
constexpr std::int32_t kElementLimit = 1 << 12;

bool Prepare() {
    if (BuildMemberNameTables(g_MemberNameRegistry) != 0)
        return false;
    g_IntrinsicFunctionTable->RemoveAll();
    ZUNInstallConstantEvaluator();
    fuzzsupport::LimitScriptHeap();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool prepared = Prepare();
    fuzzsupport::Require(prepared, "member-name tables");
    ZUNSourceStream source;
    if (!DecodeSourceText(data, size, &source))
        return 0;
    // Values are typed by the library's declarations of their classes, as a program that
    // includes them is.
    fuzzsupport::BoundedModule module(compilertest::CompileValueClasses);
    module.compiler.CompileSource(&source, "fuzz.mur");
    if (module.compiler.EndCompile() != 0 || module.compiler.errorCount != 0)
        return 0;
    ZUNContext context;
    context.stepBudget = kStepBudget;
    context.bufferSizeLimit = kBufferLimit;
    context.pendingElementLimit = kElementLimit;
    context.Initialize(&module.target, true);
    context.Reset(true);
    return 0;
}
