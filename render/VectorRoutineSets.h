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
