// Three-component vector arithmetic of the renderer's set-up code, in the precision the
// caller picks.
#pragma once

#include <cmath>

template <class Real> struct Vector3 { Real x, y, z; };

template <class Real> Vector3<Real> operator-(const Vector3<Real>& a, const Vector3<Real>& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <class Real> Vector3<Real> operator+(const Vector3<Real>& a, const Vector3<Real>& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

template <class Real> Vector3<Real> operator*(const Vector3<Real>& a, Real s) {
    return {a.x * s, a.y * s, a.z * s};
}

template <class Real> Real Dot(const Vector3<Real>& a, const Vector3<Real>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The squares are summed before the root, so (3, 4, 0) goes through 25 to 5, and very large
// components can overflow although their length would fit in Real.
template <class Real> Real Length(const Vector3<Real>& a) {
    return std::sqrt(Dot(a, a));
}

// Follows the right-hand rule: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping the
// arguments flips the sign. Parallel or zero vectors give the zero vector, apart from rounding.
template <class Real> Vector3<Real> Cross(const Vector3<Real>& a, const Vector3<Real>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
