// The process-wide draw device: the DirectDraw objects (a windowed primary with its
// clipper, or a full-screen flipping chain), the full-screen Direct3D 9 device of the
// NVIDIA view, and the list of views to tell when their surfaces must go and may come
// back. Where DirectDraw cannot be made, every operation that needs it answers as the
// system does without it, and images reach windows through GDI.
#pragma once

#include "host/d3d9.h"
#include "host/ddraw.h"
#include "image/DAVImageInfo.h"
#include "runtime/EPtrArray.h"
#include "runtime/QORCriticalSection.h"

class DAVDrawImage;

// Implemented by whoever holds surfaces of the device.
class IDrawImageNotify {
public:
    // The device's objects are about to go: release your surfaces.
    virtual void OnReleaseSurfaces(DAVDrawImage* device) = 0;
    // The device's objects were made (again): make your surfaces.
    virtual void OnRestoreSurfaces(DAVDrawImage* device) = 0;

protected:
    ~IDrawImageNotify() = default;
};

// DrawImage flag: wait for the vertical retrace and go through DirectDraw even when
// not stretching.
constexpr std::uint32_t DrawImageSynchronised = 0x2;

class DAVDrawImage : public QORObject {
public:
    DAVDrawImage();
    ~DAVDrawImage() override;
    DAVDrawImage(const DAVDrawImage&) = delete;
    DAVDrawImage& operator=(const DAVDrawImage&) = delete;

    QOR_DECLARE_CLASS(DAVDrawImage, QORObject)

    // Null: the default display device. Operations answer 0 for success, 1 for failure.
    // The operations the full-screen views call are virtual, so that their tests can put
    // a device with DirectDraw in the place of this one.
    virtual int Initialize(const GUID* device);
    virtual int CreateDirectDraw(const GUID* device);
    virtual int CreateWindowedSurface();
    virtual int SetFullScreenMode(HWND window, int width, int height, int bitsPerPixel,
                                  int refreshRate, bool stereo);
    // Closes DirectDraw first. Full screen at width x height in A8R8G8B8 with one back
    // buffer and a 16-bit depth buffer.
    int CreateDirect3D9(HWND window, int width, int height, UINT adapter);
    int ResetDevice();
    virtual int ReleaseDirectDraw();
    int ReleaseSurfaces();
    // The first stereo mode matching the criteria that are not 0, copied to `description`.
    bool EnumDisplayModes(DDSURFACEDESC2* description, int width, int height, int bitsPerPixel,
                          int refreshRate);
    static HRESULT EnumStereoModeCallback(DDSURFACEDESC2* mode, LPVOID context);
    int IsStereoscopicSupported();
    IDirectDrawSurface* CreateOffscreenSurface(int width, int height);
    virtual IDirectDrawSurface7* CreateVideoSurface(int width, int height, DWORD caps, DWORD caps2);

    // Draws the image (the inclusive source rectangle of it, clipped to the image) at
    // (x, y), stretched to `size` when given. Answers 0 or GDI's result.
    int DrawImage(HWND window, const DAVImageInfo* image, int x, int y, const SIZE* size,
                  const RECT* source, std::uint32_t drawFlags, IDirectDrawSurface* surface);
    virtual int PresentStereo(HWND window, IDirectDrawSurface7* left, IDirectDrawSurface7* right,
                              int x, int y, const SIZE* size, const RECT* source);
    // Surfaces of either DirectDraw interface.
    virtual int BltSurface(IUnknown* target, IUnknown* source, int x, int y, const SIZE* size,
                           const RECT* sourceRect, bool asynchronous);
    virtual int Flip();
    int WaitForScanLine();
    void ResetScanLineRange();

    void Lock() { lock_.Lock(); }
    void Unlock() { lock_.Unlock(); }
    // A view is listed once; the list does not own it.
    void AddView(IDrawImageNotify* view);
    void RemoveView(IDrawImageNotify* view);
    // Every listed view in list order, also those listed or unlisted by a call.
    void NotifyReleaseSurfaces();
    void NotifyRestoreSurfaces();

    IDirect3DDevice9* GetDirect3DDevice() const { return device_; }
    virtual IDirectDraw7* GetDirectDraw7() const { return directDraw7_; }
    IDirectDraw* GetDirectDraw() const { return directDraw_; }
    virtual bool IsFullScreen() const { return fullScreen_; }
    bool IsStereoChain() const { return stereoChain_; }
    // The windowed primary, or the full-screen primary of the first interface.
    IDirectDrawSurface* GetPrimary() const { return primary_; }
    IDirectDrawClipper* GetClipper() const { return clipper_; }
    virtual IDirectDrawSurface* GetBackBuffer() const { return backBuffer_; }
    // The right and the left eye's back buffer of a stereo chain; the first is the back
    // buffer of any chain made through DirectDraw 7.
    virtual IDirectDrawSurface7* GetBackBuffer7() const { return backBuffer7_; }
    virtual IDirectDrawSurface7* GetLeftBackBuffer7() const { return leftBackBuffer7_; }
    // What the retrace wait learned of the beam.
    DWORD GetSleepThreshold() const { return sleepThreshold_; }
    DWORD GetHighestScanLine() const { return highestScanLine_; }

private:
    int MakeStereoChain();
    int MakeChain7();
    int MakeChain();
    bool FindStereoMode(int width, int height, int& bitsPerPixel, int& refreshRate);
    void RenewWindowedPrimary();
    int DrawFullScreen(const DAVImageInfo* image, int x, int y, const SIZE* size,
                       const RECT& source, bool stretching, IDirectDrawSurface* surface);
    int DrawWindowed(HWND window, const DAVImageInfo* image, int x, int y, const SIZE* size,
                     const RECT& source, std::uint32_t drawFlags, IDirectDrawSurface* surface);

    QORCriticalSection lock_;
    EPtrArray views_;
    bool hasDeviceIdentifier_ = false;
    GUID deviceIdentifier_{};
    IDirectDraw7* directDraw7_ = nullptr;
    IDirectDraw* directDraw_ = nullptr;
    IDirectDrawClipper* clipper_ = nullptr;
    IDirectDrawSurface* primary_ = nullptr;
    IDirectDrawSurface7* primary7_ = nullptr;
    IDirectDrawSurface* backBuffer_ = nullptr;
    IDirectDrawSurface7* backBuffer7_ = nullptr;
    IDirectDrawSurface7* leftBackBuffer7_ = nullptr;
    IDirect3D9* direct3D_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    bool hasPresentParameters_ = false;
    D3DPRESENT_PARAMETERS presentParameters_{};
    DWORD sleepThreshold_ = 0xFFFFFFFF;
    DWORD highestScanLine_ = 0;
    bool comInitialised_ = false;
    bool fullScreen_ = false;
    bool stereoChain_ = false;
};

// The process's draw device, made and opened on first demand.
DAVDrawImage* CreateGlobalDrawImage();
// Null until CreateGlobalDrawImage made it.
DAVDrawImage* GetGlobalDrawImage();
// The movie player's own cell, published by CreateGlobalDrawImage once the device is open.
DAVDrawImage* GetMoviePlayerDrawImage();
bool IsDirect3D9Available();
