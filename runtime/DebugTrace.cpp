/*
 * Formats printf-style messages and passes them to one process-wide hook, or drops them
 * unformatted.
 */
#include "runtime/DebugTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<DebugTraceHook> g_hook{nullptr};

// Longer texts are cut; the trace is diagnostic.
constexpr int kTraceTextSize = 512;

} // namespace

void DebugTrace(const char* format, ...) {
    // Loaded once, so a hook cleared meanwhile cannot turn the call below into a null call.
    const DebugTraceHook hook = g_hook.load();
    if (!hook)
        return;
    char text[kTraceTextSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    hook(text);
}

void SetDebugTraceHook(DebugTraceHook hook) {
    g_hook.store(hook);
}
