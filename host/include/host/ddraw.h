// DirectDraw 7 in Windows form, as far as callers name it: a software DirectDraw whose
// surfaces are 32-bit pixels in system memory, created through CoCreateInstance of
// CLSID_DirectDraw7 or CLSID_DirectDraw (then Initialize). The windowed primary is the
// window its clipper names: a blit onto it lands in that window's backing at the window's
// place on the screen. A full-screen chain shows its front buffer in the cooperative
// window. Display modes are the primary monitor's (host/display.h); no stereo mode exists.
// Surfaces are lost when a display mode changes or the full-screen window loses
// activation, and come back with Restore.
#pragma once

#include "host/com.h"
#include "host/gdi.h"

inline constexpr CLSID CLSID_DirectDraw = {
    0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};
inline constexpr CLSID CLSID_DirectDraw7 = {
    0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
inline constexpr CLSID CLSID_DirectDrawClipper = {
    0x593817A0, 0x7DB3, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
inline constexpr IID IID_IDirectDraw = {
    0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectDraw7 = {
    0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr IID IID_IDirectDrawSurface = {
    0x6C14DB81, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectDrawSurface7 = {
    0x06675A80, 0x3B9B, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr IID IID_IDirectDrawClipper = {
    0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// ---- results -----------------------------------------------------------------------------

constexpr HRESULT DirectDrawError(unsigned code) {
    return static_cast<HRESULT>(0x88760000u + code);
}
constexpr HRESULT DD_OK = S_OK;
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DDERR_NOTINITIALIZED = CO_E_NOTINITIALIZED;
constexpr HRESULT DDERR_ALREADYINITIALIZED = DirectDrawError(5);
constexpr HRESULT DDERR_INVALIDMODE = DirectDrawError(80);
constexpr HRESULT DDERR_INVALIDOBJECT = DirectDrawError(130);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = DirectDrawError(145);
constexpr HRESULT DDERR_INVALIDRECT = DirectDrawError(150);
constexpr HRESULT DDERR_NOSTEREOHARDWARE = DirectDrawError(181);
constexpr HRESULT DDERR_NOCLIPPERATTACHED = DirectDrawError(205);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = DirectDrawError(225);
constexpr HRESULT DDERR_NOTFOUND = DirectDrawError(255);
constexpr HRESULT DDERR_NOTFLIPPABLE = DirectDrawError(420);
constexpr HRESULT DDERR_SURFACEBUSY = DirectDrawError(430);
constexpr HRESULT DDERR_SURFACELOST = DirectDrawError(450);
constexpr HRESULT DDERR_VERTICALBLANKINPROGRESS = DirectDrawError(537);
constexpr HRESULT DDERR_NOHWND = DirectDrawError(569);
constexpr HRESULT DDERR_NOTLOCKED = DirectDrawError(584);
constexpr HRESULT DDERR_WRONGMODE = DirectDrawError(587);
constexpr HRESULT DDERR_NODC = DirectDrawError(589);

// ---- flags -------------------------------------------------------------------------------

// Cooperative levels.
constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;

// Which fields of a surface description are valid.
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_REFRESHRATE = 0x00020000;

// Surface capabilities.
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS2_STEREOSURFACELEFT = 0x00080000;

constexpr DWORD DDPF_RGB = 0x00000040;

// Lock flags.
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;

// Blt flags.
constexpr DWORD DDBLT_ASYNC = 0x00000200;
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_ROP = 0x00020000;
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDBLTFAST_NOCOLORKEY = 0x00000000;
constexpr DWORD DDBLTFAST_WAIT = 0x00000010;

// Flip flags.
// A flip takes effect at the start of the next vertical blank (the call returns then)
// unless DDFLIP_NOVSYNC asks for it at once. Each flip moves every buffer of the chain one
// place to the front: the front's pixels go to the last back buffer.
constexpr DWORD DDFLIP_WAIT = 0x00000001;
constexpr DWORD DDFLIP_NOVSYNC = 0x00000008;
constexpr DWORD DDFLIP_STEREO = 0x00000010;

// Display modes.
constexpr DWORD DDEDM_REFRESHRATES = 0x00000001;
constexpr HRESULT DDENUMRET_CANCEL = 0;
constexpr HRESULT DDENUMRET_OK = 1;

// Vertical blank waits.
constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x00000001;
constexpr DWORD DDWAITVB_BLOCKBEGINEVENT = 0x00000002;
constexpr DWORD DDWAITVB_BLOCKEND = 0x00000004;

// ---- records -----------------------------------------------------------------------------

struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};

struct DDSCAPS {
    DWORD dwCaps;
};

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};

// A surface or display-mode description of the first interface. dwSize is its size.
struct DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch; // bytes from one row to the next
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;
    LPVOID lpSurface; // the locked pixels, top row first
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
};

// The same for DirectDraw 7, with the second capability words.
struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;
    LPVOID lpSurface;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
};

// Blt effects: the raster operation (only SRCCOPY) and the colour of a fill, a pixel value
// of the target (0x00RRGGBB on 32 bits).
struct DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwFillColor;
};

using LPDDENUMMODESCALLBACK = HRESULT (*)(DDSURFACEDESC* mode, LPVOID context);
using LPDDENUMMODESCALLBACK2 = HRESULT (*)(DDSURFACEDESC2* mode, LPVOID context);

// ---- interfaces --------------------------------------------------------------------------

class IDirectDraw;

class IDirectDrawClipper : public IUnknown {
public:
    // Only for a clipper made through CoCreateInstance.
    virtual HRESULT Initialize(IDirectDraw* directDraw, DWORD flags) = 0;
    // Blits onto a primary that holds this clipper land in the window's client area, at its
    // place on the screen then.
    virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
    virtual HRESULT GetHWnd(HWND* window) = 0;
};

// Calls beyond the first few have default bodies answering DDERR_UNSUPPORTED (a surface is
// never lost), so that a stand-in object (tests hand views their own) gives only what it
// is asked.
class IDirectDrawSurface : public IUnknown {
public:
    virtual HRESULT Blt(RECT* dest, IDirectDrawSurface* source, RECT* sourceRect, DWORD flags,
                        DDBLTFX* effects) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface* source, RECT* sourceRect,
                            DWORD flags) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT Flip(IDirectDrawSurface* target, DWORD flags) { return DDERR_UNSUPPORTED; }
    virtual HRESULT GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface** surface) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC* description) { return DDERR_UNSUPPORTED; }
    virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* description, DWORD flags, HANDLE event) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT Unlock(LPVOID pixels) { return DDERR_UNSUPPORTED; }
    virtual HRESULT GetDC(HDC* dc) { return DDERR_UNSUPPORTED; }
    virtual HRESULT ReleaseDC(HDC dc) { return DDERR_UNSUPPORTED; }
    virtual HRESULT IsLost() { return DD_OK; }
    virtual HRESULT Restore() { return DD_OK; }
    virtual HRESULT SetClipper(IDirectDrawClipper* clipper) { return DDERR_UNSUPPORTED; }
};

class IDirectDrawSurface7 : public IUnknown {
public:
    // Null rectangles are whole surfaces. A stretched blit takes the nearest source pixel.
    virtual HRESULT Blt(RECT* dest, IDirectDrawSurface7* source, RECT* sourceRect, DWORD flags,
                        DDBLTFX* effects) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceRect,
                            DWORD flags) {
        return DDERR_UNSUPPORTED;
    }
    // Exchanges the front buffer's pixels with its back buffer's and shows them.
    virtual HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) { return DDERR_UNSUPPORTED; }
    virtual HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* description) { return DDERR_UNSUPPORTED; }
    // A null rectangle locks the whole surface.
    virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* description, DWORD flags, HANDLE event) = 0;
    virtual HRESULT Unlock(RECT* rect) = 0;
    // A device context that draws on the surface, until ReleaseDC.
    virtual HRESULT GetDC(HDC* dc) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;
    virtual HRESULT IsLost() { return DD_OK; }
    virtual HRESULT Restore() { return DD_OK; }
    virtual HRESULT SetClipper(IDirectDrawClipper* clipper) { return DDERR_UNSUPPORTED; }
};

class IDirectDraw : public IUnknown {
public:
    // Null or any identifier: the one device is the primary monitor.
    virtual HRESULT Initialize(GUID* device) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) { return DDERR_UNSUPPORTED; }
    virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT RestoreDisplayMode() { return DDERR_UNSUPPORTED; }
    virtual HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC* filter, LPVOID context,
                                     LPDDENUMMODESCALLBACK callback) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT CreateSurface(DDSURFACEDESC* description, IDirectDrawSurface** surface,
                                  IUnknown* outer) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) { return DDERR_UNSUPPORTED; }
    // DDERR_VERTICALBLANKINPROGRESS while the beam is in the vertical blank.
    virtual HRESULT GetScanLine(DWORD* line) { return DDERR_UNSUPPORTED; }
};

class IDirectDraw7 : public IUnknown {
public:
    virtual HRESULT Initialize(GUID* device) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) { return DDERR_UNSUPPORTED; }
    virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                   DWORD flags) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT RestoreDisplayMode() { return DDERR_UNSUPPORTED; }
    // Without DDEDM_REFRESHRATES each size and depth once, with a refresh rate of 0.
    virtual HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, LPVOID context,
                                     LPDDENUMMODESCALLBACK2 callback) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT GetDisplayMode(DDSURFACEDESC2* description) { return DDERR_UNSUPPORTED; }
    virtual HRESULT CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface7** surface,
                                  IUnknown* outer) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) {
        return DDERR_UNSUPPORTED;
    }
    virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) { return DDERR_UNSUPPORTED; }
    virtual HRESULT GetScanLine(DWORD* line) { return DDERR_UNSUPPORTED; }
    // DDERR_NOEXCLUSIVEMODE once the full-screen window lost activation, DDERR_WRONGMODE
    // after a display mode change outside the exclusive mode.
    virtual HRESULT TestCooperativeLevel() { return DDERR_UNSUPPORTED; }
};

// ---- test hooks --------------------------------------------------------------------------

// Replaces the beam's clock (nanoseconds, any origin); null goes back to the steady clock.
void HostSetDirectDrawClock(ULONGLONG (*nanoseconds)());
// The next n surface creations fail with DDERR_OUTOFMEMORY.
void HostFailDirectDrawSurfaces(int n);
