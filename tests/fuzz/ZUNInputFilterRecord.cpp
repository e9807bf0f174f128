// A saved InputFilter record (window reference, mode, settings text, queue limit) read
// through the context's object reader, written and read again.
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObject.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (InstallScriptLibrary(), true);
    (void)installed;
    if (size > 16384)
        return 0;
    kmwfuzz::ContextImage target;
    kmwfuzz::RoundTripObjectRecord(target.context, data, size);
    return 0;
}
