/*
 * Provokes real processor faults and checks how the host layer reports them as Windows exceptions.
 * RepairingFilter notes what it receives in globals and edits the register context so that
 * execution resumes; the tests then compare those globals. Other tests cover passing a fault on to
 * an earlier signal handler, guarded calls that end a faulting routine without consulting the
 * filter, and memory reads that stop at an inaccessible page.
 */
#include "host/exceptions.h"
#include "host/kernel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Copies of what the filter last received, taken before its repairs. FilterScope resets the call
// count but not these.
EXCEPTION_RECORD g_record;
CONTEXT g_context;
int g_calls = 0;
DWORD64 g_target = 0x1122334455667788ULL;

// Repairs what the tests below provoke, so that execution can go on.
LONG RepairingFilter(EXCEPTION_POINTERS* exception) {
    ++g_calls;
    g_record = *exception->ExceptionRecord;
    g_context = *exception->ContextRecord;
    CONTEXT* context = exception->ContextRecord;
    switch (g_record.ExceptionCode) {
    // Continuing runs the same load again, so Rcx has to point at readable memory first; otherwise
    // the fault would repeat.
    case EXCEPTION_ACCESS_VIOLATION:
        context->Rcx = reinterpret_cast<DWORD64>(&g_target);
        return EXCEPTION_CONTINUE_EXECUTION;
    case EXCEPTION_BREAKPOINT:
        // The reported Rip is the int3 itself, which is one byte long. Without the step it would
        // trap again.
        ++context->Rip;
        return EXCEPTION_CONTINUE_EXECUTION;
    case EXCEPTION_SINGLE_STEP:
        // With the flag left set, the next instruction would trap as well.
        context->EFlags &= ~EFLAGS_TRAP;
        return EXCEPTION_CONTINUE_EXECUTION;
    default:
        return EXCEPTION_CONTINUE_SEARCH;
    }
}

// Installs a filter for one scope and puts the previous one back at its end, even when an
// assertion leaves the test early.
class FilterScope {
public:
    explicit FilterScope(LPTOP_LEVEL_EXCEPTION_FILTER filter)
        : previous_(SetUnhandledExceptionFilter(filter)) {
        g_calls = 0;
    }
    ~FilterScope() { SetUnhandledExceptionFilter(previous_); }

private:
    LPTOP_LEVEL_EXCEPTION_FILTER previous_;
};

} // namespace

TEST(ExceptionFilter, AccessViolationContinuesWithTheRegistersTheFilterSet) {
    FilterScope scope(&RepairingFilter);
    DWORD64 value = 0;
    // Clearing ecx also clears rcx, so the load reads address 0. The filter then points rcx at
    // g_target and the repeated load fills value. The memory clobber makes the compiler reload the
    // globals the filter wrote.
    asm volatile("xor %%ecx, %%ecx\n\t"
                 "mov (%%rcx), %0"
                 : "=a"(value)
                 :
                 : "rcx", "memory");
    EXPECT_EQ(value, g_target);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
    // An access violation carries two parameters: the kind of access, 0 for a read, and the
    // address touched.
    EXPECT_EQ(g_record.NumberParameters, 2u);
    EXPECT_EQ(g_record.ExceptionInformation[0], 0u) << "a read";
    EXPECT_EQ(g_record.ExceptionInformation[1], 0u);
    EXPECT_EQ(reinterpret_cast<DWORD64>(g_record.ExceptionAddress), g_context.Rip);
    // Still zero, because the copy was taken before the filter changed Rcx.
    EXPECT_EQ(g_context.Rcx, 0u);
    EXPECT_EQ(g_context.SegCs, 0x33) << "64-bit user code segment";
}

TEST(ExceptionFilter, BreakpointIsReportedAtTheInstructionAndSingleStepsClearTheTrap) {
    FilterScope scope(&RepairingFilter);
    asm volatile("int3" ::: "memory");
    ASSERT_EQ(g_calls, 1);
    EXPECT_EQ(g_record.ExceptionCode, EXCEPTION_BREAKPOINT);
    // 0xCC is the opcode of int3. The processor stops behind it, so the reported address has to be
    // moved back by one.
    EXPECT_EQ(*static_cast<unsigned char*>(g_record.ExceptionAddress), 0xCC);

    // Set the trap flag: the instruction after popf traps.
    asm volatile("sub $128, %%rsp\n\t"
                 "pushfq\n\t"
                 "orq $0x100, (%%rsp)\n\t"
                 "popfq\n\t"
                 "nop\n\t"
                 "add $128, %%rsp" ::
                     : "memory", "cc");
    // Exactly one more call: the trap came once and the cleared flag stopped any further ones.
    // Moving rsp by 128 keeps pushfq out of the red zone below the stack pointer.
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_record.ExceptionCode, EXCEPTION_SINGLE_STEP);
    EXPECT_NE(g_context.EFlags & EFLAGS_TRAP, 0u);
}

namespace {

// Runs inside a signal handler, so it uses only write and _exit, which are async-signal-safe.
// Status 42 marks that this handler ended the process.
void PreviousHandler(int) {
    const char text[] = "previous handler\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    _exit(42);
}

LONG SearchingFilter(EXCEPTION_POINTERS*) {
    const char text[] = "filter\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    return EXCEPTION_CONTINUE_SEARCH;
}

// A real fault, not the sanitizer's report of a null pointer.
__attribute__((noinline, no_sanitize("null"))) void StoreThrough(volatile int* pointer) {
    *pointer = 1;
}

// The handler goes in before the filter, so that it is the previous handler when the filter
// declines the fault.
void FaultAfterOwnHandler() {
    struct sigaction action {};
    action.sa_handler = &PreviousHandler;
    sigaction(SIGSEGV, &action, nullptr);
    SetUnhandledExceptionFilter(&SearchingFilter);
    StoreThrough(nullptr);
}

} // namespace

TEST(ExceptionFilterDeathTest, ContinuingTheSearchHandsTheFaultToThePreviousHandler) {
    // The threadsafe style runs the death test in a freshly started copy of the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FaultAfterOwnHandler(), ::testing::ExitedWithCode(42), "filter\nprevious handler");
}

TEST(ReadProcessMemory, CopiesReadableMemoryAndStopsAtTheFirstHole) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    std::memset(pages, 0xAB, page);
    // The second page becomes a hole directly behind 4 KiB or more of readable bytes, depending on
    // the page size.
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);

    unsigned char buffer[64] = {};
    SIZE_T got = 0;
    // The range ends exactly at the border, so it must succeed without touching the hole.
    EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), pages + page - 32, buffer, 32, &got));
    EXPECT_EQ(got, 32u);
    EXPECT_EQ(buffer[31], 0xAB);

    // Only 16 of the 64 bytes lie before the hole; those are copied and counted although the call
    // fails.
    EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), pages + page - 16, buffer, 64, &got));
    EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
    EXPECT_EQ(got, 16u);
    EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), nullptr, buffer, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(ReadProcessMemory(
        GetCurrentProcess(), reinterpret_cast<void*>(~std::uintptr_t(0) - 4), buffer, 16, &got))
        << "wraps around the address space";
    munmap(pages, 2 * page);
}

namespace {

void ReadPage(void* page) {
    static_cast<volatile char*>(page)[0];
}

struct Nested {
    void* page;
    BOOL inner;
    DWORD innerCode;
    int after;
};

// Faults twice: first within the inner guard, then on its own through ud2. The second fault must
// reach the outer guard, which shows that the inner one was taken down properly.
void GuardWithin(void* argument) {
    auto* nested = static_cast<Nested*>(argument);
    nested->inner = HostCallGuarded(ReadPage, nested->page, &nested->innerCode);
    nested->after = 1; // the outer routine goes on after the inner guard took the fault
    asm volatile("ud2");
}

} // namespace

TEST(GuardedCall, AFaultEndsTheRoutineThereAndTheFilterNeverSeesIt) {
    // The filter is installed only to show that it stays uncalled; the count is checked below.
    FilterScope scope(&RepairingFilter);
    const long size = getpagesize();
    void* page = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    DWORD code = 1;
    EXPECT_FALSE(HostCallGuarded(ReadPage, page, &code));
    EXPECT_EQ(code, EXCEPTION_ACCESS_VIOLATION);

    // inner starts as TRUE, so a FALSE must come from the guard.
    Nested nested{page, TRUE, 0, 0};
    EXPECT_FALSE(HostCallGuarded(GuardWithin, &nested, &code));
    EXPECT_FALSE(nested.inner);
    EXPECT_EQ(nested.innerCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(nested.after, 1);
    EXPECT_EQ(code, EXCEPTION_ILLEGAL_INSTRUCTION) << "the outer guard took the second fault";
    EXPECT_EQ(g_calls, 0);

    ASSERT_EQ(mprotect(page, size, PROT_READ), 0);
    EXPECT_TRUE(HostCallGuarded(ReadPage, page, &code));
    // A call without a fault must overwrite the code left by the previous one.
    EXPECT_EQ(code, 0u);
    munmap(page, size);
    EXPECT_FALSE(HostCallGuarded(nullptr, nullptr, &code));
}
