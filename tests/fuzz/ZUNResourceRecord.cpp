// A saved Resource record read through the context's object reader, against a base folder
// that holds one small image and one small sound, so that names in the record load content
// only from there; then rebound, dumped, written and read again.
#include "host/mmsystem.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/object/ZUNObject.h"

#include "support/ScriptContextFuzz.h"
#include "support/FuzzSupport.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Longer records find nothing new and only slow the run.
constexpr size_t kMaxRecord = 1 << 16;

// A 2 x 1 24-bit BMP and a RIFF WAVE file of four 16-bit mono samples.
const unsigned char kBitmap[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0,  0, 40, 0,
                                 0,   0,   2,  0, 0, 0, 1, 0, 0, 0, 1,  0, 24, 0, 0,  0,
                                 0,   0,   8,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0,  0, 0,  0,
                                 0,   0,   0,  0, 0, 0, 1, 2, 3, 4, 5,  6, 0,  0};
const unsigned char kWave[] = {'R', 'I', 'F',  'F',  44, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                               'm', 't', ' ',  16,   0,  0, 0, 1, 0,   1,   0,   0x44, 0xAC,
                               0,   0,   0x88, 0x58, 1,  0, 2, 0, 16,  0,   'd', 'a',  't',
                               'a', 8,   0,    0,    0,  1, 0, 2, 0,   3,   0,   4,    0};

const std::string& BaseFolder() {
    static const std::string folder = [] {
        const std::string pattern = fuzzsupport::ScratchSubfolder("resource-record");
        std::ofstream(std::string(pattern) + "/a.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(kBitmap), sizeof kBitmap);
        std::ofstream(std::string(pattern) + "/a.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(kWave), sizeof kWave);
        // A record that plays asks for the process's server: never a real device here.
        HostSetAudioDriver("dummy", nullptr);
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
