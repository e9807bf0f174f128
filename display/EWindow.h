// The window wrapper. Every message of a wrapped window runs one chain: the attached input
// filter, then the attached window interface's pre-filter (both under the window's lock, so
// that another thread replacing them waits), then, with the lock released, the interface's
// window procedure or the window's default procedure.
#pragma once

#include "host/user.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QORResult.h"

#include <cstdint>

class EInputFilter;
class EWindow;

// Handed by pointer to the input filter and the pre-filter.
struct WindowMessageRecord {
    HWND Window;
    UINT Message;
    WPARAM wParam;
    LPARAM lParam;
    std::uint32_t Reserved[3];
};

// The base of the objects a window hosts.
class EWindowInterface : public QORObject {
    QOR_DECLARE_CLASS(EWindowInterface, QORObject)

public:
    EWindowInterface() = default;
    // Leaves the window it is attached to.
    ~EWindowInterface() override;
    EWindowInterface(const EWindowInterface&) = delete;
    EWindowInterface& operator=(const EWindowInterface&) = delete;

    virtual void AttachWindow(EWindow* window);
    virtual void DetachWindow(EWindow* window);
    virtual EWindow* GetWindow();
    // The hosted object's window procedure; the base passes every message on.
    virtual LRESULT WindowProc(EWindow* window, UINT message, WPARAM wParam, LPARAM lParam);
    // Non-zero when the message was consumed.
    virtual int PreFilterMessage(WindowMessageRecord* record);

    // The window's default procedure.
    LRESULT CallDefaultWindowProc(EWindow* window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    EWindow* window_ = nullptr;
};

// The procedure of every wrapped window: finds the wrapper in the window's user data.
LRESULT LibraryWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class EWindow : public QORObject {
    QOR_DECLARE_CLASS(EWindow, QORObject)

public:
    explicit EWindow(EWindowInterface* windowInterface = nullptr);
    // Detaches interface and filter and puts back the procedure the window had before; the
    // window itself stays.
    ~EWindow() override;
    EWindow(const EWindow&) = delete;
    EWindow& operator=(const EWindow&) = delete;

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefaultWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Null, or "ウィンドウの作成に失敗しました。".
    virtual QORRESULT CreateWindow(LPCSTR className, LPCSTR title, DWORD style, DWORD exStyle,
                                   int x, int y, int width, int height, HWND parent, HMENU menu,
                                   HINSTANCE instance);
    // Null, or "ウィンドウの破棄に失敗しました。".
    virtual QORRESULT DestroyWindow();

    void SetWindowInterface(EWindowInterface* windowInterface);
    void SetInputFilter(EInputFilter* filter);
    EWindowInterface* GetWindowInterface() const { return windowInterface_; }
    EInputFilter* GetInputFilter() const { return inputFilter_; }
    HWND GetWindowHandle() const { return window_; }

    // Registers a copy of the class whose procedure is LibraryWindowProc; the atom.
    static ATOM RegisterClass(const WNDCLASSA* windowClass);
    void SetIcon(HICON icon);

    LONG GetStyle();
    LONG SetStyle(LONG style);
    LONG GetExStyle();
    LONG SetExStyle(LONG exStyle);
    HWND SetCapture();
    BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint);
    BOOL SetWindowPos(HWND insertAfter, int x, int y, int width, int height, UINT flags);
    BOOL GetWindowPlacement(WINDOWPLACEMENT* placement);
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* placement);
    BOOL GetWindowRect(LPRECT rect);
    BOOL GetClientRect(LPRECT rect);
    HDC BeginPaint(PAINTSTRUCT* paint);
    BOOL EndPaint(const PAINTSTRUCT* paint);
    BOOL InvalidateRect(const RECT* rect, BOOL erase);
    BOOL UpdateWindow();
    BOOL ShowWindow(int command);
    BOOL ClientToScreen(LPPOINT point);
    BOOL ScreenToClient(LPPOINT point);
    UINT_PTR SetTimer(UINT_PTR id, UINT period, TIMERPROC routine);
    int MessageBox(LPCSTR text, LPCSTR caption, UINT type);
    BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend LRESULT LibraryWindowProc(HWND, UINT, WPARAM, LPARAM);

protected:
    HWND window_ = nullptr;
    EInputFilter* inputFilter_ = nullptr;
    EWindowInterface* windowInterface_ = nullptr;
    WNDPROC previousProcedure_ = DefWindowProcA;
    QORCriticalSection lock_;
};
