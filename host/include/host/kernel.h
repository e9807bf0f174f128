// Kernel services in Windows form: thread-local slots, interlocked operations,
// critical sections, events and waits, threads, child processes, sleeping, clocks, the
// process affinity and the debug output.
#pragma once

#include "host/types.h"

#include <pthread.h>

// ---- handles and waits ----------------------------------------------------------

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

BOOL CloseHandle(HANDLE object);

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// ---- events -----------------------------------------------------------------------

HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
inline HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateEventA(attributes, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- mutexes ------------------------------------------------------------------------

// Owned by the thread whose wait took it; the owner may wait again without blocking and
// releases as often. A mutex whose owner ends holding it is abandoned: the next wait that
// takes it answers WAIT_ABANDONED_0 (+ index).
// A named mutex is shared between the processes of this user: a lock file named after it
// (escaped into one file-name component) in $XDG_RUNTIME_DIR/Varok-soft, else in the
// user's cache folder, held while its handle is open. The first creator holds it (the
// initial owner or not); a creator that finds it held, in this process or another, gets
// a handle that holds nothing and ERROR_ALREADY_EXISTS. Named mutexes cannot be waited for
// or released: they serve to tell whether another instance runs.
HANDLE CreateMutexA(void* attributes, BOOL initialOwner, LPCSTR name);
inline HANDLE CreateMutex(void* attributes, BOOL initialOwner, LPCSTR name) {
    return CreateMutexA(attributes, initialOwner, name);
}
// FALSE with ERROR_NOT_OWNER when the caller does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// ---- critical sections ------------------------------------------------------------

// Recursive, as on Windows: the owning thread may enter again and leaves as often.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// ---- waits on an address --------------------------------------------------------

// Sleeps while the `size`-byte word at `address` (only 4 bytes are supported) still holds
// what `compare` points to, until a wake, `milliseconds` or a spurious return; FALSE with
// ERROR_TIMEOUT when the time ran out.
BOOL WaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD milliseconds);
void WakeByAddressSingle(void* address);
void WakeByAddressAll(void* address);

// ---- interlocked operations (full barriers) -----------------------------------------

inline LONG InterlockedIncrement(volatile LONG* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* target, void* value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange,
                                               void* comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

// ---- thread-local slots -----------------------------------------------------------

constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
constexpr DWORD TLS_MINIMUM_AVAILABLE = 1088;

// A new slot reads null on every thread until that thread stores into it.
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);

// ---- threads and processes (identity) ------------------------------------------------

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);
// Every thread of the process (and those it starts later) runs on the processors of the
// mask, which must be a non-empty part of the system's mask.
BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask);

// ---- threads ---------------------------------------------------------------------------

// A thread handle is signalled once the thread's routine has returned; its exit code is
// the routine's result.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000u;
constexpr DWORD STILL_ACTIVE = 259;

// A suspended start is refused (ERROR_INVALID_PARAMETER): nothing here resumes threads.
// A stack size below the system's default gets the default, as a reservation would.
HANDLE CreateThread(void* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Host extension: TRUE while the process has never had a second thread (whoever started
// it), so that no lock can yet be wanted by another thread. Once FALSE, it stays FALSE.
// The C library keeps the flag (and clears it for any thread, its own way or ours); it is
// read in line, since the library heap asks on every call.
extern "C" char __libc_single_threaded;
inline BOOL HostIsSingleThreaded() {
    return __libc_single_threaded ? TRUE : FALSE;
}
// Host extension for tests: the next `count` CreateThread calls fail with
// ERROR_NOT_ENOUGH_MEMORY.
void HostFailCreateThread(unsigned count);

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Priorities change scheduling through the thread's nice value (normal is the process's
// own; lowest +10, idle +19, highest -10, time-critical -20). Lowering needs no privilege;
// raising, even back to normal, may be refused by the system: then FALSE with
// ERROR_ACCESS_DENIED, and the thread keeps its priority. New threads start at normal.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020u;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040u;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080u;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100u;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000u;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000u;

// The current process's priority class, kept and answered like thread priorities.
// Other processes and unknown classes are refused (ERROR_INVALID_PARAMETER).
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);

// ---- child processes ---------------------------------------------------------------------

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400u;

// The command line is split into arguments by the Windows rules and the program is started
// directly, never through a shell. Without an application name the first argument names
// the program, looked up in PATH when it holds no '/'; a relative name is taken from the
// caller's directory. The environment is a block of "NAME=value" texts ended by an empty
// one (null: the caller's environment). Without handle inheritance the child gets only
// the standard input, output and error. The thread handle stands for the child's main
// thread and is signalled with the process. A child ended by a signal exits with
// 128 + the signal number. Suspended starts and wide environments are refused.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Ends the process at once with the exit code; no exit handlers run, since a process
// that ends this way may be in no state to run them.
[[noreturn]] void ExitProcess(UINT exitCode);

// ---- time ---------------------------------------------------------------------------

void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32; never goes backwards.
DWORD timeGetTime();
DWORD GetTickCount();
ULONGLONG GetTickCount64();
constexpr MMRESULT TIMERR_NOERROR = 0;
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// Test hook: the millisecond clocks above (not the waits) read this clock while it is set.
using HostClockHook = ULONGLONG (*)(void* context);
// Installs a hook (null removes it); returns the previous one.
HostClockHook HostSetClockHook(HostClockHook hook, void* context);

// ---- system version -------------------------------------------------------------------

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
// The host answers 6.1 on the NT platform: callers take their newest roads (wide font
// calls, the filtered stretch).
BOOL GetVersionExA(OSVERSIONINFOA* info);

// ---- virtual memory -----------------------------------------------------------------

constexpr DWORD MEM_COMMIT = 0x00001000u;
constexpr DWORD MEM_RESERVE = 0x00002000u;
constexpr DWORD MEM_DECOMMIT = 0x00004000u;
constexpr DWORD MEM_RELEASE = 0x00008000u;
constexpr DWORD PAGE_READWRITE = 0x04u;
// With MEM_COMMIT | MEM_RESERVE: a region of up to 1 MB is cut from a larger block of
// address space offered huge pages, so that first touching many such regions takes one
// fault for every 2 MB instead of one for every 4 KB. It is released, decommitted and
// resized as any other region; the memory of a huge page goes back to the system once no
// region in it is left.
constexpr DWORD MEM_LARGE_PAGES = 0x20000000u;

// Committed pages, zero-filled. Only read-write pages are offered: no code is ever
// placed in memory from here. Any other protection fails with ERROR_INVALID_PARAMETER.
// With an address, MEM_COMMIT alone commits again the pages of one region that cover
// [address, address + size) and answers the first page's address; anything else given
// an address fails with ERROR_INVALID_PARAMETER.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// MEM_RELEASE releases a whole region from VirtualAlloc (size 0), as on Windows.
// MEM_DECOMMIT gives the memory of the pages covering [address, address + size) of one
// region back to the system at once (size 0 from the region's start: all of it) and keeps
// the addresses reserved. Unlike Windows, the pages stay readable and read as zero; they
// are the caller's again only after a commit.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
// Host extension: resizes a whole region from VirtualAlloc to `size` bytes, keeping its
// contents (added pages are zero) without copying them; the region may move. Null on
// failure, with the region as it was.
LPVOID VirtualReAlloc(LPVOID address, SIZE_T size);
// Test hook: the next `count` VirtualAlloc or VirtualReAlloc calls fail with
// ERROR_NOT_ENOUGH_MEMORY.
void HostFailVirtualAlloc(unsigned count);

struct MEMORYSTATUSEX {
    DWORD dwLength; // sizeof(MEMORYSTATUSEX), set by the caller
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;
// The system's memory: physical, physical plus swap as the page file, and the process's
// 47-bit address space as its virtual memory. ERROR_INVALID_PARAMETER for a wrong length.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);
struct MEMORYSTATUS {
    DWORD dwLength; // sizeof(MEMORYSTATUS)
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
// The figures of GlobalMemoryStatusEx in the older record; nothing is written when they
// cannot be read.
void GlobalMemoryStatus(LPMEMORYSTATUS status);
// Test hook: the physical memory GlobalMemoryStatusEx reports (0: the system's).
void HostSetPhysicalMemory(ULONGLONG bytes);
// Host extension: the most bytes all regions from VirtualAlloc may hold at once (0, the
// default: no limit). A VirtualAlloc or VirtualReAlloc that would pass it fails with
// ERROR_NOT_ENOUGH_MEMORY. The library heap takes its pages here, so a harness that runs any
// script sets it to make a script's demands for gigabytes fail as running out of memory.
void HostSetVirtualMemoryLimit(SIZE_T bytes);

// ---- global memory -------------------------------------------------------------------

// Blocks behind table handles, fixed and movable alike: GlobalLock gives the bytes, which
// stay where they are until the block is resized or freed.
using HGLOBAL = HANDLE;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null (the block unchanged) when the block is locked or memory runs out.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
LPVOID GlobalLock(HGLOBAL memory);
// FALSE once the lock count is back at 0.
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Null on success, the handle itself when it is not a block.
HGLOBAL GlobalFree(HGLOBAL memory);

// ---- errors -------------------------------------------------------------------------

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_TIMEOUT = 1460;
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- debug output -----------------------------------------------------------------

// Text for a debugger. Goes to the hook when one is set; otherwise to standard
// error when DOVREL_DEBUG_OUTPUT is set in the environment, else nowhere.
void OutputDebugStringA(LPCSTR text);
inline void OutputDebugString(LPCSTR text) {
    OutputDebugStringA(text);
}

using HostDebugOutputHook = void (*)(const char* text, void* context);
// Installs a hook (null removes it); returns the previous one.
HostDebugOutputHook HostSetDebugOutputHook(HostDebugOutputHook hook, void* context);
