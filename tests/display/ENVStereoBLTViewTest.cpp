/*
 * Checks a stereo view that puts two eyes side by side in one surface, with a row of header words
 * below them, and stretches that surface onto a full-screen back buffer. The tests set a mode and
 * a source size, fill the surface with DrawBuffer, show it with Present, and read back the locked
 * surface or the canvas presented into. The size may come before the mode; the surface is then
 * made once the mode is set. Direct3D 9 is tried first and DirectDraw is the fallback. The
 * Direct3D present target lives outside the view, so it must be cleared before its canvas goes.
 */
#include "FakeDrawImage.h"
#include "image/PixelTestSupport.h"
#include "StereoPairTestSupport.h"
#include "display/ENVStereoBLTView.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::FakeDrawImage;
using imagetest::Pair;
using Journal = std::vector<std::string>;
using Pixels = std::vector<std::uint32_t>;

// The two colours differ in each colour byte, so swapped eyes or a wrong channel order cannot pass
// unnoticed.
constexpr std::uint32_t kRight = 0xFF102030;
constexpr std::uint32_t kLeft = 0xFFC0B0A0;

BufferPtr Solid(std::int32_t width, std::int32_t height, std::uint32_t colour) {
    BufferPtr image = imagetest::Create(ImageKindRGB, width, height, 32);
    imagetest::FillPixels(image.get(), colour);
    return image;
}

HWND FakeWindow() {
    return FakeDrawImage::Window();
}

// The surface's pixels row by row; `replace` (when given) is written over them.
Pixels SurfacePixels(IDirect3DSurface9* surface, const Pixels* replace = nullptr) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    // A missing or unlockable surface gives an empty vector, which fails the comparison with any
    // expected picture instead of crashing the test.
    if (!surface || FAILED(surface->GetDesc(&desc)) ||
        FAILED(surface->LockRect(&locked, nullptr, 0)))
        return {};
    Pixels pixels(std::size_t{desc.Width} * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
        // Pitch counts bytes and may be larger than the width times four, so the row address is
        // worked out in bytes before the cast to pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                     std::ptrdiff_t(y) * locked.Pitch);
        for (UINT x = 0; x < desc.Width; ++x) {
            // The replacement is written before the read, so the returned pixels are then the new
            // ones.
            if (replace)
                row[x] = (*replace)[y * desc.Width + x];
            pixels[y * desc.Width + x] = row[x];
        }
    }
    surface->UnlockRect();
    return pixels;
}

// The expected 8 x 4 surface of two 4 x 3 eyes: the halves and the header row.
Pixels StereoSurface(std::uint32_t right, std::uint32_t left, std::uint32_t flags,
                     std::uint32_t rest = 0) {
    Pixels pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            pixels.push_back(x < 4 ? right : left);
    // The header row is as wide as the surface, 8 words here: five with a meaning (signature, full
    // width 8, eye height 3, 32 bits, flags) and three that fill the row with whatever the surface
    // held before.
    for (std::uint32_t word : {NVStereoSignature, 8u, 3u, 32u, flags, rest, rest, rest})
        pixels.push_back(word);
    return pixels;
}

// A view in full screen on its own device through Direct3D, with eyes of 4 x 3 and a
// back buffer of 32 x 24 that presents into a memory canvas.
struct FullScreen {
    // The target is set before the mode, since entering full screen can already present a frame.
    // The source size comes last and succeeds because the device exists by then; without one it
    // answers 5.
    FullScreen() {
        HostSetD3D9PresentTarget(canvas.dc());
        view.AttachWindow(FakeWindow());
        EXPECT_EQ(view.SetFullScreenMode(nullptr, 32, 24, 32, 60), 1);
        EXPECT_EQ(view.SetSourceView(0, 0, 4, 3, 2), 0);
    }
    // The body runs before the members are destroyed, so the target is cleared while the canvas
    // still exists.
    ~FullScreen() { HostSetD3D9PresentTarget(nullptr); }
    // The top byte is masked off, as only the colour is compared on the canvas.
    std::uint32_t Shown(int x, int y) const { return canvas.At(x, y) & 0xFFFFFF; }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // view goes before the device it points to, and the canvas outlives both.
    kmwtest::MemoryCanvas canvas{32, 24};
    DAVDrawImage device;
    ENVStereoBLTView view{&device};
    Pair pair{Solid(4, 3, kRight), Solid(4, 3, kLeft)};
};

} // namespace

TEST(ENVStereoBLTView, PutsTheEyesSideBySideAboveTheHeaderRow) {
    FullScreen f;
    EXPECT_EQ(f.view.IsFullScreenView(), 1);
    EXPECT_EQ(f.view.GetViewCapabilities(), 1);
    EXPECT_EQ(f.view.GetRequiredBitsPerPixel(), 32);
    ASSERT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 2), 0);
    // Without a destination the driver is asked to scale.
    EXPECT_EQ(SurfacePixels(f.view.GetDirect3DSurface()), StereoSurface(kRight, kLeft, 3));

    // With a count of one the same picture fills both halves, hence the right colour twice.
    ASSERT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 1), 0);
    EXPECT_EQ(SurfacePixels(f.view.GetDirect3DSurface()), StereoSurface(kRight, kRight, 3));

    // Two missing images rewrite the header alone.
    const Pixels marked = StereoSurface(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    SurfacePixels(f.view.GetDirect3DSurface(), &marked);
    // The destination has the eye size of 4 x 3, so the flags become 1; its position does not
    // count. The 0x44444444 words must survive, which shows that only five header words are
    // written.
    f.view.SetDestinationRect(7, 7, 4, 3);
    StereoImageDesc* none[2] = {nullptr, nullptr};
    ASSERT_EQ(f.view.DrawBuffer(3, 0, 0, none, 2), 0);
    EXPECT_EQ(SurfacePixels(f.view.GetDirect3DSurface()),
              StereoSurface(0x11111111, 0x22222222, 1, 0x44444444));

    StereoImageDesc empty{};
    // A null entry is accepted and skipped, but a descriptor that is present and describes no
    // image is refused with 2.
    StereoImageDesc* unusable[2] = {f.pair.pointers[0], &empty};
    EXPECT_EQ(f.view.DrawBuffer(0, 0, 0, unusable, 2), 2);
    EXPECT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 3), 2);
    EXPECT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 0), 2);
    // The surface was given back after the refusal.
    EXPECT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 2), 0);

    // A surface narrower than the header takes what fits of it.
    ASSERT_EQ(f.view.SetSourceView(0, 0, 1, 1, 2), 0);
    // Eyes of 1 x 1 make a surface 2 wide and 2 high. Its first row is still empty, and the second
    // has room for the signature and the width 2 only.
    ASSERT_EQ(f.view.DrawBuffer(0, 0, 0, none, 2), 0);
    EXPECT_EQ(SurfacePixels(f.view.GetDirect3DSurface()), (Pixels{0, 0, NVStereoSignature, 2}));
}

TEST(ENVStereoBLTView, HeaderAsksToScaleUnlessTheDestinationHasTheSourceSize) {
    struct Case {
        int width, height;
        std::uint32_t flags;
    } cases[] = {{1920, 1080, 1}, {1280, 720, 3}, {1920, 720, 3}, {3840, 1080, 3}};
    // Both sides must match for flags 1: 1920 x 720 has the right width and still asks to scale.
    FullScreen f;
    ASSERT_EQ(f.view.SetSourceView(0, 0, 1920, 1080, 2), 0);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(f.view.GetDirect3DSurface()->GetDesc(&desc), D3D_OK);
    // Two eyes of 1920 give 3840 columns, and the header adds one row to the 1080.
    EXPECT_EQ(desc.Width, 3840u);
    EXPECT_EQ(desc.Height, 1081u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        f.view.SetDestinationRect(0, 0, c.width, c.height);
        StereoImageDesc* none[2] = {nullptr, nullptr};
        ASSERT_EQ(f.view.DrawBuffer(0, 0, 0, none, 2), 0);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(f.view.GetDirect3DSurface()->LockRect(&locked, nullptr, 0), D3D_OK);
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(locked.pBits) + std::ptrdiff_t{1080} * locked.Pitch);
        // The signature is written out as a number here, so a changed constant is noticed, which
        // the comparisons with NVStereoSignature would miss.
        EXPECT_EQ(Pixels(row, row + 5), (Pixels{0x4433564E, 3840, 1080, 32, c.flags}));
        f.view.GetDirect3DSurface()->UnlockRect();
    }
}

TEST(ENVStereoBLTView, PresentStretchesTheWholeSurfaceIntoTheDestination) {
    FullScreen f;
    ASSERT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 2), 0);
    f.view.SetDestinationRect(2, 1, 16, 8);
    ASSERT_EQ(f.view.Present(0), 0);
    // Every surface pixel becomes 2 x 2; the header row takes the last two rows.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint32_t expected = 0;
            // The surface of 8 x 4 is doubled into 16 x 8 at (2, 1): eye rows 0 to 2 cover screen
            // rows 1 to 6, and the right eye's four columns cover 2 to 9.
            if (x >= 2 && x < 18 && y >= 1 && y < 7)
                expected = (x < 10 ? kRight : kLeft) & 0xFFFFFF;
            else if (x >= 2 && x < 18 && y >= 7 && y < 9)
                expected = Pixels{0x33564E, 8, 3, 32, 3, 0, 0, 0}[(x - 2) / 2];
            ASSERT_EQ(f.Shown(x, y), expected) << x << "," << y;
        }
    // A destination the back buffer does not hold is not drawn.
    f.view.SetDestinationRect(20, 20, 16, 8);
    EXPECT_EQ(f.view.Present(0), 1);
}

// A lost device is reset once the view has let its surface go, the view makes it again,
// and the next frame presents; other failures are only reported.
TEST(ENVStereoBLTView, RecoversAfterTheDeviceIsLost) {
    struct Case {
        HRESULT answer;
        bool recovers;
    } cases[] = {{D3DERR_DEVICELOST, true}, {D3DERR_DEVICEREMOVED, true}, {E_FAIL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FullScreen f;
        ASSERT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 2), 0);
        ASSERT_EQ(f.view.Present(0), 0);
        ASSERT_EQ(f.Shown(0, 0), kRight & 0xFFFFFF);
        IDirect3DDevice9* d3d = f.device.GetDirect3DDevice();
        HostLoseD3D9Device(d3d, c.answer);
        // The frame is reported as failed even when the device is recovered, because its picture
        // was lost with the old surface and the caller has to draw again.
        EXPECT_EQ(f.view.Present(0), 1);
        if (!c.recovers) {
            // After any other failure the device is left waiting for a reset, and the canvas keeps
            // the last good frame.
            EXPECT_EQ(d3d->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
            EXPECT_EQ(f.Shown(0, 0), kRight & 0xFFFFFF);
            continue;
        }
        EXPECT_EQ(d3d->TestCooperativeLevel(), D3D_OK);
        ASSERT_NE(f.view.GetDirect3DSurface(), nullptr);
        // The frame was presented again from the new, still empty surface.
        EXPECT_EQ(f.Shown(0, 0), 0u);
        ASSERT_EQ(f.view.DrawBuffer(0, 0, 0, f.pair.pointers, 2), 0);
        EXPECT_EQ(f.view.Present(0), 0);
        EXPECT_EQ(f.Shown(0, 0), kRight & 0xFFFFFF);
        // With no destination set the 8 columns are shrunk, so column 3 already shows the left
        // eye; unscaled it would still be in the right half.
        EXPECT_EQ(f.Shown(3, 1), kLeft & 0xFFFFFF);
    }
}

TEST(ENVStereoBLTView, FullScreenThroughDirect3DShowsTheHeaderFirstAndGivesTheDeviceBack) {
    HostSetD3D9PresentTarget(nullptr);
    DAVDrawImage device;
    ENVStereoBLTView view(&device);
    view.AttachWindow(FakeWindow());
    // Known from here on, though there is nothing to make it with yet.
    EXPECT_EQ(view.SetSourceView(0, 0, 4, 3, 2), 5);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    SetCursor(arrow);
    // The failure is used up by the next attempt, so the same mode can be set further down.
    HostFailD3D9CreateDevice(1);
    EXPECT_EQ(view.SetFullScreenMode(nullptr, 32, 24, 32, 60), 0) << "no DirectDraw to fall to";
    // A mode that could not be set must leave the cursor as it was; a successful one hides it.
    EXPECT_EQ(GetCursor(), arrow);

    kmwtest::MemoryCanvas canvas(32, 24);
    HostSetD3D9PresentTarget(canvas.dc());
    // The destination equals the whole surface of 8 x 4, so canvas and surface pixels match one to
    // one and header words can be read at their own columns in row 3. It differs from the eye
    // size, so the flags are 3.
    view.SetDestinationRect(0, 0, 8, 4);
    ASSERT_EQ(view.SetFullScreenMode(nullptr, 32, 24, 32, 60), 1);
    // The canvas is declared after the view and is destroyed before it, so the target is cleared
    // as soon as the first frame is on it.
    HostSetD3D9PresentTarget(nullptr);
    EXPECT_EQ(GetCursor(), nullptr);
    ASSERT_NE(device.GetDirect3DDevice(), nullptr);
    // Nothing was drawn yet: the eyes are empty, but the header is already written when the
    // surface is made.
    EXPECT_EQ(SurfacePixels(view.GetDirect3DSurface()), StereoSurface(0, 0, 3));
    // The first frame was presented, header row included.
    EXPECT_EQ(canvas.At(0, 3) & 0xFFFFFF, 0x33564Eu);
    EXPECT_EQ(canvas.At(4, 3) & 0xFFFFFF, 3u);

    EXPECT_EQ(view.RestoreWindowMode(), 1);
    EXPECT_EQ(device.GetDirect3DDevice(), nullptr);
    EXPECT_EQ(view.GetDirect3DSurface(), nullptr);
    // A second restore has nothing to leave and answers 0.
    EXPECT_EQ(view.RestoreWindowMode(), 0);
    EXPECT_EQ(view.Present(0), 5) << "no back buffer of either kind";

    // A view without a device can be made and called; its methods answer with their failure codes.
    ENVStereoBLTView alone(nullptr);
    EXPECT_EQ(alone.SetSourceView(0, 0, 4, 3, 2), 5);
    EXPECT_EQ(alone.SetFullScreenMode(nullptr, 32, 24, 32, 60), 0);
    EXPECT_EQ(alone.DrawBuffer(0, 0, 0, nullptr, 2), 5);
    EXPECT_EQ(alone.Present(0), 5);
    EXPECT_EQ(alone.RestoreWindowMode(), 0);
    EXPECT_FALSE(IsNVStereoBLTViewAvailable(nullptr));
    EXPECT_TRUE(IsNVStereoBLTViewAvailable(&device));
    IDovrelTable* table = CreateNVStereoBLTView(&device);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->IsFullScreenView(table), 1);
    table->Release(table);
}

// Without Direct3D 9 the same surface is a DirectDraw one, blitted onto the back buffer of
// a plain full-screen chain and flipped.
TEST(ENVStereoBLTView, FallsBackToDirectDrawFullScreen) {
    FakeDrawImage device;
    ENVStereoBLTView view(&device);
    view.AttachWindow(FakeWindow());
    EXPECT_EQ(view.SetSourceView(0, 0, 4, 3, 2), 5);
    HostFailD3D9CreateDevice(1);
    ASSERT_EQ(view.SetFullScreenMode(nullptr, 640, 480, 32, 60), 1);
    // The journal fixes the order: the mode is set before the video surface is made, and that
    // surface takes its 8 x 4 from the size given earlier.
    EXPECT_EQ(device.journal,
              (Journal{"ReleaseDirectDraw", "ReleaseDirectDraw", "CreateDirectDraw",
                       "SetFullScreenMode 640x480x32@60", "CreateVideoSurface 8x4 caps 6040 0"}));
    auto* surface = static_cast<imagetest::FakeSurface*>(view.GetDirectDrawSurface());
    ASSERT_NE(surface, nullptr);

    Pair pair(Solid(4, 3, kRight), Solid(4, 3, kLeft));
    ASSERT_EQ(view.DrawBuffer(0, 0, 0, pair.pointers, 2), 0);
    EXPECT_EQ(surface->lockFlags, DDLOCK_WAIT | DDLOCK_WRITEONLY);
    // DirectDraw cannot blit from a locked surface, so DrawBuffer has to unlock it before Present.
    EXPECT_FALSE(surface->Locked());
    const Pixels expected = StereoSurface(kRight, kLeft, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(surface->At(x, y), expected[y * 8 + x]) << x << "," << y;

    device.journal.clear();
    EXPECT_EQ(view.Present(0), 0);
    view.SetDestinationRect(5, 6, 40, 30);
    // The blit now fails, and the journal below holds no second Flip: a back buffer that was not
    // filled is not shown. The source edges 0,0,7,3 are inclusive and cover the whole 8 x 4
    // surface.
    device.answer = 1;
    EXPECT_EQ(view.Present(0), 1);
    EXPECT_EQ(device.journal,
              (Journal{"BltSurface video1 to first back at 0,0 size 4x3 rect 0,0,7,3", "Flip",
                       "BltSurface video1 to first back at 5,6 size 40x30 rect 0,0,7,3"}));

    device.journal.clear();
    EXPECT_EQ(view.RestoreWindowMode(), 1);
    EXPECT_EQ(device.journal, Journal{"Initialize"});
    EXPECT_EQ(view.RestoreWindowMode(), 0);
    EXPECT_EQ(view.Present(0), 5);

    // A chain that cannot be set leaves the device windowed.
    device.fullScreenSets = false;
    device.journal.clear();
    HostFailD3D9CreateDevice(1);
    EXPECT_EQ(view.SetFullScreenMode(nullptr, 640, 480, 32, 60), 0);
    EXPECT_EQ(device.journal,
              (Journal{"ReleaseDirectDraw", "ReleaseDirectDraw", "CreateDirectDraw",
                       "SetFullScreenMode 640x480x32@60", "CreateWindowedSurface"}));
}
