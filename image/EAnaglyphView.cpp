/*
 * Mixes a picture for each eye into one anaglyph image and shows it in a window. SetSourceView
 * makes the two eye images, the output and a device surface. DrawBuffer then either mixes a whole
 * frame straight into the output, or paints into the eye images and widens a changed rectangle,
 * which PrepareView later mixes and clears. Both ways end in MixRows, which picks a row function
 * by method and pixel size. Present only copies the output to the window, so a gathered change
 * must pass through PrepareView first.
 */
#include "image/EAnaglyphView.h"

#include "host/user.h"
#include "image/PainterContext.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// One row of `width` pixels of `step` bytes; a is the right eye, b the left. The pixel size
// is a template constant so that the compiler can turn the loops into vector code.
using MixRow = void (*)(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                        std::int32_t width);

// Pixels are stored blue, green, red. Blue and green come from the right eye unchanged, and red is
// a brightness taken from the left eye in which its own red weighs one half and blue and green a
// quarter each.
template <int step>
void MixKeepBlueGreen(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                      const std::uint8_t* __restrict b, std::int32_t width) {
    for (std::int32_t i = 0; i < width; ++i, out += step, a += step, b += step) {
        out[0] = a[0];
        out[1] = a[1];
        out[2] = AnaglyphAverage(AnaglyphAverage(b[0], b[1]), b[2]);
    }
}

// Like MixKeepBlueGreen, except that the right eye's blue is averaged with its green.
template <int step>
void MixAverageBlue(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                    const std::uint8_t* __restrict b, std::int32_t width) {
    for (std::int32_t i = 0; i < width; ++i, out += step, a += step, b += step) {
        out[0] = AnaglyphAverage(a[1], a[0]);
        out[1] = a[1];
        out[2] = AnaglyphAverage(AnaglyphAverage(b[0], b[1]), b[2]);
    }
}

// Both eyes lose their colour. The outer bytes are averaged first, so green weighs one half here
// and blue and red a quarter each.
template <int step>
void MixGrey(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
             const std::uint8_t* __restrict b, std::int32_t width) {
    for (std::int32_t i = 0; i < width; ++i, out += step, a += step, b += step) {
        const std::uint8_t grey = AnaglyphAverage(AnaglyphAverage(a[0], a[2]), a[1]);
        out[0] = grey;
        out[1] = grey;
        out[2] = AnaglyphAverage(AnaglyphAverage(b[0], b[2]), b[1]);
    }
}

// Four-byte pixels a whole word at a time: the byte averages of a word with itself shifted
// give the averages of neighbouring bytes, in byte 0.
inline std::uint32_t AverageBytes(std::uint32_t p, std::uint32_t q) {
    // Bits common to both plus half of those that differ, which is the average rounded down: for 5
    // and 8, 0 + (13 >> 1) = 6. The mask removes the bit that the shift brings in from the byte
    // above, and no byte can carry into the next.
    return (p & q) + (((p ^ q) >> 1) & 0x7F7F7F7F);
}

// The copies through memcpy allow rows of any alignment. The function passed as mix must leave the
// top byte of its result 0, since that result is combined with the output's own top byte.
template <class Mix>
void MixWords(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
              const std::uint8_t* __restrict b, std::int32_t width, Mix mix) {
    for (std::int32_t i = 0; i < width; ++i) {
        std::uint32_t pa, pb, po;
        std::memcpy(&pa, a + 4 * i, 4);
        std::memcpy(&pb, b + 4 * i, 4);
        std::memcpy(&po, out + 4 * i, 4);
        // The fourth byte of the output pixel is kept, as the general templates with a step of 4
        // would leave it.
        po = (po & 0xFF000000) | mix(pa, pb);
        std::memcpy(out + 4 * i, &po, 4);
    }
}

// avg(avg(b0, b1), b2)
inline std::uint32_t RedOf(std::uint32_t pb) {
    // The shifts bring green and red down to byte 0. With blue 100, green 50 and red 200 the
    // result is 75, then 137. The mask drops the upper bytes, which hold averages of no use here.
    return AverageBytes(AverageBytes(pb, pb >> 8), pb >> 16) & 0xFF;
}

template <>
void MixKeepBlueGreen<4>(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                         const std::uint8_t* __restrict b, std::int32_t width) {
    MixWords(out, a, b, width,
             [](std::uint32_t pa, std::uint32_t pb) { return (pa & 0xFFFF) | RedOf(pb) << 16; });
}

template <>
void MixAverageBlue<4>(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                       const std::uint8_t* __restrict b, std::int32_t width) {
    MixWords(out, a, b, width, [](std::uint32_t pa, std::uint32_t pb) {
        // Green stays in place, and byte 0 becomes the average of blue and green: 0x50 and 0x40
        // give 0x48.
        return (pa & 0xFF00) | (AverageBytes(pa, pa >> 8) & 0xFF) | RedOf(pb) << 16;
    });
}

template <>
void MixGrey<4>(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                const std::uint8_t* __restrict b, std::int32_t width) {
    MixWords(out, a, b, width, [](std::uint32_t pa, std::uint32_t pb) {
        // Shifting by 16 first pairs blue with red, and green joins in the second average, the
        // same order as in the general MixGrey.
        const std::uint32_t grey = AverageBytes(AverageBytes(pa, pa >> 16), pa >> 8) & 0xFF;
        const std::uint32_t red = AverageBytes(AverageBytes(pb, pb >> 16), pb >> 8) & 0xFF;
        return grey | grey << 8 | red << 16;
    });
}

// By method, then 3- or 4-byte pixels.
constexpr MixRow kMethods[3][2] = {{MixKeepBlueGreen<3>, MixKeepBlueGreen<4>},
                                   {MixAverageBlue<3>, MixAverageBlue<4>},
                                   {MixGrey<3>, MixGrey<4>}};

bool SameShape(const DAVImageInfo* p, const DAVImageInfo* q) {
    return p->Width == q->Width && p->Height == q->Height && p->BitsPerPixel == q->BitsPerPixel;
}

} // namespace

EAnaglyphView::EAnaglyphView(DAVDrawImage* device, int method) : device_(device), method_(method) {
    if (device_)
        device_->AddView(this);
}

EAnaglyphView::~EAnaglyphView() {
    // The view leaves the device's list before anything is released, so the device cannot call
    // back into a half-destroyed view.
    if (device_)
        device_->RemoveView(this);
    if (surface_)
        surface_->Release();
    if (painter_)
        painter_->Destroy(painter_);
    eyes_[0].DeleteImage();
    eyes_[1].DeleteImage();
    output_.DeleteImage();
}

void EAnaglyphView::OnReleaseSurfaces(DAVDrawImage*) {
    if (surface_)
        surface_->Release();
    // Cleared so that the destructor does not release the surface twice and Present stops using
    // it. A new one comes only with the next SetSourceView.
    surface_ = nullptr;
}

int EAnaglyphView::SetSourceView(int, int, int width, int height, int) {
    eyes_[0].CreateImage(ImageKindRGB, width, height, 32, 0);
    eyes_[1].CreateImage(ImageKindRGB, width, height, 32, 0);
    // Bottom-up, as GDI keeps a DIB section, with row 0 at the top.
    if (DAVImageInfo* made =
            output_.CreateImage(ImageKindRGB, width, height, 32, ImageBufferDIBSection))
        FlipImageBufferVertically(made);
    // Gives up the surface of the old size before one of the new size is asked for.
    OnReleaseSurfaces(device_);
    if (device_)
        surface_ = device_->CreateOffscreenSurface(width, height);
    return 0;
}

// Returns 0 when mixed, 5 when an image is missing, and 1 when the shapes, the depth or the method
// do not fit. All checks come before the first row, so a refusal leaves the output unchanged.
int EAnaglyphView::MixRows(DAVImageInfo* output, const DAVImageInfo* image0,
                           const DAVImageInfo* image1) const {
    if (!output || !image0 || !image1)
        return 5;
    if (!SameShape(output, image0) || !SameShape(output, image1))
        return 1;
    // Narrower pixels would have their neighbours' bytes written.
    if (output->BitsPerPixel != 24 && output->BitsPerPixel != 32)
        return 1;
    if (method_ < 0 || method_ > 2)
        return 1;
    // The comparison serves as the column index: 0 for 24 bits, 1 for 32.
    const MixRow mix = kMethods[method_][output->BitsPerPixel == 32];
    for (std::int32_t y = 0; y < output->Height; ++y)
        mix(ImageRow(output, y), ImageRow(image0, y), ImageRow(image1, y), output->Width);
    return 0;
}

int EAnaglyphView::DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                              int count) {
    if (!descriptors || (count != 1 && count != 2))
        return 2;
    DAVImageInfo records[2];
    // Every descriptor must convert before anything is drawn, so a bad second picture leaves no
    // half-drawn pair.
    for (int i = 0; i < count; ++i)
        if (!descriptors[i] || !StereoImageDesc::ToImageInfo(descriptors[i], &records[i]))
            return 2;
    DAVImageInfo* out = GetOutputImage();
    if (count == 1) {
        // One picture for both eyes: shown as it is, and kept from the next mix.
        if (!out)
            return 5;
        PaintImageInto(painter_, out, &records[0], x, y, nullptr);
        return 0;
    }

    const std::int64_t outWidth = out ? out->Width : 0;
    const std::int64_t outHeight = out ? out->Height : 0;
    // Edges are inclusive, and 64-bit so that position plus size cannot overflow. The rectangle
    // covers the larger of the two pictures in each direction.
    std::int64_t right = x, bottom = y;
    for (const DAVImageInfo& record : records) {
        right = std::max(right, std::int64_t{x} + record.Width - 1);
        bottom = std::max(bottom, std::int64_t{y} + record.Height - 1);
    }
    std::int64_t left = 0, top = 0;
    // Entirely outside the output: right and bottom of -1 with left and top of 0 give an extent of
    // 0 by 0.
    if (outWidth - 1 < x || outHeight - 1 < y || right < 0 || bottom < 0) {
        right = bottom = -1;
    } else {
        // Clipped to the output: a picture 100 wide at x = -10 has its right edge at 89 and its
        // left at 0, so 90 columns remain.
        left = std::max(x, 0);
        top = std::max(y, 0);
        right = std::min(right, outWidth - 1);
        bottom = std::min(bottom, outHeight - 1);
    }
    const ImageExtent extent{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                             static_cast<std::int32_t>(right - left + 1),
                             static_cast<std::int32_t>(bottom - top + 1)};

    if ((flags & 1) && records[0].Width == records[1].Width &&
        records[0].Height == records[1].Height) {
        // The whole frame: mixed straight into the output.
        DAVImageInfo narrowed;
        // The view narrows the output to the target rectangle. The pictures must lie wholly inside
        // the output, because a clipped extent no longer has their size and MixRows then answers
        // 1.
        if (!out || GetSubImageView(&narrowed, out, &extent) != 0)
            return 1;
        return MixRows(&narrowed, &records[0], &records[1]);
    }

    // Each eye is painted at the original position, not the clipped one. Nothing is mixed yet;
    // PrepareView does that for all the draws gathered so far.
    for (int i = 0; i < 2; ++i)
        PaintImageInto(painter_, GetEyeImage(i), &records[i], x, y, nullptr);
    // Grows the pending rectangle to enclose the new one. Two distant changes therefore also cause
    // the area between them to be mixed again.
    if (changed_) {
        changedLeft_ = std::min(changedLeft_, extent.x);
        changedTop_ = std::min(changedTop_, extent.y);
        changedRight_ = std::max(changedRight_, static_cast<std::int32_t>(right));
        changedBottom_ = std::max(changedBottom_, static_cast<std::int32_t>(bottom));
    } else {
        changedLeft_ = extent.x;
        changedTop_ = extent.y;
        changedRight_ = static_cast<std::int32_t>(right);
        changedBottom_ = static_cast<std::int32_t>(bottom);
        changed_ = true;
    }
    return 0;
}

int EAnaglyphView::PrepareView() {
    if (!changed_)
        return 0;
    // Cleared before the checks, so a gathered rectangle is tried once, even if a step below
    // fails.
    changed_ = false;
    // The stored edges are inclusive, hence the 1: columns 10 to 19 are 10 wide.
    const ImageExtent extent{changedLeft_, changedTop_, changedRight_ - changedLeft_ + 1,
                             changedBottom_ - changedTop_ + 1};
    DAVImageInfo out, eye0, eye1;
    if (!GetOutputImage() || !GetEyeImage(0) || !GetEyeImage(1))
        return 5;
    // The same extent is cut from all three images, so their rows line up in MixRows.
    if (GetSubImageView(&out, GetOutputImage(), &extent) != 0 ||
        GetSubImageView(&eye0, GetEyeImage(0), &extent) != 0 ||
        GetSubImageView(&eye1, GetEyeImage(1), &extent) != 0)
        return 1;
    return MixRows(&out, &eye0, &eye1);
}

int EAnaglyphView::Present(std::uint32_t flags) {
    const DAVImageInfo* out = GetOutputImage();
    if (!window_ || !out)
        return 5;
    int x = 0, y = 0;
    SIZE size{out->Width, out->Height};
    bool stretch = false;
    if (destinationSet_) {
        x = destinationX_;
        y = destinationY_;
        size = SIZE{destinationWidth_, destinationHeight_};
        // A destination of the output's own size only moves the picture and needs no scaling.
        stretch = size.cx != out->Width || size.cy != out->Height;
    }
    // Only a scaled picture goes through the device, and only while its surface exists. Everything
    // else is drawn by GDI, which is given the same target size.
    if (device_ && surface_ && stretch) {
        device_->DrawImage(window_, out, x, y, &size, nullptr,
                           (flags & 1) ? 1 | DrawImageSynchronised : 1, surface_);
        return 0;
    }
    // Without a device context nothing is drawn, yet the result is still 0.
    if (HDC dc = GetDC(window_)) {
        DrawImageBufferToDC(dc, out, x, y, &size, nullptr);
        ReleaseDC(window_, dc);
    }
    return 0;
}

bool IsAnaglyphViewAvailable() {
    return true;
}

IDovrelTable* CreateAnaglyphView(DAVDrawImage* device, int method) {
    auto* view = new (std::nothrow) EAnaglyphView(device, method);
    // A failed allocation gives null; otherwise the caller gets the view's table pointer, not the
    // object's address.
    return view ? view->GetTablePointer() : nullptr;
}
