// The digests against independent implementations (OpenSSL's MD5, zlib's crc32) on random
// buffers of every short length and a large one, the 32-bit sum's carries, and files read
// in pieces against the same bytes whole.
#include "script/library/install/ZUNSetupDigest.h"

#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

std::string OpenSslMd5(const Bytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

std::uint32_t ZlibCrc(const Bytes& bytes) {
    return std::uint32_t(crc32(crc32(0, nullptr, 0), bytes.data(), uInt(bytes.size())));
}

// The sum as its definition reads, one byte at a time.
std::uint32_t PlainSum(const Bytes& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t term = std::uint32_t(std::int32_t(std::int8_t(bytes[i]))) << (8 * (i % 4));
        const std::uint32_t next = sum + term;
        sum = next + (next < sum ? 1 : 0);
    }
    return sum;
}

std::string Text(const EString& s) { return s.GetBuffer() ? s.GetBuffer() : ""; }

TEST(ZUNSetupDigest, EveryShortLengthAndOneMegabyteMatchTheReferences) {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 200; ++n)
        sizes.push_back(n);
    sizes.push_back(1 << 20);
    for (std::size_t n : sizes) {
        const Bytes bytes = Random(n, unsigned(n) + 1);
        const void* data = n ? static_cast<const void*>(bytes.data()) : "";
        EXPECT_EQ(Text(MakeMD5DigestText(data, int(n))), OpenSslMd5(bytes)) << n;
        EXPECT_EQ(CalculateCRC32(data, int(n)), ZlibCrc(bytes)) << n;
        EXPECT_EQ(CalculateCheckSum32(data, int(n)), PlainSum(bytes)) << n;
    }
}

TEST(ZUNSetupDigest, KnownValuesAndTheEmptyInput) {
    EXPECT_EQ(CalculateCheckSum32("abc", 3), 0x00636261u);
    const std::uint8_t carry[] = {0x80, 0x01};
    EXPECT_EQ(CalculateCheckSum32(carry, 2), 0x00000081u);
    // A sum of 2^32 - 1 stays so; one more wraps round to 1, never to 0.
    const std::uint8_t ones[] = {0xFF, 0x00, 0x00, 0x00};
    EXPECT_EQ(CalculateCheckSum32(ones, 4), 0xFFFFFFFFu);
    const std::uint8_t wrap[] = {0xFF, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(CalculateCheckSum32(wrap, 5), 1u);
    EXPECT_EQ(CalculateCheckSum32(nullptr, -1), 0u);
    EXPECT_EQ(CalculateCRC32(nullptr, -1), 0u);
    EXPECT_EQ(CalculateCRC32("", 0), 0u);
    EXPECT_EQ(Text(MakeMD5DigestText("", 0)), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Text(MakeMD5DigestText("abc", -1)), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(CalculateCRC32("123456789", -1), 0xCBF43926u);
    // Zero bytes count as data when a length is given, and end the text without one.
    const char zeros[] = {'a', 0, 0, 'b'};
    EXPECT_EQ(Text(MakeMD5DigestText(zeros, 4)), OpenSslMd5(Bytes(zeros, zeros + 4)));
    EXPECT_EQ(Text(MakeMD5DigestText(zeros, -1)), OpenSslMd5(Bytes{'a'}));
}

TEST(ZUNSetupDigest, UpdatesInAnyPiecesEqualTheWholeDigest) {
    const Bytes bytes = Random(10007, 7);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 4097u}) {
        EMD5Digest md5;
        ECRC32 crc;
        ECheckSum32 sum;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            md5.Update(bytes.data() + at, n);
            crc.Update(bytes.data() + at, n);
            sum.Update(bytes.data() + at, n);
        }
        EXPECT_EQ(Text(md5.FinishText()), OpenSslMd5(bytes)) << piece;
        EXPECT_EQ(crc.Value(), ZlibCrc(bytes)) << piece;
        EXPECT_EQ(sum.Value(), PlainSum(bytes)) << piece;
    }
}

TEST(ZUNSetupDigest, AFileIsDigestedFromItsPositionAndLeftAtItsEnd) {
    // Larger than one read piece and not a multiple of it.
    const Bytes bytes = Random(3 * 65536 + 123, 11);
    const Bytes rest(bytes.begin() + 100, bytes.end());
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(file.Write(bytes.data(), unsigned(bytes.size())), bytes.size());
    file.Seek(100, QOR_SEEK_BEGIN);
    EXPECT_EQ(Text(MakeMD5DigestOfFile(&file)), OpenSslMd5(rest));
    EXPECT_EQ(file.GetPosition(), bytes.size());
    // Read to its end already: the empty input.
    EXPECT_EQ(Text(MakeMD5DigestOfFile(&file)), "D41D8CD98F00B204E9800998ECF8427E");
    file.Seek(100, QOR_SEEK_BEGIN);
    EXPECT_EQ(CalculateCRC32OfFile(&file), ZlibCrc(rest));
    file.Seek(100, QOR_SEEK_BEGIN);
    EXPECT_EQ(CalculateCheckSum32OfFile(&file), PlainSum(rest));
}

} // namespace
