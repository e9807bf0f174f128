// Structured exceptions in Windows form: the process's unhandled-exception filter and
// reading memory that may not be there.
//
// The filter sees the processor faults that arrive as SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGTRAP, with the x86-64 registers of the signal context. Continuing execution resumes
// the thread with the (possibly changed) context; continuing the search hands the
// fault to whatever handled the signal before the filter was installed (the system's
// default action: the end of the process), as Windows hands it to its error reporting.
#pragma once

#include "host/types.h"

using DWORD64 = std::uint64_t;

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092u;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FDu;
constexpr DWORD EXCEPTION_INVALID_DISPOSITION = 0xC0000026u;
constexpr DWORD EXCEPTION_GUARD_PAGE = 0x80000001u;
constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004u;

constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// For an access violation, parameter 0 is 0 (read), 1 (write) or 8 (execute) and
// parameter 1 the address that was accessed. For a breakpoint the address is that of
// the breakpoint instruction, and so is the context's Rip.
struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    LPVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

constexpr DWORD EFLAGS_TRAP = 0x00000100u;

// The thread's x86-64 registers. Continuing execution writes the general registers,
// Rip and EFlags back; the segment registers are for reading.
struct CONTEXT {
    DWORD ContextFlags;
    WORD SegCs;
    WORD SegDs;
    WORD SegEs;
    WORD SegFs;
    WORD SegGs;
    WORD SegSs;
    DWORD EFlags;
    DWORD64 Rax;
    DWORD64 Rcx;
    DWORD64 Rdx;
    DWORD64 Rbx;
    DWORD64 Rsp;
    DWORD64 Rbp;
    DWORD64 Rsi;
    DWORD64 Rdi;
    DWORD64 R8;
    DWORD64 R9;
    DWORD64 R10;
    DWORD64 R11;
    DWORD64 R12;
    DWORD64 R13;
    DWORD64 R14;
    DWORD64 R15;
    DWORD64 Rip;
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
};

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* exception);

// Installs the filter for the whole process (null removes it) and returns the previous
// one. The calling thread also gets an alternate signal stack, so that the filter runs
// even after the thread's own stack has overflowed; each thread that calls this gets
// its own, released when the thread ends.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Host extension: runs routine(argument) under a structured exception guard, as
// __try/__except(EXCEPTION_EXECUTE_HANDLER) does: a processor fault of the calling thread
// inside the routine ends it there, and the call answers FALSE with the exception's code
// in `exceptionCode` (may be null); TRUE when the routine returns. Nothing the routine
// held is given back (a lock it took stays taken). Guards nest; the filter never sees a
// fault that a guard takes.
BOOL HostCallGuarded(void (*routine)(void* argument), void* argument, DWORD* exceptionCode);

constexpr DWORD ERROR_PARTIAL_COPY = 299;

// Copies memory of the current process without faulting: FALSE with
// ERROR_PARTIAL_COPY when any of the range cannot be read, `bytesRead` then holding how
// much of its start was copied. Safe to call from the filter.
BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size,
                       SIZE_T* bytesRead);
// TRUE when any byte of the range cannot be read (null with a non-zero size included).
BOOL IsBadReadPtr(LPCVOID address, UINT_PTR size);
