// Reads a format's fields through a file object, never past the end it is given: every
// read checks what remains first, so counts and lengths from outside input can be bounded
// by the bytes that could describe them before anything is allocated.
#pragma once

#include "runtime/QORFileObject.h"

#include <algorithm>
#include <cstdint>

class ByteReader {
public:
    ByteReader(QORFileObject* file, std::uint64_t length, std::uint64_t position)
        : file_(file), length_(length), position_(std::min(position, length)) {}

    std::uint64_t Position() const { return position_; }
    std::uint64_t Remaining() const { return length_ - position_; }

    bool SeekTo(std::uint64_t position) {
        if (position > length_ ||
            file_->SeekLarge(static_cast<std::int64_t>(position), QOR_SEEK_BEGIN) != position)
            return false;
        position_ = position;
        return true;
    }
    bool Skip(std::uint64_t bytes) { return bytes <= Remaining() && SeekTo(position_ + bytes); }
    bool Read(void* buffer, std::uint64_t bytes) {
        if (bytes > Remaining())
            return false;
        auto* at = static_cast<std::uint8_t*>(buffer);
        for (std::uint64_t done = 0; done < bytes;) {
            const unsigned chunk =
                static_cast<unsigned>(std::min<std::uint64_t>(bytes - done, 1u << 30));
            if (file_->Read(at + done, chunk) != chunk)
                return false;
            done += chunk;
            position_ += chunk;
        }
        return true;
    }

    bool U16BE(std::uint16_t* value) { return Number(value, true); }
    bool U32BE(std::uint32_t* value) { return Number(value, true); }
    bool U32LE(std::uint32_t* value) { return Number(value, false); }
    bool U64LE(std::uint64_t* value) { return Number(value, false); }

private:
    template <class T> bool Number(T* value, bool bigEndian) {
        std::uint8_t bytes[sizeof(T)];
        if (!Read(bytes, sizeof bytes))
            return false;
        T number = 0;
        for (unsigned i = 0; i < sizeof(T); ++i)
            number |= T(bytes[bigEndian ? sizeof(T) - 1 - i : i]) << (8 * i);
        *value = number;
        return true;
    }

    QORFileObject* file_;
    std::uint64_t length_;
    std::uint64_t position_;
};
