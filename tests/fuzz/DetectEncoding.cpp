/*
 * Aborts unless the detected encoding is -1, for none, or a known index with which the same bytes
 * decode successfully.
 */
#include "TextFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!textfuzz::Wanted(size))
        return 0;
    const int index = DetectEncoding(data, unsigned(size));
    if (index < -1 || index > kEncodingEucJp)
        std::abort();
    EWideString text;
    if (index >= 0 && DecodeText(text, data, unsigned(size), index) != QOR_SUCCESS)
        std::abort();
    return 0;
}
