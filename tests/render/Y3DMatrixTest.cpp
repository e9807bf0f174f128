/*
 * Checks the 3 by 3 operations of Y3DDoubleMatrix and Y3DFloatMatrix against rows worked out by
 * hand or against properties a rotation must keep. The RevolveOn calls take a sine and then a
 * cosine and change the matrix they are called on, so a new case starts again from Identity.
 * Trigonometric results get a tolerance of 1e-12, while the float conversions are compared
 * exactly.
 */
#include "render/Y3DMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The list must hold nine values in row order, because the iterator is not checked against its
// end.
void ExpectRows(const Y3DDoubleMatrix& m, std::initializer_list<double> expected) {
    auto it = expected.begin();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j, ++it)
            EXPECT_NEAR(m.m[i][j], *it, 1e-12) << "element " << i << "," << j;
}

Y3DDoubleMatrix Identity() {
    return Y3DDoubleMatrix().SetIdentity();
}

} // namespace

TEST(Y3DDoubleMatrix, RotationsPostMultiplyWithTheirSignPatterns) {
    Y3DDoubleMatrix m = Identity();
    m.RevolveOnZ(1, 0);
    ExpectRows(m, {0, -1, 0, 1, 0, 0, 0, 0, 1});
    m = Identity();
    m.RevolveOnX(1, 0);
    ExpectRows(m, {1, 0, 0, 0, 0, 1, 0, -1, 0});
    m = Identity();
    m.RevolveOnY(1, 0);
    ExpectRows(m, {0, 0, 1, 0, 1, 0, -1, 0, 0});
}

TEST(Y3DDoubleMatrix, AxisRotations) {
    Y3DDoubleMatrix m = Identity();
    m.RevolveAxisToZ({0, 5, 0});
    ExpectRows(m, {1, 0, 0, 0, 0, -1, 0, 1, 0});
    Y3DDoubleVector v{0, 5, 0};
    m.TransformVector(v);
    EXPECT_NEAR(v.x, 0, 1e-12);
    EXPECT_NEAR(v.y, 0, 1e-12);
    EXPECT_NEAR(v.z, 5, 1e-12);

    // The length 1e-33 is not zero, yet it must count as zero: both calls have to leave the
    // identity alone.
    for (Y3DDoubleVector zero : {Y3DDoubleVector{0, 0, 0}, Y3DDoubleVector{1e-33, 0, 0}}) {
        m = Identity();
        m.RevolveAxisToZ(zero);
        m.RevolveZToAxis(zero);
        ExpectRows(m, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    }

    // The three steps of a turn about an arbitrary axis compose to a rotation: lengths
    // are kept and the determinant is 1.
    const Y3DDoubleVector axis{1, 2, -3};
    m = Identity();
    m.RevolveAxisToZ(axis);
    m.RevolveOnZ(std::sin(0.7), std::cos(0.7));
    m.RevolveZToAxis(axis);
    // The squared length is 16 + 1 + 4 = 21, and the turn must keep it.
    Y3DDoubleVector a{4, -1, 2};
    m.TransformVector(a);
    EXPECT_NEAR(a.x * a.x + a.y * a.y + a.z * a.z, 21.0, 1e-12);
    const auto& r = m.m;
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[2][1] * r[1][2]) +
                       r[0][1] * (r[1][2] * r[2][0] - r[2][2] * r[1][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[2][0] * r[1][1]);
    EXPECT_NEAR(det, 1.0, 1e-12);

    // A NaN length skips the rotations.
    m = Identity();
    m.RevolveAxisToZ({std::nan(""), 0, 0});
    ExpectRows(m, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(Y3DDoubleMatrix, ProductsAndMagnification) {
    Y3DDoubleMatrix a = Identity();
    a.RevolveOnZ(std::sin(0.3), std::cos(0.3));
    a.MagnifyByVector({2, 3, 4});
    Y3DDoubleMatrix squared = a;
    squared.MultiplyMatrix(a);
    Y3DDoubleMatrix b = a;
    // The matrix is its own argument here, so the product must not read elements it has already
    // overwritten.
    b.MultiplyMatrixLeft(b);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(b.m[i][j], squared.m[i][j]);

    // MultiplyMatrixLeft: b = this·b, so b's transform applies first.
    Y3DDoubleMatrix scale = Y3DDoubleMatrix();
    scale.SetScaleMatrix({2, 1, 1});
    Y3DDoubleMatrix turn = Identity();
    turn.RevolveOnZ(1, 0); // (1, 0, 0) -> (0, 1, 0)
    // The result lands in turn: (1, 0, 0) turns to (0, 1, 0), and doubling x then changes nothing.
    // In the other order the vector would end as (0, 2, 0).
    scale.MultiplyMatrixLeft(turn);
    Y3DDoubleVector v{1, 0, 0};
    turn.TransformVector(v);
    EXPECT_NEAR(v.x, 0, 1e-12);
    EXPECT_NEAR(v.y, 1, 1e-12);
}

TEST(Y3DFloatMatrix, ConversionsKeepTheFourthFloats) {
    Y3DFloatMatrix f;
    f.SetIdentity();
    for (auto& row : f.m)
        EXPECT_EQ(row[3], 0.0f);
    Y3DDoubleMatrix d = Identity();
    d.RevolveOnX(std::sin(1.0), std::cos(1.0));
    f.m[1][3] = 0.0f;
    f.AssignDouble(d);
    EXPECT_EQ(f.m[1][3], 0.0f);
    EXPECT_EQ(f.m[1][1], static_cast<float>(std::cos(1.0)));
    // A nonzero value is needed to tell a float left alone from one set to zero.
    f.m[2][3] = 5.0f;
    f.AssignDouble(d);
    EXPECT_EQ(f.m[2][3], 5.0f) << "the conversion leaves the fourth floats as they were";
    Y3DDoubleMatrix back;
    back.AssignFloat(f);
    EXPECT_EQ(back.m[1][2], static_cast<double>(f.m[1][2]));
}
