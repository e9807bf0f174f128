// Pixel formats and rendering contexts in Windows form. A window keeps the pixel format
// set on it in its record; a context keeps its own framebuffer, sized to the window it is
// made current on, and swapping presents that framebuffer into the window through GDI.
#include "RenderingContext.h"

#include "../gdi/GdiObject.h"
#include "../kernel/RecordTable.h"
#include "../user/Window.h"

#include "host/user.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace host::gl {

namespace {

// Pixel formats in order: the plain one, then the stereo one where the driver has stereo.
constexpr int kPlainFormat = 1;
// Also the number of formats when stereo is offered, which FormatCount relies on.
constexpr int kStereoFormat = 2;

// Below 0 the driver is asked; 0 or 1 is a fixed answer that overrides it, set by
// HostSetOpenGLStereoVisual.
std::atomic<int> g_stereoVisual{-1};

bool HasStereoVisual() {
    const int answer = g_stereoVisual.load();
    return answer < 0 ? PlatformContext::DriverHasStereoVisual() : answer != 0;
}

int FormatCount() {
    return HasStereoVisual() ? kStereoFormat : kPlainFormat;
}

// The values match what PlatformContext makes: a 24-bit depth and 8-bit stencil buffer, and
// colours read as 0xAARRGGBB, hence red at bit 16 and alpha at bit 24.
PIXELFORMATDESCRIPTOR Describe(int format) {
    PIXELFORMATDESCRIPTOR d{};
    d.nSize = sizeof d;
    d.nVersion = 1;
    // The back buffer survives a swap: it is copied, not exchanged.
    d.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
    if (format == kStereoFormat)
        d.dwFlags |= PFD_STEREO;
    d.iPixelType = PFD_TYPE_RGBA;
    d.cColorBits = 32;
    d.cRedBits = d.cGreenBits = d.cBlueBits = d.cAlphaBits = 8;
    d.cRedShift = 16;
    d.cGreenShift = 8;
    d.cBlueShift = 0;
    d.cAlphaShift = 24;
    d.cDepthBits = 24;
    d.cStencilBits = 8;
    d.iLayerType = PFD_MAIN_PLANE;
    return d;
}

// 0 stands for no format, which is why the format numbers start at 1.
int WindowPixelFormat(HWND window) {
    return WithWindow(window, 0, [](Window& w) { return w.pixelFormat; });
}

std::mutex g_lock; // the contexts' thread and window, and the windows' last contexts
RecordTable<std::shared_ptr<RenderingContext>> g_contexts(0x7A000000);
// Weak, so that a window's entry doesn't keep a deleted context alive. The entry stays when the
// context is released, which lets wglSwapLayerBuffers still find it.
std::unordered_map<HWND, std::weak_ptr<RenderingContext>> g_lastOnWindow;

// The calling thread's current context; released when the thread ends.
struct ThreadCurrent {
    std::shared_ptr<RenderingContext> context;
    HGLRC handle = nullptr;
    ~ThreadCurrent();
};
thread_local ThreadCurrent t_current;

// Does nothing without a context. DoneCurrent comes before `thread` is cleared: in the other
// order, another thread could see the context as free and try to take it while it still belongs to
// this one.
void Release(ThreadCurrent& current) {
    if (!current.context)
        return;
    current.context->platform->DoneCurrent();
    {
        std::lock_guard guard(g_lock);
        current.context->thread = 0;
        current.context->window = nullptr;
    }
    current.context.reset();
    current.handle = nullptr;
}

ThreadCurrent::~ThreadCurrent() {
    Release(*this);
}

// Makes the context current on the calling thread for the window's client area; the
// context lock must show it free or the caller's.
bool Bind(RenderingContext& context, HWND window) {
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
    RECT client{};
    GetClientRect(window, &client);
    if (!context.platform->MakeCurrent())
        return false;
    if (!context.platform->Resize(client.right, client.bottom)) {
        // On failure the context must not stay current, because the caller then marks it as free.
        context.platform->DoneCurrent();
        return false;
    }
    return true;
}

// Puts bottom-up 0xAARRGGBB rows into the window, as a software device presents.
bool PresentPixels(HWND window, const std::vector<std::uint32_t>& pixels, int width, int height) {
    HDC target = GetDC(window);
    if (!target)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A positive height means the rows run from the bottom up, the order OpenGL reads them in, so
    // no flip is needed.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int drawn = StretchDIBits(target, 0, 0, width, height, 0, 0, width, height, pixels.data(),
                                    &info, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(window, target);
    return drawn != GDI_ERROR;
}

} // namespace

// Needs no lock, as the value belongs to the thread. The pointer is only lent: t_current holds the
// reference until the thread releases the context.
RenderingContext* CurrentContext() {
    return t_current.context.get();
}

} // namespace host::gl

using namespace host;
using namespace host::gl;

// Past the checks the choice is only between plain and stereo; the depth, stencil and colour sizes
// asked for are not compared. A request for stereo where there is none gets format 1, not a
// failure.
int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* request) {
    if (!FindDeviceContext(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!request || request->nSize != sizeof(PIXELFORMATDESCRIPTOR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Every format draws RGBA into windows with OpenGL; nothing else is offered.
    if (request->iPixelType != PFD_TYPE_RGBA || (request->dwFlags & PFD_DRAW_TO_BITMAP) ||
        (request->dwFlags & PFD_SUPPORT_GDI)) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return 0;
    }
    // PFD_STEREO_DONTCARE outweighs PFD_STEREO, so a request with both flags gets the plain
    // format.
    const bool wantsStereo =
        !(request->dwFlags & PFD_STEREO_DONTCARE) && (request->dwFlags & PFD_STEREO);
    return wantsStereo && FormatCount() >= kStereoFormat ? kStereoFormat : kPlainFormat;
}

BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
    HWND window = WindowFromDC(hdc);
    if (!window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (format < 1 || format > FormatCount()) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    return WithWindow(window, FALSE, [&](Window& w) {
        // A window's format can be set once. Setting 1 again succeeds, but 2 after 1 fails and
        // leaves 1 in place.
        if (w.pixelFormat != 0 && w.pixelFormat != format) {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        w.pixelFormat = format;
        return TRUE;
    });
}

int GetPixelFormat(HDC hdc) {
    HWND window = WindowFromDC(hdc);
    const int format = window ? WindowPixelFormat(window) : 0;
    if (!format)
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return format;
}

int DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR out) {
    if (!FindDeviceContext(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const int count = FormatCount();
    // A null `out` asks only for the number of formats, so neither `format` nor `bytes` is
    // checked.
    if (!out)
        return count;
    if (format < 1 || format > count || bytes < sizeof(PIXELFORMATDESCRIPTOR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *out = Describe(format);
    return count;
}

// The window must have its pixel format by now. The context keeps that format for life, and
// wglMakeCurrent accepts only windows that have the same one.
HGLRC wglCreateContext(HDC hdc) {
    HWND window = WindowFromDC(hdc);
    const int format = window ? WindowPixelFormat(window) : 0;
    if (!format) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    auto context = std::make_shared<RenderingContext>();
    context->pixelFormat = format;
    context->stereo = format == kStereoFormat;
    context->platform = PlatformContext::Create(context->stereo);
    if (!context->platform) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return g_contexts.Add<HGLRC>(std::move(context));
}

BOOL wglDeleteContext(HGLRC handle) {
    auto found = g_contexts.Find(handle);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The caller's own context is released first, which sets its thread to 0 and lets it pass the
    // check below. One that is current on another thread is refused with ERROR_BUSY.
    if (t_current.context == *found)
        Release(t_current);
    {
        std::lock_guard guard(g_lock);
        if ((*found)->thread != 0) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
    }
    g_contexts.Remove(handle);
    return TRUE;
}

// The failures up to the busy check leave the thread's current context as it was. After that the
// old context is released, so a failing Bind leaves the thread with none.
BOOL wglMakeCurrent(HDC hdc, HGLRC handle) {
    if (!handle) {
        Release(t_current);
        return TRUE;
    }
    auto found = g_contexts.Find(handle);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // This reference keeps the context alive for the rest of the call, even if its handle is
    // deleted meanwhile.
    std::shared_ptr<RenderingContext> context = *found;
    HWND window = WindowFromDC(hdc);
    if (!window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (WindowPixelFormat(window) != context->pixelFormat) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    const DWORD self = GetCurrentThreadId();
    {
        std::lock_guard guard(g_lock);
        if (context->thread != 0 && context->thread != self) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
    }
    // The same context is not released when it only moves to another window; Bind then fits its
    // buffers to that window.
    if (t_current.context && t_current.context != context)
        Release(t_current);
    {
        std::lock_guard guard(g_lock);
        // Claimed before Bind, so that other threads find the context busy while it is being made
        // current.
        context->thread = self;
        context->window = window;
        g_lastOnWindow[window] = context;
    }
    if (!Bind(*context, window)) {
        // Bind left it current nowhere.
        {
            std::lock_guard guard(g_lock);
            context->thread = 0;
            context->window = nullptr;
        }
        // Matters when this same context was already current, as t_current then still held it.
        t_current.context.reset();
        t_current.handle = nullptr;
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    t_current.context = context;
    t_current.handle = handle;
    return TRUE;
}

HGLRC wglGetCurrentContext() {
    return t_current.handle;
}

// Presents the context last made current on the window, which need not be the calling thread's
// current one. If it is current nowhere, this thread borrows it for the read. If another thread
// has it, the call fails with ERROR_BUSY.
BOOL wglSwapLayerBuffers(HDC hdc, UINT planes) {
    HWND window = WindowFromDC(hdc);
    if (!window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(planes & WGL_SWAP_MAIN_PLANE))
        return TRUE;
    std::shared_ptr<RenderingContext> context;
    const DWORD self = GetCurrentThreadId();
    bool borrowed = false;
    {
        std::lock_guard guard(g_lock);
        auto last = g_lastOnWindow.find(window);
        // Gives null when the context has been deleted since.
        if (last != g_lastOnWindow.end())
            context = last->second.lock();
        if (!context) {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        if (context->thread != 0 && context->thread != self) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        if (context->thread == 0) {
            // Not current anywhere: made current here for the moment.
            context->thread = self;
            borrowed = true;
        }
    }
    PlatformContext& platform = *context->platform;
    bool read = false;
    std::vector<std::uint32_t> pixels;
    if (!borrowed || platform.MakeCurrent()) {
        // Widened before multiplying, so that the product is not computed as an int.
        pixels.resize(static_cast<std::size_t>(platform.Width()) * platform.Height());
        // Only the left eye is shown, on a stereo context too.
        read = platform.Read(0, pixels.data());
        if (borrowed)
            platform.DoneCurrent();
    }
    // Comes after DoneCurrent, for the same reason as in Release.
    if (borrowed) {
        std::lock_guard guard(g_lock);
        context->thread = 0;
    }
    // Making another context current put the thread's own aside.
    if (borrowed && t_current.context)
        t_current.context->platform->MakeCurrent();
    if (!read || !PresentPixels(window, pixels, platform.Width(), platform.Height())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void HostSetOpenGLStereoVisual(int answer) {
    // Any positive answer is stored as 1 and any negative one as -1, which goes back to asking the
    // driver.
    g_stereoVisual.store(answer < 0 ? -1 : answer != 0);
}

BOOL HostReadOpenGLBuffer(GLenum buffer, DWORD* pixels, int width, int height) {
    RenderingContext* context = CurrentContext();
    if (!context || !pixels)
        return FALSE;
    PlatformContext& platform = *context->platform;
    // Only the two back buffers have names here; any other gives -1 and fails.
    const int index = buffer == GL_BACK_LEFT ? 0 : buffer == GL_BACK_RIGHT ? 1 : -1;
    // The size must match exactly, because Read takes no size and writes the whole framebuffer
    // into `pixels`.
    if (index < 0 || width != platform.Width() || height != platform.Height())
        return FALSE;
    return platform.Read(index, pixels) ? TRUE : FALSE;
}
