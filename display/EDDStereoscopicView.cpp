/*
 * Keeps one off-screen surface per eye and shows the pair through the draw device's stereo
 * flipping chain. SetSourceView makes the surfaces and records the size that everything later
 * relies on, so it comes before DrawBuffer, which fails while a surface is missing. DrawBuffer
 * copies descriptors either into these surfaces or, for a full frame that needs no stretching,
 * straight into the back buffers, and leaves a flag telling Present which happened. Present then
 * just flips, or hands both surfaces to the device to be placed and scaled. The device's release
 * and restore notices drop the surfaces and make them again at the recorded size.
 */
#include "display/EDDStereoscopicView.h"

#include "host/user.h"
#include "runtime/DebugTrace.h"

#include <new>

namespace {

constexpr DWORD kEyeSurfaceCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_3DDEVICE;

// Copies one descriptor's image to (x, y) of the target surface.
int CopyInto(DAVDrawImage* device, IDirectDrawSurface7* target, const StereoImageDesc* desc, int x,
             int y) {
    // The rectangle's right and bottom are inclusive, unlike the usual Windows RECT: a width of
    // 640 gives 0 to 639, and a source part at 100 that is 50 wide gives 100 to 149. The size is
    // therefore carried separately and never computed from the rectangle.
    SIZE size{desc->Width, desc->Height};
    RECT rect{0, 0, desc->Width - 1, desc->Height - 1};
    if (desc->Flags & StereoImageSourceRect) {
        size = SIZE{desc->SourceWidth, desc->SourceHeight};
        rect = RECT{desc->SourceX, desc->SourceY, desc->SourceX + desc->SourceWidth - 1,
                    desc->SourceY + desc->SourceHeight - 1};
    }
    // Sources are tried in order: a surface, then a device context, then pixels in memory. A flag
    // whose handle is null falls through to the next kind. The surface copy reports 0 whatever the
    // blit returns.
    if ((desc->Flags & StereoImageSurface) && desc->Surface) {
        device->BltSurface(target, desc->Surface, x, y, &size, &rect, true);
        return 0;
    }
    HDC targetDC = nullptr;
    if ((desc->Flags & StereoImageDC) && desc->DC) {
        if (FAILED(target->GetDC(&targetDC)))
            return 1;
        BitBlt(targetDC, x, y, size.cx, size.cy, desc->DC, rect.left, rect.top, SRCCOPY);
        // A surface stays locked while its device context is out, so it has to be released before
        // the next blit or flip.
        target->ReleaseDC(targetDC);
        return 0;
    }
    DAVImageInfo image;
    // Converted before the target's context is taken, so a descriptor that yields no image returns
    // 2 with nothing to release.
    if (!StereoImageDesc::ToImageInfo(desc, &image))
        return 2;
    if (FAILED(target->GetDC(&targetDC)))
        return 1;
    DrawImageBufferToDC(targetDC, &image, x, y, nullptr, nullptr);
    target->ReleaseDC(targetDC);
    return 0;
}

} // namespace

EDDStereoscopicView::EDDStereoscopicView(DAVDrawImage* device) : device_(device) {
    if (device_)
        device_->AddView(this);
}

EDDStereoscopicView::~EDDStereoscopicView() {
    // Leaves the device's list first, so the device does not keep a pointer to a view that is
    // being destroyed.
    if (device_)
        device_->RemoveView(this);
    ReleaseSurfaces();
}

void EDDStereoscopicView::ReleaseSurfaces() {
    for (IDirectDrawSurface7*& surface : surfaces_) {
        if (surface)
            surface->Release();
        // Nulling makes a second release harmless and lets DrawBuffer see that the surface is
        // gone.
        surface = nullptr;
    }
}

void EDDStereoscopicView::OnReleaseSurfaces(DAVDrawImage*) {
    ReleaseSurfaces();
}

void EDDStereoscopicView::OnRestoreSurfaces(DAVDrawImage*) {
    // New surfaces do not carry the old pictures over; the eyes have to be drawn again. Before the
    // first successful SetSourceView there is no size to use, so nothing is made.
    if (sourceKnown_)
        CreateSurfaces(sourceWidth_, sourceHeight_);
}

int EDDStereoscopicView::CreateSurfaces(int width, int height) {
    // The old pair goes before the new one is requested, so a failure does not bring it back. The
    // loop also continues after a failure, which can leave one eye with a surface and the other
    // null.
    ReleaseSurfaces();
    int result = 0;
    for (IDirectDrawSurface7*& surface : surfaces_) {
        surface = device_->CreateVideoSurface(width, height, kEyeSurfaceCaps, 0);
        if (!surface)
            result = 1;
    }
    return result;
}

int EDDStereoscopicView::SetSourceView(int, int, int width, int height, int) {
    if (!device_ || !device_->GetDirectDraw7())
        return 5;
    if (CreateSurfaces(width, height) != 0)
        return 1;
    // Recorded only after both surfaces exist; after a failure the earlier size, if any, stays the
    // one OnRestoreSurfaces uses.
    sourceKnown_ = true;
    sourceWidth_ = width;
    sourceHeight_ = height;
    return 0;
}

int EDDStereoscopicView::SetFullScreenMode(HMONITOR monitor, int width, int height,
                                           int bitsPerPixel, int refreshRate) {
    if (!device_)
        return 0;
    GUID identifier{};
    // Null when no DirectDraw device matches the monitor; that null is then passed on to
    // CreateDirectDraw.
    const GUID* found = displayMode_.FindDirectDrawDevice(&identifier, monitor, nullptr);
    if (device_->CreateDirectDraw(found) != 0) {
        DebugTrace("Failed to CreateDirectDraw.\n");
        return 0;
    }
    // The DirectDraw object must already belong to the right monitor here, because the mode is set
    // through it. If the mode is refused, the device is put back on a windowed surface before 0 is
    // returned.
    if (device_->SetFullScreenMode(window_, width, height, bitsPerPixel, refreshRate, true) != 0) {
        device_->CreateWindowedSurface();
        return 0;
    }
    SetCursor(nullptr);
    return 1;
}

int EDDStereoscopicView::RestoreWindowMode() {
    if (!device_ || !device_->IsFullScreen())
        return 0;
    device_->Initialize(nullptr);
    return 1;
}

int EDDStereoscopicView::DrawBuffer(std::uint32_t flags, int x, int y,
                                    StereoImageDesc** descriptors, int count) {
    if (!device_)
        return 5;
    // Without a descriptor there is none to repeat for the second eye.
    if (!descriptors || count < 1)
        return 2;
    // Direct drawing bypasses the eye surfaces, so it needs full screen, both low flag bits, and a
    // destination of exactly the source size, since CopyInto does not stretch. A 640x480 source
    // with an 800x600 destination goes through the surfaces instead.
    const bool direct = device_->IsFullScreen() && (flags & 3) == 3 &&
                        (!destinationSet_ || (destinationWidth_ == sourceWidth_ &&
                                              destinationHeight_ == sourceHeight_));
    if (direct) {
        if (destinationSet_) {
            // Only the direct path adds the destination offset here; otherwise Present applies it
            // when it places the surfaces.
            x += destinationX_;
            y += destinationY_;
        }
        presentedDirectly_ = true;
    }
    for (int i = 0; i < 2; ++i) {
        if (!surfaces_[i])
            return 5;
        // A short list repeats its last descriptor: with a count of 1 both eyes show descriptor 0,
        // while with 2 or more they take 0 and 1.
        const StereoImageDesc* desc = descriptors[i < count ? i : count - 1];
        if (!desc)
            return 2;
        IDirectDrawSurface7* target = surfaces_[i];
        if (direct) {
            target = i == 0 ? device_->GetBackBuffer7() : device_->GetLeftBackBuffer7();
            // A chain without this buffer just skips that eye; the other is still drawn.
            if (!target)
                continue;
        }
        if (const int result = CopyInto(device_, target, desc, x, y); result != 0)
            return result;
    }
    return 0;
}

int EDDStereoscopicView::Present(std::uint32_t) {
    if (!device_)
        return 5;
    if (presentedDirectly_) {
        // Cleared before flipping, so the next Present uses the eye surfaces unless another direct
        // draw comes first.
        presentedDirectly_ = false;
        return device_->Flip() != 0 ? 1 : 0;
    }
    int x = 0, y = 0;
    SIZE size{sourceWidth_, sourceHeight_};
    if (destinationSet_) {
        x = destinationX_;
        y = destinationY_;
        size = SIZE{destinationWidth_, destinationHeight_};
    }
    const RECT source{0, 0, sourceWidth_ - 1, sourceHeight_ - 1};
    // The left eye, surface 1, is passed ahead of the right eye, surface 0. The source rectangle
    // is inclusive, as in CopyInto.
    return device_->PresentStereo(window_, surfaces_[1], surfaces_[0], x, y, &size, &source) != 0
               ? 1
               : 0;
}

bool IsDDStereoscopicViewAvailable(DAVDrawImage* device) {
    return device && device->IsStereoscopicSupported() != 0;
}

IDovrelTable* CreateDDStereoscopicView(DAVDrawImage* device) {
    auto* view = new (std::nothrow) EDDStereoscopicView(device);
    return view ? view->GetTablePointer() : nullptr;
}
