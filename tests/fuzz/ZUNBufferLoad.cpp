// A saved Buffer record (base address, size, bytes).
#include "script/runtime/values/ZUNBuffer.h"
#include "tests/fuzz/support/ContainerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzContainerLoad<ZUNBuffer>(data, size, [size](ZUNBuffer& buffer) {
        fuzzsupport::Require(buffer.size >= 0 && std::uint64_t(buffer.size) <= size,
                             "no byte beyond the record");
        // A size of 17 needs a capacity of 32 or more, while an empty buffer passes with a
        // capacity of 0, so no allocation is demanded for it.
        fuzzsupport::Require(buffer.capacity >= buffer.size && buffer.capacity % 16 == 0,
                             "the capacity covers the size in steps of 16");
    });
    return 0;
}
