// Rows of a band shared out among threads: each row has a claim word that a thread takes
// by exchanging it with 1, so no row is handed out twice. The next-row index only saves
// the scan over rows already taken.
#include "render/RendererRoutines.h"

#include <atomic>

namespace {

bool TakeRow(RendererContext* context, std::int32_t row) {
    return std::atomic_ref<std::uint32_t>(context->RowClaims[row])
               .exchange(1, std::memory_order_acq_rel) == 0;
}

std::atomic_ref<std::int32_t> NextRow(RendererContext* context) {
    return std::atomic_ref<std::int32_t>(context->NextRow);
}

} // namespace

namespace renderer_sse {

std::int32_t BeginRows(RendererContext* context, const RECT* rectangle) {
    if (!context->RowClaims)
        return 1;
    const RECT band = renderer::ClipTo(context->Painter.Clip, rectangle);
    context->Band = band;
    for (std::int32_t row = band.top; row <= band.bottom; ++row)
        std::atomic_ref<std::uint32_t>(context->RowClaims[row]).store(0, std::memory_order_relaxed);
    NextRow(context).store(0, std::memory_order_relaxed);
    // Cleared here, not when tracing starts, so that a stop asked for in between holds.
    std::atomic_ref<std::uint32_t>(context->AbortWord).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t>(context->TracedPixels).store(0, std::memory_order_relaxed);
    return 0;
}

} // namespace renderer_sse

namespace renderer {

// A run may start at the band's bottom row, so that a band of an odd row count is handed
// out whole.
std::int32_t ClaimRows(RendererContext* context, RECT* out, std::int32_t count,
                       std::int32_t reserve) {
    const RECT band = context->Band;
    out->left = band.left;
    out->right = band.right;
    std::int32_t r = band.top + NextRow(context).load(std::memory_order_relaxed);
    if (!context->RowClaims || r + reserve > band.bottom) {
        NextRow(context).store(r - band.top, std::memory_order_relaxed);
        return 0;
    }
    bool found = false;
    while (r <= band.bottom && !found)
        found = TakeRow(context, r++);
    if (!found) {
        NextRow(context).store(r - band.top, std::memory_order_relaxed);
        return 0;
    }
    out->top = r - 1;
    for (std::int32_t more = 1; more < count && r <= band.bottom && TakeRow(context, r); ++more)
        ++r;
    out->bottom = r - 1;
    NextRow(context).store(r - band.top, std::memory_order_relaxed);
    return out->bottom - out->top + 1;
}

} // namespace renderer
