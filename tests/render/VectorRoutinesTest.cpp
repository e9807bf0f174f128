/*
 * Runs the x87 and SSE routine sets on the same operands and compares them with each other, with
 * hand-worked results and with marker values that must stay untouched. Operands come from one
 * shared generator, which the fixture reseeds before each test, so the order of draws inside a
 * test decides its numbers. Comparisons use a relative tolerance, and the caller raises its floor
 * where large terms can cancel. The last test switches processor types and checks which set the
 * dispatch table then holds; that state is global, so its steps build on one another.
 */
#include "render/VectorRoutines.h"
#include "runtime/KMWLibrary.h"
#include "support/SelfProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

namespace {

// Index 0 is the x87 set and index 1 the SSE set. kSetNames keeps the same order, because one
// index picks both the set and its label in a failure message.
const Y3DVectorRoutineSet* const kSets[] = {&X87VectorRoutines, &SSEVectorRoutines};
const char* const kSetNames[] = {"x87", "SSE"};

// Sentinel behind every three-float vector: no routine may touch it.
struct GuardedVector {
    Y3DFloatVector v;
    // A routine that stored four floats into v would replace this value, which the tests compare
    // exactly.
    float guard = 12345.0f;
};

// An extra draw anywhere in a test shifts all operands drawn after it in that test.
std::mt19937 g_random(7);
float RandomFloat(float range = 10.0f) {
    return std::uniform_real_distribution<float>(-range, range)(g_random);
}
Y3DFloatVector RandomVector() {
    // Braced initialisers are evaluated left to right, so x, y and z take the draws in that order
    // with every compiler.
    return {RandomFloat(), RandomFloat(), RandomFloat()};
}
Y3DFloatMatrix RandomMatrix() {
    Y3DFloatMatrix m;
    for (auto& row : m.m) {
        for (int j = 0; j < 3; ++j)
            row[j] = RandomFloat();
        // Zero rather than random, so routines that process whole four-float rows start from the
        // same known value.
        row[3] = 0.0f;
    }
    return m;
}

::testing::AssertionResult Near(float a, float b, float scale = 1.0f) {
    // The scale is the size of the terms that went into a result, for sums that may cancel. For a
    // and b near 0.5 the tolerance is 4e-6 with scale 1 and 4e-4 with scale 100.
    float tolerance = 4e-6f * std::max({1.0f, std::fabs(a), std::fabs(b), scale});
    // Equal infinities need the a == b test, since their difference is NaN and fails the first
    // comparison. Two NaNs count as a match.
    if (std::fabs(a - b) <= tolerance || (std::isnan(a) && std::isnan(b)) || a == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

void ExpectNear(const Y3DFloatVector& a, const Y3DFloatVector& b, float scale = 1.0f) {
    EXPECT_TRUE(Near(a.x, b.x, scale));
    EXPECT_TRUE(Near(a.y, b.y, scale));
    EXPECT_TRUE(Near(a.z, b.z, scale));
}

// Only the 3x3 part is compared. The fourth floats are left out because the two sets treat them
// differently.
void ExpectNear(const Y3DFloatMatrix& a, const Y3DFloatMatrix& b, float scale = 1.0f) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_TRUE(Near(a.m[i][j], b.m[i][j], scale)) << "element " << i << "," << j;
}

Y3DFloatMatrix Identity() {
    return Y3DFloatMatrix().SetIdentity();
}

// Each test draws the same operands whichever tests ran before it.
class VectorRoutines : public ::testing::Test {
protected:
    void SetUp() override { g_random.seed(7); }
};

} // namespace

// Both sets compute the same function on random operands, and the vector routines
// never write behind z.
TEST_F(VectorRoutines, SetsAgreeOnVectorSlots) {
    for (int round = 0; round < 200; ++round) {
        const Y3DFloatVector a0 = RandomVector(), b = RandomVector();
        // s lies between 10 and 30, so the division below never comes near zero.
        const float s = RandomFloat() + 20.0f;
        GuardedVector r[2];
        float out[2];
        for (int k = 0; k < 2; ++k) {
            const Y3DVectorRoutineSet& set = *kSets[k];
            SCOPED_TRACE(kSetNames[k]);
            // The steps run in place on one vector. (a0 + b) x b equals a0 x b, so before
            // normalising the value is a0 x b - a0 / s. Its two parts are perpendicular, so it
            // cannot vanish unless a0 is zero, and the final length is about 1.
            r[k].v = a0;
            set.AddVector(&r[k].v, &b);
            set.CrossProduct(&r[k].v, &b);
            set.ScaleVector(&r[k].v, s);
            set.SubtractVector(&r[k].v, &a0);
            set.DivideVector(&r[k].v, s);
            set.NormalizeVector(&r[k].v);
            set.GetVectorLength(&out[k], &r[k].v);
            EXPECT_EQ(r[k].guard, 12345.0f);
        }
        ExpectNear(r[0].v, r[1].v);
        EXPECT_TRUE(Near(out[0], out[1]));
        EXPECT_TRUE(Near(out[0], 1.0f));
        float dot[2];
        for (int k = 0; k < 2; ++k)
            kSets[k]->InnerProduct(&dot[k], &a0, &b);
        // Each of the three products can reach 100 and they may cancel to a small sum, hence the
        // scale of 100.
        EXPECT_TRUE(Near(dot[0], dot[1], 100.0f));
        EXPECT_TRUE(Near(dot[0], a0.x * b.x + a0.y * b.y + a0.z * b.z, 100.0f));
    }
}

TEST_F(VectorRoutines, SetsAgreeOnMatrixSlots) {
    for (int round = 0; round < 200; ++round) {
        const Y3DFloatMatrix a0 = RandomMatrix(), b = RandomMatrix();
        const Y3DFloatVector axis = RandomVector(), scale = RandomVector();
        const float angle = RandomFloat(3.0f);
        Y3DFloatMatrix r[2], inverse[2];
        Y3DFloatVector v[2];
        float det[2];
        for (int k = 0; k < 2; ++k) {
            const Y3DVectorRoutineSet& set = *kSets[k];
            r[k] = a0;
            // Adding b and then taking a0 away leaves about b, which is halved before the
            // products. The running matrix goes through each step in place, so a difference in one
            // slot carries through to the final comparison.
            set.AddMatrix(&r[k], &b);
            set.SubtractMatrix(&r[k], &a0);
            set.ScaleMatrix(&r[k], 0.5f);
            set.MultiplyMatrix(&r[k], &a0);
            // The running matrix is the second argument here; b is const and serves only as a
            // factor.
            set.MultiplyMatrixLeft(&b, &r[k]);
            set.RevolveOnX(&r[k], std::sin(angle), std::cos(angle));
            set.RevolveOnY(&r[k], std::sin(angle), std::cos(angle));
            set.RevolveOnZ(&r[k], std::sin(angle), std::cos(angle));
            set.RevolveAxisToZ(&r[k], &axis);
            set.RevolveZToAxis(&r[k], &axis);
            set.MagnifyByVector(&r[k], &scale);
            set.GetDeterminant(&det[k], &a0);
            set.InverseMatrix(&inverse[k], &a0);
            v[k] = axis;
            set.TransformVector(&a0, &v[k]);
        }
        // The chained products reach thousands, so a scale of 1e4 allows a difference of 0.04 per
        // element.
        ExpectNear(r[0], r[1], 1e4f);
        ExpectNear(v[0], v[1], 100.0f);
        // A determinant is a sum of six products of up to 1000 each, which can cancel.
        EXPECT_TRUE(Near(det[0], det[1], 1e3f));
        // The inverse is checked by its product rather than element by element: a
        // near-singular matrix magnifies rounding.
        if (std::fabs(det[0]) > 1.0f) {
            for (int k = 0; k < 2; ++k) {
                // MultiplyMatrix overwrites its first argument, so the product is formed in a copy
                // of a0.
                Y3DFloatMatrix product = a0;
                kSets[k]->MultiplyMatrix(&product, &inverse[k]);
                ExpectNear(product, Identity(), 10.0f);
            }
        }
    }
}

TEST_F(VectorRoutines, NegationFlipsSignBitsOfEveryFloat) {
    GuardedVector v{{0.0f, -1.5f, 2.0f}};
    X87VectorRoutines.NegateVector(&v.v);
    // -0.0f compares equal to 0.0f, so only the sign bit shows that a zero was negated.
    EXPECT_TRUE(std::signbit(v.v.x));
    EXPECT_EQ(v.v.y, 1.5f);
    EXPECT_EQ(v.v.z, -2.0f);
    EXPECT_EQ(v.guard, 12345.0f);
    Y3DFloatMatrix m = Identity();
    SSEVectorRoutines.NegateMatrix(&m);
    EXPECT_EQ(m.m[1][1], -1.0f);
    EXPECT_TRUE(std::signbit(m.m[0][1]));
    EXPECT_TRUE(std::signbit(m.m[2][3])) << "the fourth float is negated as well";
}

TEST_F(VectorRoutines, FourthFloatOfMatrixRows) {
    Y3DFloatMatrix marked = Identity();
    for (auto& row : marked.m)
        row[3] = 7.0f;
    const Y3DFloatMatrix zeroW = Identity();
    // The x87 forms leave the fourth floats as they were.
    Y3DFloatMatrix x87 = marked;
    X87VectorRoutines.AddMatrix(&x87, &marked);
    // The source's fourth floats are 0 here, so a 7 that survives was neither summed to 14 nor
    // copied from the source.
    X87VectorRoutines.InverseMatrix(&x87, &zeroW);
    EXPECT_EQ(x87.m[0][3], 7.0f);
    // The SSE forms write whole rows: sums for addition, 0 for the inverse.
    Y3DFloatMatrix sse = marked;
    SSEVectorRoutines.AddMatrix(&sse, &marked);
    EXPECT_EQ(sse.m[1][3], 14.0f);
    // Both possible leftovers differ from the expected 0: the source rows end in 7 and the
    // destination rows in 14.
    SSEVectorRoutines.InverseMatrix(&sse, &marked);
    EXPECT_EQ(sse.m[2][3], 0.0f);
    ExpectNear(sse, Identity());
}

TEST_F(VectorRoutines, NormalizeLeavesTinyVectorsAlone) {
    const float tiny = std::sqrt(FLT_MIN) * 0.5f; // squared length below the smallest normal
    for (const Y3DVectorRoutineSet* set : kSets) {
        // The squared lengths are 0, FLT_MIN / 4 and FLT_MIN / 2, all below the smallest normal
        // float. The comparison is by bytes, so even a changed sign of zero would fail.
        for (Y3DFloatVector v :
             {Y3DFloatVector{0, 0, 0}, Y3DFloatVector{tiny, 0, 0}, Y3DFloatVector{tiny, tiny, 0}}) {
            Y3DFloatVector before = v;
            set->NormalizeVector(&v);
            EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
        }
        // The length is 5, giving 3/5 and 4/5.
        Y3DFloatVector v{3, 0, 4};
        set->NormalizeVector(&v);
        ExpectNear(v, {0.6f, 0.0f, 0.8f});
    }
}

TEST_F(VectorRoutines, AxisRotations) {
    for (const Y3DVectorRoutineSet* set : kSets) {
        // (0, y, 0): only the rotation about X, which maps it onto (0, 0, |y|).
        Y3DFloatMatrix m = Identity();
        const Y3DFloatVector up{0, 5, 0};
        set->RevolveAxisToZ(&m, &up);
        Y3DFloatMatrix expected = Identity();
        expected.m[1][1] = 0, expected.m[1][2] = -1, expected.m[2][1] = 1, expected.m[2][2] = 0;
        ExpectNear(m, expected);
        Y3DFloatVector mapped = up;
        // Each matrix row is multiplied with the vector as a column: row 2 gives 1 * 5 = 5 for z
        // and row 1 gives 0 for y. Reading the matrix the other way round would give -5.
        set->TransformVector(&m, &mapped);
        ExpectNear(mapped, {0, 0, 5});

        // The zero vector leaves the matrix alone.
        m = Identity();
        // A zero vector has no direction to turn towards, so both calls must skip the matrix.
        const Y3DFloatVector zero{0, 0, 0};
        set->RevolveAxisToZ(&m, &zero);
        set->RevolveZToAxis(&m, &zero);
        ExpectNear(m, Identity());

        // There and back again.
        for (int round = 0; round < 50; ++round) {
            const Y3DFloatVector axis = RandomVector();
            m = Identity();
            set->RevolveAxisToZ(&m, &axis);
            Y3DFloatVector onZ = axis;
            set->TransformVector(&m, &onZ);
            float length;
            set->GetVectorLength(&length, &axis);
            // A rotation keeps the length, so the whole length of the axis ends up in z.
            ExpectNear(onZ, {0, 0, length}, 10.0f);
            // This continues on the matrix that already turns the axis onto Z, so the two
            // rotations must cancel to the identity.
            set->RevolveZToAxis(&m, &axis);
            ExpectNear(m, Identity(), 10.0f);
        }
    }
}

TEST_F(VectorRoutines, TransformVectorsAddsTranslationAndClearsW) {
    // Aligned SSE loads and stores need 16-byte boundaries.
    alignas(16) Y3DFloatVector4 src[40], dst[40], expected[40];
    for (const Y3DVectorRoutineSet* set : kSets) {
        const Y3DFloatMatrix m = RandomMatrix();
        const Y3DFloatVector t = RandomVector();
        for (auto& v : src)
            v = {RandomFloat(), RandomFloat(), RandomFloat(), 99.0f};
        // One, an even count and a longer odd count; all stay below 40, so there is a tail that
        // must keep its -1 values.
        for (int n : {1, 2, 33}) {
            for (int k = 0; k < 40; ++k)
                dst[k] = {-1, -1, -1, -1};
            set->TransformVectors(&m, dst, src, &t, n);
            for (int k = 0; k < 40; ++k) {
                if (k >= n) {
                    EXPECT_EQ(dst[k].x, -1.0f) << "vector " << k << " of " << n;
                    continue;
                }
                // The expected value comes from the same set's single-vector routines: transform
                // first, then add the translation.
                Y3DFloatVector v{src[k].x, src[k].y, src[k].z};
                set->TransformVector(&m, &v);
                set->AddVector(&v, &t);
                ExpectNear({dst[k].x, dst[k].y, dst[k].z}, v, 100.0f);
                EXPECT_EQ(dst[k].w, 0.0f);
            }
        }
        // n = 0 writes nothing; a null translation adds nothing; dst may be src.
        dst[0] = {-1, -1, -1, -1};
        set->TransformVectors(&m, dst, src, &t, 0);
        EXPECT_EQ(dst[0].x, -1.0f);
        std::memcpy(expected, src, sizeof src);
        // Source and destination are the same array, so src keeps the inputs for the check of the
        // last vector.
        set->TransformVectors(&m, expected, expected, nullptr, 40);
        Y3DFloatVector v{src[39].x, src[39].y, src[39].z};
        set->TransformVector(&m, &v);
        ExpectNear({expected[39].x, expected[39].y, expected[39].z}, v, 100.0f);
    }
}

TEST_F(VectorRoutines, MinimumAndMaximum) {
    const Y3DFloatVector4 values[] = {{1, -0.0f, 5, 3}, {-2, 0.0f, 7, 4}, {4, 1, -9, 5}};
    for (const Y3DVectorRoutineSet* set : kSets) {
        // The 9 in high is above every input, so the expected maxima 4, 1 and 7 show that the old
        // contents of the output take no part.
        Y3DFloatVector4 low{9, 9, 9, 9}, high{9, 9, 9, 9};
        set->GetMinimumVector(&low, values, 3);
        set->GetMaximumVector(&high, values, 3);
        EXPECT_EQ(low.x, -2.0f);
        EXPECT_EQ(low.z, -9.0f);
        EXPECT_EQ(low.w, 0.0f);
        EXPECT_EQ(high.x, 4.0f);
        EXPECT_EQ(high.y, 1.0f);
        EXPECT_EQ(high.z, 7.0f);
        EXPECT_EQ(high.w, 0.0f);
        Y3DFloatVector4 untouched{9, 9, 9, 9};
        set->GetMinimumVector(&untouched, values, 0);
        EXPECT_EQ(untouched.x, 9.0f);
    }
    // The x87 set compares the floats' bit patterns in float order: -0 is below +0.
    const Y3DFloatVector4 zeros[] = {{0.0f, 0, 0, 0}, {-0.0f, 0, 0, 0}};
    Y3DFloatVector4 low;
    X87VectorRoutines.GetMinimumVector(&low, zeros, 2);
    EXPECT_TRUE(std::signbit(low.x));
    X87VectorRoutines.GetMaximumVector(&low, zeros, 2);
    EXPECT_FALSE(std::signbit(low.x));
}

TEST_F(VectorRoutines, SingularInverseYieldsNonFiniteValues) {
    // The second row is twice the first, so the determinant is -6 + 6 = 0 and dividing by it
    // cannot give a finite inverse.
    Y3DFloatMatrix singular = {{{1, 2, 3, 0}, {2, 4, 6, 0}, {0, 1, 0, 0}}};
    for (const Y3DVectorRoutineSet* set : kSets) {
        Y3DFloatMatrix inverse;
        set->InverseMatrix(&inverse, &singular);
        bool anyNonFinite = false;
        for (auto& row : inverse.m)
            for (int j = 0; j < 3; ++j)
                anyNonFinite |= !std::isfinite(row[j]);
        EXPECT_TRUE(anyNonFinite);
    }
}

TEST_F(VectorRoutines, MultiplyLeftWithItselfSquares) {
    for (const Y3DVectorRoutineSet* set : kSets) {
        Y3DFloatMatrix a = RandomMatrix();
        Y3DFloatMatrix copy = a, expected = a;
        set->MultiplyMatrix(&expected, &copy);
        // Both arguments are one matrix, so the routine must not read elements it has already
        // overwritten. Left and right products agree when a matrix is multiplied by itself, so
        // MultiplyMatrix with a separate copy gives the expected value.
        set->MultiplyMatrixLeft(&a, &a);
        ExpectNear(a, expected, 100.0f);
    }
}

TEST_F(VectorRoutines, TableFollowsTheEnabledProcessorType) {
    // Before the library starts the table holds the x87 set: after an earlier test started
    // it, only a fresh process shows that.
    if (VectorRoutineTable.CrossProduct.load() != X87VectorRoutines.CrossProduct &&
        kmwtest::RanInFreshProcess())
        return;
    EXPECT_EQ(VectorRoutineTable.CrossProduct.load(), X87VectorRoutines.CrossProduct);
    kmwInitializeLibrary();
    // 0x3A contains the bits 0x08 and 0x02. The steps below take 0x08 away and add bits singly,
    // which shows that 0x08 decides between the sets and 0x02 alone keeps x87.
    kmwEnableProcessorType(0x3A);
    EXPECT_EQ(VectorRoutineTable.CrossProduct.load(), SSEVectorRoutines.CrossProduct);
    EXPECT_EQ(VectorRoutineTable.TransformVectors.load(), SSEVectorRoutines.TransformVectors);
    kmwDisableProcessorType(0x08);
    EXPECT_EQ(VectorRoutineTable.CrossProduct.load(), X87VectorRoutines.CrossProduct);
    kmwEnableProcessorType(0x02);
    EXPECT_EQ(VectorRoutineTable.GetMaximumVector.load(), X87VectorRoutines.GetMaximumVector);
    kmwEnableProcessorType(0x08);
    EXPECT_EQ(VectorRoutineTable.GetMaximumVector.load(), SSEVectorRoutines.GetMaximumVector);
    // Calls through the table reach the selected set.
    kmwtest::ForEachProcessorWord([](int) {
        Y3DFloatVector a{1, 0, 0};
        const Y3DFloatVector b{0, 1, 0};
        // X cross Y is Z, so the expected answer is the same whichever set is selected.
        y3d::CrossProduct(&a, &b);
        ExpectNear(a, {0, 0, 1});
    });
}
