// Lists any bytes as code: every instruction stays inside the bytes and advances, with
// and without an image to name things.
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"

#include <cstdint>
#include <cstdlib>

// Steps through the bytes by each decoded length, once per lister, so the next instruction starts
// where the last one ended.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the run, with one entry in each name table for code to
    // refer to.
    static ZUNExecutionImage* image = [] {
        auto* made = new ZUNExecutionImage;
        made->nativeNames.AddTagCopy(u"Print");
        made->nakedNames.AddTagCopy(u"naked memcpy");
        made->AddFunction(u"Main", 0, 0);
        return made;
    }();
    const ZUNExecutionReverseAssembler listers[] = {ZUNExecutionReverseAssembler(nullptr),
                                                    ZUNExecutionReverseAssembler(image)};
    for (const ZUNExecutionReverseAssembler& lister : listers) {
        ZUNDecodedInstruction decoded;
        for (std::size_t at = 0; at < size; at += decoded.length) {
            lister.DecodeInstruction(&decoded, data + at, size - at, std::uint32_t(at), true);
            // A zero length would repeat the same offset for ever. With size 5 and at 3, a length
            // above 2 would run past the end.
            if (decoded.length == 0 || decoded.length > size - at || decoded.mnemonic.empty())
                std::abort();
        }
    }
    return 0;
}
