// A saved MessageSprite record read through the context's object reader, then rebound (the
// area made again and the loaded text laid out at rest), dumped, written and read again.
// Records describing a large image are not rebound: the image's size is the script's to
// choose, not a length the record bounds.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/sprite/ZUNMessageSprite.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObject.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>

namespace {

// Longer records lay out more text and find nothing new.
constexpr size_t kMaxRecord = 1 << 14;
constexpr std::int64_t kMaxPixels = 1 << 18;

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
    if (ZUNMessageSprite* message = DynamicCastToMessageSprite(object.get())) {
        const SIZE image = message->GetMessageSize();
        if (std::int64_t(image.cx) * image.cy <= kMaxPixels)
            object->CommitAllReference(&target.context);
    }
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
