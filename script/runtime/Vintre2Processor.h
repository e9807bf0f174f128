// The native-register processors' process-wide state: every processor reads the global
// flags word after each instruction, and a suspension of all processors waits until
// none is inside its run loop.
#pragma once

#include "host/kernel.h"

// Global flags word bits.
constexpr LONG Vintre2SuspendRequested = 0x10000000;
constexpr LONG Vintre2StateChanged = 0x20000000;

struct Vintre2Globals {
    volatile LONG flags;
    // Processors inside their run loop.
    volatile LONG running;
    // Auto-reset, not signalled at first: a processor signals it when it stops for a
    // suspension.
    HANDLE pauseEvent;
    // Manual-reset, signalled at first: stopped processors wait on it.
    HANDLE resumeEvent;
};

extern Vintre2Globals g_Vintre2Globals;

// Creates the two events; later calls keep them.
void InitializeVintre2Globals();
