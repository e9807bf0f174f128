// Window records. The window table and every record's fields are guarded by one lock,
// UserLock(), which is never held while a window procedure runs or while waiting for the
// GUI thread. Handles are table entries, never addresses.
#pragma once

#include "Gui.h"

#include "../kernel/ThreadMessageQueue.h"

#include "host/imm.h"
#include "host/kernel.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

struct WindowClass {
    std::string name;
    WNDCLASSA info{};
    ATOM atom = 0;
    int windows = 0;
};

// What a window draws on; resized to the client area when a context next draws.
struct Backing {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The context every window starts with.
HIMC DefaultInputContext();

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC procedure = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    HWND parent = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    std::string title;
    bool hasMenu = false;
    HMENU menu = nullptr; // a top-level window's bar

    DWORD thread = 0;
    std::shared_ptr<ThreadMessageQueue> queue;
    std::vector<HWND> children;

    // Window rectangle: screen coordinates, or the parent's client coordinates.
    RECT rect{};
    RECT normal{};
    // The client area (as PlatformClientLocked) and state that WM_MOVE and WM_SIZE last told.
    RECT announced{};
    int announcedState = SW_SHOWNORMAL;
    int state = SW_SHOWNORMAL; // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
    bool visible = false;
    bool enabled = true;
    bool destroying = false;
    bool exposed = false;
    bool trackLeave = false;
    HIMC inputContext = DefaultInputContext();

    RECT update{};
    bool updatePending = false;
    bool erasePending = false;

    std::shared_ptr<Backing> backing;
    std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
    int pixelFormat = 0; // OpenGL's, set once
};

std::mutex& UserLock();
// The record behind a handle, or null (ERROR_INVALID_WINDOW_HANDLE set).
std::shared_ptr<Window> FindWindow(HWND window);
std::shared_ptr<Window> FindWindowLocked(HWND window);
std::vector<std::shared_ptr<Window>> AllWindowsLocked();
// Runs use(window) under the lock; `failure` (ERROR_INVALID_WINDOW_HANDLE) for a bad handle.
template <class R, class F> R WithWindow(HWND handle, R failure, F&& use) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failure;
    }
    return use(*window);
}
// The window's thread and its queue.
struct WindowThread {
    DWORD thread = 0;
    std::shared_ptr<ThreadMessageQueue> queue;
};
WindowThread ThreadOfWindow(HWND window);

// The frame that the style puts around the client area.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);
RECT ClientRectLocked(const Window& window); // in the window's own client coordinates
// The client area's top left on screen.
POINT ClientOriginLocked(const Window& window);
// The client area where the platform puts it (screen, or the parent's client area).
RECT PlatformClientLocked(const Window& window);

// Runs the window's procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sends from the window system itself: on the window's thread at once, from another
// thread without waiting for the answer.
void NotifyWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Marks (or clears) the window's paint in its thread's queue, by its update state.
void SyncPaintLocked(Window& window);
void InvalidateLocked(Window& window, const RECT* rect, bool erase);

// Platform reports, on the GUI thread.
// state: SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED, or -1 for unchanged.
void PlatformGeometry(HWND window, const RECT& client, int state);
// Client areas the platform shows (again).
void PlatformExposed(HWND window, const std::vector<RECT>& areas);
void PlatformMouse(HWND window, UINT message, WPARAM keys, POINT local, POINT screen,
                   bool doubleClick);
void PlatformWheel(HWND window, int delta, WPARAM keys, POINT screen);
void PlatformLeave(HWND window);
void PlatformKey(HWND window, bool down, int virtualKey, LPARAM lParam, bool alt,
                 const std::u16string& text);
void PlatformActivation(HWND window);
void PlatformClose(HWND window);
// Text an input method composed for the window.
void PlatformCommitText(HWND window, const std::u16string& text);
// A pop-up of the window's bar opens: the window's thread hears WM_INITMENUPOPUP, which the
// GUI thread waits for (briefly: a thread that does not answer leaves the menu as it was).
void PlatformMenuOpening(HWND window, HMENU menu, int position);
void PlatformMenuCommand(HWND window, UINT id);
// The pop-up that TrackPopupMenu opened for the owner (the serial it was given) closed.
void PlatformTrackedMenuClosed(HWND owner, unsigned serial);
// The window at a screen point of the top-level window that takes dropped files there,
// or null; and the drop itself, posted to that window as WM_DROPFILES.
HWND DropTargetAt(HWND top, POINT screen);
// The deepest visible window of top's top-level window under a screen point (the top-level
// window itself when no child is there), or null for a bad handle.
std::shared_ptr<Window> DeepestWindowAtLocked(HWND top, POINT screen);
void PlatformDrop(HWND top, POINT screen, const std::vector<std::string>& paths);

// Menus, guarded by UserLock(): the copy the GUI thread builds from, and the destruction of
// a window's bar with the window.
std::shared_ptr<const MenuSnapshot> SnapshotMenuLocked(HMENU menu);
std::shared_ptr<const MenuSnapshot> SnapshotMenu(HMENU menu);
void DestroyMenuLocked(HMENU menu);
// Opens the bar's pop-up (or chooses the bar's item) whose mnemonic is the character.
bool OpenMenuByMnemonic(HWND window, char32_t character);
// WM_SETICON's default: the icon shows on the platform's window.
void ShowWindowIcon(HWND window, HICON icon);

// Keeps the characters a key press produced for TranslateMessage.
void RememberKeyText(HWND window, WPARAM key, bool system, const std::u16string& text);
// Drops capture, focus, activation and pointer state that named windows now gone.
void ForgetWindowState(const std::vector<HWND>& gone);
// Makes window (a top-level window, or null) the active one, with the messages that go
// with it; `fromPlatform` when the platform already moved the keyboard there.
void ActivateWindow(HWND window, bool fromPlatform);
// While a thread shows and activates its window, the platform's report of that activation
// is left out: the thread itself sends the messages, before ShowWindow returns.
void BeginOwnActivation(HWND window);
void EndOwnActivation(HWND window);

// Key and button state: bit 0x80 down, bit 0x01 toggled.
std::array<std::atomic<BYTE>, 256>& KeyStates();

std::condition_variable& ExposedChanged();

// Installs the queue hooks and registers the GUI side once.
void EnsureWindowSystem();

} // namespace host
