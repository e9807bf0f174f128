// How the host shows its image: through the stereo view, 1:1, stretched into the display
// rectangle (filtered by its own painter, or through the display's off-screen surface),
// or as a layered window; the mapping between client and image points; docked windows.
#include "sprite/EWindowSpriteInterface.h"

#include "runtime/DebugTrace.h"

#include <algorithm>

namespace {

// These values fill the four bytes of blend_ in SetLayeredWindow, which has the layout of the
// Windows BLENDFUNCTION: operation, flags, constant alpha, alpha format.
constexpr std::uint32_t kAlphaFormatPremultiplied = 1;
constexpr std::uint8_t kBlendSourceOver = 0;
constexpr std::uint8_t kOpaqueConstantAlpha = 255;
constexpr DWORD kUpdateLayeredAlpha = 0x2; // ULW_ALPHA
constexpr LONG kLayeredStyle = 0x80000;    // WS_EX_LAYERED

// Scale of one image side onto a display side: the end pixels land on the end pixels.
float EndToEndScale(std::int32_t display, std::int32_t image) {
    // A single pixel has no distance between its ends, so the division below would be by zero; the
    // whole display length becomes the scale instead.
    if (image <= 1)
        return static_cast<float>(display);
    // For 100 image pixels on 199 display pixels this gives 198 / 99 = 2, so image pixel 99 lands
    // on display pixel 198, the last one.
    return static_cast<float>(display - 1) / static_cast<float>(image - 1);
}

} // namespace

StereoImageDesc EWindowSpriteInterface::MakeViewBuffer(const DAVImageInfo* image) {
    StereoImageDesc descriptor{};
    // Without an image the descriptor stays zero-initialised.
    if (image)
        descriptor.Assign(image);
    return descriptor;
}

void EWindowSpriteInterface::PresentImage(HWND window, HDC dc) {
    // An attached client sprite takes the place of the host's own image for the whole
    // presentation.
    ESpriteServer* source = client_ ? client_ : this;
    if (!source->GetImageInfo())
        return;
    Refresh();
    // The host's image is the client's attached: only the client can redraw it.
    if (source != this)
        source->Refresh();
    // A stereo view that fails at any step falls through to the ordinary blit, so the window still
    // gets a picture.
    if (viewer_ && PresentStereo(source))
        return;
    if (viewer_)
        DebugTrace("Failed to view stereo image.\n");
    // The image is asked for again here, after the refreshes, and not kept from the check at the
    // top.
    Blit(window, dc, source->GetImageInfo());
}

bool EWindowSpriteInterface::PresentStereo(ESpriteServer* source) {
    // Both pointers are always valid, but the second descriptor stays empty unless there is a
    // right-hand image; count tells the viewer how many to read.
    StereoImageDesc descriptors[2] = {MakeViewBuffer(source->GetImageInfo()), {}};
    StereoImageDesc* pointers[2] = {&descriptors[0], &descriptors[1]};
    int count = 1;
    if (const DAVImageInfo* right = source->GetStereoBuffer()->GetImageInfo()) {
        descriptors[1] = MakeViewBuffer(right);
        count = 2;
    }
    // BeginDraw and EndDraw enclose the whole chain, so EndDraw also runs when a step fails. Each
    // step answers 0 for success, and the first failure skips the rest.
    viewer_->BeginDraw();
    bool presented = false;
    if (viewer_->DrawBuffer(SpriteHostStereoDrawFlags, 0, 0, pointers, count) != 0)
        DebugTrace("Failed to IDovrel::DrawBuffer\n");
    else if (viewer_->PrepareView() != 0)
        DebugTrace("Failed to IDovrel::PrepareView\n");
    else
        presented = viewer_->Present(0) == 0;
    viewer_->EndDraw();
    return presented;
}

void EWindowSpriteInterface::Blit(HWND window, HDC dc, const DAVImageInfo* image) {
    // The right and bottom of displayRect_ hold a width and a height, not edges, so they compare
    // directly with the image's size. A rectangle of the image's own size needs only an offset, no
    // stretch.
    const bool ownSize = displayRectSet_ && displayRect_.right == image->Width &&
                         displayRect_.bottom == image->Height;
    if (!displayRectSet_ || ownSize) {
        SetStretchBltMode(dc, COLORONCOLOR);
        DrawImageBufferToDC(dc, image, displayRectSet_ ? displayRect_.left : 0,
                            displayRectSet_ ? displayRect_.top : 0, nullptr, nullptr);
        return;
    }
    // One of the two better stretches is tried, depending on modernSystem_; if it answers false,
    // the plain GDI stretch at the end draws the image.
    if (modernSystem_ && StretchFiltered(dc, image))
        return;
    if (!modernSystem_ && StretchThroughDisplay(window, image))
        return;
    SetStretchBltMode(dc, COLORONCOLOR);
    const SIZE size{displayRect_.right, displayRect_.bottom};
    DrawImageBufferToDC(dc, image, displayRect_.left, displayRect_.top, &size, nullptr);
}

namespace {

// The display rectangle's pixels in the context's own bitmap, when that is a 32-bit DIB
// section holding the whole rectangle: then the stretch goes straight there. Row 0 of the
// view is the rectangle's top row as the context shows it.
bool ClientPixels(HDC dc, const RECT& rectangle, DAVImageInfo* view) {
    // GetObject fills a whole DIBSECTION only for a DIB section; for other bitmaps it returns a
    // smaller size, which the check below turns into a refusal.
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    DIBSECTION section{};
    if (!bitmap || GetObjectA(bitmap, sizeof section, &section) != sizeof section)
        return false;
    const BITMAP& bits = section.dsBm;
    const std::int64_t height = bits.bmHeight < 0 ? -std::int64_t{bits.bmHeight} : bits.bmHeight;
    // The sums are made in 64 bits so that a large offset plus size can't wrap round and pass.
    // With left 50 and width 100 the bitmap must be at least 150 pixels wide.
    if (!bits.bmBits || bits.bmBitsPixel != 32 || rectangle.left < 0 || rectangle.top < 0 ||
        std::int64_t{rectangle.left} + rectangle.right > bits.bmWidth ||
        std::int64_t{rectangle.top} + rectangle.bottom > height)
        return false;
    const bool bottomUp = section.dsBmih.biHeight > 0;
    const std::int64_t stride = bits.bmWidthBytes;
    // A bottom-up bitmap stores its last shown row first. With height 100 and top 10 the view
    // starts at stored row 89, and the negative pitch then leads to row 88 for the next row down.
    const std::int64_t row = bottomUp ? height - 1 - rectangle.top : rectangle.top;
    *view = DAVImageInfo{};
    view->InfoSize = sizeof(DAVImageInfo);
    view->Format = ImageKindRGB;
    view->Pixels = static_cast<std::uint8_t*>(bits.bmBits) + row * stride + 4 * rectangle.left;
    view->Width = rectangle.right;
    view->Height = rectangle.bottom;
    view->BitsPerPixel = 32;
    view->Pitch = static_cast<std::int32_t>(bottomUp ? -stride : stride);
    view->ImageSize = view->Pitch * view->Height;
    return true;
}

} // namespace

bool EWindowSpriteInterface::StretchFiltered(HDC dc, const DAVImageInfo* image) {
    const std::int32_t width = displayRect_.right, height = displayRect_.bottom;
    // The painter is created at the first filtered stretch and kept for later ones.
    if (!stretchPainter_ && !(stretchPainter_ = CreatePainterContext()))
        return false;
    // Without a bitmap to draw into, the stretch buffer is drawn and then copied across.
    DAVImageInfo client;
    DAVImageInfo* target = ClientPixels(dc, displayRect_, &client) ? &client : nullptr;
    if (!target) {
        const DAVImageInfo* buffer = stretchBuffer_.GetImageInfo();
        // The buffer is reused while the display rectangle keeps its size, and created anew when
        // either side changes.
        if (!buffer || buffer->Width != width || buffer->Height != height) {
            constexpr std::uint32_t kBitsPerPixel = 32;
            if (!stretchBuffer_.CreateImage(ImageKindRGB, width, height, kBitsPerPixel,
                                            ImageBufferDIBSection))
                return false;
            // Done once per created buffer, straight after creation; a reused buffer must not be
            // flipped again.
            FlipImageBufferVertically(stretchBuffer_.GetImageInfo());
        }
        target = stretchBuffer_.GetImageInfo();
    }
    // A 2 x 2 matrix with only the diagonal set: each axis is scaled by itself, without rotation
    // or shear.
    const float matrix[4] = {EndToEndScale(width, image->Width), 0, 0,
                             EndToEndScale(height, image->Height)};
    PaintRequest request{};
    request.Flags = SpriteHostStretchDrawFlags;
    request.Source = const_cast<DAVImageInfo*>(image);
    request.Matrix = matrix;
    // The destination is attached on every call because the target can change between paints: it
    // may be a local view into the current context's bitmap or the host's own buffer.
    stretchPainter_->AttachDestination(stretchPainter_, target, nullptr, nullptr);
    if (stretchPainter_->PrepareDraw(stretchPainter_, &request) == 0)
        stretchPainter_->Draw(stretchPainter_);
    // The painter's record of the client's view is not read again before the next attach.
    if (target == &client)
        return true;
    return DrawImageBufferToDC(dc, target, displayRect_.left, displayRect_.top, nullptr, nullptr) ==
           0;
}

bool EWindowSpriteInterface::StretchThroughDisplay(HWND window, const DAVImageInfo* image) {
    if (!display_)
        return false;
    // The surface has the size of the image, not of the display rectangle, so resizing the
    // rectangle alone keeps it.
    if (!offscreen_ || offscreenSize_.cx != image->Width || offscreenSize_.cy != image->Height) {
        ReleaseOffscreenSurface();
        // The old surface was released and its pointer cleared first, so a failed creation leaves
        // null and the next paint tries again.
        offscreen_ = display_->CreateOffscreenSurface(image->Width, image->Height);
        if (!offscreen_)
            return false;
        offscreenSize_ = SIZE{image->Width, image->Height};
    }
    constexpr std::uint32_t kDrawThroughSurface = 1;
    const SIZE size{displayRect_.right, displayRect_.bottom};
    return display_->DrawImage(window, image, displayRect_.left, displayRect_.top, &size, nullptr,
                               kDrawThroughSurface, offscreen_) == 0;
}

void EWindowSpriteInterface::ReleaseOffscreenSurface() {
    if (offscreen_)
        offscreen_->Release();
    // Clearing the pointer makes a repeated call harmless and makes StretchThroughDisplay create a
    // new surface when it next needs one.
    offscreen_ = nullptr;
    offscreenSize_ = SIZE{};
}

void EWindowSpriteInterface::DisplayListener::OnReleaseSurfaces(DAVDrawImage*) {
    host->ReleaseOffscreenSurface();
}

// Nothing to restore: the off-screen surface is created on demand by the next stretch that uses
// it.
void EWindowSpriteInterface::DisplayListener::OnRestoreSurfaces(DAVDrawImage*) {}

// The listener leaves the old display and the surface made by that display is released before the
// pointer changes. Null simply detaches the host.
void EWindowSpriteInterface::SetDisplayEnvironment(DAVDrawImage* display) {
    if (display_)
        display_->RemoveView(&listener_);
    ReleaseOffscreenSurface();
    display_ = display;
    if (display_)
        display_->AddView(&listener_);
}

// ---- the display rectangle ----

void EWindowSpriteInterface::SetDisplayRect(const POINT* position, const SIZE* size) {
    const HWND window = WindowHandle();
    const DAVImageInfo* image = GetImageInfo();
    if (position && size) {
        // Stored as left, top, width and height; code that reads displayRect_ must not take right
        // and bottom for edges.
        const RECT wanted{position->x, position->y, size->cx, size->cy};
        // Setting the same rectangle again causes no repaint, though the display and the viewer
        // are still told.
        const bool changed = !displayRectSet_ || wanted.left != displayRect_.left ||
                             wanted.top != displayRect_.top || wanted.right != displayRect_.right ||
                             wanted.bottom != displayRect_.bottom;
        displayRect_ = wanted;
        displayRectSet_ = true;
        if (changed && window)
            InvalidateRect(window, nullptr, TRUE);
        if (display_ && !modernSystem_)
            display_->ResetScanLineRange();
        if (viewer_)
            viewer_->SetDestinationRect(wanted.left, wanted.top, wanted.right, wanted.bottom);
        return;
    }
    if (displayRectSet_ && window)
        InvalidateRect(window, nullptr, TRUE);
    displayRectSet_ = false;
    if (display_)
        display_->ResetScanLineRange();
    // Without a display rectangle the viewer draws at the origin in the image's own size, or in an
    // empty area when there is no image.
    if (viewer_)
        viewer_->SetDestinationRect(0, 0, image ? image->Width : 0, image ? image->Height : 0);
}

// The answer tells whether a rectangle is set, and out may be null to ask just that. What is
// written holds width and height in right and bottom.
bool EWindowSpriteInterface::GetDisplayRect(RECT* out) const {
    if (displayRectSet_ && out)
        *out = displayRect_;
    return displayRectSet_;
}

void EWindowSpriteInterface::ClientToImage(POINT* point) {
    if (!displayRectSet_ || !point)
        return;
    point->x -= displayRect_.left;
    point->y -= displayRect_.top;
    const DAVImageInfo* image = GetImageInfo();
    // An image one pixel wide or high, or an empty rectangle, gets only the shift; this also keeps
    // zero out of the divisions below.
    if (!image || image->Width <= 1 || image->Height <= 1 || displayRect_.right < 1 ||
        displayRect_.bottom < 1)
        return;
    // With left 10, width 200 and an image 100 wide, client x 110 becomes 100 and then 100 * 100 /
    // 200 = 50. The product is made in 64 bits to avoid overflow.
    point->x = static_cast<LONG>(std::int64_t(point->x) * image->Width / displayRect_.right);
    point->y = static_cast<LONG>(std::int64_t(point->y) * image->Height / displayRect_.bottom);
}

void EWindowSpriteInterface::ImageToClient(POINT* point) {
    if (!displayRectSet_ || !point)
        return;
    const DAVImageInfo* image = GetImageInfo();
    // The reverse of ClientToImage, so the scaling comes before the shift: image x 50 gives 50 *
    // 200 / 100 = 100, plus left 10 is 110. Both directions truncate, so a round trip can be off
    // by some pixels.
    if (image && image->Width > 1 && image->Height > 1 && displayRect_.right >= 1 &&
        displayRect_.bottom >= 1) {
        point->x = static_cast<LONG>(std::int64_t(point->x) * displayRect_.right / image->Width);
        point->y = static_cast<LONG>(std::int64_t(point->y) * displayRect_.bottom / image->Height);
    }
    point->x += displayRect_.left;
    point->y += displayRect_.top;
}

void EWindowSpriteInterface::ScreenToImage(POINT* point) {
    // Without a window the point is taken to be in client coordinates already.
    if (HWND window = WindowHandle())
        ScreenToClient(window, point);
    ClientToImage(point);
}

void EWindowSpriteInterface::ImageToScreen(POINT* point) {
    ImageToClient(point);
    if (HWND window = WindowHandle())
        ClientToScreen(window, point);
}

// ---- layered windows ----

int EWindowSpriteInterface::SetLayeredWindow(bool layered) {
    const HWND window = WindowHandle();
    if (!layered) {
        if (window)
            SetWindowLongA(window, GWL_EXSTYLE,
                           GetWindowLongA(window, GWL_EXSTYLE) & ~kLayeredStyle);
        layered_ = false;
        return 0;
    }
    const DAVImageInfo* image = GetImageInfo();
    // A layered update needs the system function, an image and a device context for that image; if
    // one is missing, the window's style and layered_ stay as they were.
    if (!window || !updateLayeredWindow_ || !image || !GetImageBufferDC(image))
        return SpriteHostFailed;
    // Per-pixel alpha is used only for exactly this format; other images are shown opaque through
    // the constant alpha of 255.
    const bool alpha = image->Format == (ImageFlagAlpha | ImageKindRGB);
    blend_[0] = kBlendSourceOver;
    blend_[1] = 0;
    blend_[2] = kOpaqueConstantAlpha;
    blend_[3] = alpha ? kAlphaFormatPremultiplied : 0;
    // Both the flag and the window style must be set before the first update:
    // UpdateLayeredWindowImage refuses while layered_ is false, and Windows refuses a window
    // without the layered style.
    layered_ = true;
    SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | kLayeredStyle);
    UpdateLayeredWindowImage();
    return 0;
}

int EWindowSpriteInterface::UpdateLayeredWindowImage() {
    const HWND window = WindowHandle();
    const DAVImageInfo* image = GetImageInfo();
    if (!layered_ || !window || !updateLayeredWindow_ || !image)
        return SpriteHostFailed;
    // The tree lock is held from the refresh to the update, so that other threads using this lock
    // can't change the tree between the two.
    Lock();
    Refresh();
    SIZE size{image->Width, image->Height};
    POINT origin{0, 0};
    // The null position leaves the window where it is, while the size makes the window as large as
    // the image.
    const BOOL done = updateLayeredWindow_(window, nullptr, nullptr, &size, GetImageBufferDC(image),
                                           &origin, 0, blend_, kUpdateLayeredAlpha);
    // Cleared whether or not the update succeeded, and still under the lock.
    layeredRepaintPosted_ = false;
    Unlock();
    return done ? 0 : SpriteHostFailed;
}
