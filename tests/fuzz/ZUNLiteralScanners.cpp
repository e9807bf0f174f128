// The compiler's literal scanners on any text: the first byte picks the options and the
// quote, the rest is UTF-8 source. The number kind must leave the position where it was,
// and no scanner may read or stop past the end.
#include "support/CompilerFuzz.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZUNSourceStream source;
    std::uint8_t optionByte = 0;
    if (!fuzzsupport::DecodeOptionsAndSource(data, size, &optionByte, &source))
        return 0;
    ZUNCompiler compiler;
    compiler.options = optionByte & (optionCStyleNumber | optionNoEscapeInSingleQuote);
    const char16_t quote = (optionByte & 0x80) ? u'\'' : u'"';
    int isReal = 0;
    const int radix = compiler.ScanNumberKind(&source, &isReal);
    if (source.GetPosition() != 0)
        std::abort();
    if (radix >= 0) {
        double real = 0;
        std::int64_t integer = 0;
        if (isReal)
            compiler.ScanReal(&real, &source, radix);
        else
            compiler.ScanInteger(&integer, &source, radix);
    } else {
        EWideString text;
        compiler.ScanString(&text, &source, quote);
    }
    if (source.GetPosition() > source.GetLength())
        std::abort();
    return 0;
}
