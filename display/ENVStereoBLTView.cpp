/*
 * Draws both eyes side by side into one off-screen surface with a header row beneath them, then
 * puts that surface on the back buffer of a full-screen device. SetSourceView fixes the eye size
 * and makes the surface, DrawBuffer locks and fills it, and Present stretches or blits it and
 * shows the result. At most one of the two surface pointers is set: DrawBuffer goes by which one
 * it is, Present by whether there is a Direct3D device. That device belongs to the draw device and
 * can change, so the entry points read it again before they rely on it.
 */
#include "display/ENVStereoBLTView.h"

#include "host/user.h"
#include "paint/PainterContext.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// What the back buffer is cleared to around the picture.
constexpr D3DCOLOR kClearColour = 0x01000000;

// The pointer is cleared after the release, so a second call does nothing. ReleaseSurfaces depends
// on this, as it runs before each creation, on the device's notice and in the destructor.
template <class Interface> void ReleaseInterface(Interface*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

// The 48-byte record of a locked surface.
DAVImageInfo LockedRecord(void* pixels, std::int32_t width, std::int32_t height,
                          std::uint32_t bitsPerPixel, std::int32_t pitch) {
    DAVImageInfo record{};
    record.InfoSize = DAVImageViewInfoSize;
    record.Format = bitsPerPixel == 32 ? (ImageKindRGB | ImageFlagAlpha) : ImageKindRGB;
    record.Pixels = static_cast<std::uint8_t*>(pixels);
    record.Width = width;
    record.Height = height;
    record.BitsPerPixel = bitsPerPixel;
    record.Pitch = pitch;
    // The product is formed in 64 bits. A 3840 x 1081 surface with a pitch of 15360 gives 16604160
    // bytes.
    record.ImageSize = static_cast<std::int32_t>(std::int64_t{pitch} * height);
    return record;
}

} // namespace

// Listing the view is what brings it the release and restore notices below; the destructor has to
// undo it.
ENVStereoBLTView::ENVStereoBLTView(DAVDrawImage* device) : device_(device) {
    if (device_)
        device_->AddView(this);
}

ENVStereoBLTView::~ENVStereoBLTView() {
    // Taken off the list first, so that the device cannot notify a view that is half destroyed.
    if (device_)
        device_->RemoveView(this);
    if (painter_)
        painter_->Destroy(painter_);
    ReleaseSurfaces();
}

void ENVStereoBLTView::ReleaseSurfaces() {
    ReleaseInterface(directDrawSurface_);
    ReleaseInterface(direct3DSurface_);
}

// Null afterwards means the DirectDraw path.
void ENVStereoBLTView::RefreshDevice() {
    direct3DDevice_ = device_ ? device_->GetDirect3DDevice() : nullptr;
}

// A Direct3D 9 device does not reset while a default-pool surface is still held, so ours has to go
// at this notice.
void ENVStereoBLTView::OnReleaseSurfaces(DAVDrawImage*) {
    ReleaseSurfaces();
}

// The surface comes back without a picture and needs a new DrawBuffer. Before the first
// SetSourceView there is no size to make it from.
void ENVStereoBLTView::OnRestoreSurfaces(DAVDrawImage*) {
    RefreshDevice();
    if (sourceKnown_)
        CreateStereoSurface(sourceWidth_, sourceHeight_);
}

int ENVStereoBLTView::SetSourceView(int, int, int width, int height, int) {
    // Kept before the device is checked, so that a later SetFullScreenMode or restore notice can
    // still make the surface when this call answers 5.
    sourceKnown_ = true;
    sourceWidth_ = width;
    sourceHeight_ = height;
    if (!device_)
        return 5;
    RefreshDevice();
    if (!direct3DDevice_ && !device_->GetDirectDraw7())
        return 5;
    ReleaseSurfaces();
    return CreateStereoSurface(width, height);
}

int ENVStereoBLTView::CreateStereoSurface(int width, int height) {
    if (!device_)
        return 5;
    // The old surface goes before the size is checked, so a refused size leaves the view with none
    // and DrawBuffer then answers 5.
    ReleaseSurfaces();
    // Sizes whose doubled width or extra row would not fit are refused before the sums.
    if (width < 1 || height < 1 || width > INT32_MAX / 2 || height == INT32_MAX)
        return 1;
    // Eyes of 1920 x 1080 need 3840 x 1081. The Direct3D surface has a fixed 32-bit format, which
    // DrawBuffer counts on; the depth of a DirectDraw one is read when it is locked.
    if (direct3DDevice_)
        direct3DDevice_->CreateOffscreenPlainSurface(static_cast<UINT>(2 * width),
                                                     static_cast<UINT>(height + 1), D3DFMT_A8R8G8B8,
                                                     D3DPOOL_DEFAULT, &direct3DSurface_, nullptr);
    else
        directDrawSurface_ = device_->CreateVideoSurface(
            2 * width, height + 1, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_3DDEVICE,
            0);
    // Both pointers were null after the release above, so one that is set now proves the creation
    // worked.
    return direct3DSurface_ || directDrawSurface_ ? 0 : 1;
}

// Direct3D 9 is tried first and DirectDraw second, both on the adapter found for the monitor.
// Unlike most methods here, 1 is success and 0 failure.
int ENVStereoBLTView::SetFullScreenMode(HMONITOR monitor, int width, int height, int bitsPerPixel,
                                        int refreshRate) {
    if (!device_)
        return 0;
    GUID identifier{};
    int adapter = 0;
    const GUID* found = displayMode_.FindDirectDrawDevice(&identifier, monitor, &adapter);
    if (device_->CreateDirect3D9(window_, width, height, static_cast<UINT>(adapter)) == 0) {
        direct3DDevice_ = device_->GetDirect3DDevice();
        if (sourceKnown_) {
            CreateStereoSurface(sourceWidth_, sourceHeight_);
            // A first frame of the header alone.
            StereoImageDesc* none[2] = {nullptr, nullptr};
            // Two null descriptors pass the count check and skip both eyes, so the header is all
            // that gets written.
            DrawBuffer(3, 0, 0, none, 2);
            PrepareView();
            Present(0);
        }
    } else {
        RefreshDevice();
        if (device_->CreateDirectDraw(found) != 0)
            return 0;
        if (device_->SetFullScreenMode(window_, width, height, bitsPerPixel, refreshRate, false) !=
            0) {
            // The mode switch failed after DirectDraw was made, so the device is given a windowed
            // surface again.
            device_->CreateWindowedSurface();
            return 0;
        }
    }
    SetCursor(nullptr);
    return 1;
}

// Answers 1 when there was a full-screen state to leave, 0 otherwise.
int ENVStereoBLTView::RestoreWindowMode() {
    if (!device_)
        return 0;
    RefreshDevice();
    if (direct3DDevice_) {
        // The borrowed pointer and the surface are dropped before the device they came from is
        // torn down.
        direct3DDevice_ = nullptr;
        ReleaseSurfaces();
        device_->ReleaseDirectDraw();
        device_->Initialize(nullptr);
        return 1;
    }
    if (!device_->IsFullScreen())
        return 0;
    device_->Initialize(nullptr);
    return 1;
}

int ENVStereoBLTView::DrawBuffer(std::uint32_t, int x, int y, StereoImageDesc** descriptors,
                                 int count) {
    if (!device_)
        return 5;
    RefreshDevice();
    if (!direct3DSurface_ && !directDrawSurface_)
        return 5;
    if (!descriptors || count < 1 || count > 2)
        return 2;

    DAVImageInfo surface;
    std::uint32_t headerBits = 32;
    if (direct3DSurface_) {
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT locked{};
        if (FAILED(direct3DSurface_->GetDesc(&desc)) ||
            FAILED(direct3DSurface_->LockRect(&locked, nullptr, 0)))
            return 1;
        surface = LockedRecord(locked.pBits, static_cast<std::int32_t>(desc.Width),
                               static_cast<std::int32_t>(desc.Height), 32, locked.Pitch);
    } else {
        DDSURFACEDESC2 desc{};
        // DirectDraw refuses a descriptor whose size field is not filled in.
        desc.dwSize = sizeof desc;
        if (FAILED(
                directDrawSurface_->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr)))
            return 1;
        headerBits = desc.ddpfPixelFormat.dwRGBBitCount;
        surface = LockedRecord(desc.lpSurface, static_cast<std::int32_t>(desc.dwWidth),
                               static_cast<std::int32_t>(desc.dwHeight), headerBits, desc.lPitch);
    }
    // Every way out after a successful lock has to go through this, or the surface stays locked.
    auto unlock = [this] {
        if (direct3DSurface_)
            direct3DSurface_->UnlockRect();
        else
            directDrawSurface_->Unlock(nullptr);
    };

    for (int i = 0; i < 2; ++i) {
        // With one descriptor the second pass takes index 0 again, so both halves show the same
        // picture.
        StereoImageDesc* desc = descriptors[i < count ? i : count - 1];
        if (!desc)
            continue;
        DAVImageInfo source;
        if (!StereoImageDesc::ToImageInfo(desc, &source)) {
            unlock();
            return 2;
        }
        // The second eye starts one source width further right: with x = 10 and eyes 1920 wide, at
        // 10 and 1930. An eye whose position does not fit an int is skipped.
        const std::int64_t position = std::int64_t{x} + std::int64_t{i} * sourceWidth_;
        if (position >= INT32_MIN && position <= INT32_MAX)
            PaintImageInto(painter_, &surface, &source, static_cast<int>(position), y, nullptr);
    }

    if (surface.Height > 0) {
        const bool sameSize =
            sourceWidth_ == destinationWidth_ && sourceHeight_ == destinationHeight_;
        // The height leaves out the header's own row, so a surface of 1081 rows states 1080. Flags
        // are 1 when source and destination sizes match and 3 when they differ.
        const NVStereoImageHeader header{
            NVStereoSignature, static_cast<std::uint32_t>(surface.Width),
            static_cast<std::uint32_t>(surface.Height - 1), headerBits,
            sameSize ? NVStereoSwapEyes : NVStereoSwapEyes | NVStereoScaleToFit};
        // A row narrower than the header takes what fits of it.
        const std::int64_t rowBytes = std::int64_t{surface.Width} * surface.BitsPerPixel / 8;
        // The header has 20 bytes. Eyes 2 pixels wide make a row of 4 pixels, 16 bytes at 32 bits,
        // and just those are copied.
        const std::size_t bytes =
            static_cast<std::size_t>(std::clamp<std::int64_t>(rowBytes, 0, sizeof header));
        // Written after the eyes, so that a picture reaching into the last row cannot cover it.
        std::memcpy(ImageRow(&surface, surface.Height - 1), &header, bytes);
    }
    unlock();
    return 0;
}

HRESULT ENVStereoBLTView::PresentFrame(IDirect3DSurface9* backBuffer, const RECT& dest,
                                       bool* stretched) {
    direct3DDevice_->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColour, 1.0f, 0);
    direct3DDevice_->BeginScene();
    // Right and bottom are exclusive, so the extra 1 takes in the header row, without which the
    // driver would see an ordinary picture.
    const RECT whole{0, 0, static_cast<LONG>(2 * std::int64_t{sourceWidth_}),
                     static_cast<LONG>(std::int64_t{sourceHeight_} + 1)};
    *stretched = SUCCEEDED(
        direct3DDevice_->StretchRect(direct3DSurface_, &whole, backBuffer, &dest, D3DTEXF_NONE));
    direct3DDevice_->EndScene();
    const HRESULT presented = direct3DDevice_->Present(nullptr, nullptr, nullptr, nullptr);
    // Released whatever the outcome, because a back buffer still held would make the reset in
    // Present fail.
    backBuffer->Release();
    return presented;
}

int ENVStereoBLTView::Present(std::uint32_t) {
    if (!device_)
        return 5;
    RefreshDevice();
    // Without a destination the picture goes to the top-left corner at the size of one eye.
    int x = 0, y = 0, width = sourceWidth_, height = sourceHeight_;
    if (destinationSet_) {
        x = destinationX_;
        y = destinationY_;
        width = destinationWidth_;
        height = destinationHeight_;
    }

    if (!direct3DDevice_) {
        IDirectDrawSurface* backBuffer = device_->GetBackBuffer();
        if (!backBuffer)
            return 5;
        const SIZE size{width, height};
        const RECT source{0, 0, static_cast<LONG>(2 * std::int64_t{sourceWidth_} - 1),
                          sourceHeight_};
        if (device_->BltSurface(backBuffer, directDrawSurface_, x, y, &size, &source, false) != 0)
            return 1;
        return device_->Flip() != 0 ? 1 : 0;
    }

    const RECT dest{x, y, static_cast<LONG>(std::int64_t{x} + width),
                    static_cast<LONG>(std::int64_t{y} + height)};
    IDirect3DSurface9* backBuffer = nullptr;
    if (FAILED(direct3DDevice_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)))
        return 1;
    bool stretched = false;
    const HRESULT presented = PresentFrame(backBuffer, dest, &stretched);
    // A frame can be presented although the stretch failed; it then shows the clear colour and
    // counts as a failure.
    if (SUCCEEDED(presented))
        return stretched ? 0 : 1;
    if (presented == D3DERR_DEVICELOST || presented == D3DERR_DEVICEREMOVED) {
        // The device resets only while none of its default-pool surfaces is held; the
        // reset's notification makes ours again.
        ReleaseSurfaces();
        if (device_->ResetDevice() == 0) {
            RefreshDevice();
            if (direct3DDevice_ && SUCCEEDED(direct3DDevice_->GetBackBuffer(
                                       0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) {
                // The remade surface has not been drawn yet, so the window is also invalidated to
                // bring a new paint. The answer stays 1 even when this second attempt succeeds.
                PresentFrame(backBuffer, dest, &stretched);
                if (window_ && IsWindow(window_))
                    InvalidateRect(window_, nullptr, TRUE);
            }
        }
    }
    return 1;
}

bool IsNVStereoBLTViewAvailable(DAVDrawImage* device) {
    return device && IsDirect3D9Available();
}

IDovrelTable* CreateNVStereoBLTView(DAVDrawImage* device) {
    auto* view = new (std::nothrow) ENVStereoBLTView(device);
    return view ? view->GetTablePointer() : nullptr;
}
