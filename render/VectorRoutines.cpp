/*
 * Builds the two constant routine sets and the live table from one slot list, so all three share
 * the same order. The table starts out holding the x87 routines. SelectVectorRoutines then
 * overwrites its slots from the set that the enabled processor bits choose.
 */
#include "render/VectorRoutineSets.h"

#include "runtime/ProcessorSupport.h"
#include "runtime/RendererServices.h"

const Y3DVectorRoutineSet X87VectorRoutines = {
#define Y3D_X87_ENTRY(name, params, args) &y3d_x87::name,
    Y3D_VECTOR_ROUTINES(Y3D_X87_ENTRY)
#undef Y3D_X87_ENTRY
};

const Y3DVectorRoutineSet SSEVectorRoutines = {
#define Y3D_SSE_ENTRY(name, params, args) &y3d_sse::name,
    Y3D_VECTOR_ROUTINES(Y3D_SSE_ENTRY)
#undef Y3D_SSE_ENTRY
};

// Usable before the library starts: the x87 set needs nothing of the processor.
Y3DVectorRoutineTable VectorRoutineTable = {
#define Y3D_TABLE_ENTRY(name, params, args) &y3d_x87::name,
    Y3D_VECTOR_ROUTINES(Y3D_TABLE_ENTRY)
#undef Y3D_TABLE_ENTRY
};

RenderPath EnabledRenderPath() {
    return (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE) ? RenderPath::SSE : RenderPath::X87;
}

void SelectVectorRoutines() {
    const Y3DVectorRoutineSet& set =
        EnabledRenderPath() == RenderPath::SSE ? SSEVectorRoutines : X87VectorRoutines;
// Relaxed stores suffice because a slot publishes nothing but a pointer to code. While this runs,
// a concurrent caller may meet slots of both sets.
#define Y3D_SELECT(name, params, args)                                                             \
    VectorRoutineTable.name.store(set.name, std::memory_order_relaxed);
    Y3D_VECTOR_ROUTINES(Y3D_SELECT)
#undef Y3D_SELECT
}
