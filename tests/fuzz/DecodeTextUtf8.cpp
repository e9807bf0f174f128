/*
 * Runs the shared decode-and-encode check on any bytes as UTF-8.
 */
#include "TextFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return textfuzz::DecodeAndEncode(data, size, kEncodingUtf8, true);
}
