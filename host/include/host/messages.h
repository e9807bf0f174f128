// Thread message queues in Windows form: posting to a thread, getting and peeking with
// filters, translating and dispatching, and the quit message. A thread has a queue from
// its first get or peek on; posting to a thread without one fails. Windows
// (host/user.h) deliver their messages through the queue of the thread that made them.
#pragma once

#include "host/types.h"

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// At most this many messages wait in one queue; further posts fail with
// ERROR_NOT_ENOUGH_QUOTA.
constexpr unsigned HOST_POSTED_MESSAGE_LIMIT = 10000;

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostThreadMessageA(threadId, message, wParam, lParam);
}

// The window filter: null takes every message of the thread, (HWND)-1 only thread
// messages, any other value that window's messages. A range of 0, 0 takes every message
// number. Messages sent from other threads are handled inside the call, before anything
// is taken. Then, in this order: posted messages; WM_QUIT (which passes every filter);
// WM_PAINT for a window with something to paint (it stays until the window is painted);
// WM_TIMER for a timer that is due. Returns 0 for WM_QUIT, -1 for a null message record,
// else 1.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
inline BOOL GetMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    return GetMessageA(message, window, filterMin, filterMax);
}
BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
inline BOOL PeekMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                        UINT removeMessage) {
    return PeekMessageA(message, window, filterMin, filterMax, removeMessage);
}

// Turns a key press into character messages (WM_CHAR, WM_SYSCHAR) posted behind it;
// FALSE for anything else.
BOOL TranslateMessage(const MSG* message);
// Hands the message to its window's procedure. A WM_TIMER whose lParam is a timer
// routine calls that routine instead. A thread message without one answers 0.
LRESULT DispatchMessageA(const MSG* message);
inline LRESULT DispatchMessage(const MSG* message) {
    return DispatchMessageA(message);
}

using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);

constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_RAWINPUT = 0x0400;
constexpr DWORD QS_ALLINPUT = 0x04FF;

// Waits for the objects (count below MAXIMUM_WAIT_OBJECTS) or for something arriving in the
// calling thread's queue (posted, sent, to paint) since its last get or peek: WAIT_OBJECT_0 + count for that. Every
// kind of arrival counts whatever the mask names, except that due timers count only with
// QS_TIMER.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

// Asks the calling thread's message loop to end: WM_QUIT with the exit code as wParam.
void PostQuitMessage(int exitCode);
