// Digests an install script checks data with: MD5 as hexadecimal text, the common CRC-32
// and a 32-bit sum with end-around carry. Each runs piece by piece, so a file is digested
// as it is read, however large it is.
#pragma once

#include "runtime/EString.h"

#include <cstddef>
#include <cstdint>

class QORFileObject;

// MD5 (RFC 1321).
class EMD5Digest {
public:
    EMD5Digest() { Reset(); }
    void Reset();
    void Update(const void* bytes, std::size_t count);
    // Pads, and writes the 16 digest bytes; the digest starts again afterwards.
    void Finish(std::uint8_t digest[16]);
    // Finish as 32 capital hexadecimal digits.
    EString FinishText();

private:
    void Blocks(const std::uint8_t* data, std::size_t blocks);

    std::uint32_t state_[4];
    std::uint64_t length_;
    std::uint8_t block_[64];
    unsigned used_;
};

// CRC-32 of zlib and PNG: reflected 0xEDB88320, preset and result complemented.
class ECRC32 {
public:
    void Update(const void* bytes, std::size_t count);
    std::uint32_t Value() const { return ~register_; }

private:
    std::uint32_t register_ = 0xFFFFFFFFu;
};

// The 32-bit sum: byte i, sign-extended and shifted left by 8 * (i mod 4), added with
// end-around carry.
class ECheckSum32 {
public:
    void Update(const void* bytes, std::size_t count);
    std::uint32_t Value() const { return sum_; }

private:
    std::uint32_t sum_ = 0;
    unsigned index_ = 0;
};

// Bytes and a length; a negative length counts up to the first zero byte (a null pointer
// then counts as empty).
EString MakeMD5DigestText(const void* bytes, int length);
std::uint32_t CalculateCRC32(const void* bytes, int length);
std::uint32_t CalculateCheckSum32(const void* bytes, int length);

// The rest of a file from its position, read in pieces until a short read: the file ends
// up at its end, as a whole read would leave it.
EString MakeMD5DigestOfFile(QORFileObject* file);
std::uint32_t CalculateCRC32OfFile(QORFileObject* file);
std::uint32_t CalculateCheckSum32OfFile(QORFileObject* file);
