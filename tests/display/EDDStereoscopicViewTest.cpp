/*
 * Checks a stereoscopic view that holds one surface per eye, both on the real DirectDraw device
 * and on a fake one that writes its calls into a journal. DirectDraw has to be open before the
 * source view is set, because that step makes the eye surfaces. DrawBuffer then puts an image pair
 * into those surfaces or straight into the full-screen chain, and Present shows the result. The
 * tests compare return codes, pixels and, on the fake device, the exact journal, which is cleared
 * just before the step under test. Eye 0 is the right eye and eye 1 the left, and pairs are passed
 * in that order.
 */
#include "DirectDrawTestSupport.h"
#include "FakeDrawImage.h"
#include "image/PixelTestSupport.h"
#include "StereoPairTestSupport.h"
#include "display/EDDStereoscopicView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::FakeDrawImage;
using imagetest::FakeSurface;
using imagetest::Pair;
using Journal = std::vector<std::string>;

// Three different colours, so that swapped eyes and pixels that should have stayed untouched both
// show up as mismatches.
constexpr std::uint32_t kRight = 0xFF102030;
constexpr std::uint32_t kLeft = 0xFFC0B0A0;
constexpr std::uint32_t kBlank = 0xFF5A5A5A;

BufferPtr Solid(std::int32_t width, std::int32_t height, std::uint32_t colour,
                std::uint32_t flags = 0) {
    BufferPtr image = imagetest::Create(ImageKindRGB, width, height, 32, flags);
    imagetest::FillPixels(image.get(), colour);
    return image;
}

// The cast is unchecked. It holds only for a view on the fake device, whose surfaces are
// FakeSurface objects, so the tests on the real device compare GetEyeSurface with null instead.
FakeSurface* Eye(const EDDStereoscopicView& view, int eye) {
    return static_cast<FakeSurface*>(view.GetEyeSurface(eye));
}

void Fill(FakeSurface* surface, int width, int height, std::uint32_t colour) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            surface->At(x, y) = colour;
}

// The block's colour at the width x height block at (x, y) and the blank colour around
// it, over the first 4 x 3 pixels of the surface.
void ExpectBlock(FakeSurface* surface, int x, int y, int width, int height, std::uint32_t colour) {
    // All twelve pixels are compared, so the surface must have been filled with kBlank before the
    // draw, or the pixels around the block fail.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            // The far edges are exclusive: a 3 x 2 block at (1, 1) covers columns 1 to 3 and rows
            // 1 to 2. A block may also run past the 4 x 3 area, and then only the part within it
            // is compared.
            const bool inside = column >= x && column < x + width && row >= y && row < y + height;
            // The mask drops the top byte, so a copy that changes only that byte still matches.
            EXPECT_EQ(surface->At(column, row) & 0xFFFFFF, (inside ? colour : kBlank) & 0xFFFFFF)
                << surface->Name() << " at " << column << "," << row;
        }
}

// A view on the fake device, windowed, with eye surfaces of 4 x 3.
struct Windowed {
    // CreateDirectDraw comes first because SetSourceView answers 5 without it. The journal is
    // cleared last, so a test sees only the calls it causes itself. A failed check here is an
    // EXPECT because the fatal ASSERT macros return from the function, which a constructor does
    // not allow.
    Windowed() {
        device.CreateDirectDraw(nullptr);
        view.AttachWindow(FakeDrawImage::Window());
        EXPECT_EQ(view.SetSourceView(0, 0, 4, 3, 2), 0);
        device.journal.clear();
    }
    // Declared before the view, which takes its address: members are built in this order and
    // destroyed in reverse, so the device outlives the view.
    FakeDrawImage device;
    EDDStereoscopicView view{&device};
};

} // namespace

// On the real device nothing offers the view (no stereo mode exists); made anyway, it
// needs a window for the full screen and stays windowed without one.
TEST(EDDStereoscopicView, OnTheRealDeviceItIsNotOfferedAndNeedsAWindow) {
    // Qt reads this when its platform plugin is loaded, so it is set before the device is made.
    // The offscreen plugin needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    DAVDrawImage device;
    EXPECT_FALSE(IsDDStereoscopicViewAvailable(&device));
    EXPECT_FALSE(IsDDStereoscopicViewAvailable(nullptr));
    IDovrelTable* table = CreateDDStereoscopicView(&device);
    ASSERT_NE(table, nullptr);
    // The answer is 1 although no full screen has been entered, so it tells the kind of view and
    // not its present state.
    EXPECT_EQ(table->IsFullScreenView(table), 1);
    EXPECT_EQ(table->GetViewCapabilities(table), 0x25);
    EXPECT_EQ(table->GetRequiredBitsPerPixel(table), 32);
    EXPECT_EQ(table->SetSourceView(table, 0, 0, 4, 3, 2), 5) << "DirectDraw is not open yet";
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    SetCursor(arrow);
    // No window was attached and none is passed, so the call answers 0. It still has an effect:
    // the device has a primary surface afterwards.
    EXPECT_EQ(table->SetFullScreenMode(table, nullptr, 640, 480, 32, 60), 0);
    EXPECT_EQ(GetCursor(), arrow) << "the cursor stays";
    EXPECT_FALSE(device.IsFullScreen());
    EXPECT_NE(device.GetPrimary(), nullptr) << "back to windowed drawing";
    EXPECT_FALSE(IsDDStereoscopicViewAvailable(&device));
    // Full screen was never entered, so there is nothing to undo and the answer is 0.
    EXPECT_EQ(table->RestoreWindowMode(table), 0);
    table->Release(table);

    // A view without a device can be made and called: source, draw and present calls answer 5, and
    // the full-screen call answers 0.
    EDDStereoscopicView alone(nullptr);
    Pair pair(Solid(4, 3, kRight), Solid(4, 3, kLeft));
    EXPECT_EQ(alone.SetSourceView(0, 0, 4, 3, 2), 5);
    EXPECT_EQ(alone.SetFullScreenMode(nullptr, 640, 480, 32, 60), 0);
    EXPECT_EQ(alone.DrawBuffer(0, 0, 0, pair.pointers, 2), 5);
    EXPECT_EQ(alone.Present(0), 5);
}

// Without a stereo mode the device's full screen is the plain chain: a whole frame goes
// into its back buffer, and a stretched one is blitted there from the right eye's surface.
TEST(EDDStereoscopicView, OnTheRealDeviceTheFullScreenShowsTheRightEye) {
    // Declared first and so destroyed last, after the device and the view that draw on it.
    imagetest::DirectDrawScreen screen;
    HWND window = imagetest::MakeBlackWindow(0, 0, 32, 24);
    ASSERT_NE(window, nullptr);
    DAVDrawImage device;
    ASSERT_EQ(device.Initialize(nullptr), 0);
    {
        // The inner block ends the view, and with it the eye surfaces, before the device lets go
        // of DirectDraw below.
        EDDStereoscopicView view(&device);
        view.AttachWindow(window);
        ASSERT_EQ(view.SetSourceView(0, 0, 4, 3, 2), 0);
        ASSERT_NE(view.GetEyeSurface(0), nullptr);
        HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
        SetCursor(arrow);
        ASSERT_EQ(view.SetFullScreenMode(nullptr, 640, 480, 32, 0), 1);
        EXPECT_EQ(GetCursor(), nullptr);
        EXPECT_TRUE(device.IsFullScreen());
        EXPECT_FALSE(device.IsStereoChain());
        EXPECT_NE(view.GetEyeSurface(1), nullptr) << "made again when the chain was";

        Pair pair(Solid(4, 3, kRight), Solid(4, 3, kLeft));
        // With flags 3 and a pair of the source size, the frame goes directly into the back
        // buffer, with no eye surface in between.
        EXPECT_EQ(view.DrawBuffer(3, 0, 0, pair.pointers, 2), 0);
        EXPECT_EQ(view.Present(0), 0);
        std::vector<std::uint32_t> shown = imagetest::WindowPixels(window, 32, 24);
        EXPECT_EQ(shown[0], kRight & 0xFFFFFF);
        // Pixels are stored row by row, 32 to a row, so 2 * 32 + 3 is (3, 2), the last pixel of
        // the 4 x 3 frame. The check after it reads (4, 3), just outside, which is still the
        // window's black.
        EXPECT_EQ(shown[2 * 32 + 3], kRight & 0xFFFFFF);
        EXPECT_EQ(shown[3 * 32 + 4], 0u);

        // The 4 x 3 source is doubled to 8 x 6 at (10, 10), so it covers columns 10 to 17 and rows
        // 10 to 15. The two checks below read its first and last pixels.
        view.SetDestinationRect(10, 10, 8, 6);
        EXPECT_EQ(view.DrawBuffer(0, 0, 0, pair.pointers, 2), 0);
        EXPECT_EQ(view.Present(0), 0);
        shown = imagetest::WindowPixels(window, 32, 24);
        EXPECT_EQ(shown[10 * 32 + 10], kRight & 0xFFFFFF);
        EXPECT_EQ(shown[15 * 32 + 17], kRight & 0xFFFFFF);

        // Answers 1 because full screen was really left. The screen's width of 800 must be back as
        // well.
        EXPECT_EQ(view.RestoreWindowMode(), 1);
        EXPECT_FALSE(device.IsFullScreen());
        EXPECT_EQ(imagetest::DirectDrawScreen::CurrentMode().dmPelsWidth, 800u);
    }
    device.ReleaseDirectDraw();
    DestroyWindow(window);
}

TEST(EDDStereoscopicView, FullScreenTakesTheStereoModeOrLeavesTheDeviceWindowed) {
    // The first two flags steer the fake device: whether DirectDraw opens and whether the mode can
    // be set. The answer is expected from entering full screen and again from leaving it. When the
    // mode is refused, the journal must go on with CreateWindowedSurface, which puts the device
    // back to windowed drawing.
    struct Case {
        bool opens, sets;
        int answer;
        Journal journal;
    } cases[] = {
        {false, true, 0, {"CreateDirectDraw"}},
        {true,
         false,
         0,
         {"CreateDirectDraw", "SetFullScreenMode 640x480x32@60 stereo", "CreateWindowedSurface"}},
        {true, true, 1, {"CreateDirectDraw", "SetFullScreenMode 640x480x32@60 stereo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeDrawImage device;
        device.directDrawOpens = c.opens;
        device.fullScreenSets = c.sets;
        EDDStereoscopicView view(&device);
        view.AttachWindow(FakeDrawImage::Window());
        HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
        SetCursor(arrow);
        EXPECT_EQ(view.SetFullScreenMode(nullptr, 640, 480, 32, 60), c.answer);
        EXPECT_EQ(device.journal, c.journal);
        // The cursor is taken away only on success; after either failure the arrow set above must
        // still be there.
        EXPECT_EQ(GetCursor(), c.answer ? nullptr : arrow);

        device.journal.clear();
        EXPECT_EQ(view.RestoreWindowMode(), c.answer);
        // Only a view that entered full screen sets the device up again. After a failure, the
        // restore must not touch the device.
        EXPECT_EQ(device.journal, c.answer ? Journal{"Initialize"} : Journal{});
    }
}

TEST(EDDStereoscopicView, EyeSurfacesFollowTheSourceAndTheDevice) {
    FakeDrawImage device;
    EDDStereoscopicView view(&device);
    EXPECT_EQ(view.SetSourceView(0, 0, 4, 3, 2), 5) << "no DirectDraw yet";
    device.CreateDirectDraw(nullptr);
    device.journal.clear();
    ASSERT_EQ(view.SetSourceView(0, 0, 4, 3, 2), 0);
    EXPECT_EQ(device.journal, (Journal{"CreateVideoSurface 4x3 caps 6040 0",
                                       "CreateVideoSurface 4x3 caps 6040 0"}));
    EXPECT_EQ(FakeSurface::live, 4) << "two eyes beside the device's two back buffers";

    // A size that cannot be made leaves the one surface made, and the source known before.
    device.surfacesToMake = 1;
    // Only one more surface can be made, so the first eye of the new size succeeds and the second
    // fails, giving 1. The old 4 x 3 pair is gone by then: the three live surfaces are one eye and
    // the two back buffers.
    EXPECT_EQ(view.SetSourceView(0, 0, 6, 5, 2), 1);
    EXPECT_NE(view.GetEyeSurface(0), nullptr);
    EXPECT_EQ(view.GetEyeSurface(1), nullptr);
    EXPECT_EQ(FakeSurface::live, 3);

    // The view hears of this through the device and gives up its remaining eye surface, leaving
    // just the two back buffers alive.
    device.NotifyReleaseSurfaces();
    EXPECT_EQ(view.GetEyeSurface(0), nullptr);
    EXPECT_EQ(FakeSurface::live, 2);
    device.surfacesToMake = 2;
    device.journal.clear();
    // The surfaces come back at 4x3 and not 6x5, because the failed call did not replace the
    // remembered source.
    device.NotifyRestoreSurfaces();
    EXPECT_EQ(device.journal, (Journal{"CreateVideoSurface 4x3 caps 6040 0",
                                       "CreateVideoSurface 4x3 caps 6040 0"}));
    EXPECT_NE(view.GetEyeSurface(1), nullptr);
}

TEST(EDDStereoscopicView, CopiesEachEyeIntoItsSurfaceAndPresentsThePair) {
    Windowed w;
    Pair pair(Solid(3, 2, kRight), Solid(3, 2, kLeft));
    for (int eye = 0; eye < 2; ++eye)
        Fill(Eye(w.view, eye), 4, 3, kBlank);
    // The offset (1, 1) applies to both eyes, so each 3 x 2 image fills the lower right of its 4 x
    // 3 surface and leaves row 0 and column 0 blank.
    ASSERT_EQ(w.view.DrawBuffer(0, 1, 1, pair.pointers, 2), 0);
    ExpectBlock(Eye(w.view, 0), 1, 1, 3, 2, kRight);
    ExpectBlock(Eye(w.view, 1), 1, 1, 3, 2, kLeft);

    // One descriptor serves both eyes.
    Fill(Eye(w.view, 1), 4, 3, kBlank);
    ASSERT_EQ(w.view.DrawBuffer(0, 0, 0, pair.pointers, 1), 0);
    ExpectBlock(Eye(w.view, 1), 0, 0, 3, 2, kRight);

    // Each eye's surface goes to its own side of the chain, at the source size or into
    // the destination.
    ASSERT_EQ(w.view.Present(0), 0);
    w.view.SetDestinationRect(10, 20, 8, 6);
    // The device's own result is handed back by Present, so an answer of 1 there has to come out
    // here.
    w.device.answer = 1;
    EXPECT_EQ(w.view.Present(0), 1);
    EXPECT_EQ(w.device.journal,
              (Journal{"PresentStereo left video2 right video1 at 0,0 size 4x3 rect 0,0,3,2",
                       "PresentStereo left video2 right video1 at 10,20 size 8x6 rect 0,0,3,2"}));
}

TEST(EDDStereoscopicView, TakesEachDescriptorByItsSurfaceItsContextOrItsPixels) {
    Windowed w;
    Fill(Eye(w.view, 0), 4, 3, kBlank);
    Fill(Eye(w.view, 1), 4, 3, kBlank);
    // A buffer in a DIB section is copied from its device context at its source rectangle.
    BufferPtr inSection = Solid(4, 3, kLeft, ImageBufferDIBSection);
    BufferPtr plain = Solid(2, 2, kRight);
    StereoImageDesc fromDC, fromSurface, fromPixels;
    ASSERT_NE(fromDC.Assign(inSection.get()), nullptr);
    // The descriptor's source fields narrow the 4 x 3 buffer to 2 x 1 pixels, so the block
    // expected in eye 0 is 2 x 1 and not the buffer's full size.
    fromDC.SourceX = 1;
    fromDC.SourceWidth = 2;
    fromDC.SourceHeight = 1;
    fromPixels.Assign(plain.get());
    fromSurface.Assign(plain.get());
    imagetest::FakeBackBuffer* surface = new imagetest::FakeBackBuffer("picture");
    // This descriptor was also assigned a buffer with pixels. With the flag set the surface takes
    // precedence, as the blits in the journal show.
    fromSurface.Flags |= StereoImageSurface;
    fromSurface.Surface = surface;

    StereoImageDesc* contextAndPixels[2] = {&fromDC, &fromPixels};
    // The two eyes may use different kinds of descriptor in one call. Neither kind goes through
    // the device here, which is why the journal stays empty.
    ASSERT_EQ(w.view.DrawBuffer(0, 2, 1, contextAndPixels, 2), 0);
    ExpectBlock(Eye(w.view, 0), 2, 1, 2, 1, kLeft);
    ExpectBlock(Eye(w.view, 1), 2, 1, 2, 2, kRight);
    EXPECT_EQ(w.device.journal, Journal{});

    StereoImageDesc* surfaces[1] = {&fromSurface};
    // A single surface descriptor is blitted once for each eye. The 2x2 picture is given as rect
    // 0,0,1,1, so right and bottom name the last column and row.
    ASSERT_EQ(w.view.DrawBuffer(0, 1, 0, surfaces, 1), 0);
    EXPECT_EQ(w.device.journal,
              (Journal{"BltSurface picture to video1 at 1,0 size 2x2 rect 0,0,1,1 async",
                       "BltSurface picture to video2 at 1,0 size 2x2 rect 0,0,1,1 async"}));
    // The test gives up its reference only after the draw that reads the surface.
    surface->Release();

    // Descriptors that are missing or describe nothing.
    StereoImageDesc empty{};
    StereoImageDesc* withNull[2] = {&fromPixels, nullptr};
    StereoImageDesc* withEmpty[2] = {&empty, &fromPixels};
    // A null entry, an empty descriptor in either a full or a zero count, and a null array all
    // answer 2.
    EXPECT_EQ(w.view.DrawBuffer(0, 0, 0, withNull, 2), 2);
    EXPECT_EQ(w.view.DrawBuffer(0, 0, 0, withEmpty, 2), 2);
    EXPECT_EQ(w.view.DrawBuffer(0, 0, 0, withEmpty, 0), 2);
    EXPECT_EQ(w.view.DrawBuffer(0, 0, 0, nullptr, 2), 2);
}

// In full screen a whole frame of the source size goes straight into the chain and is
// flipped; anything else goes through the eye surfaces.
TEST(EDDStereoscopicView, WholeFramesOfTheSourceSizeGoStraightIntoTheChain) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool destination;
        int destinationWidth;
        bool direct;
        // The pair is drawn at (1, 0). Straight into the chain, the destination's origin (2, 2) is
        // added, giving (3, 2). Through the eye surfaces it stays at (1, 0), since the destination
        // matters only when presenting.
        int x, y; // where the images land
    } cases[] = {
        {"no destination", 3, false, 0, true, 1, 0},
        {"destination of the source size", 3, true, 4, true, 3, 2},
        {"destination of another size", 3, true, 8, false, 1, 0},
        {"not a whole frame", 1, false, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Windowed w;
        w.device.SetFullScreenMode(FakeDrawImage::Window(), 640, 480, 32, 60, true);
        // The height of 3 equals the source's, so the width alone decides: 4 matches and goes
        // direct, 8 needs stretching and does not.
        if (c.destination)
            w.view.SetDestinationRect(2, 2, c.destinationWidth, 3);
        Pair pair(Solid(2, 2, kRight), Solid(2, 2, kLeft));
        // Fetched after the mode switch, in eye order: the plain back buffer takes the right image
        // and the left back buffer the left one.
        FakeSurface* targets[2] = {w.device.backBuffer7, w.device.leftBackBuffer7};
        if (!c.direct) {
            targets[0] = Eye(w.view, 0);
            targets[1] = Eye(w.view, 1);
        }
        Fill(targets[0], 4, 3, kBlank);
        Fill(targets[1], 4, 3, kBlank);
        w.device.journal.clear();
        ASSERT_EQ(w.view.DrawBuffer(c.flags, 1, 0, pair.pointers, 2), 0);
        ExpectBlock(targets[0], c.x, c.y, 2, 2, kRight);
        ExpectBlock(targets[1], c.x, c.y, 2, 2, kLeft);
        ASSERT_EQ(w.view.Present(0), 0);
        if (c.direct)
            EXPECT_EQ(w.device.journal, Journal{"Flip"});
        else
            ASSERT_EQ(w.device.journal.size(), 1u);
        // rfind with position 0 can match only at the start, so a result of 0 means that the entry
        // begins with this word.
        EXPECT_EQ(w.device.journal[0].rfind(c.direct ? "Flip" : "PresentStereo", 0), 0u);

        // The next frame decides afresh.
        w.device.journal.clear();
        ASSERT_EQ(w.view.DrawBuffer(0, 0, 0, pair.pointers, 2), 0);
        w.view.Present(0);
        ASSERT_EQ(w.device.journal.size(), 1u);
        EXPECT_EQ(w.device.journal[0].rfind("PresentStereo", 0), 0u);
    }
}
