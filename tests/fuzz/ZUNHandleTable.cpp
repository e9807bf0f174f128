// A saved handle table read into an image, then written and read again: the second read
// must give the same table.
#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"

#include <cstdlib>

namespace {

// Longer records find nothing new and only slow the run.
constexpr size_t kMaxRecord = 1 << 16;

const char* Load(ZUNExecutionImage& image, ZUNContext& context, void* bytes, unsigned size) {
    EMemoryFile file;
    if (file.Attach(bytes, size))
        std::abort();
    return image.LoadHandleTable(&context, &file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord)
        return 0;
    ZUNContext context;
    ZUNExecutionImage image;
    image.InitSegments();
    if (Load(image, context, const_cast<uint8_t*>(data), unsigned(size)))
        return 0;
    const unsigned count = image.handleTable.elements.GetCount();
    if (image.handleCursor < 0 || unsigned(image.handleCursor) > count)
        std::abort();
    // The table still hands out handles after what it read.
    auto* extra = new ZUNInteger(1);
    if (const std::uint64_t handle = image.AllocateHandle(extra))
        image.FreeHandle(handle);
    else
        delete extra;
    EMemoryFile saved;
    if (saved.Create(64))
        std::abort();
    if (image.SaveHandleTable(&context, &saved))
        return 0;
    ZUNExecutionImage again;
    if (Load(again, context, saved.GetBuffer(), saved.GetLength()) ||
        again.handleTable.elements.GetCount() != image.handleTable.elements.GetCount() ||
        again.liveHandles != image.liveHandles || again.handleCursor != image.handleCursor)
        std::abort();
    return 0;
}
