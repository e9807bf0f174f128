// Any bytes read as a tone-filter file: records are read clipped to their length into
// fixed tables, so nothing the file says can make the reader allocate or write more.
#include "runtime/EMemoryFile.h"
#include "script/library/resource/ZUNToneFilter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    EMemoryFile file;
    if (file.Attach(const_cast<uint8_t*>(data), unsigned(size)))
        std::abort();
    ZUNToneFilter filter;
    filter.ReadFilterRecords(&file);
    return 0;
}
