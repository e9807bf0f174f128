// A saved Array record (its slots as object records, the default element, the limit).
#include "script/runtime/values/ZUNArray.h"
#include "tests/fuzz/support/ContainerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzContainerLoad<ZUNArray>(data, size, [size](ZUNArray& array) {
        fuzzsupport::Require(array.elements.GetCount() <= size, "no slot beyond the bytes");
    });
    return 0;
}
