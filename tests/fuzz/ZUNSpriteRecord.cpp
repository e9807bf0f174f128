// A saved Sprite record read through the context's object reader, then dumped, written and
// read again. Its counts and lengths are bounded by what the record holds; the references
// are left unbound, so no image, page or tree is built from it.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObject.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>

namespace {

// Longer records find nothing new and only slow the run.
constexpr size_t kMaxRecord = 1 << 16;

void StartOnce() {
    static const bool started = [] {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        return true;
    }();
    (void)started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord)
        return 0;
    StartOnce();
    kmwfuzz::ContextImage target;
    std::unique_ptr<ZUNObject> object =
        kmwfuzz::ReadObjectRecord(target.context, const_cast<uint8_t*>(data), unsigned(size));
    if (!object)
        return 0;
    EStreamBuffer dump;
    object->DumpObject(&dump, 0, &target.context);
    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    if (target.context.WriteObject(&saved, object.get()))
        return 0;
    std::unique_ptr<ZUNObject> again =
        kmwfuzz::ReadObjectRecord(target.context, saved.GetBuffer(), saved.GetLength());
    if (!again || again->typeCode != object->typeCode)
        std::abort();
    return 0;
}
