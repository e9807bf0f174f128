// The dialog controls the templates use: push buttons, check boxes and group boxes,
// static texts and icons, one-line edit fields and progress bars, drawn with the host's
// GDI in the classic colours.
#include "Window.h"

#include "host/dialogbox.h"

#include <algorithm>
#include <string>

namespace host {

namespace {

// Button state kept in the window's extra bytes.
constexpr LONG_PTR kPressed = 1;
// Set from a mouse press to its release. Dragging off the button clears kPressed but keeps this,
// so that dragging back presses it again; a press by the space bar sets kPressed alone.
constexpr LONG_PTR kTracking = 2;
// Changed only by Click and BM_SETCHECK; SetState carries it over.
constexpr LONG_PTR kChecked = 4;
// Progress bar: range (low and high in one word) and position.
constexpr int kRangeBytes = 0;
// The second slot of the extra bytes, so the progress class must reserve two LONG_PTRs.
constexpr int kPositionBytes = sizeof(LONG_PTR);

// A control's text as shown: "&x" underlines x (not drawn here), "&&" is "&".
std::string ShownText(HWND window, bool prefix) {
    // Longer texts are cut to the 511 bytes that fit beside the terminator.
    char text[512];
    const int length = GetWindowTextA(window, text, sizeof text);
    std::string shown;
    for (int i = 0; i < length; ++i) {
        // Skips the mark and takes the next character as it is: "&Save" gives "Save", "A&&B" gives
        // "A&B". An "&" at the very end has nothing to mark and stays.
        if (prefix && text[i] == '&' && i + 1 < length)
            ++i;
        shown += text[i];
    }
    return shown;
}

void Frame(HDC hdc, const RECT& r, int colour) {
    HBRUSH brush = GetSysColorBrush(colour);
    // Four strips one pixel thick. FillRect leaves out the right and bottom edges, so the last
    // column starts at right - 1 and the last row at bottom - 1.
    const RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                          {r.left, r.bottom - 1, r.right, r.bottom},
                          {r.left, r.top, r.left + 1, r.bottom},
                          {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& side : sides)
        FillRect(hdc, &side, brush);
}

DWORD ButtonKind(HWND button) {
    // The low four bits hold the kind as a number, not as separate flags, so it must be compared
    // whole.
    return static_cast<DWORD>(GetWindowLongPtrA(button, GWL_STYLE)) & 0xF;
}

void Click(HWND button) {
    // The state is kept apart from the press bits (SetState keeps kChecked).
    if (ButtonKind(button) == BS_AUTOCHECKBOX) {
        // Flipped before the parent is told, so that a handler asking BM_GETCHECK sees the new
        // state. A BS_CHECKBOX is not flipped here; its parent sets it with BM_SETCHECK.
        SetWindowLongPtrA(button, 0, GetWindowLongPtrA(button, 0) ^ kChecked);
        InvalidateRect(button, nullptr, FALSE);
    }
    // The parent handles this before the call returns and may destroy the button, so callers do
    // nothing with the button after Click.
    SendMessageA(GetParent(button), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(button)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

void SetState(HWND button, LONG_PTR state) {
    // Callers pass press bits only. On a ticked box (4) a mouse press gives 3 | 4 = 7, and the
    // release 0 | 4 = 4. An unchanged state causes no redraw, which matters as each mouse move of
    // a drag comes through here.
    state |= GetWindowLongPtrA(button, 0) & kChecked;
    if (GetWindowLongPtrA(button, 0) != state) {
        SetWindowLongPtrA(button, 0, state);
        InvalidateRect(button, nullptr, FALSE);
    }
}

// The default handling, then a redraw with the new text.
LRESULT SetTextAndRedraw(HWND control, WPARAM wParam, LPARAM lParam) {
    // The default handling stores the text, so it must come before the redraw. Nothing needs
    // erasing, as the paint code fills the whole client area.
    const LRESULT result = DefWindowProcA(control, WM_SETTEXT, wParam, lParam);
    InvalidateRect(control, nullptr, FALSE);
    return result;
}

// What buttons and edit fields do alike: drawn again when the focus, the enabled state or
// the text changes; the rest by default.
LRESULT RedrawingDefault(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        InvalidateRect(control, nullptr, FALSE);
        return 0;
    case WM_SETTEXT:
        return SetTextAndRedraw(control, wParam, lParam);
    default:
        return DefWindowProcA(control, message, wParam, lParam);
    }
}

void Text(HDC hdc, int x, int y, const std::string& text, int colour) {
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(colour));
    TextOutA(hdc, x, y, text.c_str(), static_cast<int>(text.size()));
}

SIZE Extent(HDC hdc, const std::string& text) {
    SIZE size{0, 0};
    GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

// A check box: a white square (ticked: a dark square inside) and the text beside it.
void PaintCheckBox(HWND button, HDC hdc, const RECT& r) {
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const int side = 13;
    // Centres the box: in a control 21 high, (21 - 13) / 2 = 4, so it spans rows 4 to 16.
    const int top = (r.bottom - side) / 2;
    const RECT box{0, top, side, top + side};
    FillRect(hdc, &box, GetSysColorBrush(IsWindowEnabled(button) ? COLOR_WINDOW : COLOR_BTNFACE));
    Frame(hdc, box, COLOR_BTNSHADOW);
    if (GetWindowLongPtrA(button, 0) & kChecked) {
        // Three pixels in on each side, which leaves a 7 by 7 square.
        const RECT tick{3, top + 3, side - 3, top + side - 3};
        FillRect(hdc, &tick, GetSysColorBrush(IsWindowEnabled(button) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    const std::string text = ShownText(button, true);
    Text(hdc, side + 4, (r.bottom - Extent(hdc, text).cy) / 2, text,
         IsWindowEnabled(button) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
}

// A group box: a frame below the middle of its text, the text over its top edge. Each
// control is a window of its own on the screen, so the box fills its inside with the
// dialog's face; the controls it frames lie above it.
void PaintGroupBox(HWND button, HDC hdc, const RECT& r) {
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const std::string text = ShownText(button, true);
    const SIZE size = Extent(hdc, text);
    // With text 16 high the top line lies at 8, behind the middle of the letters.
    const RECT frame{r.left, r.top + size.cy / 2, r.right, r.bottom};
    Frame(hdc, frame, COLOR_BTNSHADOW);
    // Wipes the frame's top line behind the text, with 2 pixels to spare on each side: text 40
    // wide is drawn from 10 to 50, the strip runs from 8 to 52. It has to come after the frame and
    // before the text.
    const RECT under{8, 0, 8 + size.cx + 4, size.cy};
    FillRect(hdc, &under, GetSysColorBrush(COLOR_BTNFACE));
    Text(hdc, 10, 0, text, COLOR_BTNTEXT);
}

void PaintButton(HWND button) {
    PAINTSTRUCT paint;
    // Each way out must reach EndPaint, the early one for boxes included.
    HDC hdc = BeginPaint(button, &paint);
    RECT r;
    GetClientRect(button, &r);
    if (ButtonKind(button) == BS_AUTOCHECKBOX || ButtonKind(button) == BS_CHECKBOX ||
        ButtonKind(button) == BS_GROUPBOX) {
        if (ButtonKind(button) == BS_GROUPBOX)
            PaintGroupBox(button, hdc, r);
        else
            PaintCheckBox(button, hdc, r);
        EndPaint(button, &paint);
        return;
    }
    const bool pressed = GetWindowLongPtrA(button, 0) & kPressed;
    const bool isDefault = (GetWindowLongPtrA(button, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = r;
    // The default button and the focused one get an outer frame. The edge then shrinks by a pixel
    // so that the second frame lies inside the first instead of over it.
    if (isDefault || GetFocus() == button) {
        Frame(hdc, edge, COLOR_WINDOWFRAME);
        edge = RECT{edge.left + 1, edge.top + 1, edge.right - 1, edge.bottom - 1};
    }
    Frame(hdc, edge, pressed ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW);
    const std::string text = ShownText(button, true);
    SIZE size{0, 0};
    GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(IsWindowEnabled(button) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    // A pressed button's text moves one pixel right and down: text 31 wide on a button 75 wide
    // starts at 22, and at 23 while pressed.
    const int shift = pressed ? 1 : 0;
    TextOutA(hdc, (r.right - size.cx) / 2 + shift, (r.bottom - size.cy) / 2 + shift, text.c_str(),
             static_cast<int>(text.size()));
    EndPaint(button, &paint);
}

LRESULT ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        PaintButton(button);
        return 0;
    case WM_LBUTTONDOWN:
    // The classes ask for double clicks, so the second of two quick presses arrives as this
    // message and must press the button too.
    case WM_LBUTTONDBLCLK:
        // With the capture, moves and the release reach the button even when the pointer has left
        // it.
        SetCapture(button);
        SetFocus(button);
        SetState(button, kPressed | kTracking);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
        const LONG_PTR state = GetWindowLongPtrA(button, 0);
        // Moves and releases that belong to no press on this button are ignored.
        if (!(state & kTracking))
            return 0;
        RECT r;
        GetClientRect(button, &r);
        // These macros keep the sign, so a pointer dragged left of or above the button gives
        // negative values and counts as outside.
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const bool inside = at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
        if (message == WM_MOUSEMOVE) {
            SetState(button, kTracking | (inside ? kPressed : 0));
            return 0;
        }
        // The state is cleared before the capture goes, so a WM_CAPTURECHANGED that comes of it
        // finds nothing to change. The click comes last, since the parent may do anything in
        // answer to it.
        SetState(button, 0);
        ReleaseCapture();
        if (inside)
            Click(button);
        return 0;
    }
    // Losing the capture in the middle of a press cancels it without a click; a tick stays.
    case WM_CAPTURECHANGED:
        SetState(button, 0);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            SetState(button, kPressed);
        return 0;
    case WM_KEYUP:
        // Only a press that began here clicks: a space bar held down while the focus arrived has
        // set no kPressed.
        if (wParam == VK_SPACE && (GetWindowLongPtrA(button, 0) & kPressed)) {
            SetState(button, 0);
            Click(button);
        }
        return 0;
    // Acts at once without the pressed look, and ticks or unticks an automatic check box as a real
    // click would.
    case BM_CLICK:
        Click(button);
        return 0;
    case BM_GETCHECK:
        return (GetWindowLongPtrA(button, 0) & kChecked) ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // Replaces the tick alone and leaves a press in progress as it is. Values other than
        // BST_CHECKED untick, and the parent is not told.
        SetWindowLongPtrA(button, 0, (GetWindowLongPtrA(button, 0) & ~kChecked) |
                                         (wParam == BST_CHECKED ? kChecked : 0));
        InvalidateRect(button, nullptr, FALSE);
        return 0;
    default:
        return RedrawingDefault(button, message, wParam, lParam);
    }
}

LRESULT StaticProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE));
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(control, &paint);
        RECT r;
        GetClientRect(control, &r);
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
        // The low five bits are the type as a number. An icon control that has been given no icon
        // shows just the background.
        if ((style & 0x1F) == SS_ICON) {
            if (auto icon = reinterpret_cast<HICON>(GetWindowLongPtrA(control, 0)))
                DrawIcon(hdc, 0, 0, icon);
        } else {
            const std::string text = ShownText(control, !(style & SS_NOPREFIX));
            SIZE size{0, 0};
            GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
            // In a control 100 wide, text 40 wide starts at 30 centred, at 60 right-aligned and
            // otherwise at 0. Centred text that is too wide starts left of the control and loses
            // both ends.
            const int x = (style & 0x1F) == SS_CENTER  ? (r.right - size.cx) / 2
                          : (style & 0x1F) == SS_RIGHT ? r.right - size.cx
                                                       : 0;
            SetBkMode(hdc, TRANSPARENT);
            SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
            TextOutA(hdc, x, 0, text.c_str(), static_cast<int>(text.size()));
        }
        EndPaint(control, &paint);
        return 0;
    }
    case STM_SETICON: {
        // An icon control takes the icon's size.
        const LONG_PTR previous = SetWindowLongPtrA(control, 0, static_cast<LONG_PTR>(wParam));
        if (wParam)
            SetWindowPos(control, nullptr, 0, 0, GetSystemMetrics(SM_CXICON),
                         GetSystemMetrics(SM_CYICON), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(control, nullptr, FALSE);
        return previous;
    }
    case STM_GETICON:
        return GetWindowLongPtrA(control, 0);
    case WM_SETTEXT:
        return SetTextAndRedraw(control, wParam, lParam);
    default:
        return DefWindowProcA(control, message, wParam, lParam);
    }
}

LRESULT EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(edit, &paint);
        RECT r;
        GetClientRect(edit, &r);
        FillRect(hdc, &r, GetSysColorBrush(IsWindowEnabled(edit) ? COLOR_WINDOW : COLOR_BTNFACE));
        Frame(hdc, r, COLOR_BTNSHADOW);
        // Too wide a text shows its end, as after typing it.
        std::string text = ShownText(edit, false);
        // Three pixels are kept free on each side.
        const int room = r.right - 6;
        while (text.size() > 1 && Extent(hdc, text).cx > room) {
            // Drops one whole UTF-8 character from the front. Bytes of the form 10xxxxxx continue
            // a character, so for C3 A9 the cut moves from 1 to 2 and no half character is left to
            // draw.
            std::size_t cut = 1;
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                ++cut;
            text.erase(0, cut);
        }
        Text(hdc, 3, (r.bottom - Extent(hdc, text).cy) / 2, text,
             IsWindowEnabled(edit) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
        EndPaint(edit, &paint);
        return 0;
    }
    case WM_LBUTTONDOWN:
        SetFocus(edit);
        return 0;
    case WM_CHAR: {
        // The text is read, changed at its end and set again as a whole; there is no insertion
        // point within it.
        char text[1024];
        int length = GetWindowTextA(edit, text, sizeof text);
        if (wParam == '\b') {
            // The last character, all of its bytes.
            while (length > 0 && (static_cast<unsigned char>(text[length - 1]) & 0xC0) == 0x80)
                --length;
            // The loop has passed the continuation bytes, and this takes the lead byte: 61 C3 A9
            // goes from length 3 to 2, then to 1. An empty text stays empty.
            if (length > 0)
                --length;
        } else if (wParam >= 0x20 && wParam < 0x7F && length + 1 < int(sizeof text)) {
            text[length++] = static_cast<char>(wParam);
        } else {
            return 0;
        }
        text[length] = '\0';
        return SetTextAndRedraw(edit, 0, reinterpret_cast<LPARAM>(text));
    }
    default:
        return RedrawingDefault(edit, message, wParam, lParam);
    }
}

LRESULT ProgressProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // Until told otherwise the range is 0 to 100, low bound in the low word and high bound in
        // the high one.
        SetWindowLongPtrA(bar, kRangeBytes, MAKELRESULT(0, 100));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(bar, &paint);
        RECT r;
        GetClientRect(bar, &r);
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
        Frame(hdc, r, COLOR_BTNSHADOW);
        const auto range = static_cast<DWORD>(GetWindowLongPtrA(bar, kRangeBytes));
        // Each bound is a signed 16-bit value: a low word of FFF6 means -10.
        const long low = static_cast<short>(range & 0xFFFF);
        const long high = static_cast<short>(range >> 16);
        const long position = static_cast<long>(GetWindowLongPtrA(bar, kPositionBytes));
        const long inner = r.right - 2;
        // An empty or reversed range draws no bar. This also keeps the division below from
        // dividing by zero and gives clamp its bounds in order.
        if (high > low && inner > 0) {
            const long clamped = std::clamp(position, low, high);
            // Multiplied before dividing, so that the fraction is not lost. At position 30 of 0 to
            // 100 in a bar 202 wide, inner is 200 and the fill is 60 pixels, from 1 to 61, inside
            // the frame.
            const RECT done{1, 1, 1 + static_cast<LONG>((clamped - low) * inner / (high - low)),
                            r.bottom - 1};
            FillRect(hdc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        EndPaint(bar, &paint);
        return 0;
    }
    case PBM_SETRANGE: {
        const LRESULT previous = GetWindowLongPtrA(bar, kRangeBytes);
        // Stored packed as it came; the earlier range goes back in the same form.
        SetWindowLongPtrA(bar, kRangeBytes, static_cast<LONG_PTR>(static_cast<DWORD>(lParam)));
        InvalidateRect(bar, nullptr, FALSE);
        return previous;
    }
    case PBM_SETPOS: {
        const LRESULT previous = GetWindowLongPtrA(bar, kPositionBytes);
        // The cast to int keeps a negative position negative. The value is stored unclamped, since
        // painting limits it to the range, so a later, wider range can still show it.
        SetWindowLongPtrA(bar, kPositionBytes, static_cast<LONG_PTR>(static_cast<int>(wParam)));
        InvalidateRect(bar, nullptr, FALSE);
        return previous;
    }
    default:
        return DefWindowProcA(bar, message, wParam, lParam);
    }
}

} // namespace

void EnsureControlClasses() {
    // The initialiser of a static runs once, even with several threads calling, so later calls
    // register nothing.
    static const bool registered = [] {
        WNDCLASSA control{};
        control.style = CS_DBLCLKS;
        // One slot: the button's state or the static's icon. The procedures use it from offset 0,
        // so it must not shrink.
        control.cbWndExtra = sizeof(LONG_PTR);
        control.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        control.lpfnWndProc = ButtonProc;
        control.lpszClassName = "Button";
        const bool button = RegisterClassA(&control) != 0;
        control.lpfnWndProc = StaticProc;
        control.lpszClassName = "Static";
        const bool text = RegisterClassA(&control) != 0;
        control.lpfnWndProc = EditProc;
        control.lpszClassName = "Edit";
        control.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
        const bool edit = RegisterClassA(&control) != 0;
        control.lpfnWndProc = ProgressProc;
        control.lpszClassName = "msctls_progress32";
        // The structure is reused from class to class, so what differs must be set again: two
        // slots here, and the arrow in place of the edit field's cursor.
        control.cbWndExtra = 2 * sizeof(LONG_PTR);
        control.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        // The last registration stands first in the chain, so it is made even when an earlier one
        // failed.
        return RegisterClassA(&control) != 0 && text && edit && button;
    }();
    (void)registered;
}

} // namespace host
