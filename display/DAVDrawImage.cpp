/*
 * Holds one display object on DirectDraw 7, on the first DirectDraw interface or on Direct3D 9,
 * and draws images to a window or the full screen through it. CreateDirectDraw must come first;
 * CreateWindowedSurface or SetFullScreenMode then drops the old surfaces, makes new ones and tells
 * the listed views. DrawImage tries a flip, then a blit to the primary, and falls back on plain
 * GDI when neither applies or works. The set-up methods return 0 for success and 1 for failure.
 * ReleaseSurfaces drops only surfaces and display mode, while ReleaseDirectDraw also drops the
 * interfaces.
 */
#include "display/DAVDrawImage.h"

#include "host/user.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Guards g_globalDrawImage and is held through the whole of its creation, so two threads cannot
// both make one.
std::mutex g_globalLock;
DAVDrawImage* g_globalDrawImage = nullptr;
// Stored only after Initialize has returned and read without the lock, so a reader gets either
// null or an object whose set-up has already run.
std::atomic<DAVDrawImage*> g_moviePlayerDrawImage{nullptr};

// DirectDraw accepts the exclusive level only together with the full-screen flag; the last flag
// keeps Ctrl+Alt+Del working meanwhile.
constexpr DWORD kFullScreenLevel = DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT;
constexpr DWORD kChainCaps =
    DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
// Chains made through DirectDraw 7 must lie in video memory; MakeChain leaves that flag out, so
// its chain may be placed elsewhere.
constexpr DWORD kChainCaps7 = kChainCaps | DDSCAPS_VIDEOMEMORY;
constexpr DWORD kStereoFlip = DDFLIP_WAIT | DDFLIP_STEREO;
// A vertical blank reached; any other failure of GetScanLine ends the wait unreached.
constexpr int kRetraceReached = 0;
// Also the result when the line number fell between two polls, which means the blank passed
// without being seen.
constexpr int kRetraceMissed = 1;

// Takes the pointer by reference and clears it, so a second call does nothing. Clean-up code can
// therefore release every member without knowing which steps had succeeded.
template <class Interface> void ReleaseInterface(Interface*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

} // namespace

DAVDrawImage::DAVDrawImage() = default;

// COM is closed last, because the interfaces released just before it live in libraries that
// CoUninitialize may unload.
DAVDrawImage::~DAVDrawImage() {
    ReleaseDirectDraw();
    if (comInitialised_)
        CoUninitialize();
}

// Starts in windowed mode; a null device means the default display. If only the surface step
// fails, the DirectDraw object stays and a later call can try for surfaces again.
int DAVDrawImage::Initialize(const GUID* device) {
    if (CreateDirectDraw(device) != 0)
        return 1;
    return CreateWindowedSurface();
}

// Keeps the present object when it was made for the same device, otherwise releases it and makes
// another. DirectDraw 7 is tried first, and the first interface only if the newer class cannot be
// created.
int DAVDrawImage::CreateDirectDraw(const GUID* device) {
    if (!comInitialised_) {
        CoInitialize(nullptr);
        comInitialised_ = true;
    }
    if (directDraw_) {
        // A null request matches only an object that was made with null; a GUID matches only when
        // one was stored and is equal.
        const bool same =
            device ? hasDeviceIdentifier_ && deviceIdentifier_ == *device : !hasDeviceIdentifier_;
        if (!same)
            ReleaseDirectDraw();
        // ReleaseDirectDraw has cleared the pointer if the device differed, so this returns only
        // for an object that is being kept.
        if (directDraw_)
            return 0;
    }
    GUID* identifier = const_cast<GUID*>(device);
    // An object from CoCreateInstance is not yet tied to a device, which is why Initialize has to
    // follow before anything else is asked of it.
    if (SUCCEEDED(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7,
                                   reinterpret_cast<void**>(&directDraw7_)))) {
        // Both interfaces are held side by side: directDraw_ tells the other methods that
        // DirectDraw is there at all, directDraw7_ that the newer calls can be used.
        if (FAILED(directDraw7_->QueryInterface(IID_IDirectDraw,
                                                reinterpret_cast<void**>(&directDraw_)))) {
            ReleaseInterface(directDraw7_);
            return 1;
        }
        directDraw7_->Initialize(identifier);
    } else if (SUCCEEDED(CoCreateInstance(CLSID_DirectDraw, nullptr, CLSCTX_ALL, IID_IDirectDraw,
                                          reinterpret_cast<void**>(&directDraw_)))) {
        directDraw_->Initialize(identifier);
    } else {
        return 1;
    }
    // The GUID is copied, so the caller's may go away; the flag tells a stored GUID from the
    // default device.
    hasDeviceIdentifier_ = device != nullptr;
    if (device)
        deviceIdentifier_ = *device;
    return 0;
}

// The windowed primary is the whole screen and has no back buffer, so pictures reach it by blits
// and never by a flip.
int DAVDrawImage::CreateWindowedSurface() {
    if (!directDraw_)
        return 1;
    ReleaseSurfaces();
    directDraw_->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    if (FAILED(CoCreateInstance(CLSID_DirectDrawClipper, nullptr, CLSCTX_ALL,
                                IID_IDirectDrawClipper, reinterpret_cast<void**>(&clipper_)))) {
        clipper_ = nullptr;
        return 1;
    }
    // The clipper gets no window here; DrawWindowed sets it for each draw, since different windows
    // may share the one primary.
    clipper_->Initialize(directDraw_, 0);
    DDSURFACEDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(directDraw_->CreateSurface(&description, &primary_, nullptr))) {
        primary_ = nullptr;
        return 1;
    }
    // Comes after the primary exists, because views may ask for surfaces of their own in this
    // call.
    NotifyRestoreSurfaces();
    return 0;
}

// Switches to exclusive full screen and builds a flip chain. The order is fixed: old surfaces go
// first, then the exclusive level, then the display mode, and the chain last, since it takes its
// size and format from the mode.
int DAVDrawImage::SetFullScreenMode(HWND window, int width, int height, int bitsPerPixel,
                                    int refreshRate, bool stereo) {
    if (!directDraw_)
        return 1;
    ReleaseSurfaces();
    if (FAILED(directDraw_->SetCooperativeLevel(window, kFullScreenLevel)))
        return 1;
    if (bitsPerPixel == 0)
        bitsPerPixel = 32;
    // May change the local depth and rate. When no stereo mode fits they stay as asked, and a
    // chain without stereo can still be made below.
    if (directDraw7_ && stereo)
        FindStereoMode(width, height, bitsPerPixel, refreshRate);
    // Only the DirectDraw 7 call takes a refresh rate; through the first interface the asked rate
    // has no effect.
    const HRESULT set =
        directDraw7_
            ? directDraw7_->SetDisplayMode(DWORD(width), DWORD(height), DWORD(bitsPerPixel),
                                           DWORD(refreshRate), 0)
            : directDraw_->SetDisplayMode(DWORD(width), DWORD(height), DWORD(bitsPerPixel));
    if (FAILED(set))
        return 1;
    // The mode is ours from here on: ReleaseSurfaces gives it back.
    fullScreen_ = true;
    // Goes from the richest chain to the plainest. Each attempt releases what it made when it
    // fails, so the next one starts from null pointers.
    if ((directDraw7_ && stereo && MakeStereoChain() == 0) || (directDraw7_ && MakeChain7() == 0) ||
        MakeChain() == 0) {
        NotifyRestoreSurfaces();
        return 0;
    }
    // Without a chain the display mode is given back at once.
    ReleaseSurfaces();
    return 1;
}

// A stereo mode of the size: of the asked depth and rate, of the depth at any rate, or
// of any depth; the rate (and in the last case the depth) become the found mode's.
bool DAVDrawImage::FindStereoMode(int width, int height, int& bitsPerPixel, int& refreshRate) {
    DDSURFACEDESC2 mode{};
    // A 0 matches any value. Asked for 32 bits at 120 Hz where stereo runs only at 100 Hz, the
    // first search fails, the second finds the mode and refreshRate becomes 100. Nothing is
    // changed when all searches fail.
    if (EnumDisplayModes(&mode, width, height, bitsPerPixel, refreshRate) ||
        EnumDisplayModes(&mode, width, height, bitsPerPixel, 0)) {
        refreshRate = static_cast<int>(mode.dwRefreshRate);
        return true;
    }
    if (EnumDisplayModes(&mode, width, height, 0, 0)) {
        refreshRate = static_cast<int>(mode.dwRefreshRate);
        bitsPerPixel = static_cast<int>(mode.ddpfPixelFormat.dwRGBBitCount);
        return true;
    }
    return false;
}

namespace {

// Works for both description structures because they share these field names. DirectDraw tells the
// structure versions apart by dwSize and refuses a wrong one.
template <class Description> Description ChainDescription(DWORD caps) {
    Description description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    description.dwBackBufferCount = 1;
    description.ddsCaps.dwCaps = caps;
    return description;
}

} // namespace

// Holds the front surface, the back buffer and the back buffer's left-eye surface. Only the
// version 7 pointers are set, so primary_ and backBuffer_ stay null and DrawImage does not take
// its full-screen path on this chain.
int DAVDrawImage::MakeStereoChain() {
    DDSURFACEDESC2 description = ChainDescription<DDSURFACEDESC2>(kChainCaps7);
    description.ddsCaps.dwCaps2 = DDSCAPS2_STEREOSURFACELEFT;
    DDSCAPS2 back{DDSCAPS_BACKBUFFER, 0, 0, 0};
    // The left-eye surface hangs on the back buffer, not on the primary, so it is fetched through
    // backBuffer7_.
    DDSCAPS2 left{0, DDSCAPS2_STEREOSURFACELEFT, 0, 0};
    if (SUCCEEDED(directDraw7_->CreateSurface(&description, &primary7_, nullptr)) &&
        SUCCEEDED(primary7_->GetAttachedSurface(&back, &backBuffer7_)) &&
        SUCCEEDED(backBuffer7_->GetAttachedSurface(&left, &leftBackBuffer7_))) {
        stereoChain_ = true;
        return 0;
    }
    ReleaseInterface(leftBackBuffer7_);
    ReleaseInterface(backBuffer7_);
    ReleaseInterface(primary7_);
    return 1;
}

// Also fetches the first-interface pointers of the same two surfaces, so DrawImage and Flip use
// primary_ and backBuffer_ whichever of the two plain chains was made.
int DAVDrawImage::MakeChain7() {
    DDSURFACEDESC2 description = ChainDescription<DDSURFACEDESC2>(kChainCaps7);
    DDSCAPS2 back{DDSCAPS_BACKBUFFER, 0, 0, 0};
    if (SUCCEEDED(directDraw7_->CreateSurface(&description, &primary7_, nullptr)) &&
        SUCCEEDED(primary7_->GetAttachedSurface(&back, &backBuffer7_)) &&
        SUCCEEDED(primary7_->QueryInterface(IID_IDirectDrawSurface,
                                            reinterpret_cast<void**>(&primary_))) &&
        SUCCEEDED(backBuffer7_->QueryInterface(IID_IDirectDrawSurface,
                                               reinterpret_cast<void**>(&backBuffer_))))
        return 0;
    ReleaseInterface(backBuffer_);
    ReleaseInterface(primary_);
    ReleaseInterface(backBuffer7_);
    ReleaseInterface(primary7_);
    return 1;
}

// The last resort, and the only chain possible when directDraw7_ is null.
int DAVDrawImage::MakeChain() {
    DDSURFACEDESC description = ChainDescription<DDSURFACEDESC>(kChainCaps);
    DDSCAPS back{DDSCAPS_BACKBUFFER};
    if (SUCCEEDED(directDraw_->CreateSurface(&description, &primary_, nullptr)) &&
        SUCCEEDED(primary_->GetAttachedSurface(&back, &backBuffer_)))
        return 0;
    ReleaseInterface(backBuffer_);
    ReleaseInterface(primary_);
    return 1;
}

// Replaces any DirectDraw object by a full-screen Direct3D 9 device of the given size. On failure
// everything is released again, the stored parameters counting as absent.
int DAVDrawImage::CreateDirect3D9(HWND window, int width, int height, UINT adapter) {
    ReleaseDirectDraw();
    direct3D_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (!direct3D_)
        return 1;
    presentParameters_ = D3DPRESENT_PARAMETERS{};
    hasPresentParameters_ = true;
    presentParameters_.BackBufferWidth = static_cast<UINT>(width);
    presentParameters_.BackBufferHeight = static_cast<UINT>(height);
    presentParameters_.BackBufferFormat = D3DFMT_A8R8G8B8;
    presentParameters_.BackBufferCount = 1;
    presentParameters_.MultiSampleType = D3DMULTISAMPLE_NONE;
    presentParameters_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    presentParameters_.hDeviceWindow = nullptr;
    presentParameters_.Windowed = FALSE;
    presentParameters_.EnableAutoDepthStencil = TRUE;
    presentParameters_.AutoDepthStencilFormat = D3DFMT_D16;
    // Makes each Present wait for the vertical retrace.
    presentParameters_.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    if (FAILED(direct3D_->CreateDevice(adapter, D3DDEVTYPE_HAL, window,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &presentParameters_,
                                       &device_))) {
        ReleaseDirectDraw();
        return 1;
    }
    return 0;
}

// Uses the parameters CreateDirect3D9 stored and returns 1 without them or without a device. Views
// are told to restore only once Reset has succeeded.
int DAVDrawImage::ResetDevice() {
    if (!device_ || !hasPresentParameters_)
        return 1;
    ReleaseSurfaces();
    if (FAILED(device_->Reset(&presentParameters_)))
        return 1;
    NotifyRestoreSurfaces();
    return 0;
}

// The views hear of it first, while the interfaces still exist. Surfaces go before directDraw_
// because giving back the display mode needs that object, and the device goes before the Direct3D
// object that made it.
int DAVDrawImage::ReleaseDirectDraw() {
    NotifyReleaseSurfaces();
    ReleaseSurfaces();
    ReleaseInterface(directDraw_);
    ReleaseInterface(directDraw7_);
    ReleaseInterface(device_);
    ReleaseInterface(direct3D_);
    hasPresentParameters_ = false;
    // What WaitForScanLine learned belongs to the old display, so the next one starts afresh.
    ResetScanLineRange();
    return 0;
}

// Can be called with nothing held. It does not notify views; callers do that where it is needed.
int DAVDrawImage::ReleaseSurfaces() {
    ReleaseInterface(backBuffer_);
    ReleaseInterface(primary_);
    ReleaseInterface(leftBackBuffer7_);
    ReleaseInterface(backBuffer7_);
    ReleaseInterface(primary7_);
    ReleaseInterface(clipper_);
    // Only a mode set by SetFullScreenMode is given back, and only once, since the flag is cleared
    // below.
    if (fullScreen_) {
        if (directDraw7_)
            directDraw7_->RestoreDisplayMode();
        else if (directDraw_)
            directDraw_->RestoreDisplayMode();
    }
    fullScreen_ = false;
    stereoChain_ = false;
    return 0;
}

namespace {

// Carries the wanted values to the callback, 0 meaning any, and the answer back. A null `found`
// asks only whether such a mode exists.
struct StereoModeSearch {
    DDSURFACEDESC2* found;
    DWORD width, height, bitsPerPixel, refreshRate;
    bool matched;
};

} // namespace

// Stops the enumeration at the first stereo mode that fits, so `found` holds that one and not a
// later, perhaps better one.
HRESULT DAVDrawImage::EnumStereoModeCallback(DDSURFACEDESC2* mode, LPVOID context) {
    auto* search = static_cast<StereoModeSearch*>(context);
    const auto fits = [](DWORD wanted, DWORD value) { return wanted == 0 || wanted == value; };
    if (!(mode->ddsCaps.dwCaps2 & DDSCAPS2_STEREOSURFACELEFT) ||
        !fits(search->width, mode->dwWidth) || !fits(search->height, mode->dwHeight) ||
        !fits(search->bitsPerPixel, mode->ddpfPixelFormat.dwRGBBitCount) ||
        !fits(search->refreshRate, mode->dwRefreshRate))
        return DDENUMRET_OK;
    if (search->found)
        *search->found = *mode;
    search->matched = true;
    return DDENUMRET_CANCEL;
}

bool DAVDrawImage::EnumDisplayModes(DDSURFACEDESC2* description, int width, int height,
                                    int bitsPerPixel, int refreshRate) {
    if (!directDraw7_)
        return false;
    StereoModeSearch search{description,         DWORD(width),       DWORD(height),
                            DWORD(bitsPerPixel), DWORD(refreshRate), false};
    // Without the flag, modes that differ only in refresh rate are listed once. The second pass
    // lists every rate, so that a particular wanted one can be met there.
    directDraw7_->EnumDisplayModes(0, nullptr, &search, &DAVDrawImage::EnumStereoModeCallback);
    if (!search.matched)
        directDraw7_->EnumDisplayModes(DDEDM_REFRESHRATES, nullptr, &search,
                                       &DAVDrawImage::EnumStereoModeCallback);
    return search.matched;
}

// Four zeros accept any size, depth and rate, so one stereo mode is enough. Without DirectDraw 7
// the answer is 0.
int DAVDrawImage::IsStereoscopicSupported() {
    return directDraw7_ && EnumDisplayModes(nullptr, 0, 0, 0, 0) ? 1 : 0;
}

// A lost windowed primary is made again, so that the views' blits land.
void DAVDrawImage::RenewWindowedPrimary() {
    // A lost surface is released and nulled, so lost and missing primaries take the same way
    // below. The new one has no clipper yet; DrawWindowed attaches it before its blit.
    if (primary_ && primary_->IsLost() == DDERR_SURFACELOST)
        ReleaseInterface(primary_);
    if (primary_)
        return;
    DDSURFACEDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(directDraw_->CreateSurface(&description, &primary_, nullptr)))
        primary_ = nullptr;
}

// The caller owns the surface and must release it. It is asked for in video memory only, so null
// is an ordinary result when that runs out.
IDirectDrawSurface* DAVDrawImage::CreateOffscreenSurface(int width, int height) {
    if (!directDraw_)
        return nullptr;
    // A full-screen primary belongs to its flip chain and cannot be made again alone.
    if (!fullScreen_)
        RenewWindowedPrimary();
    DDSURFACEDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    description.dwWidth = static_cast<DWORD>(width);
    description.dwHeight = static_cast<DWORD>(height);
    description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    IDirectDrawSurface* surface = nullptr;
    if (FAILED(directDraw_->CreateSurface(&description, &surface, nullptr)))
        return nullptr;
    return surface;
}

// The caller owns the result. With both caps 0 the caps field is not marked valid, and DirectDraw
// chooses the kind of surface.
IDirectDrawSurface7* DAVDrawImage::CreateVideoSurface(int width, int height, DWORD caps,
                                                      DWORD caps2) {
    if (!directDraw7_)
        return nullptr;
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_HEIGHT | DDSD_WIDTH;
    description.dwWidth = static_cast<DWORD>(width);
    description.dwHeight = static_cast<DWORD>(height);
    if (caps || caps2) {
        description.dwFlags |= DDSD_CAPS;
        description.ddsCaps.dwCaps = caps;
        description.ddsCaps.dwCaps2 = caps2;
    }
    IDirectDrawSurface7* surface = nullptr;
    if (FAILED(directDraw7_->CreateSurface(&description, &surface, nullptr)))
        return nullptr;
    return surface;
}

namespace {

// The inclusive rectangle clipped to the image; false when nothing is left.
bool ClipToImage(const DAVImageInfo* image, const RECT* source, RECT& clipped) {
    // Right and bottom are the last pixels inside: a 640 wide image gives 0 to 639.
    clipped = RECT{0, 0, image->Width - 1, image->Height - 1};
    if (!source)
        return true;
    clipped.left = std::max<LONG>(source->left, 0);
    clipped.top = std::max<LONG>(source->top, 0);
    clipped.right = std::min<LONG>(source->right, image->Width - 1);
    clipped.bottom = std::min<LONG>(source->bottom, image->Height - 1);
    // On a 640 wide image, 600 to 700 becomes 600 to 639, while 650 to 700 becomes 650 to 639 and
    // counts as empty.
    return clipped.left <= clipped.right && clipped.top <= clipped.bottom;
}

// Draws the image's rectangle unscaled at (x, y) of the surface; false when it could not.
bool DrawIntoSurface(IDirectDrawSurface* surface, const DAVImageInfo* image, int x, int y,
                     const RECT& source) {
    HDC dc = nullptr;
    if (FAILED(surface->GetDC(&dc)))
        return false;
    DrawImageBufferToDC(dc, image, x, y, nullptr, &source);
    surface->ReleaseDC(dc);
    return true;
}

// Restore brings back the memory but not the picture, which is why DrawWindowed calls it before
// drawing into the surface.
template <class Interface> void RestoreIfLost(Interface* surface) {
    if (surface && surface->IsLost() == DDERR_SURFACELOST)
        surface->Restore();
}

} // namespace

// Picks one of three ways, and a way that fails falls through to the next. A null image or an
// empty rectangle is nothing to draw and returns 0.
int DAVDrawImage::DrawImage(HWND window, const DAVImageInfo* image, int x, int y, const SIZE* size,
                            const RECT* source, std::uint32_t drawFlags,
                            IDirectDrawSurface* surface) {
    if (!image)
        return 0;
    if (!surface && !fullScreen_)
        surface = backBuffer_;
    RECT clipped;
    if (!ClipToImage(image, source, clipped))
        return 0;
    const LONG width = clipped.right - clipped.left + 1;
    const LONG height = clipped.bottom - clipped.top + 1;
    // A size equal to the clipped rectangle is no stretch: 320 x 240 asked for a rectangle 0 to
    // 319 by 0 to 239 is drawn unscaled.
    const bool stretching = size && (size->cx != width || size->cy != height);
    if (fullScreen_ && backBuffer_ && (drawFlags & DrawImageSynchronised) &&
        DrawFullScreen(image, x, y, size, clipped, stretching, surface) == 0)
        return 0;
    // Unscaled draws without the synchronised flag skip the surface and go straight to the
    // window's DC.
    if (surface && primary_ && (stretching || (drawFlags & DrawImageSynchronised)) &&
        DrawWindowed(window, image, x, y, size, clipped, drawFlags, surface) == 0)
        return 0;
    HDC dc = GetDC(window);
    const int result = DrawImageBufferToDC(dc, image, x, y, stretching ? size : nullptr, &clipped);
    if (dc)
        ReleaseDC(window, dc);
    return result;
}

// An unscaled picture is drawn right into the back buffer. A stretched one is drawn into the
// helper surface first, and the blit does the scaling.
int DAVDrawImage::DrawFullScreen(const DAVImageInfo* image, int x, int y, const SIZE* size,
                                 const RECT& source, bool stretching, IDirectDrawSurface* surface) {
    if (!stretching || !surface) {
        if (!DrawIntoSurface(backBuffer_, image, x, y, source))
            return 1;
    } else {
        if (!DrawIntoSurface(surface, image, 0, 0, source))
            return 1;
        // The picture now starts at the surface's corner, so the rectangle moves there: 10 to 49
        // becomes 0 to 39, still inclusive.
        const RECT drawn{0, 0, source.right - source.left, source.bottom - source.top};
        if (BltSurface(backBuffer_, surface, x, y, size, &drawn, false) != 0)
            return 1;
    }
    return SUCCEEDED(primary_->Flip(nullptr, DDFLIP_WAIT)) ? 0 : 1;
}

int DAVDrawImage::DrawWindowed(HWND window, const DAVImageInfo* image, int x, int y,
                               const SIZE* size, const RECT& source, std::uint32_t drawFlags,
                               IDirectDrawSurface* surface) {
    RestoreIfLost(primary_);
    RestoreIfLost(surface);
    // Keeps the blit within the visible parts of this window. Full-screen chains have no clipper,
    // since ReleaseSurfaces dropped it.
    if (clipper_) {
        clipper_->SetHWnd(0, window);
        primary_->SetClipper(clipper_);
    }
    if (!DrawIntoSurface(surface, image, 0, 0, source))
        return 1;
    // The slow drawing is already done in the surface, so only the blit is left to do after the
    // blank. The blit follows even if the wait missed it.
    if (drawFlags & DrawImageSynchronised)
        WaitForScanLine();
    // The full-screen primary is the window's own; the windowed one is the screen.
    POINT corner{x, y};
    if (!fullScreen_)
        ClientToScreen(window, &corner);
    const RECT drawn{0, 0, source.right - source.left, source.bottom - source.top};
    const SIZE whole{drawn.right + 1, drawn.bottom + 1};
    return BltSurface(primary_, surface, corner.x, corner.y, size ? size : &whole, &drawn, true);
}

namespace {

// A surface of the other interface when a caller mixes them; null when it has neither.
template <class Interface> Interface* Query(IUnknown* surface, REFIID iid) {
    Interface* found = nullptr;
    if (!surface || FAILED(surface->QueryInterface(iid, reinterpret_cast<void**>(&found))))
        return nullptr;
    return found;
}

// An asynchronous blit fails when the blitter's queue is full; the second call then repeats it and
// waits until it is accepted.
template <class Interface, class Effects>
int BltOnce(Interface* target, Interface* source, RECT& dest, RECT& from, Effects& effects,
            bool asynchronous) {
    if (asynchronous &&
        SUCCEEDED(target->Blt(&dest, source, &from, DDBLT_ASYNC | DDBLT_ROP, &effects)))
        return 0;
    return SUCCEEDED(target->Blt(&dest, source, &from, DDBLT_WAIT | DDBLT_ROP, &effects)) ? 0 : 1;
}

// Each successful query adds a reference, so both are released at the end, also when only one of
// them was found.
template <class Interface>
int BltAs(IUnknown* target, IUnknown* source, REFIID iid, RECT& dest, RECT& from,
          bool asynchronous) {
    Interface* to = Query<Interface>(target, iid);
    Interface* of = Query<Interface>(source, iid);
    int result = 1;
    if (to && of) {
        RestoreIfLost(to);
        RestoreIfLost(of);
        DDBLTFX effects{};
        effects.dwSize = sizeof effects;
        effects.dwROP = SRCCOPY;
        result = BltOnce(to, of, dest, from, effects, asynchronous);
    }
    if (to)
        to->Release();
    if (of)
        of->Release();
    return result;
}

} // namespace

// Turns inclusive source rectangles into the exclusive ones Blt expects. With x = 5, no size and a
// source of 0 to 39, the target runs from 5 to 45 and the source from 0 to 40. Without a source
// rectangle the size serves for both, unscaled; without either there is nothing to measure by.
int DAVDrawImage::BltSurface(IUnknown* target, IUnknown* source, int x, int y, const SIZE* size,
                             const RECT* sourceRect, bool asynchronous) {
    if (!size && !sourceRect)
        return 1;
    const LONG width = size ? size->cx : sourceRect->right - sourceRect->left + 1;
    const LONG height = size ? size->cy : sourceRect->bottom - sourceRect->top + 1;
    RECT dest{x, y, x + width, y + height};
    RECT from = sourceRect ? RECT{sourceRect->left, sourceRect->top, sourceRect->right + 1,
                                  sourceRect->bottom + 1}
                           : RECT{0, 0, width, height};
    if (!target || !source)
        return 1;
    // Both of DirectDraw 7 when they can be, else of the first interface.
    IDirectDrawSurface7* probe = Query<IDirectDrawSurface7>(target, IID_IDirectDrawSurface7);
    // The probe only answers which interface the target has; BltAs takes its own references.
    if (probe) {
        probe->Release();
        return BltAs<IDirectDrawSurface7>(target, source, IID_IDirectDrawSurface7, dest, from,
                                          asynchronous);
    }
    return BltAs<IDirectDrawSurface>(target, source, IID_IDirectDrawSurface, dest, from,
                                     asynchronous);
}

// On a stereo chain both eyes are shown by one flip; otherwise only the right picture is shown, by
// a plain flip or a blit to the window.
int DAVDrawImage::PresentStereo(HWND window, IDirectDrawSurface7* left, IDirectDrawSurface7* right,
                                int x, int y, const SIZE* size, const RECT* source) {
    RECT rect;
    if (source) {
        // Only left and top are clamped; right and bottom must lie within the surfaces, since Blt
        // refuses a rectangle beyond them.
        rect = RECT{std::max<LONG>(source->left, 0), std::max<LONG>(source->top, 0), source->right,
                    source->bottom};
        if (rect.left > rect.right || rect.top > rect.bottom)
            return 0;
    } else if (!size) {
        return 1;
    } else {
        rect = RECT{0, 0, size->cx - 1, size->cy - 1};
    }
    if (stereoChain_) {
        // The back buffer carries the right eye and its attached surface the left. Both must be
        // filled before the flip, so an error in either returns without flipping.
        if (const int result = BltSurface(backBuffer7_, right, x, y, size, &rect, false))
            return result;
        if (const int result = BltSurface(leftBackBuffer7_, left, x, y, size, &rect, false))
            return result;
        return SUCCEEDED(primary7_->Flip(nullptr, kStereoFlip)) ? 0 : 1;
    }
    IDirectDrawSurface* first = Query<IDirectDrawSurface>(right, IID_IDirectDrawSurface);
    if (!first)
        return 1;
    int result = 1;
    if (fullScreen_) {
        result = BltSurface(backBuffer_, first, x, y, size, &rect, false);
        if (result == 0 && FAILED(primary_->Flip(nullptr, DDFLIP_WAIT)))
            result = 1;
    } else if (primary_) {
        WaitForScanLine();
        POINT corner{x, y};
        ClientToScreen(window, &corner);
        result = BltSurface(primary_, first, corner.x, corner.y, size, &rect, true);
    }
    first->Release();
    return result;
}

// Shows what is already in the back buffer. A stereo chain has no primary_, so a failed stereo
// flip ends in 1.
int DAVDrawImage::Flip() {
    if (!fullScreen_)
        return 1;
    if (stereoChain_ && primary7_ && SUCCEEDED(primary7_->Flip(nullptr, kStereoFlip)))
        return 0;
    return primary_ && SUCCEEDED(primary_->Flip(nullptr, DDFLIP_WAIT)) ? 0 : 1;
}

// Polls the scan line until the blank, sleeping in the upper part of the frame and spinning near
// its end. It learns where that end lies from wraps it sees, and keeps this between calls.
int DAVDrawImage::WaitForScanLine() {
    if (!directDraw_)
        return 1;
    DWORD previous = 0;
    for (;;) {
        DWORD line = 0;
        const HRESULT polled = directDraw_->GetScanLine(&line);
        if (polled == DDERR_VERTICALBLANKINPROGRESS)
            return kRetraceReached;
        if (FAILED(polled))
            return kRetraceMissed;
        if (line == 0)
            return kRetraceReached;
        highestScanLine_ = std::max(highestScanLine_, line);
        if (line < previous) {
            // The beam wrapped unseen: the line before it ends the frame's visible part.
            if (previous > ((highestScanLine_ * 14) >> 4) && previous < sleepThreshold_)
                sleepThreshold_ = previous;
            return kRetraceMissed;
        }
        // From the threshold on the loop polls without sleeping, as even a short sleep could
        // outlast the blank.
        if (line < sleepThreshold_)
            Sleep(1);
        previous = line;
    }
}

void DAVDrawImage::ResetScanLineRange() {
    // The largest value means nothing learned yet: every polled line lies below it, so the loop
    // sleeps each time until a first wrap is seen.
    sleepThreshold_ = 0xFFFFFFFF;
    highestScanLine_ = 0;
}

// A view is listed once however often it is added. Null is kept out because ForEachView takes it
// for the end of the list. The bare pointer is called later, so a view must be removed before it
// is destroyed.
void DAVDrawImage::AddView(IDrawImageNotify* view) {
    if (!view)
        return;
    Lock();
    if (views_.Find(view) < 0)
        views_.Add(view);
    Unlock();
}

void DAVDrawImage::RemoveView(IDrawImageNotify* view) {
    Lock();
    const int index = views_.Find(view);
    if (index >= 0)
        views_.RemoveAt(static_cast<unsigned>(index));
    Unlock();
}

namespace {

// Calls every listed view once, in order, while calls may unlist views or list new ones.
template <class Call> void ForEachView(EPtrArray& views, Call call) {
    // The index moves on only if the same view is still there. With A, B, C listed and A removing
    // itself, place 0 now holds B, so i stays 0 and B is called next.
    unsigned i = 0;
    while (auto* view = static_cast<IDrawImageNotify*>(views.GetAt(i))) {
        call(view);
        if (views.GetAt(i) == view)
            ++i;
    }
}

} // namespace

// The list stays locked during the calls, so a RemoveView from another thread waits until the
// round is over.
void DAVDrawImage::NotifyReleaseSurfaces() {
    Lock();
    ForEachView(views_, [this](IDrawImageNotify* view) { view->OnReleaseSurfaces(this); });
    Unlock();
}

void DAVDrawImage::NotifyRestoreSurfaces() {
    Lock();
    ForEachView(views_, [this](IDrawImageNotify* view) { view->OnRestoreSurfaces(this); });
    Unlock();
}

// Later calls return the first object. It is kept whatever Initialize returns, so a non-null
// result does not promise a working DirectDraw.
DAVDrawImage* CreateGlobalDrawImage() {
    std::lock_guard guard(g_globalLock);
    if (g_globalDrawImage)
        return g_globalDrawImage;
    auto* device = new DAVDrawImage;
    if (!device)
        return nullptr;
    g_globalDrawImage = device;
    device->Initialize(nullptr);
    g_moviePlayerDrawImage.store(device);
    return device;
}

// Never waits: it gives null while CreateGlobalDrawImage is still initialising, where
// GetGlobalDrawImage would block until that is done.
DAVDrawImage* GetMoviePlayerDrawImage() {
    return g_moviePlayerDrawImage.load();
}

// Makes nothing itself and returns null before the first CreateGlobalDrawImage.
DAVDrawImage* GetGlobalDrawImage() {
    std::lock_guard guard(g_globalLock);
    return g_globalDrawImage;
}

// The software device is part of the program.
bool IsDirect3D9Available() {
    // Answers without trying a device, so CreateDirect3D9 can still fail and its result has to be
    // checked.
    return true;
}
