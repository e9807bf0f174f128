/*
 * Counts nested users of GDI+, COM and the AVI library under one lock, so that the first
 * StartGdiplus brings them up and the last matching ShutdownGdiplus takes them down in reverse
 * order.
 */
#include "image/GdiplusStartup.h"

#include "host/gdiplus.h"
#include "host/vfw.h"

#include <mutex>

namespace {

std::mutex g_lock;
int g_uses = 0;
// Zero also records a failed startup, and GdiplusShutdown is then skipped.
ULONG_PTR g_token = 0;

} // namespace

void StartGdiplus() {
    std::lock_guard guard(g_lock);
    if (g_uses++ != 0)
        return;
    CoInitialize(nullptr);
    AVIFileInit();
    const GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    if (GdiplusStartup(&g_token, &input, nullptr) != Ok)
        g_token = 0;
}

void ShutdownGdiplus() {
    std::lock_guard guard(g_lock);
    if (g_uses == 0 || --g_uses != 0)
        return;
    if (g_token)
        GdiplusShutdown(g_token);
    g_token = 0;
    AVIFileExit();
    CoUninitialize();
}

int GetGdiplusUseCount() {
    std::lock_guard guard(g_lock);
    return g_uses;
}
