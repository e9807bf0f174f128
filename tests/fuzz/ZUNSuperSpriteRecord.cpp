// A saved SuperSprite record read through the context's object reader, its effect set up
// again, then written and read again.
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObject.h"

#include "support/ScriptContextFuzz.h"

namespace {

// Longer records find nothing new and only slow the run.
constexpr size_t kMaxRecord = 1 << 16;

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
