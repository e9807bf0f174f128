// The window layer's platform side. Everything here runs on the GUI thread, a thread of
// the host's own that owns the Qt application and every platform window; the calls below
// may be made from any thread and never wait for a caller's thread. What the platform
// reports comes back through the Platform* functions (user/Window.h), on the GUI thread.
#pragma once

#include "host/user.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The pixels a window shows: the window's drawing thread copies what changed here and
// the GUI thread puts it on screen.
struct Presenter {
    std::mutex lock;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows from the top
    // A layered window's pixels are premultiplied 0xAARRGGBB, shown with their alpha.
    bool alpha = false;
    RECT dirty{0, 0, 0, 0};
    bool flushQueued = false;
};

// A menu as the window layer holds it, copied for the GUI thread.
struct MenuSnapshot {
    struct Item {
        UINT flags = 0; // MF_ flags (host/menus.h)
        UINT id = 0;
        std::string text;
        std::shared_ptr<const MenuSnapshot> popup;
    };
    HMENU handle = nullptr;
    std::vector<Item> items;
};

// One image of an icon, 0xAARRGGBB rows from the top.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

struct NativeWindowSpec {
    HWND handle;
    HWND parent; // null for a top-level window
    RECT client; // screen coordinates, or the parent's client coordinates for a child
    DWORD style;
    DWORD exStyle;
    std::string title;
    std::shared_ptr<Presenter> presenter;
    // A top-level window's menu bar, or null.
    std::shared_ptr<const MenuSnapshot> menu;
};

namespace gui {

// Starts the GUI thread once; false when no platform could be started.
bool Start();
bool Started();
// Stops the GUI thread for the rest of the process; called when the process ends.
void ParkAtExit();
// "xcb", "offscreen", ...; empty before Start.
std::string PlatformName();
// Runs work on the GUI thread and waits for it; nothing runs when the thread is not there.
void RunOnGuiThread(const std::function<void()>& work);

void CreateWindow(const NativeWindowSpec& spec);
void DestroyWindow(HWND window);
void SetGeometry(HWND window, const RECT& client);
// command: SW_HIDE, SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED.
void Show(HWND window, int command, bool activate);
void SetFrame(HWND window, DWORD style, DWORD exStyle);
// Makes the native window again with (or without) an alpha channel.
void SetLayered(HWND window, bool layered);
void SetTitle(HWND window, const std::string& title);
void Raise(HWND window, bool top);
void Activate(HWND window);
// Puts the presenter's dirty rectangle on screen (queued once per window).
void Flush(HWND window);
void SetMouseGrab(HWND window, bool grab);
// A shape number (the IDC_ resource number) or 0 for none, for the pointer's window.
void SetCursorShape(int shape);
void SetCursorHidden(bool hidden);
void SetClip(const RECT* clip);
// Whether keys for the window go through the platform's input method.
void SetInputMethodEnabled(HWND window, bool enabled);
// The window's cursor rectangle for the platform's input method (client coordinates), and
// what the window answers when the input method asks for it.
void SetInputMethodCursor(HWND window, const RECT& rectangle);
bool InputMethodCursor(HWND window, RECT* rectangle);
POINT CursorPosition();
void SetCursorPosition(POINT point);
RECT ScreenRect();
// The whole screen, 0x00RRGGBB rows from the top.
bool GrabScreen(std::vector<std::uint32_t>& pixels, int& width, int& height);

// What the platform holds of a native window's area, 0xAARRGGBB rows from the top, in the
// window's own depth (alpha 0xFF for windows without an alpha channel).
bool GrabWindow(HWND window, std::vector<std::uint32_t>& pixels, int& width, int& height);

// Shows a message box; `answered` runs on the GUI thread with the button's identifier.
// A preset answer (non-zero) is given as soon as the box is up.
void ShowMessageBox(const std::string& caption, const std::string& text, UINT type,
                    int presetAnswer, std::function<void(int)> answered);

// Shows a directory dialog (over the owner's window, when it has one) and waits for it:
// the chosen folder, or nothing when cancelled or when there is no GUI thread.
std::optional<std::string> ChooseFolder(HWND owner, const std::string& title,
                                        const std::string& start);

// The menu bar of a top-level window; null hides it. A window given a bar the first time is
// put in a frame under it.
void SetMenuBar(HWND window, std::shared_ptr<const MenuSnapshot> menu);
// A disabled window's bar takes no clicks.
void SetMenuBarEnabled(HWND window, bool enabled);
void OpenMenuPopup(HWND window, int position);
// Triggers the item as a click does; false when the bar has no such item.
bool ChooseMenuItem(HWND window, UINT id);
void CloseMenus();
// What the window's last opened pop-up showed (`any` false when none has), and its bar.
struct ShownMenu {
    bool any = false;
    bool open = false;
    std::vector<MenuSnapshot::Item> items; // flags as shown: MF_CHECKED, MFT_RADIOCHECK, MF_GRAYED
};
ShownMenu LastShownMenu(HWND window);
// Shows a pop-up for the owner at a screen point, in place of the owner's earlier one; its
// chosen item goes to the owner as a menu command, and its closing is reported with the
// serial (PlatformTrackedMenuClosed).
void TrackPopupMenu(HWND owner, std::shared_ptr<const MenuSnapshot> menu, POINT at,
                    unsigned serial);
void CloseTrackedMenu(HWND owner);
// The screen rectangle of the item in the owner's pop-up while it shows.
bool TrackedMenuItemRect(HWND owner, UINT id, RECT* rectangle);
std::vector<MenuSnapshot::Item> MenuBarItems(HWND window);

void SetIcon(HWND window, const std::vector<IconImage>& images);

// Delivers a drop of files at a screen point of a top-level window as the platform's drop
// event does; false when the window has no native window.
bool InjectDrop(HWND window, POINT screen, const std::vector<std::string>& paths);

} // namespace gui

} // namespace host
