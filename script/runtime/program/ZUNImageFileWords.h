// The shared encodings of the image file: u32 words, wide strings, position lists, name
// tables and position maps. Every count and length read is checked against what is left
// of the record before anything is allocated for it.
#pragma once

#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <cstdint>
#include <span>
#include <string>

namespace ZUNImageFile {

// Results of the image's readers and writers.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;

inline int Result(bool ok) {
    return ok ? kSuccess : kFailure;
}

// Reads a count of items each taking at least `itemBytes` bytes; false when the record
// cannot hold that many.
inline bool ReadCount(QORFileObject* file, std::uint32_t* count, std::uint64_t itemBytes) {
    return ReadWord32(file, count) && std::uint64_t(*count) * itemBytes <= BytesLeft(file);
}

bool WriteWide(QORFileObject* file, const char16_t* text, std::size_t length);
bool WriteWide(QORFileObject* file, const char16_t* text);
bool ReadWide(QORFileObject* file, std::u16string* text);
bool WriteBytes(QORFileObject* file, const void* bytes, std::size_t size);
bool ReadBytes(QORFileObject* file, void* bytes, std::size_t size);

bool WritePositionList(QORFileObject* file, std::span<const std::uint32_t> list);
// A count of 0 leaves the list as it is.
bool ReadPositionList(QORFileObject* file, ZUNPositionList* list);
bool WritePositionMap(QORFileObject* file, const ZUNPositionMap& map);
bool ReadPositionMap(QORFileObject* file, ZUNPositionMap* map);
bool WriteTextPositions(QORFileObject* file, const ZUNTextPositions& texts);
bool WriteNameTable(QORFileObject* file, const ZUNStrTagArray& names);
// Appends the names in order, so each keeps its position.
bool ReadNameTable(QORFileObject* file, ZUNStrTagObjectArray* names);

} // namespace ZUNImageFile
