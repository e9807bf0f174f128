/*
 * Tests the host's Direct3D 9 device on tiny surfaces whose pixels can be compared one by one, and
 * COM creation of DirectDraw objects. The fixture makes an 8 x 4 full-screen device for each test;
 * its helpers create surfaces and copy pixels in and out through locks. Pixels travel from an
 * offscreen surface or the back buffer to a canvas in memory by StretchRect, Clear and Present.
 * References matter throughout: helpers that return a surface pass one to the caller, and a Reset
 * is refused while certain ones are still held.
 */
#include "host/d3d9.h"
#include "host/ddraw.h"

#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The address of a static gives a handle that is not null and stays the same, with no real window
// behind it.
HWND FakeWindow() {
    static int window;
    return reinterpret_cast<HWND>(&window);
}

// `Windowed` keeps its zero value, which asks for a full-screen device. The tests change single
// fields of this accepted set.
D3DPRESENT_PARAMETERS FullScreen(UINT width, UINT height) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D16;
    p.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    return p;
}

class D3D9Device : public ::testing::Test {
protected:
    void SetUp() override {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS p = FullScreen(8, 4);
        ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, FakeWindow(),
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device_),
                  D3D_OK);
    }
    // A canvas made in a test body is gone by now, so the present target is cleared before
    // anything else can use its device context. The null checks cover a failed SetUp and a test
    // that released the device itself.
    void TearDown() override {
        HostSetD3D9PresentTarget(nullptr);
        if (device_)
            device_->Release();
        if (d3d_)
            d3d_->Release();
    }

    // The caller owns the returned reference and must release it.
    IDirect3DSurface9* Offscreen(UINT width, UINT height, D3DPOOL pool = D3DPOOL_DEFAULT) {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(device_->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, pool,
                                                       &surface, nullptr),
                  D3D_OK);
        return surface;
    }

    // Reads a surface row by row through a lock.
    static std::vector<std::uint32_t> Pixels(IDirect3DSurface9* surface) {
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
        std::vector<std::uint32_t> pixels;
        for (UINT y = 0; y < desc.Height; ++y) {
            // Rows are found by the pitch, which may be larger than the width times 4.
            auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
            pixels.insert(pixels.end(), row, row + desc.Width);
        }
        surface->UnlockRect();
        return pixels;
    }

    // `pixels` must hold width times height values, packed without padding. They are copied row by
    // row because the surface may pad its rows.
    static void Write(IDirect3DSurface9* surface, const std::vector<std::uint32_t>& pixels) {
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch,
                        pixels.data() + y * desc.Width, desc.Width * 4);
        surface->UnlockRect();
    }

    // GetBackBuffer adds a reference, so each call needs a Release; one still held makes Reset
    // fail.
    IDirect3DSurface9* BackBuffer() {
        IDirect3DSurface9* back = nullptr;
        EXPECT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        return back;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

} // namespace

TEST(D3D9, RefusesWhatTheDeviceCannotMake) {
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    // Each case spoils one argument of a set that is otherwise accepted, so a refusal can be
    // traced to it.
    struct Case {
        void (*change)(D3DPRESENT_PARAMETERS&, UINT& adapter, HWND& focus);
    } cases[] = {
        {[](D3DPRESENT_PARAMETERS& p, UINT&, HWND&) { p.BackBufferFormat = D3DFMT_D16; }},
        {[](D3DPRESENT_PARAMETERS& p, UINT&, HWND&) { p.BackBufferCount = 2; }},
        {[](D3DPRESENT_PARAMETERS& p, UINT&, HWND&) { p.BackBufferWidth = 0; }},
        {[](D3DPRESENT_PARAMETERS& p, UINT&, HWND&) { p.BackBufferHeight = 16385; }},
        {[](D3DPRESENT_PARAMETERS& p, UINT&, HWND&) {
            p.MultiSampleType = D3DMULTISAMPLE_TYPE(2);
        }},
        {[](D3DPRESENT_PARAMETERS& p, UINT&, HWND&) {
            p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8;
        }},
        {[](D3DPRESENT_PARAMETERS&, UINT& adapter, HWND&) { adapter = 1; }},
        {[](D3DPRESENT_PARAMETERS&, UINT&, HWND& focus) { focus = nullptr; }},
    };
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS p = FullScreen(4, 4);
        UINT adapter = 0;
        HWND focus = FakeWindow();
        c.change(p, adapter, focus);
        // Starting from a non-null value shows that a failed creation clears the output pointer.
        IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
        EXPECT_EQ(d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, focus, 0, &p, &device),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(device, nullptr);
    }

    // The failure is used up by one call: the next creation fails with valid parameters and the
    // one after it succeeds.
    HostFailD3D9CreateDevice(1);
    D3DPRESENT_PARAMETERS p = FullScreen(4, 4);
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), 0, &p, &device),
              D3DERR_NOTAVAILABLE);
    // A windowed device needs no window and fills in the count and the format.
    p.Windowed = TRUE;
    // Zero and UNKNOWN leave the choice to the device, which writes what it chose back into `p`.
    p.BackBufferCount = 0;
    p.BackBufferFormat = D3DFMT_UNKNOWN;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &p, &device), D3D_OK);
    EXPECT_EQ(p.BackBufferCount, 1u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    device->Release();
    d3d->Release();
}

TEST_F(D3D9Device, SurfacesDescribeThemselvesAndLockOnceAtATime) {
    IDirect3DSurface9* back = BackBuffer();
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Height, 4u);
    back->Release();

    IDirect3DSurface9* surface = Offscreen(6, 5, D3DPOOL_SYSTEMMEM);
    ASSERT_EQ(surface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Usage, 0u);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(desc.Type, D3DRTYPE_SURFACE);

    D3DLOCKED_RECT whole{}, part{};
    ASSERT_EQ(surface->LockRect(&whole, nullptr, 0), D3D_OK);
    // 6 pixels of 4 bytes make a row of 24.
    EXPECT_EQ(whole.Pitch, 24);
    // A surface holds one lock at a time, and an unlock without a lock is an error too.
    EXPECT_EQ(surface->LockRect(&part, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(surface->UnlockRect(), D3D_OK);
    EXPECT_EQ(surface->UnlockRect(), D3DERR_INVALIDCALL);
    const RECT inside{2, 1, 6, 5};
    ASSERT_EQ(surface->LockRect(&part, &inside, 0), D3D_OK);
    // The rectangle starts at column 2 of row 1, so its pointer lies 24 + 2 * 4 = 32 bytes in. The
    // old pointer is used only for its address.
    EXPECT_EQ(static_cast<BYTE*>(part.pBits) - static_cast<BYTE*>(whole.pBits), 24 + 8);
    surface->UnlockRect();
    // One column too wide, a negative left edge, and an empty rectangle whose left equals its
    // right.
    for (RECT outside : {RECT{0, 0, 7, 5}, RECT{-1, 0, 2, 2}, RECT{3, 3, 3, 4}})
        EXPECT_EQ(surface->LockRect(&part, &outside, 0), D3DERR_INVALIDCALL);

    IDirect3DSurface9* none = reinterpret_cast<IDirect3DSurface9*>(1);
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(0, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &none,
                                                   nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
    // The size is valid this time, so the managed pool is what gets refused.
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &none,
                                                   nullptr),
              D3DERR_INVALIDCALL);

    void* same = nullptr;
    EXPECT_EQ(surface->QueryInterface(IID_IDirect3DSurface9, &same), S_OK);
    EXPECT_EQ(same, surface);
    // A successful QueryInterface added a reference, which is given back here so that the final
    // count can reach 0.
    surface->Release();
    EXPECT_EQ(surface->QueryInterface(IID_IDirect3DDevice9, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    // The surface outlives its device.
    device_->Release();
    // Cleared so that TearDown does not release the device a second time.
    device_ = nullptr;
    // 6 x 5 pixels make 30 values, and index 29 is the last of them.
    Write(surface, std::vector<std::uint32_t>(30, 0x01020304));
    EXPECT_EQ(Pixels(surface)[29], 0x01020304u);
    EXPECT_EQ(surface->Release(), 0u);
}

TEST_F(D3D9Device, StretchRectTakesTheNearestPixel) {
    IDirect3DSurface9* source = Offscreen(4, 2);
    Write(source, {1, 2, 3, 4, 5, 6, 7, 8});
    IDirect3DSurface9* target = Offscreen(8, 4);
    Write(target, std::vector<std::uint32_t>(32, 0));

    // Doubled into the top left, halved into the right half of the bottom row pair.
    const RECT doubled{0, 0, 8, 4};
    ASSERT_EQ(device_->StretchRect(source, nullptr, target, &doubled, D3DTEXF_NONE), D3D_OK);
    EXPECT_EQ(Pixels(target), (std::vector<std::uint32_t>{
                                  1, 1, 2, 2, 3, 3, 4, 4, //
                                  1, 1, 2, 2, 3, 3, 4, 4, //
                                  5, 5, 6, 6, 7, 7, 8, 8, //
                                  5, 5, 6, 6, 7, 7, 8, 8, //
                              }));
    // The 4 x 2 source shrinks to two pixels in row 3. Their centres fall on source columns 0.5 *
    // 2 = 1 and 1.5 * 2 = 3 and on row 0.5 * 2 = 1, which hold 6 and 8.
    const RECT halved{4, 3, 6, 4};
    ASSERT_EQ(device_->StretchRect(source, nullptr, target, &halved, D3DTEXF_POINT), D3D_OK);
    const std::vector<std::uint32_t> after = Pixels(target);
    EXPECT_EQ(after[24 + 4], 6u) << "centre of the left half of the source";
    EXPECT_EQ(after[24 + 5], 8u);
    EXPECT_EQ(after[24 + 6], 8u) << "outside the rectangle, untouched";

    // The right edge of 9 passes the width of 8, and the call is refused rather than clipped.
    const RECT outside{6, 0, 9, 2};
    EXPECT_EQ(device_->StretchRect(source, nullptr, target, &outside, D3DTEXF_NONE),
              D3DERR_INVALIDCALL);
    // Source and target must be different surfaces.
    EXPECT_EQ(device_->StretchRect(source, nullptr, source, nullptr, D3DTEXF_NONE),
              D3DERR_INVALIDCALL);
    // While the source is locked, copying from it is refused.
    D3DLOCKED_RECT locked{};
    source->LockRect(&locked, nullptr, 0);
    EXPECT_EQ(device_->StretchRect(source, nullptr, target, nullptr, D3DTEXF_NONE),
              D3DERR_INVALIDCALL);
    source->UnlockRect();
    source->Release();
    target->Release();
}

TEST_F(D3D9Device, ClearAndScenesFollowTheRules) {
    IDirect3DSurface9* back = BackBuffer();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x01000000, 1.0f, 0),
              D3D_OK);
    EXPECT_EQ(Pixels(back), std::vector<std::uint32_t>(32, 0x01000000));
    // Unlike StretchRect, Clear clips its rectangles. The first covers columns 6 and 7 of rows 2
    // and 3, and the second only pixel (0, 0).
    const D3DRECT rects[] = {{6, 2, 20, 20}, {-3, -3, 1, 1}};
    ASSERT_EQ(device_->Clear(2, rects, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    const std::vector<std::uint32_t> pixels = Pixels(back);
    EXPECT_EQ(pixels[0], 0xFF00FF00u);
    EXPECT_EQ(pixels[1], 0x01000000u);
    EXPECT_EQ(pixels[2 * 8 + 6], 0xFF00FF00u);
    EXPECT_EQ(pixels[3 * 8 + 7], 0xFF00FF00u);
    EXPECT_EQ(pixels[2 * 8 + 5], 0x01000000u);
    // The depth format D16 has no stencil bits to clear.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // A count of 1 promises a rectangle, so a null list is refused.
    EXPECT_EQ(device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    back->Release();

    // Scenes do not nest: each EndScene needs an open scene, and a second BeginScene fails until
    // the first has ended.
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
}

TEST_F(D3D9Device, PresentDrawsTheBackBufferOnTheTarget) {
    IDirect3DSurface9* back = BackBuffer();
    std::vector<std::uint32_t> picture(32);
    // Each pixel carries its own index in the low bits, so a misplaced pixel shows where it came
    // from.
    for (unsigned i = 0; i < picture.size(); ++i)
        picture[i] = 0xFF000000u | i;
    Write(back, picture);
    back->Release();
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL)
        << "no window has a device context yet";

    // The canvas is larger than the 8 x 4 back buffer, so column 8 and row 4 show that nothing is
    // drawn past the picture or scaled to fit.
    kmwtest::MemoryCanvas canvas(10, 6, 32, true);
    HostSetD3D9PresentTarget(canvas.dc());
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The mask drops the alpha byte and leaves the index.
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 8; ++x)
            ASSERT_EQ(canvas.At(x, y) & 0xFFFFFF, static_cast<std::uint32_t>(y * 8 + x));
    EXPECT_EQ(canvas.At(8, 0), 0u);
    EXPECT_EQ(canvas.At(0, 4), 0u);

    // The right half of the back buffer's top row pair, stretched over the canvas.
    const RECT source{4, 0, 8, 2}, dest{0, 0, 8, 6};
    ASSERT_EQ(device_->Present(&source, &dest, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(canvas.At(0, 0) & 0xFFFFFF, 4u);
    EXPECT_EQ(canvas.At(7, 5) & 0xFFFFFF, 15u);
    EXPECT_EQ(canvas.At(9, 5), 0u);
    const RECT tooLarge{0, 0, 9, 4};
    EXPECT_EQ(device_->Present(&tooLarge, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
}

// A lost device answers as it was lost until a Reset, which needs every default-pool
// surface and every back-buffer reference given up first.
TEST_F(D3D9Device, LostDeviceIsResetOnceItsSurfacesAreReleased) {
    kmwtest::MemoryCanvas canvas(8, 4);
    HostSetD3D9PresentTarget(canvas.dc());
    // Both rounds use the same device, so the second also shows that a reset device can be lost
    // and recovered again.
    for (HRESULT answer : {D3DERR_DEVICELOST, D3DERR_DEVICEREMOVED}) {
        EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
        HostLoseD3D9Device(device_, answer);
        // Present passes on the reason for the loss, while TestCooperativeLevel says in both cases
        // that a Reset is due.
        EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), answer);
        EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

        IDirect3DSurface9* video = Offscreen(4, 4);
        // This surface is kept through the successful Reset, since system memory does not stand in
        // its way.
        IDirect3DSurface9* system = Offscreen(4, 4, D3DPOOL_SYSTEMMEM);
        IDirect3DSurface9* back = BackBuffer();
        D3DPRESENT_PARAMETERS p = FullScreen(6, 3);
        // The first Reset fails with both references held and the second with the back buffer
        // alone, so either one is enough to block it.
        EXPECT_EQ(device_->Reset(&p), D3DERR_INVALIDCALL);
        video->Release();
        EXPECT_EQ(device_->Reset(&p), D3DERR_INVALIDCALL);
        back->Release();
        ASSERT_EQ(device_->Reset(&p), D3D_OK);
        system->Release();

        EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
        EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // The old reference is gone, so the back buffer is fetched anew and must have the size
        // given to Reset.
        back = BackBuffer();
        D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        EXPECT_EQ(desc.Width, 6u);
        EXPECT_EQ(desc.Height, 3u);
        back->Release();
    }
}

TEST(Com, OnlyDirectDrawIsRegistered) {
    // The non-null start shows that a failed creation clears the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // The second call returns S_FALSE but still counts, so two CoUninitialize calls are needed
    // before creation is refused again.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw, nullptr, CLSCTX_ALL, IID_IDirectDraw, &object),
              S_OK);
    static_cast<IDirectDraw*>(object)->Release();
    // The class is known here but lacks the interface; the next call names an identifier that is
    // no registered class and gets a different error.
    EXPECT_EQ(CoCreateInstance(CLSID_DirectDraw, nullptr, CLSCTX_ALL, IID_IStream, &object),
              E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(IID_IStream, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_DirectDraw, nullptr, CLSCTX_ALL, IID_IDirectDraw, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_FALSE(CLSID_DirectDraw == CLSID_DirectDraw7);
}
