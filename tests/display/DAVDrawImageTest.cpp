/*
 * Checks the draw device through its return codes, its getters and the order in which it tells its
 * views to let go of or remake their surfaces. The views write each call into a journal shared by
 * a test, which is cleared before a step and compared after it, so an extra, absent or misplaced
 * call shows up. The views also hold real Direct3D surfaces, which lets the last test see a reset
 * refused and then accepted.
 */
#include "image/ImageBufferPtr.h"
#include "display/DAVDrawImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The address of a static int serves as the handle: it is non-null and the same on each call, but
// no window stands behind it.
HWND FakeWindow() {
    static int window;
    return reinterpret_cast<HWND>(&window);
}

// A view that writes what it is told into a shared journal, and like a view holding
// device surfaces, drops its surface when told to and makes it again afterwards.
class RecordingView : public IDrawImageNotify {
public:
    // The journal is kept by reference, so it must be declared before the views and outlive them.
    RecordingView(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name)), journal_(journal) {}
    ~RecordingView() { DropSurface(); }

    // The surface is gone before the hook runs, so the hook may change the device's view list
    // freely.
    void OnReleaseSurfaces(DAVDrawImage* device) override {
        journal_.push_back(name_ + " release");
        DropSurface();
        if (onRelease)
            onRelease(device);
    }
    // Without a Direct3D device only the journal entry is made. The new pointer overwrites
    // surface, so it must be null on entry.
    void OnRestoreSurfaces(DAVDrawImage* device) override {
        journal_.push_back(name_ + " restore");
        if (IDirect3DDevice9* d3d = device->GetDirect3DDevice())
            d3d->CreateOffscreenPlainSurface(8, 5, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &surface,
                                             nullptr);
    }
    // Clearing the pointer makes a repeated drop harmless, as when the destructor follows a
    // release call.
    void DropSurface() {
        if (surface)
            surface->Release();
        surface = nullptr;
    }

    IDirect3DSurface9* surface = nullptr;
    std::function<void(DAVDrawImage*)> onRelease;

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

using Journal = std::vector<std::string>;

} // namespace

// The first null checks hold only if nothing earlier in the process has called
// CreateGlobalDrawImage.
TEST(DAVDrawImage, OneDeviceForTheProcessOpenedWindowedAndPublished) {
    // Qt reads this when its application object starts, so it has to be set before the device is
    // opened.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(GetGlobalDrawImage(), nullptr);
    EXPECT_EQ(GetMoviePlayerDrawImage(), nullptr);
    DAVDrawImage* device = CreateGlobalDrawImage();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(CreateGlobalDrawImage(), device);
    EXPECT_EQ(GetGlobalDrawImage(), device);
    EXPECT_EQ(GetMoviePlayerDrawImage(), device);
    EXPECT_STREQ(device->GetClassName(), "DAVDrawImage");
    EXPECT_TRUE(device->IsKindOf("QORObject"));

    EXPECT_NE(device->GetDirectDraw7(), nullptr);
    EXPECT_NE(device->GetDirectDraw(), nullptr);
    EXPECT_NE(device->GetPrimary(), nullptr);
    EXPECT_NE(device->GetClipper(), nullptr);
    EXPECT_FALSE(device->IsFullScreen());
    EXPECT_EQ(device->GetBackBuffer(), nullptr);
    // No stereo display mode exists, so the stereoscopic view is never offered.
    EXPECT_EQ(device->IsStereoscopicSupported(), 0);
    EXPECT_FALSE(device->EnumDisplayModes(nullptr, 0, 0, 0, 0));
    EXPECT_EQ(device->Flip(), 1) << "nothing to flip in a window";
    EXPECT_TRUE(IsDirect3D9Available());
    device->ReleaseDirectDraw();
}

TEST(DAVDrawImage, DrawImageAndPresentStereoCheckTheirRectangles) {
    DAVDrawImage device;
    imagetest::BufferPtr image = imagetest::Create(ImageKindRGB, 4, 4, 32);
    // A 4 x 4 image has columns 0 to 3, so a source starting at column 4 covers none of it.
    // Nothing to draw counts as success, as does a null image.
    const RECT rightOfImage{4, 0, 9, 3};
    EXPECT_EQ(device.DrawImage(FakeWindow(), nullptr, 0, 0, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(device.DrawImage(FakeWindow(), image.get(), 0, 0, nullptr, &rightOfImage,
                               DrawImageSynchronised, nullptr),
              0);
    // Bottom 2 lies above top 5, so the rectangle is empty and the answer is 0 despite the null
    // surfaces. Without it the same call answers 1.
    const RECT empty{0, 5, 3, 2};
    const SIZE size{4, 4};
    EXPECT_EQ(device.PresentStereo(FakeWindow(), nullptr, nullptr, 0, 0, nullptr, &empty), 0);
    EXPECT_EQ(device.PresentStereo(FakeWindow(), nullptr, nullptr, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(device.PresentStereo(FakeWindow(), nullptr, nullptr, 0, 0, &size, nullptr), 1);
    EXPECT_EQ(device.BltSurface(nullptr, nullptr, 0, 0, &size, nullptr, true), 1);
}

TEST(DAVDrawImage, ViewsAreListedOnceAndToldInOrder) {
    Journal journal;
    RecordingView a("a", journal), b("b", journal), c("c", journal);
    DAVDrawImage device;
    device.AddView(&a);
    device.AddView(&b);
    // Adding a view twice keeps its first place and gives it no second call.
    device.AddView(&a);
    device.AddView(&c);
    device.NotifyRestoreSurfaces();
    EXPECT_EQ(journal, (Journal{"a restore", "b restore", "c restore"}));

    // A view that leaves the list while being told, and takes another with it, does not
    // make the device skip or repeat a view.
    journal.clear();
    // The list goes from a, b, c to b, c when a leaves; adding c again changes nothing. Then b
    // leaves during its own call, and c is still told once.
    a.onRelease = [&](DAVDrawImage* d) {
        d->RemoveView(&a);
        d->AddView(&c);
    };
    b.onRelease = [&](DAVDrawImage* d) { d->RemoveView(&b); };
    device.NotifyReleaseSurfaces();
    EXPECT_EQ(journal, (Journal{"a release", "b release", "c release"}));
    journal.clear();
    // b has already removed itself, so this also checks that removing an unlisted view is
    // harmless.
    device.RemoveView(&b);
    device.NotifyReleaseSurfaces();
    EXPECT_EQ(journal, (Journal{"c release"}));
}

// The NVIDIA view's device: made again on every request, each time after the views let
// their surfaces go; a reset brings them back once they have.
TEST(DAVDrawImage, Direct3DDeviceIsRecreatedAndResetWithTheViewsTold) {
    Journal journal;
    RecordingView view("view", journal);
    // Made on the heap so that the journal can be read after the device is destroyed.
    auto* device = new DAVDrawImage;
    device->AddView(&view);

    ASSERT_EQ(device->CreateDirect3D9(FakeWindow(), 64, 48, 0), 0);
    IDirect3DDevice9* first = device->GetDirect3DDevice();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(journal, (Journal{"view release"}));
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(first->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    // GetBackBuffer adds a reference, and one still held would make the later reset fail.
    back->Release();
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 48u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);

    // The view holds a default-pool surface: the reset cannot go through.
    view.OnRestoreSurfaces(device);
    ASSERT_NE(view.surface, nullptr);
    journal.clear();
    HostLoseD3D9Device(first, D3DERR_DEVICELOST);
    // A refused reset tells the views nothing. ResetDevice sends no release call either, so the
    // test drops the surface by hand before trying again.
    EXPECT_EQ(device->ResetDevice(), 1);
    EXPECT_EQ(journal, Journal{});
    view.DropSurface();
    EXPECT_EQ(device->ResetDevice(), 0);
    EXPECT_EQ(journal, (Journal{"view restore"}));
    EXPECT_NE(view.surface, nullptr);
    EXPECT_EQ(first->TestCooperativeLevel(), D3D_OK);

    journal.clear();
    ASSERT_EQ(device->CreateDirect3D9(FakeWindow(), 32, 16, 0), 0);
    EXPECT_EQ(journal, (Journal{"view release"}));
    // Creation sends release but no restore, so the view is left without a surface.
    EXPECT_EQ(view.surface, nullptr);
    EXPECT_NE(device->GetDirect3DDevice(), nullptr);

    journal.clear();
    HostFailD3D9CreateDevice(1);
    EXPECT_EQ(device->CreateDirect3D9(FakeWindow(), 32, 16, 0), 1);
    EXPECT_EQ(device->GetDirect3DDevice(), nullptr);
    EXPECT_EQ(device->ResetDevice(), 1);
    // The two entries cover the failed creation and the reset after it together; neither brings a
    // restore.
    EXPECT_EQ(journal, (Journal{"view release", "view release"}));

    journal.clear();
    // The view is still listed here, so it must outlive the device. The two release calls are
    // counted over this call and the delete together.
    device->ReleaseDirectDraw();
    delete device;
    EXPECT_EQ(journal, (Journal{"view release", "view release"}));
}
