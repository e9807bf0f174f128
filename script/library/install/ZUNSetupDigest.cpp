// MD5, CRC-32 and the 32-bit sum, each fed piece by piece.
#include "script/library/install/ZUNSetupDigest.h"

#include "runtime/QORFileObject.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace {

// ---- MD5 ----


inline std::uint32_t Rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Copies the bytes, so p needs no alignment, and gives the same value on either byte order: 01 02
// 03 04 reads as 0x04030201.
inline std::uint32_t LoadLittle(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

// The word and the constant are added first: they do not wait for the previous step.
#define MD5_STEP(f, a, b, c, d, x, k, s)                                                       \
    a += (x) + (k);                                                                            \
    a += f(b, c, d);                                                                           \
    a = Rotate(a, s) + b;
// Picks y where a bit of x is 1 and z where it is 0, with one operation fewer than the form with
// two masks.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two masked halves share no bit, so the sum equals an OR without carries: x = 1100, y = 0011,
// z = 1010 give 1000 + 0001 = 1001.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// ---- CRC-32, sixteen bytes a step with sixteen derived tables ----

using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;

// Row 0 holds the effect of one byte, lowest bit first: 128 is shifted seven times to 1, and the
// eighth step gives 0xEDB88320. Row t holds the effect of the same byte followed by t zero bytes.
constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    // A second loop, because each step looks up row 0 at an arbitrary index and so needs the whole
    // row. One step pushes a further zero byte through the previous row's value.
    for (std::uint32_t n = 0; n < 256; ++n)
        for (int t = 1; t < 16; ++t)
            tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
    return tables;
}

// Worked out at compile time, 16 * 256 * 4 = 16384 bytes, so nothing has to be set up before the
// first call.
constexpr CrcTables kCrc = MakeCrcTables();

// A length below 0 counts up to the first zero byte.
std::size_t CountOf(const void* bytes, int length) {
    // A null pointer counts as empty whatever the length says.
    if (length >= 0)
        return bytes ? std::size_t(length) : 0;
    return bytes ? std::strlen(static_cast<const char*>(bytes)) : 0;
}

// The rest of the file through `update`, in pieces until a short read.
template <class Update> void ReadPieces(QORFileObject* file, Update update) {
    // update is not called at all for a null file, so the caller gets the value of an empty input.
    if (!file)
        return;
    constexpr unsigned kPiece = 1u << 16;
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kPiece]);
    for (;;) {
        const unsigned read = file->Read(piece.get(), kPiece);
        // A result larger than the request is no valid count. Reading ends there, and the value
        // covers the pieces before it.
        if (read > kPiece)
            return;
        update(piece.get(), read);
        // A file of 70000 bytes takes reads of 65536 and 4464. One of exactly 131072 needs a third
        // read that returns 0, and update must accept that count.
        if (read < kPiece)
            return;
    }
}

} // namespace

// Begins a new message. length_ counts all bytes fed, used_ those waiting in block_ for a full 64;
// between calls used_ stays below 64.
void EMD5Digest::Reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    used_ = 0;
}

// Runs whole 64-byte blocks through the state, working in locals and storing them once at the end.
// With blocks at 0 the state stays as it was.
void EMD5Digest::Blocks(const std::uint8_t* data, std::size_t blocks) {
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (; blocks; --blocks, data += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLittle(data + 4 * i);
        // Kept to be added back after the 64 steps, which chains each block to the one before. In
        // step i of the four rounds, with i from 0 to 15, the word index is i, 5i + 1, 3i + 5 and
        // 7i, modulo 16. The roles of a, b, c and d rotate through the macro arguments instead of
        // the values being moved.
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        // Unrolled, so that every word index and constant is fixed.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22)
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20)
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23)
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21)
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state_[0] = a;
    state_[1] = b;
    state_[2] = c;
    state_[3] = d;
}

// The result does not depend on how the input is cut. With 60 bytes waiting and 100 new ones, 4
// fill the block, 64 are processed straight from the caller's memory and 32 wait in block_.
void EMD5Digest::Update(const void* bytes, std::size_t count) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    // Also keeps a null pointer with a count of 0 away from memcpy.
    if (!count)
        return;
    length_ += count;
    if (used_) {
        const std::size_t take = std::min<std::size_t>(64 - used_, count);
        std::memcpy(block_ + used_, data, take);
        used_ += unsigned(take);
        data += take;
        count -= take;
        // The input ran out before the block was full; the bytes wait for the next call.
        if (used_ < 64)
            return;
        Blocks(block_, 1);
        used_ = 0;
    }
    Blocks(data, count / 64);
    data += count / 64 * 64;
    used_ = unsigned(count % 64);
    std::memcpy(block_, data, used_);
}

void EMD5Digest::Finish(std::uint8_t digest[16]) {
    // The message length in bits, without the padding: the padding goes directly into block_ and
    // does not touch length_.
    const std::uint64_t bits = length_ * 8;
    // There is room for the marker byte, since used_ is below 64 between calls.
    block_[used_++] = 0x80;
    // The length needs the last 8 bytes of a block. A message of 55 bytes has used_ at 56 here and
    // fits in one block; with 56 bytes used_ is 57, so this block is filled with zeros and the
    // length goes into another.
    if (used_ > 56) {
        std::memset(block_ + used_, 0, 64 - used_);
        Blocks(block_, 1);
        used_ = 0;
    }
    std::memset(block_ + used_, 0, 56 - used_);
    // Lowest byte first: a message of 3 bytes has 24 bits and puts 24 into block_[56] and zeros
    // after it.
    for (int i = 0; i < 8; ++i)
        block_[56 + i] = std::uint8_t(bits >> (8 * i));
    Blocks(block_, 1);
    // Each state word is written lowest byte first as well, so 0x67452301 would come out as 01 23
    // 45 67.
    for (int i = 0; i < 16; ++i)
        digest[i] = std::uint8_t(state_[i / 4] >> (8 * (i % 4)));
    // Leaves the object ready for a new message; a second Finish would give the digest of an empty
    // one.
    Reset();
}

// Gives 32 upper-case digits, the high half of each byte first: 0x3F becomes "3F". Like Finish, it
// ends the message and resets the object.
EString EMD5Digest::FinishText() {
    std::uint8_t digest[16];
    Finish(digest);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[33];
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[32] = 0;
    return EString(text);
}

// Goes on from the register of the previous call, so input fed in pieces gives the same value as
// input fed at once. 35 bytes take two steps of 16 and three single bytes.
void ECRC32::Update(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t c = register_;
    for (; count >= 16; count -= 16, p += 16) {
        // The old register affects just the next four bytes, so it is mixed into them before the
        // lookups. Each byte uses the row that matches the number of bytes after it in the step:
        // 15 for the first, 0 for the last.
        const std::uint32_t w = c ^ LoadLittle(p);
        c = kCrc[15][w & 0xFF] ^ kCrc[14][(w >> 8) & 0xFF] ^ kCrc[13][(w >> 16) & 0xFF] ^
            kCrc[12][w >> 24] ^ kCrc[11][p[4]] ^ kCrc[10][p[5]] ^ kCrc[9][p[6]] ^
            kCrc[8][p[7]] ^ kCrc[7][p[8]] ^ kCrc[6][p[9]] ^ kCrc[5][p[10]] ^ kCrc[4][p[11]] ^
            kCrc[3][p[12]] ^ kCrc[2][p[13]] ^ kCrc[1][p[14]] ^ kCrc[0][p[15]];
    }
    // The same calculation one byte at a time, for the up to 15 bytes left.
    for (; count; --count, ++p)
        c = kCrc[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    register_ = c;
}

void ECheckSum32::Update(const void* bytes, std::size_t count) {
    // End-around-carry addition is addition modulo 2^32 - 1 whose zero reads 0xFFFFFFFF
    // once anything but zero was added: the plain sum is gathered in 64 bits and folded.
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count) {
        // Each byte adds less than 2^32, so 2^30 of them plus the old sum stay far below 2^64 and
        // the folding can wait until the end of the chunk.
        const std::size_t chunk = std::min<std::size_t>(count, std::size_t(1) << 30);
        std::uint64_t total = sum_;
        bool nonzero = sum_ != 0;
        std::size_t i = 0;
        // Takes single bytes until the position in the whole stream is a multiple of 4. With
        // index_ at 3 this is one byte, shifted by 24. Each byte is sign-extended before the
        // shift: 0xFF at position 1 adds 0xFFFFFF00, not 0xFF00.
        for (; i < chunk && (index_ + i) % 4; ++i)
            total += std::uint32_t(std::int32_t(std::int8_t(p[i])) << (8 * ((index_ + i) % 4)));
        std::uint64_t words = 0;
        // Position is a multiple of 4 here, so the four shifts are fixed. The bytes are added one
        // by one because the sign extension fills the bits above each; loading a whole word would
        // give another sum for bytes from 0x80 up.
        for (; i + 4 <= chunk; i += 4) {
            words += std::uint32_t(std::int32_t(std::int8_t(p[i])));
            words += std::uint32_t(std::int32_t(std::int8_t(p[i + 1])) << 8);
            words += std::uint32_t(std::int32_t(std::int8_t(p[i + 2])) << 16);
            words += std::uint32_t(std::int32_t(std::int8_t(p[i + 3])) << 24);
        }
        total += words;
        for (; i < chunk; ++i)
            total += std::uint32_t(std::int32_t(std::int8_t(p[i])) << (8 * ((index_ + i) % 4)));
        for (std::size_t j = 0; j < chunk && !nonzero; ++j)
            nonzero = p[j] != 0;
        // Adds the carries back in at the low end. One pass may produce a new carry, hence the
        // loop: 0x2FFFFFFFF becomes 0x100000001 and then 2.
        while (total >> 32)
            total = (total & 0xFFFFFFFFu) + (total >> 32);
        sum_ = nonzero && total == 0 ? 0xFFFFFFFFu : std::uint32_t(total);
        // The next piece continues at this byte position: 3 and 6 more bytes give 1. Without it, a
        // cut at an odd place would shift the following bytes wrongly.
        index_ = unsigned((index_ + chunk) % 4);
        p += chunk;
        count -= chunk;
    }
}

EString MakeMD5DigestText(const void* bytes, int length) {
    EMD5Digest digest;
    digest.Update(bytes, CountOf(bytes, length));
    return digest.FinishText();
}

std::uint32_t CalculateCRC32(const void* bytes, int length) {
    ECRC32 crc;
    crc.Update(bytes, CountOf(bytes, length));
    return crc.Value();
}

std::uint32_t CalculateCheckSum32(const void* bytes, int length) {
    ECheckSum32 sum;
    sum.Update(bytes, CountOf(bytes, length));
    return sum.Value();
}

// Reads from the file's current position to its end and leaves the file open there, so a caller
// that needs the bytes again has to seek back.
EString MakeMD5DigestOfFile(QORFileObject* file) {
    EMD5Digest digest;
    ReadPieces(file, [&](const std::uint8_t* p, unsigned n) { digest.Update(p, n); });
    return digest.FinishText();
}

std::uint32_t CalculateCRC32OfFile(QORFileObject* file) {
    ECRC32 crc;
    ReadPieces(file, [&](const std::uint8_t* p, unsigned n) { crc.Update(p, n); });
    return crc.Value();
}

std::uint32_t CalculateCheckSum32OfFile(QORFileObject* file) {
    ECheckSum32 sum;
    // Pieces may have any length, as index_ and sum_ carry over from one Update to the next.
    ReadPieces(file, [&](const std::uint8_t* p, unsigned n) { sum.Update(p, n); });
    return sum.Value();
}
