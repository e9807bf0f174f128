// A saved object record (Strings, References with their paths and owned objects, the
// value types, instances of the image's class) read into a context over a fixed image,
// rebound, dumped, then written and read again.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObject.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>

namespace {

// Longer records find nothing new and only slow the run.
constexpr size_t kMaxRecord = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord)
        return 0;
    kmwfuzz::ContextImage target;
    ZUNContext& context = target.context;
    kmwfuzz::RoundTripObjectRecord(context, data, size);
    return 0;
}
