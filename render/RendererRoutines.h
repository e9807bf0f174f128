// The routines behind the render context's slots: one form for the shared slots, an x87
// and an SSE form for the processor-dependent ones. Only the context's own files name
// them; everyone else calls through the slots.
#pragma once

#include "render/RendererContext.h"

#include <type_traits>

#define RC_DECLARE_Shared(name, result, params)                                                    \
    namespace renderer {                                                                           \
    result name(RendererContext* context RC_AFTER_CONTEXT params);                                 \
    }
#define RC_DECLARE_Path(name, result, params)                                                      \
    namespace renderer_x87 {                                                                       \
    result name(RendererContext* context RC_AFTER_CONTEXT params);                                 \
    }                                                                                              \
    namespace renderer_sse {                                                                       \
    result name(RendererContext* context RC_AFTER_CONTEXT params);                                 \
    }
#define RC_DECLARE(name, kind, result, params, args) RC_DECLARE_##kind(name, result, params)
RENDERER_CONTEXT_SLOTS(RC_DECLARE)
#undef RC_DECLARE
#undef RC_DECLARE_Path
#undef RC_DECLARE_Shared

// The routine of a slot that has nothing to do yet or on this path: it answers failure
// (1, or null where the slot answers a record) and changes nothing.
template <class Routine> struct SlotRefusal;
template <class Result, class... Arguments> struct SlotRefusal<Result (*)(Arguments...)> {
    static Result Answer(Arguments...) {
        if constexpr (std::is_pointer_v<Result>)
            return nullptr;
        else
            return 1;
    }
};
#define RC_REFUSE(slot) (&SlotRefusal<decltype(RendererContext::slot)>::Answer)

// The painter part's routines of the render context.
namespace renderer {
std::int32_t PainterDoNothing(PainterContext* painter);
std::int32_t PainterAttachNothing(PainterContext* painter, DAVImageInfo* destination,
                                  const RECT* clip, DAVImageInfo* depthImage);
std::int32_t SetOrigin(PainterContext* painter, const POINT* origin);
// Fills the processor-dependent slots from the enabled processor type.
void PickPathRoutines(RendererContext* context);

// Blocks of the context's heap: 16-byte aligned (null when refused), and freed with the
// word that holds the block cleared.
void* AllocateAligned(RendererContext* context, std::uint64_t bytes, void*& block);
void FreeBlock(RendererContext* context, void*& block);
// The clip, narrowed to the rectangle when there is one (it may come out empty).
RECT ClipTo(RECT clip, const RECT* rectangle);
} // namespace renderer
