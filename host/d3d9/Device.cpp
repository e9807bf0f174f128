// The software Direct3D 9 device: surfaces are 32-bit pixels in memory, and presenting
// hands the back buffer to GDI.
#include "host/d3d9.h"
#include "host/user.h"

#include "../com/ComObject.h"
#include "../gdi/GdiObject.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Bounds both sides of a surface: at most 16384 * 16384 pixels of 4 bytes, which is 1 GiB, with a
// pitch of 65536 bytes.
constexpr UINT kMaxExtent = 16384;

// When set, Present draws to this DC and not to a window's; null means the window is used.
std::atomic<HDC> g_presentTarget{nullptr};
// How many more CreateDevice calls are to fail; CreateDevice counts it down to 0.
std::atomic<int> g_failCreateDevice{0};

// Both formats take 4 bytes a pixel, which Pitch, Fill and View rely on. A wider list would need
// those changed too.
bool IsPixelFormat(D3DFORMAT format) {
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
}

// Inclusive-exclusive rectangle inside width x height, not empty.
bool IsInside(const RECT& r, UINT width, UINT height) {
    // The order of the tests matters: once left >= 0 and left < right hold, right is positive, so
    // its cast to UINT can't turn a negative number into a huge one. The same goes for top and
    // bottom.
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           static_cast<UINT>(r.right) <= width && static_cast<UINT>(r.bottom) <= height;
}

// The base of an object of one interface of ours.
template <class Interface, const IID* own> class ComObject : public host::ComObject<Interface> {
protected:
    void* InterfaceFor(REFIID iid) override {
        return iid == IID_IUnknown || iid == *own ? static_cast<Interface*>(this) : nullptr;
    }
};

// What a device's surfaces share with it, so that a surface may outlive the device.
struct DeviceShared {
    // Counts the live surfaces that stand in the way of Device::Reset. Surfaces hold it by
    // shared_ptr, so one released after its device can still lower the count.
    std::atomic<int> defaultPoolSurfaces{0};
};

class Surface final : public ComObject<IDirect3DSurface9, &IID_IDirect3DSurface9> {
public:
    // Allocates the pixels before the object, so each failure has little to undo, and returns null
    // when either allocation fails. The constructor, which does the counting for Reset, doesn't
    // run if its memory can't be had.
    static Surface* Create(std::shared_ptr<DeviceShared> device, UINT width, UINT height,
                           D3DFORMAT format, D3DPOOL pool, DWORD usage) {
        const std::size_t count = std::size_t{width} * height;
        // The trailing parentheses zero the pixels, so a new surface starts with all bits clear.
        DWORD* pixels = new (std::nothrow) DWORD[count]();
        if (!pixels)
            return nullptr;
        Surface* surface =
            new (std::nothrow) Surface(std::move(device), width, height, format, pool, usage);
        if (!surface) {
            delete[] pixels;
            return nullptr;
        }
        surface->pixels_.reset(pixels);
        return surface;
    }

    HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
        if (!desc)
            return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE,
                                0,       width_,           height_};
        return D3D_OK;
    }

    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
        // Only one lock may be open at a time, even for rectangles that don't overlap, because
        // locked_ is a single flag.
        if (!locked || locked_)
            return D3DERR_INVALIDCALL;
        const RECT whole{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
        const RECT r = rect ? *rect : whole;
        if (!IsInside(r, width_, height_))
            return D3DERR_INVALIDCALL;
        locked->Pitch = static_cast<INT>(Pitch());
        // pBits points at the rectangle's first pixel while Pitch stays that of the whole row. On
        // a surface 100 wide, top 2 and left 5 give pixel 205, byte 820, with a pitch of 400.
        locked->pBits = pixels_.get() + std::size_t(r.top) * width_ + r.left;
        locked_ = true;
        return D3D_OK;
    }

    HRESULT UnlockRect() override {
        if (!locked_)
            return D3DERR_INVALIDCALL;
        locked_ = false;
        return D3D_OK;
    }

    // Describes the pixels without copying them, so the view must not be used after the surface is
    // gone. The stride is positive because row 0 comes first in memory.
    host::Surface View() const {
        host::Surface view;
        view.top = reinterpret_cast<BYTE*>(pixels_.get());
        view.stride = static_cast<std::ptrdiff_t>(Pitch());
        view.width = static_cast<int>(width_);
        view.height = static_cast<int>(height_);
        view.bitCount = 32;
        return view;
    }

    // Does no clipping of its own: the rectangle must already lie inside the surface, as Clear
    // makes sure.
    void Fill(const RECT& r, DWORD colour) {
        for (LONG y = r.top; y < r.bottom; ++y) {
            DWORD* row = pixels_.get() + std::size_t(y) * width_;
            for (LONG x = r.left; x < r.right; ++x)
                row[x] = colour;
        }
    }

    UINT Width() const { return width_; }
    UINT Height() const { return height_; }
    UINT Pitch() const { return width_ * 4; }
    const DWORD* Pixels() const { return pixels_.get(); }
    bool Locked() const { return locked_; }
    // Serves as an identity: StretchRect compares it with its own shared state to tell whether a
    // surface belongs to that device.
    const DeviceShared* Owner() const { return device_.get(); }

private:
    Surface(std::shared_ptr<DeviceShared> device, UINT width, UINT height, D3DFORMAT format,
            D3DPOOL pool, DWORD usage)
        : device_(std::move(device)), width_(width), height_(height), format_(format), pool_(pool),
          usage_(usage) {
        // pool_ and usage_ aren't changed after construction, so the destructor takes the same
        // branch and the count stays balanced.
        if (CountsForReset())
            ++device_->defaultPoolSurfaces;
    }
    // device_ is a member and is destroyed only after this body, so the counter still exists here
    // even if the device is already gone.
    ~Surface() override {
        if (CountsForReset())
            --device_->defaultPoolSurfaces;
    }
    // The back buffer belongs to the device, which checks its references itself.
    bool CountsForReset() const { return pool_ == D3DPOOL_DEFAULT && !usage_; }

    std::shared_ptr<DeviceShared> device_;
    std::unique_ptr<DWORD[]> pixels_;
    UINT width_;
    UINT height_;
    D3DFORMAT format_;
    D3DPOOL pool_;
    DWORD usage_;
    bool locked_ = false;
};

// Fills in what a count of 0 or an unknown windowed format leave open; false for what
// this device cannot make.
bool CompleteParameters(D3DPRESENT_PARAMETERS& p, HWND focusWindow) {
    // The callers pass a copy and write it back on success only, so a refused call leaves the
    // application's structure as it was. Width and height get no default: 0 is refused. An unknown
    // format is filled in for windowed mode alone and fails the format test in full screen.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN && p.Windowed)
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    return IsPixelFormat(p.BackBufferFormat) && p.BackBufferCount == 1 && p.BackBufferWidth >= 1 &&
           p.BackBufferWidth <= kMaxExtent && p.BackBufferHeight >= 1 &&
           p.BackBufferHeight <= kMaxExtent && p.MultiSampleType == D3DMULTISAMPLE_NONE &&
           p.SwapEffect >= D3DSWAPEFFECT_DISCARD && p.SwapEffect <= D3DSWAPEFFECT_COPY &&
           (!p.EnableAutoDepthStencil || p.AutoDepthStencilFormat == D3DFMT_D16) &&
           (p.Windowed || focusWindow || p.hDeviceWindow);
}

class Device final : public ComObject<IDirect3DDevice9, &IID_IDirect3DDevice9> {
public:
    Device(HWND focusWindow, const D3DPRESENT_PARAMETERS& parameters)
        : focusWindow_(focusWindow), parameters_(parameters) {}
    // Drops only the device's own reference; an application that still holds the back buffer keeps
    // it alive.
    ~Device() override {
        if (backBuffer_)
            backBuffer_->Release();
    }

    // False when memory runs out.
    bool MakeBackBuffer() {
        // The old buffer goes first, so two full buffers aren't needed at once. The price is that
        // a failure leaves backBuffer_ null, which Present, GetBackBuffer and Clear check for.
        if (backBuffer_)
            backBuffer_->Release();
        backBuffer_ =
            Surface::Create(shared_, parameters_.BackBufferWidth, parameters_.BackBufferHeight,
                            parameters_.BackBufferFormat, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
        return backBuffer_ != nullptr;
    }

    void Lose(HRESULT answer) { lostAnswer_ = answer; }

    // Any answer set by Lose other than D3D_OK shows here as D3DERR_DEVICENOTRESET, while Present
    // returns the answer itself.
    HRESULT TestCooperativeLevel() override {
        return lostAnswer_ == D3D_OK ? D3D_OK : D3DERR_DEVICENOTRESET;
    }

    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override {
        if (!parameters)
            return D3DERR_INVALIDCALL;
        D3DPRESENT_PARAMETERS wanted = *parameters;
        // Reset is refused while the application holds anything it would have to replace: an
        // offscreen surface in the default pool, or the back buffer. The device's own reference is
        // the 1; a GetBackBuffer result not yet released makes it 2.
        if (!CompleteParameters(wanted, focusWindow_) || shared_->defaultPoolSurfaces > 0 ||
            (backBuffer_ && backBuffer_->References() > 1))
            return D3DERR_INVALIDCALL;
        // MakeBackBuffer reads its size and format from parameters_, so the new values must be in
        // place before the call and the old ones kept for going back.
        const D3DPRESENT_PARAMETERS previous = parameters_;
        parameters_ = wanted;
        if (!MakeBackBuffer()) {
            parameters_ = previous;
            // Tries to give the device a buffer of the former size again. lostAnswer_ and inScene_
            // keep their values on this path, so a lost device stays lost.
            MakeBackBuffer();
            return E_OUTOFMEMORY;
        }
        *parameters = wanted;
        lostAnswer_ = D3D_OK;
        inScene_ = false;
        return D3D_OK;
    }

    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND overrideWindow,
                    const void*) override {
        // Loss is reported before any argument is looked at, so a lost device gives the same
        // answer whatever is passed.
        if (lostAnswer_ != D3D_OK)
            return lostAnswer_;
        if (!backBuffer_)
            return D3DERR_INVALIDCALL;
        const UINT width = backBuffer_->Width(), height = backBuffer_->Height();
        const RECT whole{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
        const RECT source = sourceRect ? *sourceRect : whole;
        if (!IsInside(source, width, height))
            return D3DERR_INVALIDCALL;
        // Without a destination the source keeps its size and moves to the top left: source {10,
        // 10, 110, 60} goes to {0, 0, 100, 50}. A destination that is given may have another size,
        // and the picture is then stretched.
        const RECT dest = destRect
                              ? *destRect
                              : RECT{0, 0, source.right - source.left, source.bottom - source.top};
        HWND window = overrideWindow              ? overrideWindow
                      : parameters_.hDeviceWindow ? parameters_.hDeviceWindow
                                                  : focusWindow_;
        HDC target = g_presentTarget.load();
        // Remembers where the DC came from: one got from GetDC must be released below, while the
        // preset target belongs to whoever set it.
        const bool windowDC = !target;
        if (windowDC)
            target = GetDC(window);
        if (!target)
            return D3DERR_INVALIDCALL;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(width);
        // A negative height marks the rows as top-down, which is how Surface stores them; a
        // positive one would show the picture upside down.
        info.bmiHeader.biHeight = -static_cast<LONG>(height);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        const int drawn = StretchDIBits(target, dest.left, dest.top, dest.right - dest.left,
                                        dest.bottom - dest.top, source.left, source.top,
                                        source.right - source.left, source.bottom - source.top,
                                        backBuffer_->Pixels(), &info, DIB_RGB_COLORS, SRCCOPY);
        if (windowDC)
            ReleaseDC(window, target);
        return drawn == GDI_ERROR ? D3DERR_INVALIDCALL : D3D_OK;
    }

    HRESULT GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** surface) override {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        // There is one swap chain with one back buffer, so 0 is the only valid index for both.
        if (swapChain != 0 || backBuffer != 0 || type != D3DBACKBUFFER_TYPE_MONO || !backBuffer_)
            return D3DERR_INVALIDCALL;
        // The caller gets a reference of its own and must release it, or Reset keeps failing.
        backBuffer_->AddRef();
        *surface = backBuffer_;
        return D3D_OK;
    }

    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface,
                                        HANDLE* sharedHandle) override {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        // The managed pool, pools beyond D3DPOOL_SCRATCH and shared handles are refused. The
        // extents are checked here because Surface::Create takes them as they come.
        if (width < 1 || width > kMaxExtent || height < 1 || height > kMaxExtent ||
            !IsPixelFormat(format) || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH ||
            sharedHandle)
            return D3DERR_INVALIDCALL;
        // Usage 0 together with the default pool is what makes the surface count against Reset;
        // the other pools don't.
        Surface* made = Surface::Create(shared_, width, height, format, pool, 0);
        if (!made)
            return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
        *surface = made;
        return D3D_OK;
    }

    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE) override {
        auto* from = static_cast<Surface*>(source);
        auto* to = static_cast<Surface*>(dest);
        // A null pointer stays null through the casts, so testing afterwards is enough. Both
        // surfaces must belong to this device, differ from each other and be unlocked.
        if (!from || !to || from == to || from->Owner() != shared_.get() ||
            to->Owner() != shared_.get() || from->Locked() || to->Locked())
            return D3DERR_INVALIDCALL;
        const RECT s = sourceRect ? *sourceRect
                                  : RECT{0, 0, static_cast<LONG>(from->Width()),
                                         static_cast<LONG>(from->Height())};
        const RECT d =
            destRect ? *destRect
                     : RECT{0, 0, static_cast<LONG>(to->Width()), static_cast<LONG>(to->Height())};
        // Nothing is clipped: a rectangle that is empty or reaches over an edge fails the whole
        // call before a pixel is written.
        if (!IsInside(s, from->Width(), from->Height()) || !IsInside(d, to->Width(), to->Height()))
            return D3DERR_INVALIDCALL;
        // The two rectangles may differ in size, so both extents are passed on. The requested
        // filter isn't used.
        host::TransferPixels(to->View(), d.left, d.top, d.right - d.left, d.bottom - d.top,
                             from->View(), s.left, s.top, s.right - s.left, s.bottom - s.top);
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float,
                  DWORD) override {
        // Depth may be cleared only if the device was made with an automatic depth buffer, and
        // stencil not at all, as CompleteParameters accepts D3DFMT_D16 alone. Rectangles may be
        // null only when count is 0.
        if ((count && !rects) || !flags ||
            (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ||
            ((flags & D3DCLEAR_ZBUFFER) && !parameters_.EnableAutoDepthStencil) ||
            (flags & D3DCLEAR_STENCIL) || !backBuffer_)
            return D3DERR_INVALIDCALL;
        // No depth values are stored, so a valid request for depth alone succeeds without doing
        // anything.
        if (!(flags & D3DCLEAR_TARGET))
            return D3D_OK;
        const LONG width = static_cast<LONG>(backBuffer_->Width());
        const LONG height = static_cast<LONG>(backBuffer_->Height());
        if (!count) {
            backBuffer_->Fill(RECT{0, 0, width, height}, colour);
            return D3D_OK;
        }
        for (DWORD i = 0; i < count; ++i) {
            // Clips to the buffer, unlike StretchRect. On a 640 wide buffer, x from -10 to 700
            // becomes 0 to 640, while 650 to 700 becomes 650 to 640 and is skipped as empty.
            const RECT r{std::max<LONG>(rects[i].x1, 0), std::max<LONG>(rects[i].y1, 0),
                         std::min(rects[i].x2, width), std::min(rects[i].y2, height)};
            if (r.left < r.right && r.top < r.bottom)
                backBuffer_->Fill(r, colour);
        }
        return D3D_OK;
    }

    HRESULT BeginScene() override {
        // Scenes don't nest: BeginScene and EndScene must alternate, and a successful Reset also
        // ends an open scene.
        if (inScene_)
            return D3DERR_INVALIDCALL;
        inScene_ = true;
        return D3D_OK;
    }

    HRESULT EndScene() override {
        if (!inScene_)
            return D3DERR_INVALIDCALL;
        inScene_ = false;
        return D3D_OK;
    }

private:
    std::shared_ptr<DeviceShared> shared_ = std::make_shared<DeviceShared>();
    HWND focusWindow_;
    D3DPRESENT_PARAMETERS parameters_;
    // Holds one reference of the device's own; null until MakeBackBuffer succeeds.
    Surface* backBuffer_ = nullptr;
    HRESULT lostAnswer_ = D3D_OK;
    bool inScene_ = false;
};

class Direct3D final : public ComObject<IDirect3D9, &IID_IDirect3D9> {
public:
    UINT GetAdapterCount() override { return 1; }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (!parameters || adapter >= GetAdapterCount() || deviceType < D3DDEVTYPE_HAL ||
            deviceType > D3DDEVTYPE_SW)
            return D3DERR_INVALIDCALL;
        // Takes one failure from the counter without going below 0, even with several threads
        // here. A failed exchange reloads failures and tries again; a successful one leaves it at
        // the value before the decrement. So a counter of 1 becomes 0 while failures stays 1, and
        // this call reports D3DERR_NOTAVAILABLE.
        int failures = g_failCreateDevice.load();
        while (failures > 0 && !g_failCreateDevice.compare_exchange_weak(failures, failures - 1)) {
        }
        if (failures > 0)
            return D3DERR_NOTAVAILABLE;
        D3DPRESENT_PARAMETERS wanted = *parameters;
        if (!CompleteParameters(wanted, focusWindow))
            return D3DERR_INVALIDCALL;
        auto* made = new (std::nothrow) Device(focusWindow, wanted);
        // Releasing the device is enough to clean up, since its destructor copes with a missing
        // back buffer.
        if (!made || !made->MakeBackBuffer()) {
            if (made)
                made->Release();
            return E_OUTOFMEMORY;
        }
        *parameters = wanted;
        *device = made;
        return D3D_OK;
    }
};

} // namespace

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    // The top bit is masked off, so D3D_SDK_VERSION is accepted with or without it.
    if ((sdkVersion & 0x7FFFFFFFu) != D3D_SDK_VERSION)
        return nullptr;
    return new (std::nothrow) Direct3D;
}

void HostSetD3D9PresentTarget(HDC hdc) {
    g_presentTarget.store(hdc);
}

// Sets the number outright and doesn't add to what is left; 0 ends the forced failures.
void HostFailD3D9CreateDevice(int n) {
    g_failCreateDevice.store(n);
}

// The answer holds until a successful Reset puts D3D_OK back; passing D3D_OK here does the same
// without a Reset.
void HostLoseD3D9Device(IDirect3DDevice9* device, HRESULT answer) {
    if (device)
        static_cast<Device*>(device)->Lose(answer);
}
