// Vectors and matrices of the 3-D layer. Matrices act on column vectors (v' = M·v);
// the float matrix keeps 16-byte rows whose fourth float is 0.
#pragma once

struct Y3DFloatVector {
    float x, y, z;
};

// The element of vertex and normal arrays: a vector padded to 16 bytes, w = 0.
struct Y3DFloatVector4 {
    float x, y, z, w;
};

// An array element as the vector routines take it.
inline Y3DFloatVector* AsVector(Y3DFloatVector4* v) {
    return reinterpret_cast<Y3DFloatVector*>(v);
}
inline const Y3DFloatVector* AsVector(const Y3DFloatVector4* v) {
    return reinterpret_cast<const Y3DFloatVector*>(v);
}

struct Y3DDoubleVector {
    double x, y, z;
};

struct Y3DDoubleMatrix;

struct Y3DFloatMatrix {
    float m[3][4];

    void SetScaleMatrix(const Y3DFloatVector& s);
    Y3DFloatMatrix& SetIdentity();
    Y3DFloatMatrix& AssignDouble(const Y3DDoubleMatrix& d);
};

struct Y3DDoubleMatrix {
    double m[3][3];

    void SetScaleMatrix(const Y3DDoubleVector& s);
    Y3DDoubleMatrix& SetIdentity();
    void AssignFloat(const Y3DFloatMatrix& f);
    void RevolveOnX(double s, double c);
    void RevolveOnY(double s, double c);
    void RevolveOnZ(double s, double c);
    void RevolveAxisToZ(const Y3DDoubleVector& v);
    void RevolveZToAxis(const Y3DDoubleVector& v);
    void MagnifyByVector(const Y3DDoubleVector& v);
    // this = this·b; b must be another matrix.
    void MultiplyMatrix(const Y3DDoubleMatrix& b);
    // b = this·b; b may be this matrix.
    void MultiplyMatrixLeft(Y3DDoubleMatrix& b) const;
    void TransformVector(Y3DDoubleVector& v) const;
};

static_assert(sizeof(Y3DFloatVector) == 12);
static_assert(sizeof(Y3DFloatVector4) == 16);
static_assert(sizeof(Y3DFloatMatrix) == 48);
static_assert(sizeof(Y3DDoubleMatrix) == 72);
