// A saved ThreadEvent, ThreadMutex or Thread record (the first byte picks which) read through
// the context's object reader, rebound, used once without waiting (a Thread is not started),
// written and read again.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/thread/ZUNThread.h"
#include "script/library/thread/ZUNThreadEvent.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr size_t kMaxRecord = 1 << 14;

// The object record's head: type 0 and the class name.
std::u16string Head(std::uint8_t kind) {
    switch (kind % 3) {
    case 0:
        return u"ThreadEvent";
    case 1:
        return u"ThreadMutex";
    default:
        return u"Thread";
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        return true;
    }();
    (void)started;
    if (size < 1 || size > kMaxRecord)
        return 0;
    kmwfuzz::ContextImage target;
    ZUNContext& context = target.context;
    const std::u16string name = Head(data[0]);
    EMemoryFile file;
    if (file.Create(unsigned(size) + 64))
        std::abort();
    const unsigned char type = 0;
    const std::uint32_t length = std::uint32_t(name.size());
    file.Write(&type, 1);
    const unsigned char count[4] = {std::uint8_t(length), 0, 0, 0};
    file.Write(count, 4);
    file.Write(name.data(), unsigned(name.size() * 2));
    file.Write(data + 1, unsigned(size - 1));
    file.Seek(0, 0);
    ZUNObject* object = nullptr;
    if (context.ReadObject(&file, &object) || !object)
        return 0;
    std::unique_ptr<ZUNObject> held(object);
    auto* event = static_cast<ZUNThreadEvent*>(object->DynamicCast("ZUNThreadEvent"));
    auto* thread = static_cast<ZUNThread*>(object->DynamicCast("ZUNThread"));
    if (!event && !thread)
        std::abort();
    object->CommitAllReference(&context);
    if (event) {
        event->WaitEvent(0, &context);
        event->ResetEvent(&context);
    } else if (thread->IsThreadRunning()) {
        std::abort();
    }
    EStreamBuffer dump;
    object->DumpObject(&dump, 0, &context);
    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    if (context.WriteObject(&saved, object))
        return 0;
    saved.Seek(0, 0);
    // A Thread's stack keeps its place in the image until the Thread goes: the copy read
    // back takes that place.
    held.reset();
    ZUNObject* again = nullptr;
    if (context.ReadObject(&saved, &again) || !again)
        std::abort();
    delete again;
    return 0;
}
