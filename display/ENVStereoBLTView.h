// The stereo view of NVIDIA 3D Vision. Both eyes go side by side into one surface twice
// the source width and one row taller; the extra last row carries the driver's stereo
// image header, by which it shows each half to its eye. The whole surface, header row
// included, is stretched onto the back buffer of a full-screen Direct3D 9 device, or, when
// no such device can be made, blitted onto a DirectDraw full-screen chain.
#pragma once

#include "display/DAVDrawImage.h"
#include "display/EDisplayMode.h"
#include "display/IDovrel.h"

#include <cstdint>

// The header at the start of the stereo surface's last row.
struct NVStereoImageHeader {
    std::uint32_t Signature; // the bytes "NV3D"
    std::uint32_t Width;     // of the whole surface
    std::uint32_t Height;    // without the header row
    std::uint32_t BitsPerPixel;
    std::uint32_t Flags;
};

constexpr std::uint32_t NVStereoSignature = 0x4433564E;
// The left half is the right eye.
constexpr std::uint32_t NVStereoSwapEyes = 0x01;
// The driver scales each half to the screen.
constexpr std::uint32_t NVStereoScaleToFit = 0x02;

class ENVStereoBLTView : public IDovrel, public IDrawImageNotify {
public:
    // The device is not owned; the view stays listed with it while it lives.
    explicit ENVStereoBLTView(DAVDrawImage* device);
    ~ENVStereoBLTView() override;

    int IsFullScreenView() override { return 1; }
    int GetViewCapabilities() override { return 1; }
    int GetRequiredBitsPerPixel() override { return 32; }
    // Makes the stereo surface for eyes of width x height.
    int SetSourceView(int x, int y, int width, int height, int viewCount) override;
    // 1 once the view holds the screen through Direct3D 9 or DirectDraw, else 0.
    int SetFullScreenMode(HMONITOR monitor, int width, int height, int bitsPerPixel,
                          int refreshRate) override;
    int RestoreWindowMode() override;
    // Writes the eyes into their halves (flags are not used) and the header into the last
    // row; a null descriptor leaves its half as it was.
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                   int count) override;
    int Present(std::uint32_t flags) override;

    void OnReleaseSurfaces(DAVDrawImage* device) override;
    void OnRestoreSurfaces(DAVDrawImage* device) override;

    // A surface of 2 width x (height + 1): 0 when made, 1 when not, 5 without a device.
    int CreateStereoSurface(int width, int height);

    IDirect3DSurface9* GetDirect3DSurface() const { return direct3DSurface_; }
    IDirectDrawSurface7* GetDirectDrawSurface() const { return directDrawSurface_; }

private:
    void ReleaseSurfaces();
    void RefreshDevice();
    // The stereo surface stretched onto the back buffer and presented; the back buffer is
    // released. `stretched` tells whether the stretch went through.
    HRESULT PresentFrame(IDirect3DSurface9* backBuffer, const RECT& dest, bool* stretched);

    EDisplayMode displayMode_;
    DAVDrawImage* device_; // not owned
    IDirectDrawSurface7* directDrawSurface_ = nullptr;
    IDirect3DDevice9* direct3DDevice_ = nullptr; // the device's, not owned
    IDirect3DSurface9* direct3DSurface_ = nullptr;
    PainterContext* painter_ = nullptr;
    bool sourceKnown_ = false;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
};

// Scripts create the view by this name.
inline constexpr char NVStereoBLTViewName[] = "NVStereoBLT";
// It needs the draw device and Direct3D 9.
bool IsNVStereoBLTViewAvailable(DAVDrawImage* device);
// The new view's function table, or null when memory runs out.
IDovrelTable* CreateNVStereoBLTView(DAVDrawImage* device);
