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
    std::unique_ptr<ZUNObject> object =
        kmwfuzz::ReadObjectRecord(context, const_cast<uint8_t*>(data), unsigned(size));
    if (!object)
        return 0;
    object->CommitAllReference(&context);
    EStreamBuffer dump;
    object->DumpObject(&dump, 0, &context);
    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    if (context.WriteObject(&saved, object.get()))
        return 0;
    std::unique_ptr<ZUNObject> again =
        kmwfuzz::ReadObjectRecord(context, saved.GetBuffer(), saved.GetLength());
    if (!again || again->typeCode != object->typeCode)
        std::abort();
    return 0;
}
