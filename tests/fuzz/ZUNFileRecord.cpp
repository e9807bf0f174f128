// A saved File record read through the context's object reader into a context confined to
// an empty folder: the name, flags, encoding and position; a name that opens reads a line.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/values/ZUNString.h"

#include "support/ScriptContextFuzz.h"
#include "support/FuzzSupport.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kMaxRecord = 1 << 12;

// One folder for the run, holding one file a record may name.
const std::string& Folder() {
    static const std::string folder = [] {
        const std::string made = fuzzsupport::ScratchSubfolder("file-record");
        FILE* file = std::fopen((made + "/a.txt").c_str(), "wb");
        if (!file)
            std::abort();
        std::fputs("line\r\n", file);
        std::fclose(file);
        return made;
    }();
    return folder;
}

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
    ZUNEnvironment environment;
    environment.SetBaseDirectory(Folder().c_str());
    target.context.environment = &environment;
    // The object record of a File: its class name, then the File's own record.
    EMemoryFile file;
    if (file.Create(unsigned(size) + 16))
        std::abort();
    const unsigned char header[] = {0, 4, 0, 0, 0, 'F', 0, 'i', 0, 'l', 0, 'e', 0};
    file.Write(header, sizeof header);
    file.Write(data, unsigned(size));
    file.Seek(0, 0);
    ZUNObject* object = nullptr;
    if (target.context.ReadObject(&file, &object) || !object)
        return 0;
    std::unique_ptr<ZUNObject> held(object);
    auto* loaded = static_cast<ZUNFile*>(object->DynamicCast("ZUNFile"));
    if (!loaded)
        std::abort();
    ZUNString line;
    loaded->ReadLine(&line);
    EStreamBuffer dump;
    loaded->DumpObject(&dump, 0, &target.context);
    return 0;
}
