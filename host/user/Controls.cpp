// The dialog controls the templates use: push buttons and static texts and icons, drawn
// with the host's GDI in the classic colours.
#include "Window.h"

#include "host/dialogbox.h"

#include <string>

namespace host {

namespace {

// Button state kept in the window's extra bytes.
constexpr LONG_PTR kPressed = 1;
constexpr LONG_PTR kTracking = 2;

// A control's text as shown: "&x" underlines x (not drawn here), "&&" is "&".
std::string ShownText(HWND window, bool prefix) {
    char text[512];
    const int length = GetWindowTextA(window, text, sizeof text);
    std::string shown;
    for (int i = 0; i < length; ++i) {
        if (prefix && text[i] == '&' && i + 1 < length)
            ++i;
        shown += text[i];
    }
    return shown;
}

void Frame(HDC hdc, const RECT& r, int colour) {
    HBRUSH brush = GetSysColorBrush(colour);
    const RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                          {r.left, r.bottom - 1, r.right, r.bottom},
                          {r.left, r.top, r.left + 1, r.bottom},
                          {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& side : sides)
        FillRect(hdc, &side, brush);
}

void Click(HWND button) {
    SendMessageA(GetParent(button), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(button)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

void SetState(HWND button, LONG_PTR state) {
    if (GetWindowLongPtrA(button, 0) != state) {
        SetWindowLongPtrA(button, 0, state);
        InvalidateRect(button, nullptr, FALSE);
    }
}

// The default handling, then a redraw with the new text.
LRESULT SetTextAndRedraw(HWND control, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DefWindowProcA(control, WM_SETTEXT, wParam, lParam);
    InvalidateRect(control, nullptr, FALSE);
    return result;
}

void PaintButton(HWND button) {
    PAINTSTRUCT paint;
    HDC hdc = BeginPaint(button, &paint);
    RECT r;
    GetClientRect(button, &r);
    const bool pressed = GetWindowLongPtrA(button, 0) & kPressed;
    const bool isDefault = (GetWindowLongPtrA(button, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = r;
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
    case WM_LBUTTONDBLCLK:
        SetCapture(button);
        SetFocus(button);
        SetState(button, kPressed | kTracking);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
        const LONG_PTR state = GetWindowLongPtrA(button, 0);
        if (!(state & kTracking))
            return 0;
        RECT r;
        GetClientRect(button, &r);
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const bool inside = at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
        if (message == WM_MOUSEMOVE) {
            SetState(button, kTracking | (inside ? kPressed : 0));
            return 0;
        }
        SetState(button, 0);
        ReleaseCapture();
        if (inside)
            Click(button);
        return 0;
    }
    case WM_CAPTURECHANGED:
        SetState(button, 0);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            SetState(button, kPressed);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && (GetWindowLongPtrA(button, 0) & kPressed)) {
            SetState(button, 0);
            Click(button);
        }
        return 0;
    case BM_CLICK:
        Click(button);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        InvalidateRect(button, nullptr, FALSE);
        return 0;
    case WM_SETTEXT:
        return SetTextAndRedraw(button, wParam, lParam);
    default:
        return DefWindowProcA(button, message, wParam, lParam);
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
        if ((style & 0x1F) == SS_ICON) {
            if (auto icon = reinterpret_cast<HICON>(GetWindowLongPtrA(control, 0)))
                DrawIcon(hdc, 0, 0, icon);
        } else {
            const std::string text = ShownText(control, !(style & SS_NOPREFIX));
            SIZE size{0, 0};
            GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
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

} // namespace

void EnsureControlClasses() {
    static const bool registered = [] {
        WNDCLASSA control{};
        control.style = CS_DBLCLKS;
        control.cbWndExtra = sizeof(LONG_PTR);
        control.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        control.lpfnWndProc = ButtonProc;
        control.lpszClassName = "Button";
        const bool button = RegisterClassA(&control) != 0;
        control.lpfnWndProc = StaticProc;
        control.lpszClassName = "Static";
        return RegisterClassA(&control) != 0 && button;
    }();
    (void)registered;
}

} // namespace host
