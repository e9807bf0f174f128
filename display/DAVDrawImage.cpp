#include "display/DAVDrawImage.h"

#include "host/user.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_globalLock;
DAVDrawImage* g_globalDrawImage = nullptr;

template <class Interface> void ReleaseInterface(Interface*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

} // namespace

DAVDrawImage::DAVDrawImage() = default;

DAVDrawImage::~DAVDrawImage() {
    ReleaseDirectDraw();
    if (comInitialised_)
        CoUninitialize();
}

int DAVDrawImage::Initialize(const GUID* device) {
    if (CreateDirectDraw(device) != 0)
        return 1;
    return CreateWindowedSurface();
}

int DAVDrawImage::CreateDirectDraw(const GUID* device) {
    if (!comInitialised_) {
        CoInitialize(nullptr);
        comInitialised_ = true;
    }
    if (directDraw_) {
        const bool same =
            device ? hasDeviceIdentifier_ && deviceIdentifier_ == *device : !hasDeviceIdentifier_;
        if (!same)
            ReleaseDirectDraw();
        if (directDraw_)
            return 0;
    }
    GUID* identifier = const_cast<GUID*>(device);
    if (SUCCEEDED(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7,
                                   reinterpret_cast<void**>(&directDraw7_)))) {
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
    hasDeviceIdentifier_ = device != nullptr;
    if (device)
        deviceIdentifier_ = *device;
    return 0;
}

int DAVDrawImage::CreateWindowedSurface() {
    return 1;
}

int DAVDrawImage::SetFullScreenMode(HWND, int, int, int, int, bool) {
    return 1;
}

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
    presentParameters_.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    if (FAILED(direct3D_->CreateDevice(adapter, D3DDEVTYPE_HAL, window,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &presentParameters_,
                                       &device_))) {
        ReleaseDirectDraw();
        return 1;
    }
    return 0;
}

int DAVDrawImage::ResetDevice() {
    if (!device_ || !hasPresentParameters_)
        return 1;
    ReleaseSurfaces();
    if (FAILED(device_->Reset(&presentParameters_)))
        return 1;
    NotifyRestoreSurfaces();
    return 0;
}

int DAVDrawImage::ReleaseDirectDraw() {
    NotifyReleaseSurfaces();
    ReleaseSurfaces();
    ReleaseInterface(directDraw_);
    ReleaseInterface(directDraw7_);
    ReleaseInterface(device_);
    ReleaseInterface(direct3D_);
    hasPresentParameters_ = false;
    ResetScanLineRange();
    return 0;
}

// No DirectDraw surfaces are ever made, and no display mode is ever changed.
int DAVDrawImage::ReleaseSurfaces() {
    return 0;
}

bool DAVDrawImage::EnumDisplayModes(DDSURFACEDESC2*, int, int, int, int) {
    return false;
}

int DAVDrawImage::IsStereoscopicSupported() {
    return 0;
}

IDirectDrawSurface* DAVDrawImage::CreateOffscreenSurface(int, int) {
    return nullptr;
}

IDirectDrawSurface7* DAVDrawImage::CreateVideoSurface(int, int, DWORD, DWORD) {
    return nullptr;
}

int DAVDrawImage::DrawImage(HWND window, const DAVImageInfo* image, int x, int y, const SIZE* size,
                            const RECT* source, std::uint32_t, IDirectDrawSurface*) {
    if (!image)
        return 0;
    RECT clipped{0, 0, image->Width - 1, image->Height - 1};
    if (source) {
        clipped.left = std::max<LONG>(source->left, 0);
        clipped.top = std::max<LONG>(source->top, 0);
        clipped.right = std::min<LONG>(source->right, image->Width - 1);
        clipped.bottom = std::min<LONG>(source->bottom, image->Height - 1);
        if (clipped.left > clipped.right || clipped.top > clipped.bottom)
            return 0;
    }
    const LONG width = clipped.right - clipped.left + 1;
    const LONG height = clipped.bottom - clipped.top + 1;
    const bool stretching = size && (size->cx != width || size->cy != height);
    HDC dc = GetDC(window);
    const int result = DrawImageBufferToDC(dc, image, x, y, stretching ? size : nullptr, &clipped);
    if (dc)
        ReleaseDC(window, dc);
    return result;
}

int DAVDrawImage::PresentStereo(HWND, IDirectDrawSurface7*, IDirectDrawSurface7*, int, int,
                                const SIZE* size, const RECT* source) {
    if (source) {
        if (std::max<LONG>(source->left, 0) > source->right ||
            std::max<LONG>(source->top, 0) > source->bottom)
            return 0;
    } else if (!size) {
        return 1;
    }
    // Neither a stereo chain nor a primary to blit to.
    return 1;
}

int DAVDrawImage::BltSurface(IUnknown*, IUnknown*, int, int, const SIZE*, const RECT*, bool) {
    return 1;
}

int DAVDrawImage::Flip() {
    return 1;
}

int DAVDrawImage::WaitForScanLine() {
    return 1;
}

void DAVDrawImage::ResetScanLineRange() {
    sleepThreshold_ = 0xFFFFFFFF;
    highestScanLine_ = 0;
}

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
    unsigned i = 0;
    while (auto* view = static_cast<IDrawImageNotify*>(views.GetAt(i))) {
        call(view);
        if (views.GetAt(i) == view)
            ++i;
    }
}

} // namespace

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

DAVDrawImage* CreateGlobalDrawImage() {
    std::lock_guard guard(g_globalLock);
    if (g_globalDrawImage)
        return g_globalDrawImage;
    auto* device = new DAVDrawImage;
    if (!device)
        return nullptr;
    g_globalDrawImage = device;
    device->Initialize(nullptr);
    return device;
}

DAVDrawImage* GetGlobalDrawImage() {
    std::lock_guard guard(g_globalLock);
    return g_globalDrawImage;
}

// The software device is part of the program.
bool IsDirect3D9Available() {
    return true;
}
