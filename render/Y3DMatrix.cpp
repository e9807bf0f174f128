/*
 * Builds and combines the 3 by 3 matrices of the layer; turns and products are done in double, and
 * AssignDouble rounds a result to the float matrix. The Revolve and Magnify methods multiply on
 * the right, so the step added last is the first to act on a vector. Angles come in as sine and
 * cosine, whose squares must sum to 1 for a pure rotation.
 */
#include "render/Y3DMatrix.h"

#include <cmath>
#include <cstring>

namespace {
constexpr double kShortestAxis = 1e-32;
}

void Y3DFloatMatrix::SetScaleMatrix(const Y3DFloatVector& s) {
    // Also clears the fourth float of each row, which must stay 0.
    std::memset(m, 0, sizeof m);
    m[0][0] = s.x;
    m[1][1] = s.y;
    m[2][2] = s.z;
}

Y3DFloatMatrix& Y3DFloatMatrix::SetIdentity() {
    SetScaleMatrix({1.0f, 1.0f, 1.0f});
    return *this;
}

Y3DFloatMatrix& Y3DFloatMatrix::AssignDouble(const Y3DDoubleMatrix& d) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = static_cast<float>(d.m[i][j]);
    return *this;
}

void Y3DDoubleMatrix::SetScaleMatrix(const Y3DDoubleVector& s) {
    std::memset(m, 0, sizeof m);
    m[0][0] = s.x;
    m[1][1] = s.y;
    m[2][2] = s.z;
}

Y3DDoubleMatrix& Y3DDoubleMatrix::SetIdentity() {
    SetScaleMatrix({1.0, 1.0, 1.0});
    return *this;
}

void Y3DDoubleMatrix::AssignFloat(const Y3DFloatMatrix& f) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = f.m[i][j];
}

void Y3DDoubleMatrix::RevolveOnX(double s, double c) {
    for (auto& row : m) {
        // Both old values are read before either is written. With s = 1 and c = 0 this turn takes
        // the z axis to y; RevolveOnY takes z to x and RevolveOnZ takes x to y.
        double y = row[1], z = row[2];
        row[1] = y * c - z * s;
        row[2] = y * s + z * c;
    }
}

void Y3DDoubleMatrix::RevolveOnY(double s, double c) {
    for (auto& row : m) {
        double x = row[0], z = row[2];
        row[0] = x * c - z * s;
        row[2] = x * s + z * c;
    }
}

void Y3DDoubleMatrix::RevolveOnZ(double s, double c) {
    for (auto& row : m) {
        double x = row[0], y = row[1];
        row[0] = x * c + y * s;
        row[1] = y * c - x * s;
    }
}

// Adds the rotation that carries v onto the z axis: (3,0,4) has h = 5 and l = 5 and goes to
// (0,0,5). A v along y has h = 0 and skips the second turn, which would divide by 0.
void Y3DDoubleMatrix::RevolveAxisToZ(const Y3DDoubleVector& v) {
    double h = std::sqrt(v.x * v.x + v.z * v.z);
    double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (l > kShortestAxis)
        RevolveOnX(-v.y / l, h / l);
    if (h > kShortestAxis)
        RevolveOnY(-v.x / h, v.z / h);
}

// Undoes RevolveAxisToZ with opposite turns in reverse order, taking z to the direction of v.
void Y3DDoubleMatrix::RevolveZToAxis(const Y3DDoubleVector& v) {
    double h = std::sqrt(v.x * v.x + v.z * v.z);
    double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (h > kShortestAxis)
        RevolveOnY(v.x / h, v.z / h);
    if (l > kShortestAxis)
        RevolveOnX(v.y / l, h / l);
}

void Y3DDoubleMatrix::MagnifyByVector(const Y3DDoubleVector& v) {
    for (auto& row : m) {
        row[0] *= v.x;
        row[1] *= v.y;
        row[2] *= v.z;
    }
}

void Y3DDoubleMatrix::MultiplyMatrix(const Y3DDoubleMatrix& b) {
    for (auto& row : m) {
        double a0 = row[0], a1 = row[1], a2 = row[2];
        for (int j = 0; j < 3; ++j)
            row[j] = a0 * b.m[0][j] + a1 * b.m[1][j] + a2 * b.m[2][j];
    }
}

void Y3DDoubleMatrix::MultiplyMatrixLeft(Y3DDoubleMatrix& b) const {
    Y3DDoubleMatrix old = b;
    b = *this;
    b.MultiplyMatrix(old);
}

void Y3DDoubleMatrix::TransformVector(Y3DDoubleVector& v) const {
    Y3DDoubleVector old = v;
    v.x = m[0][0] * old.x + m[0][1] * old.y + m[0][2] * old.z;
    v.y = m[1][0] * old.x + m[1][1] * old.y + m[1][2] * old.z;
    v.z = m[2][0] * old.x + m[2][1] * old.y + m[2][2] * old.z;
}
