/*
 * Unescapes any text just to see that the decoder survives it, then aborts if an escaped copy does
 * not decode to the original.
 */
#include "TextFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EWideString text;
    if (!textfuzz::Utf8Text(data, size, &text))
        return 0;
    EWideString decoded(text);
    DecodeCString(decoded);
    // Escaping and unescaping gives any text back.
    EWideString escaped(text);
    EncodeCString(escaped);
    DecodeCString(escaped);
    if (!textfuzz::Same(escaped, text))
        std::abort();
    return 0;
}
