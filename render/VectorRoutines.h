// The process-wide vector routine table: 27 single-precision vector and matrix
// routines in two sets (x87 precision and SSE), selected by the SSE bit of the enabled
// processor type. Callers always go through the table.
#pragma once

#include "render/Y3DMatrix.h"

#include <atomic>
#include <cstdint>

// slot order: name, parameter list, argument list
#define Y3D_VECTOR_ROUTINES(X)                                                                     \
    X(NegateVector, (Y3DFloatVector * v), (v))                                                     \
    X(AddVector, (Y3DFloatVector * a, const Y3DFloatVector* b), (a, b))                            \
    X(SubtractVector, (Y3DFloatVector * a, const Y3DFloatVector* b), (a, b))                       \
    X(ScaleVector, (Y3DFloatVector * a, float s), (a, s))                                          \
    X(DivideVector, (Y3DFloatVector * a, float s), (a, s))                                         \
    X(GetVectorLength, (float* out, const Y3DFloatVector* v), (out, v))                            \
    X(CrossProduct, (Y3DFloatVector * a, const Y3DFloatVector* b), (a, b))                         \
    X(InnerProduct, (float* out, const Y3DFloatVector* a, const Y3DFloatVector* b), (out, a, b))   \
    X(NormalizeVector, (Y3DFloatVector * v), (v))                                                  \
    X(NegateMatrix, (Y3DFloatMatrix * m), (m))                                                     \
    X(AddMatrix, (Y3DFloatMatrix * a, const Y3DFloatMatrix* b), (a, b))                            \
    X(SubtractMatrix, (Y3DFloatMatrix * a, const Y3DFloatMatrix* b), (a, b))                       \
    X(ScaleMatrix, (Y3DFloatMatrix * m, float s), (m, s))                                          \
    X(GetDeterminant, (float* out, const Y3DFloatMatrix* m), (out, m))                             \
    X(InverseMatrix, (Y3DFloatMatrix * dst, const Y3DFloatMatrix* src), (dst, src))                \
    X(RevolveOnX, (Y3DFloatMatrix * m, float s, float c), (m, s, c))                               \
    X(RevolveOnY, (Y3DFloatMatrix * m, float s, float c), (m, s, c))                               \
    X(RevolveOnZ, (Y3DFloatMatrix * m, float s, float c), (m, s, c))                               \
    X(RevolveAxisToZ, (Y3DFloatMatrix * m, const Y3DFloatVector* v), (m, v))                       \
    X(RevolveZToAxis, (Y3DFloatMatrix * m, const Y3DFloatVector* v), (m, v))                       \
    X(MagnifyByVector, (Y3DFloatMatrix * m, const Y3DFloatVector* v), (m, v))                      \
    X(MultiplyMatrixLeft, (const Y3DFloatMatrix* a, Y3DFloatMatrix* b), (a, b))                    \
    X(MultiplyMatrix, (Y3DFloatMatrix * a, const Y3DFloatMatrix* b), (a, b))                       \
    X(TransformVector, (const Y3DFloatMatrix* m, Y3DFloatVector* v), (m, v))                       \
    X(TransformVectors,                                                                            \
      (const Y3DFloatMatrix* m, Y3DFloatVector4* dst, const Y3DFloatVector4* src,                  \
       const Y3DFloatVector* t, int n),                                                            \
      (m, dst, src, t, n))                                                                         \
    X(GetMinimumVector, (Y3DFloatVector4 * out, const Y3DFloatVector4* src, int n), (out, src, n)) \
    X(GetMaximumVector, (Y3DFloatVector4 * out, const Y3DFloatVector4* src, int n), (out, src, n))

// The routine set of the 3-D layer: the SSE bit of the enabled processor type chooses it
// once, for the vector table, a render context's slots or a collision mesh, and the choice
// is kept with what it was made for.
enum class RenderPath : std::uint8_t { X87, SSE };
RenderPath EnabledRenderPath();

// One set of routines in slot order.
struct Y3DVectorRoutineSet {
#define Y3D_SET_MEMBER(name, params, args) void(*name) params;
    Y3D_VECTOR_ROUTINES(Y3D_SET_MEMBER)
#undef Y3D_SET_MEMBER
};

extern const Y3DVectorRoutineSet X87VectorRoutines;
extern const Y3DVectorRoutineSet SSEVectorRoutines;

// The live table. Each slot is swapped with one store, so a caller racing with a
// re-selection gets a whole routine of one set or the other.
struct Y3DVectorRoutineTable {
#define Y3D_TABLE_MEMBER(name, params, args) std::atomic<void(*) params> name;
    Y3D_VECTOR_ROUTINES(Y3D_TABLE_MEMBER)
#undef Y3D_TABLE_MEMBER
};

extern Y3DVectorRoutineTable VectorRoutineTable;

// Call helpers: y3d::AddVector(a, b) calls slot AddVector of the live table.
namespace y3d {
#define Y3D_CALL_HELPER(name, params, args)                                                        \
    inline void name params {                                                                      \
        VectorRoutineTable.name.load(std::memory_order_relaxed) args;                              \
    }
Y3D_VECTOR_ROUTINES(Y3D_CALL_HELPER)
#undef Y3D_CALL_HELPER
} // namespace y3d

// Fills the table from the enabled processor type (SSE set when bit 0x08 is set).
void SelectVectorRoutines();
