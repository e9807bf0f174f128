// Device context wrappers.
#include "host/framework.h"

#include <cstring>

// Forwards drawing calls to the Win32 functions on m_hDC and passes their results back. CPaintDC
// and CClientDC tie that handle to a scope: the constructor obtains it for a window and the
// destructor gives it back.
BOOL CDC::TextOut(int x, int y, LPCSTR text, int count) {
    return TextOutA(m_hDC, x, y, text, count);
}

// Measures the text itself, so it must be null-terminated.
BOOL CDC::TextOut(int x, int y, LPCSTR text) {
    return TextOutA(m_hDC, x, y, text, static_cast<int>(std::strlen(text)));
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    ::FillRect(m_hDC, rect, brush);
    // The brush lives for this one fill and is deleted so that repeated calls do not use up GDI
    // handles.
    DeleteObject(brush);
}

int CDC::FillRect(LPCRECT rect, HBRUSH brush) {
    return ::FillRect(m_hDC, rect, brush);
}

COLORREF CDC::SetTextColor(COLORREF colour) {
    return ::SetTextColor(m_hDC, colour);
}

COLORREF CDC::SetBkColor(COLORREF colour) {
    return ::SetBkColor(m_hDC, colour);
}

int CDC::SetBkMode(int mode) {
    return ::SetBkMode(m_hDC, mode);
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY,
                 DWORD rop) {
    // A null source is passed on as a null handle, for raster operations that read no source, such
    // as PATCOPY.
    return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sourceX, sourceY,
                    rop);
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    return ::DrawIcon(m_hDC, x, y, icon);
}

// Keeps the window handle, since EndPaint needs the same window and m_ps.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd) {
    m_hDC = BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* window) : m_hWnd(window->m_hWnd) {
    m_hDC = GetDC(m_hWnd);
}

CClientDC::~CClientDC() {
    ReleaseDC(m_hWnd, m_hDC);
}
