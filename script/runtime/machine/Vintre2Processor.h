// The native-register processor: a 64-bit register machine that runs the naked code of
// an image. Its process-wide state lets a relocation of memory stop every processor: a
// processor reads the global flags word (and its own attention word) at backward jumps,
// calls and returns, and a suspension of all processors waits until none is inside its
// run loop.
#pragma once

#include "host/kernel.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/program/ZUNInstructionSet.h"

#include <atomic>
#include <cstdint>
#include <vector>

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
// On return no processor executes an instruction until ResumeAllVintre2Processors. The
// caller must not be inside a run loop itself.
void SuspendAllVintre2Processors();
void ResumeAllVintre2Processors();
inline LONG ReadVintre2Flags() {
    return __atomic_load_n(&g_Vintre2Globals.flags, __ATOMIC_ACQUIRE);
}

// Status word bits.
enum Vintre2Status : std::uint32_t {
    v2StatusStackFull = 0x1,
    v2StatusSegmentChanged = 0x2,
    v2StatusLeftNaked = 0x4,
    v2StatusSystemCall = 0x8,
    v2StatusReadFault = 0x100,
    v2StatusWriteFault = 0x200,
    v2StatusStackOverflow = 0x400,
    v2StatusUndefined = 0x800,
    v2StatusDivideByZero = 0x1000,
    v2StatusCallFailed = 0x2000,
    // A jump, call or return whose target lies outside the code.
    v2StatusBadPosition = 0x4000,
    // The bits that make a run fail.
    v2StatusFaults = 0x0FFFFFF0,
    // The branch budget ran out (a local stop, never a fault).
    v2StatusBudgetSpent = 0x40000000,
};

constexpr std::uint64_t VINTRE2_NO_BUDGET = ~std::uint64_t(0);
// Code whose changes nobody counts.
constexpr std::uint64_t VINTRE2_UNKNOWN_GENERATION = 0;

// An instruction made ready for dispatch: its handler and its operands taken apart, kept
// at the instruction's code position. A slot may stand for a short run of instructions as
// the compiler writes them together; imm2 and imm3 hold the later ones' displacements or
// targets.
struct Vintre2Slot {
    const void* handler;
    std::uint8_t a, b, c, d;
    std::int32_t imm, imm2, imm3;
};

class Vintre2Processor;
// Fills the window for the handle; null when the handle names no memory.
using Vintre2Resolver = ZUNMemoryBlock* (*)(void* owner, Vintre2Processor* processor,
                                            ZUNMemoryBlock* window, std::uint32_t offset,
                                            std::uint32_t handle);

class Vintre2Processor {
public:
    // Registers to their reset values, sp and the code segment word as given, status,
    // syscall index and every window cleared. ip is the context's and stays.
    void Initialize(std::uint32_t codeSegmentWord, std::uint64_t initialSp);
    void ResetRegisters();
    // Before each run: the code (VINTRE2_CODE_PADDING zero bytes must follow codeSize
    // bytes), the stack block, and every translation window forgotten. The decoded form of
    // the code is kept while the code, its size and its generation (the code buffer's,
    // renewed by every change) stay the same; without a generation it is made afresh.
    void Enter(const std::uint8_t* code, std::uint32_t size, const ZUNMemoryBlock& stack,
               std::uint64_t generation = VINTRE2_UNKNOWN_GENERATION);
    // Drops the decoded form (the code it was made from has changed).
    void ForgetDecoded() { decoded.clear(); }
    // Runs from ip until something needs attention; answers the status ORed with the
    // global flags. Run dispatches through the decoded slots, RunSwitch through a switch
    // over the code bytes.
    std::uint32_t Run();
    std::uint32_t RunSwitch();
    // Adds bits to the status word from any thread.
    void Raise(std::uint32_t bits) { status.fetch_or(bits, std::memory_order_relaxed); }

    std::uint64_t registers[256] = {};
    std::uint32_t ip = 0;
    std::uint32_t codeSegment = 0;
    std::atomic<std::uint32_t> status{0};
    // Raised by whoever changes the owning context's state; read with the global flags.
    std::atomic<std::uint32_t> attention{0};
    std::uint32_t syscallIndex = 0;
    const std::uint8_t* codeBase = nullptr;
    std::uint32_t codeSize = 0;
    Vintre2Resolver resolver = nullptr;
    void* resolverOwner = nullptr;
    ZUNMemoryBlock stackWindow = {};
    ZUNMemoryBlock readWindows[2] = {};
    ZUNMemoryBlock writeWindows[2] = {};
    // Taken jumps, calls and returns a run may make before it stops with
    // v2StatusBudgetSpent; for callers that run untrusted code to a limit.
    std::uint64_t branchBudget = VINTRE2_NO_BUDGET;

private:
    std::vector<Vintre2Slot> decoded;
    const std::uint8_t* decodedCode = nullptr;
    std::uint32_t decodedSize = 0;
    std::uint64_t decodedGeneration = 0;

    template <bool Table> std::uint32_t RunLoop();
    std::uint32_t Guarded(std::uint32_t (Vintre2Processor::*loop)());
};
