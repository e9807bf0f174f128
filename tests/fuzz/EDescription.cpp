// The description reader on any bytes: the first byte picks the escape mode and the
// encoding, the rest is the document. What it reads is written in mode 0 or 1, and the
// written bytes must read again without fault.
#include "runtime/EDescription.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"

#include "TextFuzzing.h"

namespace {

int Depth(const EDescription& element) {
    int deepest = 0;
    for (unsigned i = 0; i < element.GetContentCount(); ++i)
        deepest = std::max(deepest, 1 + Depth(*element.GetContentAt(i)));
    return deepest;
}

QORRESULT Read(EDescription& document, const void* bytes, unsigned count, int mode, int encoding) {
    EStreamBuffer buffer;
    if (count && buffer.Write(bytes, count) != count)
        std::abort();
    const QORRESULT result = document.ReadDescription(buffer, mode, encoding);
    if (buffer.GetLength() != 0 || (result != 0 && result != 1) ||
        Depth(document) > EDescription::kMaxDepth)
        std::abort();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !textfuzz::Wanted(size))
        return 0;
    const int mode = data[0] % 3, encoding = (data[0] >> 2) % 5;
    EDescription document;
    Read(document, data + 1, unsigned(size - 1), mode, encoding);
    // The writer declares only the byte encodings.
    const int writeMode = mode == 1 ? 1 : 0, writeEncoding = encoding % 4;
    EMemoryFile file;
    if (file.Create(0) != 0 ||
        document.WriteDescription(&file, 0, writeMode, writeEncoding) != QOR_SUCCESS)
        std::abort();
    EDescription again;
    Read(again, file.GetBuffer(), file.GetLength(), writeMode, writeEncoding);
    EDescription copy(again);
    return 0;
}
