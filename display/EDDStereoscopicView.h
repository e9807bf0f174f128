// The full-screen stereo view of display drivers that offer stereo modes through
// DirectDraw 7: the draw device sets such a mode with a stereo flipping chain, and the
// view puts each eye's image into its back buffer and flips both together. Each eye is
// kept in a surface of its own; a whole new frame of the source size goes straight into
// the chain instead.
#pragma once

#include "display/DAVDrawImage.h"
#include "display/EDisplayMode.h"
#include "display/IDovrel.h"

#include <cstdint>

class EDDStereoscopicView : public IDovrel, public IDrawImageNotify {
public:
    // The device is not owned; the view stays listed with it while it lives.
    explicit EDDStereoscopicView(DAVDrawImage* device);
    ~EDDStereoscopicView() override;

    int IsFullScreenView() override { return 1; }
    int GetViewCapabilities() override { return 0x25; }
    int GetRequiredBitsPerPixel() override { return 32; }
    // Makes the two eye surfaces of width x height.
    int SetSourceView(int x, int y, int width, int height, int viewCount) override;
    // 1 once the device holds the screen in its stereo mode (the cursor is then hidden),
    // else 0 with the device windowed.
    int SetFullScreenMode(HMONITOR monitor, int width, int height, int bitsPerPixel,
                          int refreshRate) override;
    int RestoreWindowMode() override;
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                   int count) override;
    int Present(std::uint32_t flags) override;

    void OnReleaseSurfaces(DAVDrawImage* device) override;
    void OnRestoreSurfaces(DAVDrawImage* device) override;

    // 0 when both were made, 1 when one was not (the other may stay).
    int CreateSurfaces(int width, int height);
    // Surface 0 holds descriptor 0 (the right eye), surface 1 the left eye.
    IDirectDrawSurface7* GetEyeSurface(int eye) const { return surfaces_[eye & 1]; }

private:
    void ReleaseSurfaces();

    EDisplayMode displayMode_;
    DAVDrawImage* device_; // not owned
    IDirectDrawSurface7* surfaces_[2] = {nullptr, nullptr};
    bool presentedDirectly_ = false; // the last DrawBuffer wrote into the chain
    bool sourceKnown_ = false;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
};

// Scripts create the view by this name.
inline constexpr char DDStereoscopicViewName[] = "DDStereoscopic";
// It needs a device that finds a stereo display mode.
bool IsDDStereoscopicViewAvailable(DAVDrawImage* device);
// The new view's function table, or null when memory runs out.
IDovrelTable* CreateDDStereoscopicView(DAVDrawImage* device);
