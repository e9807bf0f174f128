// What the text fuzz targets share: the input bounded, and the checks that decoded text
// must pass. Strings need only the global heap, which starts on first use.
#pragma once

#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace textfuzz {

// Longer inputs find nothing new and only slow the run.
constexpr std::size_t kMaxInput = 1 << 16;

inline bool Wanted(std::size_t size) {
    return size <= kMaxInput;
}

// The input read as UTF-8, which keeps ASCII structure dense; false when it is too long.
inline bool Utf8Text(const std::uint8_t* data, std::size_t size, EWideString* text) {
    return Wanted(size) && DecodeText(*text, data, unsigned(size), kEncodingUtf8) == QOR_SUCCESS;
}

inline bool Same(const EString& a, const EString& b) {
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 ||
            std::char_traits<char>::compare(a.GetBuffer(), b.GetBuffer(), a.GetLength()) == 0);
}

inline bool Same(const EWideString& a, const EWideString& b) {
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 ||
            std::char_traits<char16_t>::compare(a.GetBuffer(), b.GetBuffer(), a.GetLength()) == 0);
}

// Decodes and encodes; with `stable`, what the decoded text encodes to must come back
// unchanged from a second decode and encode.
inline int DecodeAndEncode(const std::uint8_t* data, std::size_t size, int index, bool stable) {
    if (!Wanted(size))
        return 0;
    EWideString text;
    if (DecodeText(text, data, unsigned(size), index) != QOR_SUCCESS)
        std::abort();
    EString bytes;
    if (EncodeText(bytes, text, index) != QOR_SUCCESS)
        std::abort();
    if (!stable)
        return 0;
    EWideString again;
    EString bytesAgain;
    if (DecodeText(again, bytes, index) != QOR_SUCCESS ||
        EncodeText(bytesAgain, again, index) != QOR_SUCCESS || !Same(bytes, bytesAgain))
        std::abort();
    return 0;
}

} // namespace textfuzz
