/*
 * Stops and restarts all processors of the process through a shared flags word and two events, and
 * readies one processor for its runs. Initialize sets the registers and clears the windows; Enter
 * comes before each run and decides whether the decoded code can be kept.
 */
#include "script/runtime/machine/Vintre2Processor.h"

#include "script/runtime/program/ZUNInstructionSet.h"

#include <cstring>

Vintre2Globals g_Vintre2Globals = {0, 0, nullptr, nullptr};

void InitializeVintre2Globals() {
    if (!g_Vintre2Globals.pauseEvent)
        g_Vintre2Globals.pauseEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!g_Vintre2Globals.resumeEvent)
        g_Vintre2Globals.resumeEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
}

namespace {

constexpr DWORD SUSPEND_POLL_MS = 1;

void SetSuspendRequest() {
    __atomic_fetch_or(&g_Vintre2Globals.flags, Vintre2SuspendRequested, __ATOMIC_ACQ_REL);
}

} // namespace

void SuspendAllVintre2Processors() {
    InitializeVintre2Globals();
    // The event closes before the flag goes up: a processor that sees the flag and then waits must
    // not find the event still open.
    ResetEvent(g_Vintre2Globals.resumeEvent);
    SetSuspendRequest();
    while (__atomic_load_n(&g_Vintre2Globals.running, __ATOMIC_ACQUIRE) != 0) {
        WaitForSingleObject(g_Vintre2Globals.pauseEvent, SUSPEND_POLL_MS);
        // Repeated on each pass, so a resume from another thread cannot cancel this suspension
        // while processors still run.
        ResetEvent(g_Vintre2Globals.resumeEvent);
        SetSuspendRequest();
    }
}

void ResumeAllVintre2Processors() {
    // Cleared before the event opens, or a woken processor could see the request and stop again.
    __atomic_fetch_and(&g_Vintre2Globals.flags, ~Vintre2SuspendRequested, __ATOMIC_ACQ_REL);
    SetEvent(g_Vintre2Globals.resumeEvent);
}

void Vintre2Processor::ResetRegisters() {
    std::memset(registers, 0, sizeof registers);
    registers[v2ConstantOne] = 1;
    registers[v2ConstantFill] = ~std::uint64_t(0);
    registers[v2ConstantRealOne] = 0x3FF0000000000000ull;
    registers[v2ConstantPi] = 0x400921FB54442D18ull;
}

void Vintre2Processor::Initialize(std::uint32_t codeSegmentWord, std::uint64_t initialSp) {
    ResetRegisters();
    registers[v2StackPointer] = initialSp;
    codeSegment = codeSegmentWord;
    status.store(0, std::memory_order_relaxed);
    syscallIndex = 0;
    stackWindow = {};
    for (ZUNMemoryBlock* window :
         {&readWindows[0], &readWindows[1], &writeWindows[0], &writeWindows[1]})
        *window = {};
}

void Vintre2Processor::Enter(const std::uint8_t* code, std::uint32_t size,
                             const ZUNMemoryBlock& stack, std::uint64_t generation) {
    status.store(0, std::memory_order_relaxed);
    if (code != decodedCode || size != decodedSize || generation != decodedGeneration ||
        generation == VINTRE2_UNKNOWN_GENERATION) {
        // Clearing is enough: RunLoop finds the size wrong and refills the slots with the decode
        // handler, so code is decoded again as it is reached.
        decoded.clear();
        decodedCode = code;
        decodedSize = size;
        decodedGeneration = generation;
    }
    codeBase = code;
    codeSize = size;
    stackWindow = stack;
    for (ZUNMemoryBlock* window :
         {&readWindows[0], &readWindows[1], &writeWindows[0], &writeWindows[1]})
        *window = {};
}
