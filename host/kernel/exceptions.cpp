// The unhandled-exception filter on fault signals, and fault-free memory reads.
//
// Everything the signal handler itself runs is async-signal-safe; what the filter runs
// is the filter's own affair, as on Windows, where it runs on the faulting thread.
#include "host/exceptions.h"
#include "host/kernel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
// Room for the filter's report and dialogs; untouched pages cost nothing.
constexpr std::size_t kAlternateStackSize = 512 * 1024;
// Faults this far below a thread's stack count as its overflow.
constexpr std::uintptr_t kOverflowZone = 1024 * 1024;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
struct sigaction g_previous[NSIG];
// Shared by both entry points: installing twice would record OnFaultSignal as its own predecessor,
// and PassOn would call it without end.
std::once_flag g_installOnce;

// Lowest address of this thread's stack, 0 until EnsureAlternateStack has recorded it; while it is
// 0, ExceptionCodeOf reports an overflow as an access violation.
thread_local std::uintptr_t t_stackLow = 0;

// The innermost guard of HostCallGuarded on this thread, and the code of the fault it took.
thread_local sigjmp_buf* t_guard = nullptr;
thread_local DWORD t_guardCode = 0;

// The thread's alternate signal stack, given back when the thread ends.
struct AlternateStack {
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    stack_t previous{};
    ~AlternateStack() {
        if (!mapping)
            return;
        stack_t restore = previous;
        if (restore.ss_flags & SS_DISABLE)
            restore = stack_t{nullptr, SS_DISABLE, 0};
        // The thread must leave this stack before it is unmapped, or a late signal would run on
        // memory that is gone.
        sigaltstack(&restore, nullptr);
        munmap(mapping, mappingSize);
    }
};
thread_local AlternateStack t_alternateStack;

void RecordStackBounds() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0)
        t_stackLow = reinterpret_cast<std::uintptr_t>(low);
    pthread_attr_destroy(&attributes);
}

// Signal handlers belong to the process but alternate stacks to each thread, so both entry points
// call this for their own thread. After a stack overflow the normal stack has no room left, and
// without another one the handler could not start. Failure is silent, and the thread keeps the
// arrangement it had.
void EnsureAlternateStack() {
    if (t_alternateStack.mapping)
        return;
    // Done before the early return below, so overflows are recognised even on a thread whose own
    // alternate stack is big enough to keep.
    RecordStackBounds();
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAlternateStackSize)
        return;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = kAlternateStackSize + page;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    // A guard page below, so that an overflow of the handler itself cannot go unseen.
    mprotect(mapping, page, PROT_NONE);
    // Stacks grow down, so the usable part starts one page up. With 4096-byte pages the mapping is
    // 524288 + 4096 = 528384 bytes.
    stack_t stack{static_cast<char*>(mapping) + page, 0, kAlternateStackSize};
    if (sigaltstack(&stack, &t_alternateStack.previous) != 0) {
        munmap(mapping, size);
        return;
    }
    // Set only once the kernel has accepted the stack; a null mapping tells the destructor there
    // is nothing to undo.
    t_alternateStack.mapping = mapping;
    t_alternateStack.mappingSize = size;
}

DWORD ExceptionCodeOf(int signal, const siginfo_t* info) {
    switch (signal) {
    case SIGSEGV: {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        // With t_stackLow at 0x700000, addresses from 0x600000 to 0x6FFFFF count as overflow;
        // 0x5FFFFF does not.
        if (t_stackLow && address < t_stackLow && address + kOverflowZone >= t_stackLow)
            return EXCEPTION_STACK_OVERFLOW;
        return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
        if (info->si_code == BUS_ADRALN)
            return EXCEPTION_DATATYPE_MISALIGNMENT;
        // A mapped file's page that cannot be brought in.
        return EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
            return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
            return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB:
            return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default:
            return EXCEPTION_FLT_INVALID_OPERATION;
        }
    case SIGILL:
        return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG
                   ? EXCEPTION_PRIV_INSTRUCTION
                   : EXCEPTION_ILLEGAL_INSTRUCTION;
    default:
        return info->si_code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    }
}

// The saved registers of the signal context hold no ds or es, so they are read from the processor
// as it stands in the handler.
WORD ReadSegment(int which) {
    unsigned short value = 0;
    if (which == 0)
        asm volatile("mov %%ds, %0" : "=r"(value));
    else
        asm volatile("mov %%es, %0" : "=r"(value));
    return value;
}

void Describe(int signal, const siginfo_t* info, const ucontext_t* uc, EXCEPTION_RECORD* record,
              CONTEXT* context) {
    const greg_t* r = uc->uc_mcontext.gregs;
    context->Rax = r[REG_RAX];
    context->Rcx = r[REG_RCX];
    context->Rdx = r[REG_RDX];
    context->Rbx = r[REG_RBX];
    context->Rsp = r[REG_RSP];
    context->Rbp = r[REG_RBP];
    context->Rsi = r[REG_RSI];
    context->Rdi = r[REG_RDI];
    context->R8 = r[REG_R8];
    context->R9 = r[REG_R9];
    context->R10 = r[REG_R10];
    context->R11 = r[REG_R11];
    context->R12 = r[REG_R12];
    context->R13 = r[REG_R13];
    context->R14 = r[REG_R14];
    context->R15 = r[REG_R15];
    context->Rip = r[REG_RIP];
    context->EFlags = static_cast<DWORD>(r[REG_EFL]);
    // cs, gs, fs and ss, 16 bits each.
    const auto segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
    // A value of 0x002B000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2B.
    context->SegCs = static_cast<WORD>(segments);
    context->SegGs = static_cast<WORD>(segments >> 16);
    context->SegFs = static_cast<WORD>(segments >> 32);
    context->SegSs = static_cast<WORD>(segments >> 48);
    context->SegDs = ReadSegment(0);
    context->SegEs = ReadSegment(1);

    record->ExceptionCode = ExceptionCodeOf(signal, info);
    if (record->ExceptionCode == EXCEPTION_BREAKPOINT && info->si_code > 0 && context->Rip) {
        // The trap leaves Rip past the breakpoint instruction; Windows reports it at it.
        unsigned char before = 0;
        // Read through ReadProcessMemory, as the byte before Rip may be unreadable and a plain
        // load would fault inside the handler. Rip moves back only over 0xCC, the one-byte int3:
        // 0x401001 becomes 0x401000. A filter that continues must move Rip itself, or WriteBack
        // runs the breakpoint again.
        if (ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(context->Rip - 1),
                              &before, 1, nullptr) &&
            before == 0xCC)
            --context->Rip;
    }
    record->ExceptionAddress = reinterpret_cast<void*>(context->Rip);
    if (signal == SIGSEGV || signal == SIGBUS) {
        const auto error = static_cast<std::uint64_t>(r[REG_ERR]);
        record->NumberParameters = 2;
        // Bits of the processor's page-fault error code: 0x10 is an instruction fetch, 0x2 a
        // write. So 0x14 gives 8 (execute), 0x6 gives 1 (write) and 0x4 gives 0 (read).
        record->ExceptionInformation[0] = (error & 0x10) ? 8 : (error & 0x2) ? 1 : 0;
        record->ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
    }
}

// Changes the filter made to these registers take effect when the handler returns, as the kernel
// reloads them from uc. Segment registers are not copied back.
void WriteBack(const CONTEXT& context, ucontext_t* uc) {
    greg_t* r = uc->uc_mcontext.gregs;
    r[REG_RAX] = static_cast<greg_t>(context.Rax);
    r[REG_RCX] = static_cast<greg_t>(context.Rcx);
    r[REG_RDX] = static_cast<greg_t>(context.Rdx);
    r[REG_RBX] = static_cast<greg_t>(context.Rbx);
    r[REG_RSP] = static_cast<greg_t>(context.Rsp);
    r[REG_RBP] = static_cast<greg_t>(context.Rbp);
    r[REG_RSI] = static_cast<greg_t>(context.Rsi);
    r[REG_RDI] = static_cast<greg_t>(context.Rdi);
    r[REG_R8] = static_cast<greg_t>(context.R8);
    r[REG_R9] = static_cast<greg_t>(context.R9);
    r[REG_R10] = static_cast<greg_t>(context.R10);
    r[REG_R11] = static_cast<greg_t>(context.R11);
    r[REG_R12] = static_cast<greg_t>(context.R12);
    r[REG_R13] = static_cast<greg_t>(context.R13);
    r[REG_R14] = static_cast<greg_t>(context.R14);
    r[REG_R15] = static_cast<greg_t>(context.R15);
    r[REG_RIP] = static_cast<greg_t>(context.Rip);
    r[REG_EFL] = static_cast<greg_t>(context.EFlags);
}

// The fault goes to whoever had the signal before us, or to the default action.
void PassOn(int signal, siginfo_t* info, void* uc) {
    const struct sigaction previous = g_previous[signal];
    sigaction(signal, &previous, nullptr);
    const auto handler = previous.sa_handler;
    if (handler == SIG_DFL || handler == SIG_IGN) {
        // An ignored fault would only recur at the same instruction, so SIG_IGN is treated like
        // the default.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        // Blocked while we run: delivered, with its default action, once we return.
        raise(signal);
        return;
    }
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, uc);
    else
        handler(signal);
}

void OnFaultSignal(int signal, siginfo_t* info, void* raw) {
    const int savedErrno = errno;
    auto* uc = static_cast<ucontext_t*>(raw);
    // Only a fault the processor raised (not a signal another process sent) ends a guard.
    if (sigjmp_buf* guard = t_guard; guard && info->si_code > 0) {
        t_guardCode = ExceptionCodeOf(signal, info);
        // Cleared before the jump, so that a further fault cannot jump to the same guard;
        // HostCallGuarded then puts the outer one back.
        t_guard = nullptr;
        errno = savedErrno;
        siglongjmp(*guard, 1);
    }
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    Describe(signal, info, uc, &record, &context);
    EXCEPTION_POINTERS pointers{&record, &context};
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    if (filter && filter(&pointers) == EXCEPTION_CONTINUE_EXECUTION)
        WriteBack(context, uc);
    else
        PassOn(signal, info, raw);
    errno = savedErrno;
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_sigaction = &OnFaultSignal;
    // SA_ONSTACK selects the thread's alternate stack. Without SA_NODEFER the signal stays blocked
    // in its own handler, on which the raise in PassOn and the saved mask in HostCallGuarded rely.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaction(signal, &action, &g_previous[signal]);
}

// Set once process_vm_readv is refused and not cleared again. Relaxed order is enough: a thread
// that sees the old value just tries the call once more.
std::atomic<bool> g_pipeProbe{false};

// Reads through a pipe: the kernel reports unreadable memory instead of faulting.
bool ProbeThroughPipe(const void* address, void* buffer, std::size_t size) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // A bad address makes write fail with EFAULT. One thread serves both ends, so size must fit in
    // the pipe or write would block for good; callers pass at most one page.
    const bool ok = write(fds[1], address, size) == static_cast<ssize_t>(size) &&
                    read(fds[0], buffer, size) == static_cast<ssize_t>(size);
    close(fds[0]);
    close(fds[1]);
    return ok;
}

bool ReadChunk(const void* address, void* buffer, std::size_t size) {
    if (!g_pipeProbe.load(std::memory_order_relaxed)) {
        iovec local{buffer, size};
        iovec remote{const_cast<void*>(address), size};
        const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got == static_cast<ssize_t>(size))
            return true;
        if (got >= 0 || (errno != ENOSYS && errno != EPERM))
            return false;
        // Some sandboxes refuse the call; the pipe gives the same answer, only slower.
        g_pipeProbe.store(true, std::memory_order_relaxed);
    }
    return ProbeThroughPipe(address, buffer, size);
}

} // namespace

// Handlers are installed before the filter is stored. A null filter leaves them in place, and
// unguarded faults then go through PassOn. The result is the filter set before, or null.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    EnsureAlternateStack();
    std::call_once(g_installOnce, InstallHandlers);
    return g_filter.exchange(filter);
}

// Runs routine and returns TRUE with code 0, or FALSE with the fault's code. The jump out of a
// fault runs no destructors, so locks and memory held by routine's frames stay held. Guards are
// per thread: a fault in a thread that routine starts is not caught here.
BOOL HostCallGuarded(void (*routine)(void*), void* argument, DWORD* exceptionCode) {
    if (!routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    EnsureAlternateStack();
    std::call_once(g_installOnce, InstallHandlers);
    // Kept in a local that does not change after sigsetjmp, so its value holds after the jump as
    // well; restoring it lets guards nest.
    sigjmp_buf* const outer = t_guard;
    sigjmp_buf guard;
    // The signal mask is saved: the fault's signal is blocked while its handler runs.
    if (sigsetjmp(guard, 1) == 0) {
        t_guard = &guard;
        routine(argument);
        t_guard = outer;
        if (exceptionCode)
            *exceptionCode = 0;
        return TRUE;
    }
    t_guard = outer;
    if (exceptionCode)
        *exceptionCode = t_guardCode;
    return FALSE;
}

BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size,
                       SIZE_T* bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    if (process != GetCurrentProcess() || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // One page at a time: a read either copies a whole piece or none of it.
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto from = reinterpret_cast<std::uintptr_t>(address);
    SIZE_T done = 0;
    while (done < size) {
        const std::uintptr_t at = from + done;
        // Pieces end at page ends: from offset 4000 of a 4096-byte page, 5000 bytes go as 96, 4096
        // and 808.
        const SIZE_T chunk = std::min<SIZE_T>(size - done, page - at % page);
        // The sum wraps when the range runs past the top of the address space; what was copied
        // before that is reported in bytesRead.
        if (at + chunk < at || !ReadChunk(reinterpret_cast<const void*>(at),
                                          static_cast<char*>(buffer) + done, chunk)) {
            if (bytesRead)
                *bytesRead = done;
            SetLastError(ERROR_PARTIAL_COPY);
            return FALSE;
        }
        done += chunk;
    }
    if (bytesRead)
        *bytesRead = done;
    return TRUE;
}

// _exit skips atexit handlers and static destructors and leaves stdio buffers unflushed. A parent
// that waits sees just the low 8 bits, so 256 reads as 0.
void ExitProcess(UINT exitCode) {
    _exit(static_cast<int>(exitCode));
}

BOOL IsBadReadPtr(LPCVOID address, UINT_PTR size) {
    if (size == 0)
        return FALSE;
    if (!address)
        return TRUE;
    // Probes the first byte of every page the range touches.
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t last = from + size - 1;
    if (last < from)
        return TRUE;
    // Protection is set per page, so one byte answers for its page. From 0x1FF0 with size 0x20 the
    // last byte is 0x200F, and with 4096-byte pages the probes go to 0x1FF0 and 0x2000.
    char byte;
    for (std::uintptr_t at = from; at <= last; at = (at / page + 1) * page) {
        if (!ReadChunk(reinterpret_cast<const void*>(at), &byte, 1))
            return TRUE;
        // Leaves before the step to the next page, which would wrap to 0 if last lies in the
        // topmost page.
        if (at / page == last / page)
            break;
    }
    return FALSE;
}
