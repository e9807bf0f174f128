/*
 * Reads any text as real, 64-bit and plain integers in turn, and aborts if asking for the radix
 * moves the position or answers outside -1 to 16.
 */
#include "runtime/EStreamWideString.h"

#include "TextFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EWideString text;
    if (!textfuzz::Utf8Text(data, size, &text))
        return 0;
    EStreamWideString stream(text);
    for (int turn = 0; !stream.SkipSpace(); ++turn) {
        const unsigned before = stream.GetPosition();
        const int radix = stream.GetNumberRadix();
        if (radix < -1 || radix > 16 || stream.GetPosition() != before)
            std::abort();
        if (turn % 3 == 0)
            stream.NextRealNumber(0);
        else if (turn % 3 == 1)
            stream.NextInteger64(0);
        else
            stream.NextInteger(turn % 17);
        // Text that is no number may take nothing, and the loop would never end.
        if (stream.GetPosition() == before)
            stream.SkipAnyToken();
    }
    return 0;
}
