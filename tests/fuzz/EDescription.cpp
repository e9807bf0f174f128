// The description reader on any bytes: the first byte picks the escape mode and the
// encoding, the rest is the document. What it reads is written in mode 0 or 1, and the
// written bytes must read again without fault.
#include "runtime/EMemoryFile.h"

#include "DescriptionFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EDescription document;
    int mode, encoding;
    if (!descriptionfuzz::ReadInput(document, data, size, &mode, &encoding))
        return 0;
    // The writer declares only the byte encodings.
    const int writeMode = mode == 1 ? 1 : 0, writeEncoding = encoding % 4;
    EMemoryFile file;
    if (file.Create(0) != 0 ||
        document.WriteDescription(&file, 0, writeMode, writeEncoding) != QOR_SUCCESS)
        std::abort();
    EDescription again;
    descriptionfuzz::Read(again, file.GetBuffer(), file.GetLength(), writeMode, writeEncoding);
    EDescription copy(again);
    return 0;
}
