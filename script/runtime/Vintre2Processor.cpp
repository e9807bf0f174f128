/*
 * Defines the state block that the processors share and creates its pause and resume events on the
 * first call.
 */
#include "script/runtime/Vintre2Processor.h"

Vintre2Globals g_Vintre2Globals = {0, 0, nullptr, nullptr};

void InitializeVintre2Globals() {
    if (!g_Vintre2Globals.pauseEvent)
        g_Vintre2Globals.pauseEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!g_Vintre2Globals.resumeEvent)
        g_Vintre2Globals.resumeEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
}
