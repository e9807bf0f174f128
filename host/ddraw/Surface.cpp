// Surfaces and clippers. Pixels are 32-bit DIB sections, so that blits, fills and device
// contexts are the GDI layer's own transfers; the windowed primary is the clipper's window,
// drawn through its window device context like any GDI painting.
#include "Objects.h"

#include "../com/ComObject.h"

#include "host/user.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace host::ddraw {
namespace {

// Implements drawing surfaces and clippers on top of GDI. MakeSurface checks a description, picks
// a Kind and links back buffers behind a front buffer through back_. Blits and fills check for
// loss, open locks and bad rectangles, then draw between OpenTarget and CloseTarget, which hide
// whether the target is a memory context or a window. A front buffer keeps its own pixels, and
// Show copies them to the exclusive window after a draw, an unlock, a released context or a flip.
// A surface counts as lost while its epoch_ differs from the Shared object's, until Restore takes
// over the present epoch.
constexpr LONG kMaxExtent = 16384;
// More back buffers than this are refused as a driver without the memory refuses them.
constexpr DWORD kMostBackBuffers = 8;

// The kind is fixed at creation and decides where drawing goes. WindowedPrimary alone has no
// Pixels, so locks, device contexts, fast blits to it and blits from it are refused.
enum class Kind {
    WindowedPrimary, // no pixels: the clipper's window
    FrontBuffer,     // shown in the exclusive window
    BackBuffer,
    Plain,
};

// Right and bottom are exclusive, so {0, 0, 640, 480} lies inside a 640 by 480 surface. Empty and
// inverted rectangles are refused too, so callers need no check of their own for them.
bool Inside(const RECT& r, LONG width, LONG height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width &&
           r.bottom <= height;
}

// A DIB section selected into a memory context of its own.
struct Pixels {
    // A non-null dc marks the whole set as made; SpareSections and Free both test it. The bitmap
    // stays selected into it even while the set waits among the spares.
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the context was created with. Free selects it back first, because GDI does not
    // delete a bitmap that is still selected into a context.
    HGDIOBJ previous = nullptr;
    // Points into the section's memory, so it is valid only as long as bitmap exists.
    DWORD* bits = nullptr;
    LONG width = 0;
    LONG height = 0;

    bool Make(LONG w, LONG h);
    void Free();
};

// The pixels of the last surfaces released, for the next ones of their size: views make
// their surface again for every new source, and fresh pages of a large surface cost more
// to fault in than the picture costs to draw. Their contents are undefined, as DirectDraw
// says of a new surface.
class SpareSections {
public:
    // Only an exact match of both extents will do, because the row offsets and the pitch are
    // worked out from the surface's width.
    bool Take(LONG width, LONG height, Pixels& taken) {
        std::lock_guard guard(lock_);
        for (Pixels& spare : spares_)
            if (spare.dc && spare.width == width && spare.height == height) {
                // The exchange empties the slot, so the handles have one owner at a time and
                // cannot be handed out twice.
                taken = std::exchange(spare, Pixels{});
                return true;
            }
        return false;
    }
    // False when there is no room: the caller frees them.
    bool Keep(Pixels& pixels) {
        std::lock_guard guard(lock_);
        for (Pixels& spare : spares_)
            if (!spare.dc) {
                // Empties the caller's set as it fills the slot; the caller has nothing left to
                // delete.
                spare = std::exchange(pixels, Pixels{});
                return true;
            }
        return false;
    }

private:
    std::mutex lock_;
    Pixels spares_[2];
};

// Allocated once and never destroyed, so a surface released while the program's statics are being
// torn down can still hand in its pixels.
SpareSections& Spares() {
    static auto* spares = new SpareSections;
    return *spares;
}

// Tries the spares first, which also fills in the width, height and handles, and otherwise creates
// a new section. On failure the set may be half made, for instance a bitmap without a context;
// Free copes with that.
bool Pixels::Make(LONG w, LONG h) {
    if (Spares().Take(w, h, *this))
        return true;
    width = w;
    height = h;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height makes the section top-down: row 0 comes first in memory, which the offset
    // computed in LockPixels depends on.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* memory = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    dc = bitmap ? CreateCompatibleDC(nullptr) : nullptr;
    if (!dc)
        return false;
    previous = SelectObject(dc, bitmap);
    bits = static_cast<DWORD*>(memory);
    return true;
}

// Offers a complete set to the spares and deletes it only when both slots are taken. A set without
// a context is never offered, and an empty one passes through unharmed, so a second call does
// nothing.
void Pixels::Free() {
    if (dc && Spares().Keep(*this))
        return;
    if (dc) {
        SelectObject(dc, previous);
        DeleteDC(dc);
    }
    if (bitmap)
        DeleteObject(bitmap);
    *this = Pixels{};
}

// A place to draw: a device context and where the surface's (0, 0) lies on it.
struct Target {
    // Still null after a successful OpenTarget when no window lies under the rectangle; callers
    // then return DD_OK without drawing.
    HDC dc = nullptr;
    HWND window = nullptr; // the window context to give back
    POINT origin{0, 0};
};

} // namespace

// Holds no clip list, just a window. OpenTarget asks for that window at each blit, so a later
// SetHWnd takes effect without attaching the clipper again.
class Clipper final : public ComObject<IDirectDrawClipper> {
public:
    explicit Clipper(bool initialised) : initialised_(initialised) {}

    void* InterfaceFor(REFIID iid) override {
        const bool ours = iid == IID_IUnknown || iid == IID_IDirectDrawClipper;
        return ours ? static_cast<IDirectDrawClipper*>(this) : nullptr;
    }
    HRESULT Initialize(IDirectDraw* directDraw, DWORD flags) override {
        if (initialised_)
            return DDERR_ALREADYINITIALIZED;
        // A refused call leaves initialised_ false, so Initialize can be tried again with good
        // arguments.
        if (!directDraw || flags)
            return DDERR_INVALIDPARAMS;
        initialised_ = true;
        return DD_OK;
    }
    HRESULT SetHWnd(DWORD flags, HWND window) override {
        if (flags)
            return DDERR_INVALIDPARAMS;
        window_.store(window);
        return DD_OK;
    }
    HRESULT GetHWnd(HWND* window) override {
        if (!window)
            return DDERR_INVALIDPARAMS;
        *window = window_.load();
        return DD_OK;
    }
    HWND Window() const { return window_.load(); }

private:
    // Atomic because a surface may read the window on one thread while SetHWnd stores another on a
    // second one.
    std::atomic<HWND> window_{nullptr};
    bool initialised_;
};

// Both interface versions are thin overloads that turn their source pointers into Surface pointers
// with Own and share one private implementation. The object owns a reference to its next buffer
// and to its clipper.
class Surface final : public ComObject<IDirectDrawSurface, IDirectDrawSurface7> {
public:
    // The argument shared is moved from, so the epoch is read through the member. This works
    // because shared_ is declared before epoch_ and is therefore initialised first.
    Surface(std::shared_ptr<Shared> shared, Kind kind, LONG width, LONG height, DWORD caps)
        : shared_(std::move(shared)), kind_(kind), width_(width), height_(height), caps_(caps),
          epoch_(shared_->Epoch()) {}
    // Releasing back_ runs down the chain: each buffer holds the next, so the last reference to
    // the front buffer also gives up the chain's hold on every buffer behind it.
    ~Surface() override {
        pixels_.Free();
        if (back_)
            back_->Release();
        if (clipper_)
            clipper_->Release();
    }
    // Must succeed before the surface is used, since drawing and locking take pixels_ as made. A
    // windowed primary has nothing to make and succeeds at once.
    bool MakePixels() { return kind_ == Kind::WindowedPrimary || pixels_.Make(width_, height_); }
    // The front buffer takes the reference.
    void Attach(Surface* back) { back_ = back; }

    // IUnknown is answered with the same base each time. COM compares IUnknown pointers to tell
    // objects apart, and this object has two bases that derive from it.
    void* InterfaceFor(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDirectDrawSurface7)
            return static_cast<IDirectDrawSurface7*>(this);
        return iid == IID_IDirectDrawSurface ? static_cast<IDirectDrawSurface*>(this) : nullptr;
    }

    HRESULT Blt(RECT* dest, IDirectDrawSurface* source, RECT* sourceRect, DWORD flags,
                DDBLTFX* effects) override {
        return BltFrom(dest, Own(source), source != nullptr, sourceRect, flags, effects);
    }
    HRESULT Blt(RECT* dest, IDirectDrawSurface7* source, RECT* sourceRect, DWORD flags,
                DDBLTFX* effects) override {
        return BltFrom(dest, Own(source), source != nullptr, sourceRect, flags, effects);
    }
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface* source, RECT* sourceRect,
                    DWORD flags) override {
        return BltFastFrom(x, y, Own(source), sourceRect, flags);
    }
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceRect,
                    DWORD flags) override {
        return BltFastFrom(x, y, Own(source), sourceRect, flags);
    }
    HRESULT Flip(IDirectDrawSurface*, DWORD flags) override { return FlipChain(flags); }
    HRESULT Flip(IDirectDrawSurface7*, DWORD flags) override { return FlipChain(flags); }
    HRESULT GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface** surface) override {
        if (!caps || !surface)
            return DDERR_INVALIDPARAMS;
        // The older caps structure has no second word, so 0 stands in for it and the stereo test
        // in Attached cannot match.
        Surface* found = Attached(caps->dwCaps, 0);
        *surface = found;
        return found ? DD_OK : DDERR_NOTFOUND;
    }
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) override {
        if (!caps || !surface)
            return DDERR_INVALIDPARAMS;
        Surface* found = Attached(caps->dwCaps, caps->dwCaps2);
        *surface = found;
        return found ? DD_OK : DDERR_NOTFOUND;
    }
    HRESULT GetSurfaceDesc(DDSURFACEDESC* description) override { return Describe(description); }
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* description) override { return Describe(description); }
    HRESULT Lock(RECT* rect, DDSURFACEDESC* description, DWORD, HANDLE) override {
        return LockPixels(rect, description);
    }
    HRESULT Lock(RECT* rect, DDSURFACEDESC2* description, DWORD, HANDLE) override {
        return LockPixels(rect, description);
    }
    HRESULT Unlock(LPVOID) override { return UnlockPixels(); }
    HRESULT Unlock(RECT*) override { return UnlockPixels(); }
    HRESULT GetDC(HDC* dc) override;
    HRESULT ReleaseDC(HDC dc) override;
    HRESULT IsLost() override { return Lost() ? DDERR_SURFACELOST : DD_OK; }
    HRESULT Restore() override;
    HRESULT SetClipper(IDirectDrawClipper* clipper) override {
        auto* own = dynamic_cast<Clipper*>(clipper);
        // A non-null pointer that fails the cast is some other implementation's clipper, whose
        // window could not be read here. Null is accepted and detaches the present clipper.
        if (clipper && !own)
            return DDERR_INVALIDOBJECT;
        // The new reference is taken before the old one is dropped, so setting the same clipper
        // again cannot destroy it in between.
        if (own)
            own->AddRef();
        if (clipper_)
            clipper_->Release();
        clipper_ = own;
        return DD_OK;
    }

private:
    // Gives null both for a null pointer and for an object of another implementation. Blt passes
    // sourceGiven along so that BltFrom can tell the two apart.
    template <class Interface> static Surface* Own(Interface* surface) {
        return dynamic_cast<Surface*>(surface);
    }
    bool Lost() { return epoch_ != shared_->Epoch(); }
    // While a lock or a device context is out, the caller holds a pointer or handle into pixels_.
    // Blits, flips and further locks are refused until it is given back.
    bool Busy() const { return locked_ || dcOut_; }
    RECT Whole() const { return RECT{0, 0, width_, height_}; }

    HRESULT OpenTarget(Target& target, const RECT& dest);
    void CloseTarget(const Target& target);
    void Show();
    HRESULT BltFrom(RECT* dest, Surface* source, bool sourceGiven, RECT* sourceRect, DWORD flags,
                    DDBLTFX* effects);
    HRESULT Fill(const RECT& dest, DWORD colour);
    HRESULT BltFastFrom(DWORD x, DWORD y, Surface* source, RECT* sourceRect, DWORD flags);
    HRESULT FlipChain(DWORD flags);
    Surface* Attached(DWORD caps, DWORD caps2);
    template <class Description> HRESULT Describe(Description* description);
    template <class Description> HRESULT LockPixels(RECT* rect, Description* description);
    HRESULT UnlockPixels();

    std::shared_ptr<Shared> shared_;
    Kind kind_;
    LONG width_;
    LONG height_;
    DWORD caps_;
    unsigned epoch_;
    Pixels pixels_;
    Surface* back_ = nullptr;    // of a front buffer; owned
    Clipper* clipper_ = nullptr; // owned
    bool locked_ = false;
    bool dcOut_ = false;
};

// The windowed primary is the screen, which has no pixels here but its windows': with a
// clipper the blit lands in the clipper's window, clipped to it; without one, in the
// top-level window under the rectangle's centre, as far as that window reaches (nothing
// is drawn where no window of the process lies).
HRESULT Surface::OpenTarget(Target& target, const RECT& dest) {
    target = Target{};
    if (kind_ != Kind::WindowedPrimary) {
        target.dc = pixels_.dc;
        return DD_OK;
    }
    HWND window = nullptr;
    if (clipper_) {
        window = clipper_->Window();
        if (!window)
            return DDERR_NOCLIPPERATTACHED;
    } else {
        // The centre is taken as left plus half the width: {100, 100, 300, 200} gives (200, 150).
        // The loop then climbs from a child window to the outermost parent.
        window = WindowFromPoint(POINT{dest.left + (dest.right - dest.left) / 2,
                                       dest.top + (dest.bottom - dest.top) / 2});
        for (HWND parent = window ? GetParent(window) : nullptr; parent; parent = GetParent(window))
            window = parent;
        if (!window)
            return DD_OK;
    }
    // The primary is the screen; the window's client area is where it shows.
    POINT corner{0, 0};
    if (!ClientToScreen(window, &corner))
        return DDERR_INVALIDOBJECT;
    // The global qualifier is needed, as the member functions GetDC and ReleaseDC hide the GDI
    // ones inside this class.
    target.dc = ::GetDC(window);
    if (!target.dc)
        return DDERR_GENERIC;
    target.window = window;
    // Turns screen coordinates into client ones by addition. With the client area's corner at
    // (100, 50) the origin is (-100, -50), and a blit to x = 120 lands at 20 in the window.
    target.origin = POINT{-corner.x, -corner.y};
    return DD_OK;
}

// Has to follow every OpenTarget that gave a context: it returns a window's context, and for a
// front buffer it makes the drawing visible.
void Surface::CloseTarget(const Target& target) {
    if (target.window)
        ::ReleaseDC(target.window, target.dc);
    if (kind_ == Kind::FrontBuffer)
        Show();
}

// The front buffer of the exclusive mode is what its window shows.
void Surface::Show() {
    const HWND window = shared_->ExclusiveWindow();
    if (!window)
        return;
    if (HDC dc = ::GetDC(window)) {
        BitBlt(dc, 0, 0, width_, height_, pixels_.dc, 0, 0, SRCCOPY);
        ::ReleaseDC(window, dc);
    }
}

// The checks run from state to arguments: loss, then open locks, then the target rectangle, then
// the source. Nothing is drawn and no context is opened until all have passed.
HRESULT Surface::BltFrom(RECT* dest, Surface* source, bool sourceGiven, RECT* sourceRect,
                         DWORD flags, DDBLTFX* effects) {
    if (Lost() || (source && source->Lost()))
        return DDERR_SURFACELOST;
    if (Busy() || (source && source->Busy()))
        return DDERR_SURFACEBUSY;
    const RECT d = dest ? *dest : Whole();
    // Without a clipper the target rectangle must lie on the surface; with one, what
    // falls outside the window is left out.
    if (d.left >= d.right || d.top >= d.bottom ||
        (!clipper_ && kind_ != Kind::WindowedPrimary && !Inside(d, width_, height_)))
        return DDERR_INVALIDRECT;
    // A fill is settled before the source is looked at for validity, so it needs none; it does
    // need effects, which carry the colour.
    if (flags & DDBLT_COLORFILL)
        return effects ? Fill(d, effects->dwFillColor) : DDERR_INVALIDPARAMS;
    if (!source)
        return sourceGiven ? DDERR_INVALIDOBJECT : DDERR_INVALIDPARAMS;
    if (source->kind_ == Kind::WindowedPrimary)
        return DDERR_UNSUPPORTED;
    const RECT s = sourceRect ? *sourceRect : source->Whole();
    if (!Inside(s, source->width_, source->height_))
        return DDERR_INVALIDRECT;
    Target target;
    // A success without a context means that no window lies under the target. It returns DD_OK, as
    // drawing on an uncovered part of the screen has no effect here.
    if (const HRESULT opened = OpenTarget(target, d); FAILED(opened) || !target.dc)
        return opened;
    // Source and target sizes may differ, and the picture is then scaled. The origin moves only
    // the target, since a source is always a memory context starting at (0, 0).
    StretchBlt(target.dc, d.left + target.origin.x, d.top + target.origin.y, d.right - d.left,
               d.bottom - d.top, source->pixels_.dc, s.left, s.top, s.right - s.left,
               s.bottom - s.top, SRCCOPY);
    CloseTarget(target);
    return DD_OK;
}

HRESULT Surface::Fill(const RECT& dest, DWORD colour) {
    Target target;
    if (const HRESULT opened = OpenTarget(target, dest); FAILED(opened) || !target.dc)
        return opened;
    const RECT r{dest.left + target.origin.x, dest.top + target.origin.y,
                 dest.right + target.origin.x, dest.bottom + target.origin.y};
    // The surface's colour has red in the high byte, while a GDI colour has it in the low one, so
    // the channels are taken apart: 0x00FF8000 becomes RGB(255, 128, 0).
    HBRUSH brush =
        CreateSolidBrush(RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
    FillRect(target.dc, &r, brush);
    DeleteObject(brush);
    CloseTarget(target);
    return DD_OK;
}

HRESULT Surface::BltFastFrom(DWORD x, DWORD y, Surface* source, RECT* sourceRect, DWORD) {
    if (!source)
        return DDERR_INVALIDPARAMS;
    const RECT s = sourceRect ? *sourceRect : source->Whole();
    // Tested while still unsigned: a huge x would turn negative as a LONG. Within the limit,
    // adding a surface's extent gives at most 32768, far from overflow.
    if (x > DWORD(kMaxExtent) || y > DWORD(kMaxExtent))
        return DDERR_INVALIDRECT;
    RECT d{LONG(x), LONG(y), LONG(x) + s.right - s.left, LONG(y) + s.bottom - s.top};
    // A fast blit is never clipped.
    if (kind_ == Kind::WindowedPrimary || !Inside(d, width_, height_))
        return DDERR_INVALIDRECT;
    // Takes the clipper off for the length of the call, so that BltFrom applies the strict
    // rectangle test, and puts it back whatever the result.
    Clipper* clipper = std::exchange(clipper_, nullptr);
    const HRESULT result = BltFrom(&d, source, true, &const_cast<RECT&>(s), 0, nullptr);
    clipper_ = clipper;
    return result;
}

HRESULT Surface::FlipChain(DWORD flags) {
    if (kind_ != Kind::FrontBuffer || !back_)
        return DDERR_NOTFLIPPABLE;
    if (flags & DDFLIP_STEREO)
        return DDERR_NOSTEREOHARDWARE;
    // The whole chain is checked before anything moves. One lost or locked buffer refuses the
    // flip, and no lock or device context can end up on another surface's pixels.
    for (Surface* buffer = this; buffer; buffer = buffer->back_) {
        if (buffer->Lost())
            return DDERR_SURFACELOST;
        if (buffer->Busy())
            return DDERR_SURFACEBUSY;
    }
    if (!(flags & DDFLIP_NOVSYNC))
        WaitForPrimaryBlank();
    // The front takes the first back buffer's pixels, each back buffer the next one's, and
    // the last the front's.
    for (Surface *before = this, *buffer = back_; buffer; before = buffer, buffer = buffer->back_)
        std::swap(before->pixels_, buffer->pixels_);
    Show();
    return DD_OK;
}

// The front buffer's attached back buffer is the first of the chain; a back buffer's is
// the next one (the last has none).
Surface* Surface::Attached(DWORD caps, DWORD caps2) {
    // Either capability bit is enough to ask for the next buffer. The reference added below
    // belongs to the caller.
    if (!back_ || !(caps & (DDSCAPS_BACKBUFFER | DDSCAPS_FLIP)) ||
        (caps2 & DDSCAPS2_STEREOSURFACELEFT))
        return nullptr;
    back_->AddRef();
    return back_;
}

// The size must match the structure of the interface used, which guards against writing past a
// smaller one. The whole structure is then cleared, so fields not set here read as zero.
template <class Description> HRESULT Surface::Describe(Description* description) {
    if (!description || description->dwSize != sizeof(Description))
        return DDERR_INVALIDPARAMS;
    *description = Description{};
    description->dwSize = sizeof(Description);
    description->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    description->dwWidth = static_cast<DWORD>(width_);
    description->dwHeight = static_cast<DWORD>(height_);
    if (kind_ != Kind::WindowedPrimary) {
        description->dwFlags |= DDSD_PITCH;
        // Four bytes a pixel with no padding, as 32-bit rows already end on the DWORD boundary
        // that DIB rows need.
        description->lPitch = width_ * 4;
    }
    if (kind_ == Kind::FrontBuffer && back_) {
        description->dwFlags |= DDSD_BACKBUFFERCOUNT;
        // Counts by walking the chain, so no separate number has to be kept in step with it.
        for (const Surface* buffer = back_; buffer; buffer = buffer->back_)
            ++description->dwBackBufferCount;
    }
    DDPIXELFORMAT& format = description->ddpfPixelFormat;
    format.dwSize = sizeof format;
    format.dwFlags = DDPF_RGB;
    format.dwRGBBitCount = 32;
    format.dwRBitMask = 0x00FF0000;
    format.dwGBitMask = 0x0000FF00;
    format.dwBBitMask = 0x000000FF;
    description->ddsCaps.dwCaps = caps_;
    return DD_OK;
}

template <class Description> HRESULT Surface::LockPixels(RECT* rect, Description* description) {
    if (!description)
        return DDERR_INVALIDPARAMS;
    if (kind_ == Kind::WindowedPrimary)
        return DDERR_UNSUPPORTED;
    if (Lost())
        return DDERR_SURFACELOST;
    if (Busy())
        return DDERR_SURFACEBUSY;
    const RECT r = rect ? *rect : Whole();
    if (!Inside(r, width_, height_))
        return DDERR_INVALIDRECT;
    // Set here so that the size test in Describe passes whatever the caller left in the field.
    description->dwSize = sizeof(Description);
    if (const HRESULT described = Describe(description); FAILED(described))
        return described;
    description->dwFlags |= DDSD_LPSURFACE;
    // The offset is counted in pixels: on a surface 640 wide, a rectangle starting at left 5, top
    // 2 gives 2 * 640 + 5 = 1285. Rows still lie a full surface width apart, not the rectangle's.
    description->lpSurface = pixels_.bits + std::size_t(r.top) * std::size_t(width_) + r.left;
    locked_ = true;
    return DD_OK;
}

HRESULT Surface::UnlockPixels() {
    if (!locked_)
        return DDERR_NOTLOCKED;
    locked_ = false;
    // Writes through the locked pointer go past CloseTarget, so this is where they reach the
    // window.
    if (kind_ == Kind::FrontBuffer)
        Show();
    return DD_OK;
}

// Lends the section's own memory context, so GDI drawing goes straight into the pixels. It counts
// as busy until ReleaseDC, and Free still owns the context.
HRESULT Surface::GetDC(HDC* dc) {
    if (!dc)
        return DDERR_INVALIDPARAMS;
    *dc = nullptr;
    if (kind_ == Kind::WindowedPrimary)
        return DDERR_NODC;
    if (Lost())
        return DDERR_SURFACELOST;
    if (Busy())
        return DDERR_SURFACEBUSY;
    dcOut_ = true;
    *dc = pixels_.dc;
    return DD_OK;
}

HRESULT Surface::ReleaseDC(HDC dc) {
    // The handle can be compared with pixels_ because FlipChain refuses to swap pixels while a
    // context is out.
    if (!dcOut_ || dc != pixels_.dc)
        return DDERR_NODC;
    dcOut_ = false;
    if (kind_ == Kind::FrontBuffer)
        Show();
    return DD_OK;
}

// The pixels stay as they were; the caller draws them again.
HRESULT Surface::Restore() {
    if (shared_->Deactivated())
        return DDERR_WRONGMODE;
    epoch_ = shared_->Epoch();
    // Restores the buffers behind this one as well; restoring the front buffer therefore brings
    // back the entire chain.
    for (Surface* buffer = back_; buffer; buffer = buffer->back_)
        buffer->epoch_ = epoch_;
    return DD_OK;
}

std::atomic<int> g_failures{0};

// True when a test asked this creation to fail.
bool TakeFailure() {
    // Lowers the counter by one unless it is already used up. A failed exchange reloads failures
    // and tries again; a successful one leaves the old value, so a count of 2 gives true, true,
    // then false.
    int failures = g_failures.load();
    while (failures > 0 && !g_failures.compare_exchange_weak(failures, failures - 1)) {
    }
    return failures > 0;
}

// A primary takes the mode's size and ignores any size given, while other surfaces must name
// theirs. On every error *made is null and whatever was built so far has been released.
HRESULT MakeSurface(const std::shared_ptr<Shared>& shared, const DDSURFACEDESC2& description,
                    DWORD modeWidth, DWORD modeHeight, Surface** made) {
    *made = nullptr;
    if (TakeFailure())
        return DDERR_OUTOFMEMORY;
    // Fields count only when their flag is set; without DDSD_CAPS the description is read as that
    // of a plain surface.
    const DWORD caps = description.dwFlags & DDSD_CAPS ? description.ddsCaps.dwCaps : 0;
    if (description.dwFlags & DDSD_CAPS && description.ddsCaps.dwCaps2 & DDSCAPS2_STEREOSURFACELEFT)
        return DDERR_NOSTEREOHARDWARE;
    const bool exclusive = shared->ExclusiveWindow() != nullptr;
    Kind kind = Kind::Plain;
    LONG width = static_cast<LONG>(modeWidth), height = static_cast<LONG>(modeHeight);
    if (caps & DDSCAPS_PRIMARYSURFACE) {
        // A flipping primary needs the exclusive level, the complex flag and between 1 and 8 back
        // buffers. An exclusive primary without the flip flag is still a front buffer, but with no
        // chain, so Flip refuses it.
        if ((caps & DDSCAPS_FLIP) && !exclusive)
            return DDERR_NOEXCLUSIVEMODE;
        if ((caps & DDSCAPS_FLIP) &&
            (!(caps & DDSCAPS_COMPLEX) || !(description.dwFlags & DDSD_BACKBUFFERCOUNT) ||
             description.dwBackBufferCount < 1 || description.dwBackBufferCount > kMostBackBuffers))
            return DDERR_INVALIDPARAMS;
        kind = exclusive ? Kind::FrontBuffer : Kind::WindowedPrimary;
    } else {
        if ((description.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) ||
            description.dwWidth < 1 || description.dwWidth > DWORD(kMaxExtent) ||
            description.dwHeight < 1 || description.dwHeight > DWORD(kMaxExtent))
            return DDERR_INVALIDPARAMS;
        if ((description.dwFlags & DDSD_PIXELFORMAT) &&
            description.ddpfPixelFormat.dwRGBBitCount != 32)
            return DDERR_INVALIDPIXELFORMAT;
        width = static_cast<LONG>(description.dwWidth);
        height = static_cast<LONG>(description.dwHeight);
    }
    auto* surface = new (std::nothrow) Surface(shared, kind, width, height, caps);
    if (!surface || !surface->MakePixels()) {
        if (surface)
            surface->Release();
        return DDERR_OUTOFMEMORY;
    }
    if (kind == Kind::FrontBuffer && (caps & DDSCAPS_FLIP)) {
        // Each buffer holds the next; the first back buffer alone is marked as such.
        const DWORD plainCaps = caps & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER);
        Surface* last = surface;
        for (DWORD i = 0; i < description.dwBackBufferCount; ++i) {
            const DWORD backCaps = i == 0 ? plainCaps | DDSCAPS_BACKBUFFER : plainCaps;
            auto* back =
                new (std::nothrow) Surface(shared, Kind::BackBuffer, width, height, backCaps);
            if (!back || !back->MakePixels()) {
                if (back)
                    back->Release();
                // Also releases the back buffers attached so far. The one that failed is not
                // attached yet and was released on its own above.
                surface->Release();
                return DDERR_OUTOFMEMORY;
            }
            last->Attach(back);
            last = back;
        }
    }
    *made = surface;
    return DD_OK;
}

IDirectDrawSurface* AsFirst(Surface* surface) {
    return surface;
}

IDirectDrawSurface7* AsSeventh(Surface* surface) {
    return surface;
}

HRESULT MakeClipper(bool initialised, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* clipper = new (std::nothrow) Clipper(initialised);
    if (!clipper)
        return E_OUTOFMEMORY;
    // QueryInterface takes the caller's reference, after which the creating one is dropped. If the
    // interface is not supported, that drop destroys the clipper.
    const HRESULT result = clipper->QueryInterface(iid, out);
    clipper->Release();
    return result;
}

} // namespace host::ddraw

// Makes the next n calls of MakeSurface fail with DDERR_OUTOFMEMORY, before they look at the
// description. It replaces the count left from earlier calls, and 0 ends the failures.
void HostFailDirectDrawSurfaces(int n) {
    host::ddraw::g_failures.store(n);
}
