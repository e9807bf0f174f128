// Kernel services in Windows form: thread-local slots, interlocked operations,
// critical sections, events and waits, sleeping, clocks, the process affinity and
// the debug output.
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

// ---- time ---------------------------------------------------------------------------

void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32; never goes backwards.
DWORD timeGetTime();
DWORD GetTickCount();
ULONGLONG GetTickCount64();
constexpr MMRESULT TIMERR_NOERROR = 0;
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// ---- virtual memory -----------------------------------------------------------------

constexpr DWORD MEM_COMMIT = 0x00001000u;
constexpr DWORD MEM_RESERVE = 0x00002000u;
constexpr DWORD MEM_RELEASE = 0x00008000u;
constexpr DWORD PAGE_READWRITE = 0x04u;

// Committed pages, zero-filled. Only read-write pages are offered: no code is ever
// placed in memory from here. Any other protection or a given address fails with
// ERROR_INVALID_PARAMETER.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Releases a whole region from VirtualAlloc: size 0 with MEM_RELEASE, as on Windows.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
// Test hook: the next `count` VirtualAlloc calls fail with ERROR_NOT_ENOUGH_MEMORY.
void HostFailVirtualAlloc(unsigned count);

// ---- errors -------------------------------------------------------------------------

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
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
