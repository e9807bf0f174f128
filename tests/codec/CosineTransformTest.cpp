/*
 * Checks the cosine transforms against sums computed directly in double precision, and checks the
 * tables they use. The plain and SSE routines are called by name through kPaths, while the other
 * transform tests call ForwardTransform and InverseTransform, some of them inside
 * ForEachProcessorWord. The length is always given as a degree d, meaning n = 2^d values. The
 * tables must be filled before any test here runs, which the library start in the global test
 * environment takes care of.
 */
#include "codec/CosineTransform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using ForwardRoutine = void (*)(float*, int, float*, float*, int);
using InverseRoutine = void (*)(float*, const float*, int, float*, int);

// The stride belongs to the coefficient side in both directions: it spaces the output of the
// forward routine and the input of the inverse one. Samples are contiguous.
struct Path {
    const char* name;
    ForwardRoutine forward;
    InverseRoutine inverse;
};

const Path kPaths[] = {{"plain", ForwardTransformPlain, InverseTransformPlain},
                       {"SSE", ForwardTransformSSE, InverseTransformSSE}};

std::vector<double> NaiveForward(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<double> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += x[i] * std::cos(M_PI * (2.0 * i + 1) * k / (2.0 * n));
        // Only the term at k = 0 is halved, and the inverse sum has no matching factor. This
        // convention makes a round trip scale every value by n / 2.
        y[k] = k == 0 ? sum / 2 : sum;
    }
    return y;
}

std::vector<double> NaiveInverse(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
            y[i] += x[k] * std::cos(M_PI * (2.0 * i + 1) * k / (2.0 * n));
    return y;
}

std::vector<float> RandomValues(std::size_t n, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<float> x(n);
    for (auto& v : x)
        v = value(random);
    return x;
}

// Rounding grows with the number of terms that meet in one output.
double Tolerance(std::size_t n) {
    // For n = 4 this gives 2e-6 * 2 * 2 * 4 = 3.2e-5; for n = 2048 it is about 4e-3.
    return 2e-6 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n)) * 4;
}

TEST(CosineTables, AreComputedAtLibraryStart) {
    ASSERT_NE(CosineTables.Step[11], nullptr);
    EXPECT_EQ(CosineTables.Step[0], nullptr);
    EXPECT_DOUBLE_EQ(CosineTables.Sqrt2, std::sqrt(2.0));
    // Row i is sampled over 2^i entries in growing steps: each entry for i = 1, every 293rd for i
    // = 11.
    for (int i = 1; i < 12; ++i)
        for (int k = 0; k < (1 << i); k += 1 + (1 << i) / 7)
            EXPECT_NEAR(CosineTables.Step[i][k], std::cos((2 * k + 1) * M_PI / (4 << i)), 1e-7);
    // These are the tables for n = 4. Forward is indexed by sample and then coefficient, with the
    // halving of coefficient 0 built in as 0.5; Inverse is indexed by coefficient and then sample.
    // The last two checks therefore expect the same cosine, about -0.707.
    EXPECT_FLOAT_EQ(CosineTables.Forward[1][0], 0.5f);
    EXPECT_FLOAT_EQ(CosineTables.Forward[1][2], std::cos(2 * 3 * M_PI / 8));
    EXPECT_FLOAT_EQ(CosineTables.Inverse[2][1], std::cos(3 * 2 * M_PI / 8));
}

TEST(CosineTransform, ConstantAndUnitExamples) {
    kmwtest::ForEachProcessorWord([](int) {
        for (int d : {2, 3, 5, 6, 11}) {
            SCOPED_TRACE("degree " + std::to_string(d));
            const int n = 1 << d;
            std::vector<float> in(n, 3.0f), out(n, -1), work(n);
            ForwardTransform(out.data(), 1, in.data(), work.data(), d);
            // A constant has only the halved zero term: for n = 4 and value 3 that is 6.
            EXPECT_NEAR(out[0], n * 3.0f / 2, 1e-4 * n);
            for (int k = 1; k < n; ++k)
                ASSERT_NEAR(out[k], 0, 1e-4 * n) << k;
            std::vector<float> unit(n, 0);
            unit[0] = 1;
            InverseTransform(out.data(), unit.data(), 1, work.data(), d);
            for (int k = 0; k < n; ++k)
                ASSERT_FLOAT_EQ(out[k], 1) << k;
        }
    });
}

// Both paths against the sums themselves, with strides and unaligned buffers.
TEST(CosineTransform, MatchesNaiveSums) {
    std::mt19937 random(32);
    for (const Path& path : kPaths) {
        for (int d = 2; d <= CosineTransformMaxDegree; ++d) {
            // Varying both with the degree mixes strides 1 to 3 with starts 0 to 3 floats into the
            // buffers: degree 2 uses stride 3 and offset 2, degree 3 uses stride 1 and offset 3.
            const int stride = d % 3 + 1, offset = d % 4;
            SCOPED_TRACE(std::string(path.name) + " degree " + std::to_string(d));
            const std::size_t n = std::size_t{1} << d;
            const std::vector<float> x = RandomValues(n, random);
            std::vector<float> in(n + offset), out(n * stride + offset, 7), work(n + offset);
            // The forward routine takes its input through a non-const pointer, so it gets a copy
            // and x stays intact for the naive sums.
            std::copy(x.begin(), x.end(), in.begin() + offset);
            path.forward(out.data() + offset, stride, in.data() + offset, work.data() + offset, d);
            const std::vector<double> y = NaiveForward(x);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_NEAR(out[offset + k * stride], y[k], Tolerance(n)) << k;

            // The gaps between coefficients hold 9, so an inverse that ignored the stride would
            // read wrong values.
            std::vector<float> coefficients(n * stride + offset, 9), back(n + offset);
            for (std::size_t k = 0; k < n; ++k)
                coefficients[offset + k * stride] = x[k];
            path.inverse(back.data() + offset, coefficients.data() + offset, stride,
                         work.data() + offset, d);
            const std::vector<double> z = NaiveInverse(x);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_NEAR(back[offset + k], z[k], 2 * Tolerance(n)) << k;
        }
    }
}

TEST(CosineTransform, InverseOfForwardIsHalfNTimesTheInput) {
    std::mt19937 random(7);
    kmwtest::ForEachProcessorWord([&](int) {
        for (int d : {2, 4, 7, 10, 11}) {
            SCOPED_TRACE("degree " + std::to_string(d));
            const std::size_t n = std::size_t{1} << d;
            const std::vector<float> x = RandomValues(n, random);
            std::vector<float> in = x, coefficients(n), back(n), work(n);
            ForwardTransform(coefficients.data(), 1, in.data(), work.data(), d);
            InverseTransform(back.data(), coefficients.data(), 1, work.data(), d);
            // With n = 4 an input of 0.5 comes back as 1. The tolerance is scaled with n because
            // the results are.
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_NEAR(back[k], x[k] * n / 2, Tolerance(n) * n / 4) << k;
        }
    });
}

TEST(CosineTransform, DegreesOutsideTheRangeTouchNothing) {
    std::vector<float> in(1 << 13, 1), out(1 << 13, 5), work(1 << 13);
    for (int d : {-1, 0, 1, CosineTransformMaxDegree + 1}) {
        ForwardTransform(out.data(), 1, in.data(), work.data(), d);
        InverseTransform(out.data(), in.data(), 1, work.data(), d);
    }
    // The input is compared as well, since the forward call could write to it.
    EXPECT_EQ(out, std::vector<float>(1 << 13, 5));
    EXPECT_EQ(in, std::vector<float>(1 << 13, 1));
}

} // namespace
