// What the value types share: the six comparisons, the bytes of a value held inside the
// object, and little-endian 64-bit words through a file object.
#pragma once

#include "runtime/QORFileObject.h"
#include "script/runtime/ZUNObject.h"

#include <cstdint>

// The address of bytes [offset, offset + size) of the value, or null when they do not lie
// inside it.
inline void* ValueBytes(void* value, std::uint32_t valueSize, std::int32_t offset,
                        std::uint32_t size) {
    if (offset < 0 || std::int64_t(offset) + size > valueSize)
        return nullptr;
    return static_cast<unsigned char*>(value) + offset;
}

// Describes an 8-byte value held inside its object.
inline ZUNMemoryBlock* DescribeValueBytes(ZUNMemoryBlock* out, void* value) {
    out->baseAddress = 0;
    out->size = 8;
    out->data = value;
    return out;
}

inline bool WriteWord64(QORFileObject* file, std::uint64_t word) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    return file->Write(bytes, sizeof bytes) == sizeof bytes;
}

// *word is left alone when the file ends first.
inline bool ReadWord64(QORFileObject* file, std::uint64_t* word) {
    unsigned char bytes[8];
    if (file->Read(bytes, sizeof bytes) != sizeof bytes)
        return false;
    std::uint64_t result = 0;
    for (int i = 0; i < 8; ++i)
        result |= std::uint64_t(bytes[i]) << (8 * i);
    *word = result;
    return true;
}

// The comparison of a and b by a comparison code; *known is false for a code other than
// the six relations (the caller then writes no result).
template <class T> bool CompareValues(int code, T a, T b, bool* known) {
    *known = true;
    switch (code) {
    case compareNotEqual:
        return a != b;
    case compareEqual:
        return a == b;
    case compareLess:
        return a < b;
    case compareLessOrEqual:
        return a <= b;
    case compareGreater:
        return a > b;
    case compareGreaterOrEqual:
        return a >= b;
    default:
        *known = false;
        return false;
    }
}
