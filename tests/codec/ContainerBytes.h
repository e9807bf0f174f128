// Container files spelled out byte by byte, independently of the writer under test.
#pragma once

#include "runtime/EMemoryFile.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace codectest {

inline std::string LittleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
    return out;
}

inline std::uint64_t U64At(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

// An 8-byte identifier, a length field and the data.
inline std::string RecordClaiming(const std::string& identifier, std::uint64_t length,
                                  const std::string& data) {
    return identifier.substr(0, 8) + LittleEndian(length, 8) + data;
}

inline std::string Record(const std::string& identifier, const std::string& data) {
    return RecordClaiming(identifier, data.size(), data);
}

// A file header as a closed writer leaves it (title cut to 32 bytes, root length), then
// the body.
inline std::string Container(const std::string& body, std::uint32_t fileType = 0,
                             const std::string& title = "", std::uint32_t reserved = 0) {
    std::string header = std::string("Varok\x1a\0\0", 8) + LittleEndian(fileType, 4) +
                         LittleEndian(reserved, 4) + title.substr(0, 32);
    header.resize(48, '\0');
    return header + std::string(8, '\0') + LittleEndian(body.size(), 8) + body;
}

inline std::string Contents(EMemoryFile& file) {
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// Everything from the position to the end.
inline std::string ReadAll(QORFileObject& file) {
    std::string out;
    char buffer[97];
    while (unsigned got = file.Read(buffer, sizeof buffer))
        out.append(buffer, got);
    return out;
}

// A memory file that holds `bytes`, positioned at its start.
inline void Fill(EMemoryFile& file, const std::string& bytes) {
    file.Create(unsigned(bytes.size()));
    file.Write(bytes.data(), unsigned(bytes.size()));
    file.Seek(0, QOR_SEEK_BEGIN);
}

} // namespace codectest
