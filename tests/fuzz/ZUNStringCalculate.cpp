// Evaluates any bytes, read as a script's source text, the way the String member Calculate
// evaluates a String: a compiler of its own, value mode, up to the end of the text. The heap is
// limited, so texts asking for gigabytes answer the out-of-memory text.
#include "script/runtime/object/ZUNConstantEvaluation.h"
#include "support/CompilerFuzz.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed =
        (ZUNInstallConstantEvaluator(), fuzzsupport::LimitScriptHeap(), true);
    (void)installed;
    ZUNSourceStream text;
    if (!DecodeSourceText(data, size, &text))
        return 0;
    ZUNObject* value = nullptr;
    const char* message = ZUNGetTextEvaluator()(&value, text);
    if (!message == !value)
        std::abort();
    delete value;
    return 0;
}
