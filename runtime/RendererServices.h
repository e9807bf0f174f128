// What the library's start-up and task handling need of the software renderer. The
// renderer implements these; the runtime only calls them.
#pragma once

#include <cstdint>

// The per-thread render context. The runtime knows only its first word: the routine
// that destroys the context (and its heap) when called with the context.
struct RendererContext;
using RendererContextDestroyRoutine = std::int32_t (*)(RendererContext* context);

// Fills the process-wide vector routine table for the enabled processor type.
void SelectVectorRoutines();
// A new render context for the calling thread, or null.
RendererContext* CreateRendererContext();

inline void DestroyRendererContext(RendererContext* context) {
    (*reinterpret_cast<RendererContextDestroyRoutine*>(context))(context);
}
