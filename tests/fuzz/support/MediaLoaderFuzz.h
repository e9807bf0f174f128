// The media loader reading a file held in memory, as the viewer asks for pictures:
// 32 bits a pixel, every image converted, within the viewer's budget.
#pragma once

#include "tests/fuzz/support/FuzzSupport.h"

#include "image/DAVMediaLoader.h"
#include "runtime/EMemoryFile.h"

#include <vector>

namespace fuzzsupport {

constexpr std::uint32_t kMediaBudget = 256u << 20;

inline int LoadFromMemoryFile(const std::uint8_t* data, std::size_t size, const char* magic) {
    if (!StartsWith(data, size, magic))
        return 0;
    StartLibrary();
    // The file reads the bytes in place and never writes them.
    std::vector<std::uint8_t> bytes(data, data + size);
    EMemoryFile file;
    if (file.Attach(bytes.data(), unsigned(bytes.size())) != 0)
        return 0;
    DAVMediaLoader loader;
    loader.LoadFromFile(&file, 0, 32, kMediaBudget);
    return 0;
}

} // namespace fuzzsupport
