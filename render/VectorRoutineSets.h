// The two routine sets behind the vector routine table.
#pragma once

#include "render/VectorRoutines.h"

#define Y3D_DECLARE_ROUTINE(name, params, args) void name params;
namespace y3d_x87 {
Y3D_VECTOR_ROUTINES(Y3D_DECLARE_ROUTINE)
}
namespace y3d_sse {
Y3D_VECTOR_ROUTINES(Y3D_DECLARE_ROUTINE)
}
#undef Y3D_DECLARE_ROUTINE

namespace y3d_sse {
// TransformVectors with the matrix already stored by columns (fourth floats ignored).
void TransformByColumns(const Y3DFloatMatrix* columns, Y3DFloatVector4* dst,
                        const Y3DFloatVector4* src, const Y3DFloatVector* t, int n);
} // namespace y3d_sse
