// Saved Integer and Real values read back: a short record fails and changes nothing, a
// whole one loads whatever bits it holds, and the loaded value's text, dump and
// arithmetic stay well defined for every value and mask.
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EWideString.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void Exercise(ZUNContext& context, ZUNObject& value) {
    EWideString text;
    value.ConvertToString(&text);
    EStreamBuffer dump;
    value.DumpObject(&dump, 0, &context);
    for (int code = binaryAdd; code <= binaryShiftLeft; ++code) {
        std::unique_ptr<ZUNObject> left(value.Duplicate());
        std::unique_ptr<ZUNObject> right(value.Duplicate());
        if (!left->Operate(&context, code, right.get()))
            right.release();
        context.ReleaseObject(left->promotedResult);
        left->promotedResult = nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64)
        return 0;
    EMemoryFile file;
    Check(file.Attach(const_cast<uint8_t*>(data), static_cast<unsigned>(size)) == 0);
    ZUNContext context;
    ZUNInteger integer(3, ZUNIntegerMask::Int8);
    if (integer.Load(&file, &context)) {
        Check(size < 16);
        Check(integer.value == 3 && integer.mask == ZUNIntegerMask::Int8);
        return 0;
    }
    Exercise(context, integer);
    ZUNReal real(0.5);
    if (real.Load(&file, &context)) {
        Check(size < 24);
        Check(real.value == 0.5);
        return 0;
    }
    Exercise(context, real);
    return 0;
}
