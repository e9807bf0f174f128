// Dialog boxes from templates: the dialog class, creation from a template, the modal loop
// and the dialog keyboard.
#include "Window.h"

#include "host/dialogbox.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Registers "Button" and "Static" (Controls.cpp).
void EnsureControlClasses();

namespace {

constexpr char kDialogClass[] = "#32770";

// What EndDialog leaves for the modal loop to find. A record is made at WM_NCCREATE and erased at
// WM_NCDESTROY, so a missing record means the dialog is gone.
struct DialogState {
    bool ended = false;
    INT_PTR result = 0;
};
// Guards Dialogs(). It does not nest and EndDialog takes it, so it must not be held while a dialog
// procedure runs.
std::mutex g_dialogLock;
std::unordered_map<HWND, DialogState>& Dialogs() {
    // Allocated once and not deleted, so a window destroyed during static destruction still finds
    // a live map.
    static auto* dialogs = new std::unordered_map<HWND, DialogState>;
    return *dialogs;
}

// Carries the procedure through CreateWindowExA to WM_NCCREATE. It lives on MakeDialog's stack, so
// the window must copy out what it needs during that call.
struct Creation {
    DLGPROC procedure;
};

// What the test hooks ask of the next dialog: a text for a control, or a press (no text).
struct DialogHook {
    int id;
    // nullopt means a press; an empty string is still a text and clears the control.
    std::optional<std::string> text;
};
std::mutex g_hookLock;
std::vector<DialogHook>& DialogHooks() {
    static auto* hooks = new std::vector<DialogHook>;
    return *hooks;
}

// Hands the hooks set so far to a dialog just made on this thread.
void ApplyDialogHooks(HWND dialog) {
    std::vector<DialogHook> hooks;
    {
        std::lock_guard guard(g_hookLock);
        // Taking the whole list means one dialog uses up the hooks. It also frees the lock before
        // messages are sent, since their handlers may set hooks themselves.
        hooks.swap(DialogHooks());
    }
    // Texts are sent at once but presses are posted, so all texts are in place before the first
    // click is handled, even when the press was asked for first. A press on an absent control is
    // dropped.
    for (const DialogHook& hook : hooks) {
        if (hook.text)
            SetDlgItemTextA(dialog, hook.id, hook.text->c_str());
        else if (HWND button = GetDlgItem(dialog, hook.id))
            PostMessageA(button, BM_CLICK, 0, 0);
    }
}

// The product is formed in 64 bits and the quotient is cut toward zero, not rounded: 7 units at a
// base of 6 over 4 give 42 / 4 = 10.
int MulDiv(int value, int numerator, int denominator) {
    return static_cast<int>(static_cast<long long>(value) * numerator / denominator);
}

// The dialog base units of the one user-interface font.
SIZE BaseUnits() {
    // Measured once and then shared by every dialog. The average width comes from 52 letters,
    // rounded to the nearest pixel: a sample 364 wide gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
    // If measuring fails, 6 by 12 stands in, so sizes do not collapse to zero.
    static const SIZE units = [] {
        SIZE size{0, 0};
        HDC hdc = CreateCompatibleDC(nullptr);
        const char sample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        const BOOL measured = GetTextExtentPoint32A(hdc, sample, 52, &size);
        DeleteDC(hdc);
        if (!measured || size.cx <= 0 || size.cy <= 0)
            return SIZE{6, 12};
        return SIZE{(size.cx / 26 + 1) / 2, size.cy};
    }();
    return units;
}

// Maps edges rather than sizes, so controls that touch in the template still touch in pixels. The
// width can therefore differ by a pixel: at base 6, x 5 and width 7 give edges 7 and 18, which is
// 11 wide, though 7 units alone map to 10.
RECT MapRect(const RECT& r) {
    const SIZE base = BaseUnits();
    return RECT{MulDiv(r.left, base.cx, 4), MulDiv(r.top, base.cy, 8), MulDiv(r.right, base.cx, 4),
                MulDiv(r.bottom, base.cy, 8)};
}

INT_PTR CallDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                            bool* handled) {
    auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
    *handled = false;
    // Messages that arrive before WM_NCCREATE has stored the procedure end here as unhandled.
    if (!procedure)
        return 0;
    // Cleared so that a procedure which returns TRUE without setting a result answers 0, not the
    // value of an earlier message. A nested message to the same dialog clears it too, so a
    // procedure should set its result last.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR answer = procedure(dialog, message, wParam, lParam);
    *handled = answer != 0;
    return answer;
}

// The window's children, in order, that the test takes (asked under the window lock).
template <class Test> std::vector<HWND> ChildrenWhere(HWND parent, Test test) {
    // The handles are a snapshot: a control may be destroyed once the lock is released. The test
    // runs with the lock held and must not call anything that takes it, such as IsWindowVisible,
    // or the thread blocks on itself.
    std::vector<HWND> found;
    std::lock_guard guard(UserLock());
    if (auto window = FindWindowLocked(parent))
        for (HWND child : window->children)
            if (auto control = FindWindowLocked(child); control && test(*control))
                found.push_back(child);
    return found;
}

// The controls that take the focus by Tab.
std::vector<HWND> TabStops(HWND dialog) {
    // Looks at the control's own flags, read afresh at each call, so hiding or disabling a control
    // takes it out of the Tab order at once.
    return ChildrenWhere(dialog, [](const Window& control) {
        return (control.style & WS_TABSTOP) && control.visible && control.enabled;
    });
}

// Goes by class alone, so every button style counts. The caller holds the window lock.
bool IsButtonLocked(const Window& window) {
    return window.windowClass->name == "Button";
}

bool IsButton(HWND handle) {
    return WithWindow(handle, false, [](Window& window) { return IsButtonLocked(window); });
}

HWND DefaultButton(HWND dialog) {
    const std::vector<HWND> found = ChildrenWhere(dialog, [](const Window& control) {
        // The low four bits of a button's style hold its type, so it is compared as a number and
        // not tested as a flag.
        return IsButtonLocked(control) && (control.style & 0xF) == BS_DEFPUSHBUTTON;
    });
    return found.empty() ? nullptr : found.front();
}

// The dialog procedure sees each message first, and what it leaves unhandled gets the default
// treatment below. The record is made before its first call, so EndDialog already works from
// within WM_INITDIALOG, and erased after its last.
LRESULT DialogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        const auto* creation = static_cast<const Creation*>(create->lpCreateParams);
        SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(creation->procedure));
        // This guard ends with the block, before the procedure is called; held any longer,
        // EndDialog inside the procedure would deadlock.
        std::lock_guard guard(g_dialogLock);
        Dialogs()[dialog] = DialogState{};
    }
    bool handled = false;
    const INT_PTR answer = CallDialogProcedure(dialog, message, wParam, lParam, &handled);
    if (message == WM_NCDESTROY) {
        std::lock_guard guard(g_dialogLock);
        Dialogs().erase(dialog);
    }
    // A handled message answers with the value left in DWLP_MSGRESULT. WM_INITDIALOG is the
    // exception: its return value itself tells MakeDialog whether to place the focus.
    if (handled)
        return message == WM_INITDIALOG ? answer : GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
    switch (message) {
    case WM_INITDIALOG:
        return answer;
    case WM_CLOSE:
        // Closing is only a request to cancel. Nothing is destroyed here; the procedure decides,
        // usually by calling EndDialog.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    case DM_GETDEFID:
        if (HWND button = DefaultButton(dialog))
            return MAKELRESULT(static_cast<WORD>(GetDlgCtrlID(button)), DC_HASDEFID);
        return 0;
    default:
        return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

void EnsureDialogClass() {
    // The static makes registration happen once, even with several threads creating dialogs. The
    // control classes come first because templates name them.
    static const bool registered = [] {
        EnsureControlClasses();
        WNDCLASSA dialogClass{};
        dialogClass.style = CS_DBLCLKS;
        dialogClass.lpfnWndProc = DialogWindowProc;
        // The extra bytes hold the message result, the procedure and the user value; DWLP_USER is
        // the offset of the last, so its size is added.
        dialogClass.cbWndExtra = DWLP_USER + sizeof(LONG_PTR);
        dialogClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        dialogClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        dialogClass.lpszClassName = kDialogClass;
        return RegisterClassA(&dialogClass) != 0;
    }();
    (void)registered;
}

// Copies the result out even while the dialog runs. If the dialog is destroyed without EndDialog,
// `*result` keeps the value of the previous call, so the modal loop then returns the record's
// initial 0 and not -1.
bool Ended(HWND dialog, INT_PTR* result) {
    std::lock_guard guard(g_dialogLock);
    auto found = Dialogs().find(dialog);
    if (found == Dialogs().end())
        return true;
    *result = found->second.result;
    return found->second.ended;
}

// Makes the dialog and its controls and tells it WM_INITDIALOG; `focus` gets the control
// the dialog wants to have the keyboard once it shows.
HWND MakeDialog(HINSTANCE instance, const DIALOG_RESOURCE* resource, HWND owner, DLGPROC procedure,
                LPARAM parameter, HWND* focus) {
    *focus = nullptr;
    if (!resource || resource->cx < 0 || resource->cy < 0 ||
        (resource->itemCount && !resource->items)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EnsureDialogClass();
    // The caller may name a control as owner; the placement below needs the window that contains
    // it.
    while (HWND parent = GetParent(owner))
        owner = parent;
    // Visibility is held back until the controls exist and WM_INITDIALOG has run; the callers show
    // the dialog themselves.
    const DWORD style = (resource->style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    const DWORD exStyle =
        resource->exStyle | ((resource->style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
    // The template gives the client size, so the frame is added around it. With a base of 6 by 12,
    // a caption and a modal frame, 100 by 50 units become 150 by 75 pixels of client and 156 by
    // 104 of window.
    RECT frame = MapRect(RECT{0, 0, resource->cx, resource->cy});
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Placed from the owner's client area, or centred when the template asks for it.
    POINT at{MulDiv(resource->x, BaseUnits().cx, 4), MulDiv(resource->y, BaseUnits().cy, 8)};
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) {
        POINT origin{0, 0};
        ClientToScreen(owner, &origin);
        at.x += origin.x;
        at.y += origin.y;
        GetWindowRect(owner, &area);
    }
    // Centring ignores the template position. A dialog 156 wide over an owner at left 100 and 800
    // wide lands at 100 + (800 - 156) / 2 = 422.
    if (resource->style & DS_CENTER)
        at = POINT{area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2};
    Creation creation{procedure};
    HWND dialog =
        CreateWindowExA(exStyle, kDialogClass, resource->caption ? resource->caption : "", style,
                        at.x, at.y, width, height, owner, nullptr, instance, &creation);
    if (!dialog)
        return nullptr;
    for (std::size_t i = 0; i < resource->itemCount; ++i) {
        const DIALOG_ITEM_RESOURCE& item = resource->items[i];
        const RECT r = MapRect(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy});
        const bool icon = (item.style & 0x1F) == SS_ICON;
        // The text may be a resource number in pointer form, which must not be read as a string.
        const char* text = icon || !item.text || IS_INTRESOURCE(item.text) ? "" : item.text;
        HWND control =
            item.className
                ? CreateWindowExA(item.exStyle, item.className, text, item.style | WS_CHILD, r.left,
                                  r.top, r.right - r.left, r.bottom - r.top, dialog,
                                  reinterpret_cast<HMENU>(std::uintptr_t{item.id}), instance,
                                  nullptr)
                : nullptr;
        // One missing control fails the whole dialog, and an item with no class name counts as
        // missing. The error is set after DestroyWindow so that the teardown cannot replace it.
        if (!control) {
            DestroyWindow(dialog);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Controls stack in template order, the first on top: a group box listed after the
        // controls it frames lies beneath them.
        SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (icon && item.text)
            SendMessageA(control, STM_SETICON,
                         reinterpret_cast<WPARAM>(LoadIconA(instance, item.text)), 0);
    }
    const std::vector<HWND> stops = TabStops(dialog);
    HWND first = stops.empty() ? nullptr : stops.front();
    // A false answer means the procedure has placed the focus itself or does not care, so `focus`
    // stays null.
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), parameter))
        *focus = first;
    // The procedure may have destroyed the dialog while handling WM_INITDIALOG.
    if (!IsWindow(dialog))
        return nullptr;
    // Comes after WM_INITDIALOG, so hook texts replace what the procedure filled in.
    ApplyDialogHooks(dialog);
    return dialog;
}

// Without a wanted control, a focus already inside the dialog is left alone, which keeps a choice
// made during WM_INITDIALOG.
void Focus(HWND dialog, HWND focus) {
    if (focus && IsWindow(focus))
        SetFocus(focus);
    else if (GetFocus() == nullptr || !IsChild(dialog, GetFocus()))
        SetFocus(dialog);
}

} // namespace

} // namespace host

using namespace host;

HWND CreateDialogIndirectParamA(HINSTANCE instance, const DIALOG_RESOURCE* dialog, HWND owner,
                                DLGPROC procedure, LPARAM parameter) {
    HWND focus = nullptr;
    HWND made = MakeDialog(instance, dialog, owner, procedure, parameter, &focus);
    // The template is asked, not the window, because MakeDialog strips WS_VISIBLE.
    if (made && (dialog->style & WS_VISIBLE)) {
        ShowWindow(made, SW_SHOWNORMAL);
        Focus(made, focus);
    }
    return made;
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DIALOG_RESOURCE* dialog, HWND owner,
                                DLGPROC procedure, LPARAM parameter) {
    while (HWND parent = GetParent(owner))
        owner = parent;
    // Only an owner that was enabled is disabled and later enabled again. In nested boxes over one
    // owner, the inner box therefore leaves it disabled for the outer one.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner)
        EnableWindow(owner, FALSE);
    HWND focus = nullptr;
    HWND made = MakeDialog(instance, dialog, owner, procedure, parameter, &focus);
    INT_PTR result = -1;
    bool quit = false;
    int quitCode = 0;
    if (made) {
        // If EndDialog was called during WM_INITDIALOG, the dialog is neither shown nor given the
        // focus.
        if (!Ended(made, &result)) {
            ShowWindow(made, SW_SHOWNORMAL);
            Focus(made, focus);
        }
        while (!Ended(made, &result)) {
            MSG message;
            // WM_QUIT has been taken from the queue here. It is kept and posted again after the
            // teardown, so that the loop outside this one ends too.
            if (!GetMessageA(&message, nullptr, 0, 0)) {
                quit = true;
                quitCode = static_cast<int>(message.wParam);
                result = 0;
                break;
            }
            // The loop fetches messages for all windows of the thread; those outside the dialog
            // are dispatched in the ordinary way.
            if (!IsDialogMessageA(made, &message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
    }
    // The owner takes the keyboard back before the dialog goes.
    if (disableOwner)
        EnableWindow(owner, TRUE);
    if (made && IsWindow(made)) {
        if (owner && GetActiveWindow() == made)
            SetActiveWindow(owner);
        DestroyWindow(made);
    }
    if (quit)
        PostQuitMessage(quitCode);
    return result;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure,
                        LPARAM parameter) {
    HRSRC resource = FindResourceA(instance, name, RT_DIALOG);
    const auto* dialog =
        static_cast<const DIALOG_RESOURCE*>(LockResource(LoadResource(instance, resource)));
    // A missing template gives -1, the same answer as a dialog that cannot be created.
    if (!dialog)
        return -1;
    return DialogBoxIndirectParamA(instance, dialog, owner, procedure, parameter);
}

// Only marks the dialog as ended; the modal loop sees the mark and destroys the window. A second
// call before that replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    {
        std::lock_guard guard(g_dialogLock);
        auto found = Dialogs().find(dialog);
        if (found == Dialogs().end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        found->second.ended = true;
        found->second.result = result;
    }
    // Wakes a loop that waits for messages.
    PostMessageA(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// Looks at direct children only. When several share an id, the first in child order is returned.
HWND GetDlgItem(HWND dialog, int id) {
    const std::vector<HWND> found =
        ChildrenWhere(dialog, [id](const Window& control) { return control.id == id; });
    return found.empty() ? nullptr : found.front();
}

int GetDlgCtrlID(HWND window) {
    return static_cast<int>(GetWindowLongPtrA(window, GWL_ID));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<BOOL>(
                         SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)))
                   : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        // Leaves an empty string, so a caller that ignores the return value does not read an old
        // buffer.
        if (text && size > 0)
            text[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(control, text, size));
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    // The handle is merely checked: the base units are the same for every dialog.
    if (!rect || !IsWindow(dialog))
        return FALSE;
    *rect = MapRect(*rect);
    return TRUE;
}

// TRUE means the message is finished, including its dispatch, so the caller must not dispatch it
// again. FALSE means it belongs to some other window and is untouched.
BOOL IsDialogMessageA(HWND dialog, LPMSG message) {
    if (!message || !dialog || (message->hwnd != dialog && !IsChild(dialog, message->hwnd)))
        return FALSE;
    if (message->message == WM_KEYDOWN) {
        switch (message->wParam) {
        case VK_ESCAPE:
            // Sent even if the dialog has no cancel button; the control handle is then null.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return TRUE;
        case VK_RETURN: {
            // A focused push button is the one Enter presses; else the default one.
            HWND focus = GetFocus();
            if (IsChild(dialog, focus) && IsButton(focus)) {
                SendMessageA(focus, BM_CLICK, 0, 0);
                return TRUE;
            }
            const LRESULT defined = SendMessageA(dialog, DM_GETDEFID, 0, 0);
            // DM_GETDEFID answers with the id in the low word and DC_HASDEFID in the high word;
            // without that mark, IDOK is used.
            const int id = HIWORD(defined) == DC_HASDEFID ? LOWORD(defined) : IDOK;
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
            return TRUE;
        }
        case VK_TAB: {
            const std::vector<HWND> stops = TabStops(dialog);
            if (stops.empty())
                return TRUE;
            const auto at = std::find(stops.begin(), stops.end(), GetFocus());
            const bool back = GetKeyState(VK_SHIFT) < 0;
            // If the focus is on no tab stop, either direction goes to the first one.
            std::size_t next = 0;
            if (at != stops.end()) {
                const std::size_t index = static_cast<std::size_t>(at - stops.begin());
                // Wraps at both ends. Adding the size before subtracting keeps the unsigned index
                // from going below zero: with 3 stops, back from 0 gives (0 + 3 - 1) % 3 = 2.
                next =
                    back ? (index + stops.size() - 1) % stops.size() : (index + 1) % stops.size();
            }
            SetFocus(stops[next]);
            return TRUE;
        }
        default:
            break;
        }
    }
    // The characters of the keys handled above do nothing more.
    if (message->message == WM_CHAR &&
        (message->wParam == '\r' || message->wParam == 0x1B || message->wParam == '\t'))
        return TRUE;
    TranslateMessage(message);
    DispatchMessageA(message);
    return TRUE;
}

void HostSetDialogItemText(int id, const char* text) {
    std::lock_guard guard(g_hookLock);
    // A null text is stored as an empty one, since a hook without text would be a press.
    DialogHooks().push_back(DialogHook{id, std::string(text ? text : "")});
}

void HostPressDialogButton(int id) {
    std::lock_guard guard(g_hookLock);
    DialogHooks().push_back(DialogHook{id, std::nullopt});
}

// Hooks wait until some dialog takes them, so a test whose dialog did not appear needs this to
// keep them from the next one.
void HostClearDialogHooks() {
    std::lock_guard guard(g_hookLock);
    DialogHooks().clear();
}
