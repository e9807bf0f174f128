/*
 * Checks the kernels that convert between floats and bytes or 16-bit samples, and that scale,
 * multiply and quantise floats. Worked examples, and a comparison of the quantiser with its
 * separate steps, call the unsuffixed functions inside ForEachProcessorWord. Seeded random buffers
 * go straight to the Plain and SSE twins, which must agree bit for bit. Scaling and multiplying
 * work in place, so the tests keep an untouched copy of the input wherever a later step needs it.
 */
#include "CodecTestSupport.h"
#include "codec/FloatKernels.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One input with the result expected from each conversion. The table fixes the shared rules:
// halves go to the even neighbour (2.5 to 2, 3.5 to 4), values outside the target range stop at
// its nearer end (300 to 255 or 127), and NaN becomes 0.
struct Conversion {
    float in;
    int sample16, unsignedByte, signedByte;
};

// Eleven probes, so that the fast paths take the first eight in one step.
const Conversion kConversions[] = {
    {40000.f, 32767, 255, 127},
    {-40000.f, -32768, 0, -128},
    {2.5f, 2, 2, 2},
    {3.5f, 4, 4, 4},
    {-3.f, -3, 0, -3},
    {300.f, 300, 255, 127},
    {-2.5f, -2, 0, -2},
    {kNaN, 0, 0, 0},
    {kInf, 32767, 255, 127},
    {-kInf, -32768, 0, -128},
    {127.49f, 127, 127, 127},
};

TEST(FloatKernels, ConversionExamples) {
    std::vector<float> in;
    for (const Conversion& c : kConversions)
        in.push_back(c.in);
    const int n = static_cast<int>(in.size());
    kmwtest::ForEachProcessorWord([&](int) {
        // With stride 2 only the even slots are written, so a kernel that stored its samples side
        // by side would destroy the 99s in the odd ones.
        std::vector<std::int16_t> samples(2 * n, 99);
        std::vector<std::uint8_t> unsignedBytes(n);
        std::vector<std::int8_t> signedBytes(n);
        FloatToSample16(samples.data(), 2, in.data(), n);
        FloatsToUnsignedBytes(unsignedBytes.data(), in.data(), n);
        FloatsToSignedBytes(signedBytes.data(), in.data(), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE("input " + std::to_string(in[i]));
            EXPECT_EQ(samples[2 * i], kConversions[i].sample16);
            EXPECT_EQ(samples[2 * i + 1], 99) << "the stride skips it";
            EXPECT_EQ(unsignedBytes[i], kConversions[i].unsignedByte);
            EXPECT_EQ(signedBytes[i], kConversions[i].signedByte);
        }
    });
}

TEST(FloatKernels, BytesBecomeFloats) {
    std::vector<std::uint8_t> bytes(20);
    // Gives 1, 14 and so on up to 248. From i = 10 the values pass 127, so 131 must come out as
    // 131 unsigned and as -125 signed.
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    kmwtest::ForEachProcessorWord([&](int) {
        std::vector<float> u(20), s(20);
        UnsignedBytesToFloats(u.data(), bytes.data(), 20);
        SignedBytesToFloats(s.data(), reinterpret_cast<const std::int8_t*>(bytes.data()), 20);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(u[i], bytes[i]);
            EXPECT_EQ(s[i], static_cast<std::int8_t>(bytes[i]));
        }
    });
}

// Takes about one value in five from the specials and the rest from -400 to 400, which overshoots
// both byte ranges at either end. The generator is passed by reference and moves on, so successive
// buffers differ.
std::vector<float> RandomFloats(std::size_t n, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-400, 400);
    const float specials[] = {kNaN, kInf, -kInf, 0.5f, 1.5f, -0.5f, 1e9f, -1e9f};
    std::vector<float> x(n);
    for (auto& v : x)
        v = random() % 5 == 0 ? specials[random() % 8] : value(random);
    return x;
}

// Compares representations, not values: under == a NaN differs from itself and 0.0 equals -0.0, so
// matching NaNs would fail and a wrong sign on zero would pass. The empty test keeps memcmp from a
// null pointer, which data() may return for an empty vector.
template <class T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Each fast path against its plain twin, bit for bit, at every awkward length and offset.
TEST(FloatKernels, FastPathsMatchPlainOnRandomBuffers) {
    std::mt19937 random(145);
    for (int length : codectest::AwkwardLengths()) {
        for (int offset : codectest::Offsets()) {
            SCOPED_TRACE("length " + std::to_string(length) + " offset " + std::to_string(offset));
            // The extra elements in front shift where the kernels start. Whole buffers are
            // compared, so a stray write before the start by one twin shows too.
            const std::vector<float> x = RandomFloats(length + offset, random);
            const std::vector<float> f = RandomFloats(length + offset, random);
            std::vector<float> a = x, b = x;
            ScaleVectorPlain(a.data() + offset, 0.37f, length);
            ScaleVectorSSE(b.data() + offset, 0.37f, length);
            EXPECT_TRUE(SameBits(a, b)) << "ScaleVector";
            // Both copies start again from x, since scaling changed them in place. x itself stays
            // whole for the conversions below.
            a = x, b = x;
            MultiplyVectorsPlain(a.data() + offset, f.data() + offset, length);
            MultiplyVectorsSSE(b.data() + offset, f.data() + offset, length);
            EXPECT_TRUE(SameBits(a, b)) << "MultiplyVectors";

            std::vector<std::uint8_t> u1(length + offset), u2(length + offset);
            FloatsToUnsignedBytesPlain(u1.data() + offset, x.data() + offset, length);
            FloatsToUnsignedBytesSSE(u2.data() + offset, x.data() + offset, length);
            EXPECT_EQ(u1, u2) << "FloatsToUnsignedBytes";
            std::vector<std::int8_t> s1(length + offset), s2(length + offset);
            FloatsToSignedBytesPlain(s1.data() + offset, x.data() + offset, length);
            FloatsToSignedBytesSSE(s2.data() + offset, x.data() + offset, length);
            EXPECT_EQ(s1, s2) << "FloatsToSignedBytes";

            // u1 has served its comparison and now becomes an input, refilled so that any byte
            // value can occur.
            for (auto& byte : u1)
                byte = static_cast<std::uint8_t>(random());
            std::vector<float> g1(length + offset), g2(length + offset);
            UnsignedBytesToFloatsPlain(g1.data() + offset, u1.data() + offset, length);
            UnsignedBytesToFloatsSSE(g2.data() + offset, u1.data() + offset, length);
            EXPECT_TRUE(SameBits(g1, g2)) << "UnsignedBytesToFloats";
            // The same bytes read as signed, so 200 goes in as -56.
            const auto* signedIn = reinterpret_cast<const std::int8_t*>(u1.data()) + offset;
            SignedBytesToFloatsPlain(g1.data() + offset, signedIn, length);
            SignedBytesToFloatsSSE(g2.data() + offset, signedIn, length);
            EXPECT_TRUE(SameBits(g1, g2)) << "SignedBytesToFloats";
        }
    }
}

// The one-pass quantiser gives what multiplying, scaling and converting give one after the
// other, and the largest product is the largest magnitude they pass through, on every path.
TEST(FloatKernels, QuantizeInOnePassAsInThree) {
    std::mt19937 random(146);
    kmwtest::ForEachProcessorWord([&](int word) {
        for (int length : codectest::AwkwardLengths()) {
            SCOPED_TRACE("word " + std::to_string(word) + " length " + std::to_string(length));
            std::vector<float> x = RandomFloats(length, random), f = RandomFloats(length, random);
            // Makes the factors non-negative and small: an ordinary one is at most 400 / 64 =
            // 6.25. Infinities stay infinite and NaNs stay NaN.
            for (float& v : f)
                v = std::fabs(v) / 64;
            std::vector<float> expected = x, values(length);
            MultiplyVectors(expected.data(), f.data(), length);
            float largest = 0;
            // Taken before the scaling by 0.75, because LargestProduct gets no scale and must
            // return the unscaled magnitude. NaN products are passed over, but an infinite one
            // counts.
            for (float v : expected)
                largest = std::isnan(v) ? largest : std::max(largest, std::fabs(v));
            ScaleVector(expected.data(), 0.75f, length);
            std::vector<std::int8_t> bytes(length), got(length);
            FloatsToSignedBytes(bytes.data(), expected.data(), length);
            // values receives the scaled products and got the bytes made from them.
            QuantizeToSignedBytes(got.data(), values.data(), x.data(), f.data(), 0.75f, length);
            EXPECT_TRUE(SameBits(values, expected));
            EXPECT_EQ(got, bytes);
            EXPECT_EQ(LargestProduct(x.data(), f.data(), length), largest);
        }
    });
}

TEST(FloatKernels, ScaleAndMultiply) {
    kmwtest::ForEachProcessorWord([](int) {
        std::vector<float> v(11), f(11);
        // The factors run 0, 1, 2 and repeat. The products are small whole numbers that floats
        // hold exactly, so EXPECT_EQ needs no tolerance: i = 5 gives 5 * 2 * 2 = 20.
        for (int i = 0; i < 11; ++i)
            v[i] = static_cast<float>(i), f[i] = static_cast<float>(i % 3);
        ScaleVector(v.data(), 2.f, 11);
        MultiplyVectors(v.data(), f.data(), 10);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(v[i], 2.f * i * (i % 3));
        EXPECT_EQ(v[10], 20.f) << "past count";
    });
}

} // namespace
