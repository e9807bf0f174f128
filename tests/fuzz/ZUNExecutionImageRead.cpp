// Reads any bytes as an execution image file. An image that reads is written, read again
// and written once more: the two files must be the same bytes.
#include "runtime/EMemoryFile.h"
#include "script/runtime/program/ZUNExecutionImage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string WriteImage(ZUNExecutionImage& image) {
    EMemoryFile file;
    file.Create(0);
    if (image.Write(&file) != 0)
        std::abort();
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

int ReadImage(ZUNExecutionImage& image, const void* data, std::size_t size) {
    EMemoryFile file;
    file.Attach(const_cast<void*>(data), unsigned(size));
    return image.Read(&file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZUNExecutionImage image;
    if (ReadImage(image, data, size) != 0)
        return 0;
    const std::string first = WriteImage(image);
    ZUNExecutionImage again;
    if (ReadImage(again, first.data(), first.size()) != 0 || WriteImage(again) != first)
        std::abort();
    return 0;
}
