#include "TextFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EWideString text;
    if (!textfuzz::Utf8Text(data, size, &text))
        return 0;
    EWideString decoded(text);
    DecodeXMLString(decoded);
    // An attribute value comes back whole, but for U+0000, which no reference can name.
    EWideString escaped;
    EncodeXMLString(escaped, text, -1);
    DecodeXMLString(escaped);
    if (text.Find(char16_t(0)) < 0 && !textfuzz::Same(escaped, text))
        std::abort();
    EncodeXMLString(escaped, text, 2);
    return 0;
}
