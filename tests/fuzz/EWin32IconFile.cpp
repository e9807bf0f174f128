// Icon-image blocks of any bytes added and written: the first byte says whether the
// block brings its directory entry (the next 16 bytes).
#include "tests/fuzz/support/FuzzSupport.h"

#include "image/EWin32IconFile.h"
#include "runtime/EMemoryFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::StartLibrary();
    if (size < 1)
        return 0;
    const bool withEntry = data[0] & 1;
    if (withEntry && size < 1 + IconDirectoryEntryBytes)
        return 0;
    const std::uint8_t* entry = withEntry ? data + 1 : nullptr;
    const std::size_t skip = withEntry ? 1 + IconDirectoryEntryBytes : 1;
    EWin32IconFile icon;
    for (int copy = 0; copy < 2; ++copy)
        icon.AddImage(data + skip, static_cast<unsigned>(size - skip), entry);
    EMemoryFile file;
    if (file.Create(0) == 0)
        icon.WriteFile(&file, IconFileTypeIcon);
    return 0;
}
