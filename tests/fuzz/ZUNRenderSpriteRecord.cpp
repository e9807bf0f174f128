// A saved RenderSprite record read through the context's object reader, committed (its
// target reference is unbound, so no renderer is made), dumped, written and read again.
// Its light count is bounded by what the record holds.
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include "support/ScriptContextFuzz.h"

namespace {

constexpr size_t kMaxRecord = 1 << 14;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        return true;
    }();
    (void)started;
    if (size > kMaxRecord)
        return 0;
    kmwfuzz::ContextImage target;
    kmwfuzz::RoundTripObjectRecord(target.context, data, size);
    return 0;
}
