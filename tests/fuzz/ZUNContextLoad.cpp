// A saved script context loaded against a fixed image; what loads is saved again and the
// saved bytes load once more.
#include "runtime/EMemoryFile.h"

#include "support/ScriptContextFuzz.h"

#include <cstdlib>
#include <string>

namespace {

// Longer files find nothing new and only slow the run.
constexpr size_t kMaxFile = 1 << 16;

const char* Load(kmwfuzz::ContextImage& target, void* bytes, unsigned size) {
    EMemoryFile file;
    if (file.Attach(bytes, size))
        std::abort();
    return target.context.LoadContext(&file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFile)
        return 0;
    std::string saved;
    {
        kmwfuzz::ContextImage target;
        if (Load(target, const_cast<uint8_t*>(data), unsigned(size)))
            return 0;
        EMemoryFile file;
        if (file.Create(0))
            std::abort();
        if (target.context.SaveContext(&file))
            return 0;
        saved.assign(static_cast<const char*>(file.GetBuffer()), file.GetLength());
    }
    kmwfuzz::ContextImage again;
    if (Load(again, saved.data(), unsigned(saved.size())))
        std::abort();
    return 0;
}
