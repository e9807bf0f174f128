// Any bytes read as a save file through a script File: the title, then the saved object,
// each dumped when it reads. A failed read makes nothing and leaves the File where it stood.
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"

#include "support/CompilerFuzz.h"
#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr size_t kMaxFile = 1 << 16;
// Coded data expands fast: a smaller limit than the setting's default keeps runs quick.
constexpr std::uint32_t kDataLimit = 8u << 20;

void ReadOne(ZUNFile& file, ZUNContext& context, bool title) {
    ZUNObject* object = nullptr;
    const QORRESULT answer =
        title ? file.ReadContextTitle(&object, &context) : file.ReadContextObject(&object, &context);
    if (file.GetFilePosition() != 0 || (answer != QOR_SUCCESS && object))
        std::abort();
    if (!object)
        return;
    std::unique_ptr<ZUNObject> held(object);
    EStreamBuffer dump;
    object->DumpObject(&dump, 0, &context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        fuzzsupport::LimitScriptHeap();
        ZUNFile::g_SaveDataLimit = kDataLimit;
        return true;
    }();
    (void)started;
    if (size > kMaxFile)
        return 0;
    kmwfuzz::ContextImage target;
    ZUNFile file;
    if (file.OpenMemory(unsigned(size)) != QOR_SUCCESS)
        std::abort();
    if (size && file.GetCurrentFile()->Write(data, unsigned(size)) != size)
        std::abort();
    file.SeekFile(0, QOR_SEEK_BEGIN);
    ReadOne(file, target.context, true);
    ReadOne(file, target.context, false);
    return 0;
}
