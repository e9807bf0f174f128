// What the description fuzz targets share: a document read from any bytes, with the
// reader's promises checked.
#pragma once

#include "runtime/EDescription.h"
#include "runtime/EStreamBuffer.h"

#include "TextFuzzing.h"

#include <algorithm>

namespace descriptionfuzz {

inline int Depth(const EDescription& element) {
    int deepest = 0;
    for (unsigned i = 0; i < element.GetContentCount(); ++i)
        deepest = std::max(deepest, 1 + Depth(*element.GetContentAt(i)));
    return deepest;
}

// The bytes are taken whole, the answer is 0 or 1, and no element nests too deep: the
// deepest element may still hold its text and comments, which nest nothing.
inline QORRESULT Read(EDescription& document, const void* bytes, unsigned count, int mode,
                      int encoding) {
    EStreamBuffer buffer;
    if (count && buffer.Write(bytes, count) != count)
        std::abort();
    const QORRESULT result = document.ReadDescription(buffer, mode, encoding);
    if (buffer.GetLength() != 0 || (result != 0 && result != 1) ||
        Depth(document) > EDescription::kMaxDepth + 1)
        std::abort();
    return result;
}

// The first byte picks the escape mode and the encoding, the rest is the document.
inline bool ReadInput(EDescription& document, const std::uint8_t* data, std::size_t size, int* mode,
                      int* encoding) {
    if (size < 1 || !textfuzz::Wanted(size))
        return false;
    *mode = data[0] % 3;
    *encoding = (data[0] >> 2) % 5;
    Read(document, data + 1, unsigned(size - 1), *mode, *encoding);
    return true;
}

// Reads the document as ReadInput does and hands its root and each element under the root
// to `check`.
template <class Check>
void CheckRootAndChildren(const std::uint8_t* data, std::size_t size, Check check) {
    EDescription document;
    int mode, encoding;
    if (!ReadInput(document, data, size, &mode, &encoding))
        return;
    check(&document);
    for (unsigned i = 0; i < document.GetContentCount(); ++i)
        check(document.GetContentAt(i));
}

} // namespace descriptionfuzz
