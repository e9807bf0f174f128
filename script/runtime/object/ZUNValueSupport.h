// What the value types share: the six comparisons, the bytes of a value held inside the
// object, and little-endian 64-bit words through a file object.
#pragma once

#include "runtime/QORFileObject.h"
#include "script/runtime/object/ZUNObject.h"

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

// Little-endian words through a file object.
template <class Word> bool WriteWord(QORFileObject* file, Word word) {
    unsigned char bytes[sizeof(Word)];
    for (unsigned i = 0; i < sizeof(Word); ++i)
        bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    return file->Write(bytes, sizeof bytes) == sizeof bytes;
}

// *word is left alone when the file ends first.
template <class Word> bool ReadWord(QORFileObject* file, Word* word) {
    unsigned char bytes[sizeof(Word)];
    if (file->Read(bytes, sizeof bytes) != sizeof bytes)
        return false;
    Word result = 0;
    for (unsigned i = 0; i < sizeof(Word); ++i)
        result |= Word(bytes[i]) << (8 * i);
    *word = result;
    return true;
}

inline bool WriteWord32(QORFileObject* file, std::uint32_t word) {
    return WriteWord(file, word);
}

inline bool ReadWord32(QORFileObject* file, std::uint32_t* word) {
    return ReadWord(file, word);
}

inline bool WriteWord64(QORFileObject* file, std::uint64_t word) {
    return WriteWord(file, word);
}

inline bool ReadWord64(QORFileObject* file, std::uint64_t* word) {
    return ReadWord(file, word);
}

// Bytes left in the file after its position (0 for a stream that cannot tell): what a
// record's counts are checked against before anything is allocated for them.
inline std::uint64_t BytesLeft(QORFileObject* file) {
    const std::uint64_t length = file->GetLargeLength(), position = file->GetLargePosition();
    return length > position ? length - position : 0;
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
