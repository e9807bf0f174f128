// Links an image read from any bytes, as a module, into images read from the same bytes:
// once into an empty image and once into a copy of the module itself. A link that fails
// must leave its target as it was, byte for byte when written.
#include "runtime/EMemoryFile.h"
#include "script/runtime/program/ZUNExecutionImage.h"

#include <cstdint>
#include <cstdlib>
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

void LinkInto(ZUNExecutionImage& target, ZUNExecutionImage& module, std::uint32_t options) {
    const std::string before = WriteImage(target);
    if (target.Link(&module, options) && WriteImage(target) != before)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZUNExecutionImage module;
    if (ReadImage(module, data, size) != 0)
        return 0;
    const std::uint32_t options = size ? data[0] & (linkOverride | linkReplaceFunctions) : 0;
    ZUNExecutionImage empty;
    LinkInto(empty, module, linkSharedClasses | options);
    ZUNExecutionImage copy;
    if (ReadImage(copy, data, size) != 0)
        std::abort();
    LinkInto(copy, module, options);
    return 0;
}
