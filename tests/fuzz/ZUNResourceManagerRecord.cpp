// A saved ResourceManager record read through the context's object reader, against a base
// folder that holds one small skin, so that a name in the record loads a skin only from
// there; then rebound, dumped, written and read again.
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include "support/ScriptContextFuzz.h"
#include "support/SkinArchive.h"
#include "support/FuzzSupport.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Longer records find nothing new and only slow the run.
constexpr size_t kMaxRecord = 1 << 12;

const std::string& BaseFolder() {
    static const std::string folder = [] {
        const std::string pattern = fuzzsupport::ScratchSubfolder("manager-record");
        const std::string skin = skinarchive::MakeArchive(
            {{"system.inf", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<skin><page id='p' width='4' height='4'/></skin>"}});
        if (skin.empty())
            std::abort();
        std::ofstream(std::string(pattern) + "/a.zah", std::ios::binary) << skin;
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        return std::string(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord)
        return 0;
    kmwfuzz::RoundTripObjectRecordIn(BaseFolder().c_str(), data, size);
    return 0;
}
