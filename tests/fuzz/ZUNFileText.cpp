// Text read by the script File from a memory file: the first byte picks the encoding and a
// size, the rest is the file. Every line is read, then raw values from the start.
#include "runtime/EMemoryFile.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <cstdlib>

namespace {

constexpr size_t kMaxText = 1 << 16;
const char* const kEncodings[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxText)
        return 0;
    ZUNFile file;
    file.SetEncoding(kEncodings[data[0] % 5]);
    const std::int64_t chunk = std::int64_t(data[0] / 5) - 8;
    if (file.OpenMemory(unsigned(size)))
        std::abort();
    QORFileObject* memory = file.GetCurrentFile();
    if (memory->Write(data + 1, unsigned(size - 1)) != size - 1)
        std::abort();
    file.SeekFile(0, QOR_SEEK_BEGIN);
    // Each line consumes at least one byte, so the file's length bounds the loop.
    for (size_t lines = 0; !file.IsAtEnd(); ++lines) {
        ZUNString line;
        if (file.ReadLine(&line) != 0 || lines > size)
            std::abort();
    }
    if (file.GetFilePosition() != size - 1)
        std::abort();
    file.SeekFile(0, QOR_SEEK_BEGIN);
    ZUNString text;
    ZUNInteger integer;
    ZUNReal real;
    std::uint64_t read = file.ReadData(&text, chunk);
    read += file.ReadData(&integer, chunk);
    read += file.ReadData(&real, chunk);
    if (read > size - 1 || file.GetFilePosition() != read)
        std::abort();
    return 0;
}
