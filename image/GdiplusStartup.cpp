#include "image/GdiplusStartup.h"

#include "host/kernel.h"

namespace {

volatile LONG g_gdiplusUses = 0;

} // namespace

// Only the count so far: the decoders that the first start loads come with the media
// loader.
void StartGdiplus() {
    InterlockedIncrement(&g_gdiplusUses);
}

void ShutdownGdiplus() {
    LONG uses = g_gdiplusUses;
    while (uses > 0) {
        const LONG seen = InterlockedCompareExchange(&g_gdiplusUses, uses - 1, uses);
        if (seen == uses)
            return;
        uses = seen;
    }
}

int GetGdiplusUseCount() {
    return InterlockedExchangeAdd(&g_gdiplusUses, 0);
}
