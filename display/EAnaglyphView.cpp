/*
 * Mixes a right-eye and a left-eye picture into one anaglyph image and shows it in a window. A
 * draw either mixes two client pictures straight into the output, or paints them into two eye
 * images and widens a changed rectangle, which PrepareView later mixes and Present then shows.
 * Clearing is lazy: a blank flag per image means its pixels count as zero but may still hold old
 * data, so whatever reads an image or covers part of it must run Unblank first. Four-byte pixels
 * go through SSE2 where the processor has it, and the plain loops are built to give the same
 * bytes.
 */
#include "display/EAnaglyphView.h"

#include "host/user.h"
#include "paint/PainterContext.h"
#include "runtime/ProcessorSupport.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// One row of `width` pixels of `step` bytes; a is the right eye, b the left. The pixel size
// is a template constant so that the compiler can turn the loops into vector code.
// `keep` holds the output bits that stay (the fourth byte, or nothing); 3-byte pixels
// have no fourth byte.
using MixRow = void (*)(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                        std::int32_t width, std::uint32_t keep);

// Bytes 0 and 1 come unchanged from a, and byte 2 is made from all three bytes of b. The nested
// average gives b[2] half the weight and the others a quarter each: b = 10, 30, 50 gives 20, then
// 35.
template <int step>
void MixKeepBlueGreen(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                      const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t) {
    for (std::int32_t i = 0; i < width; ++i, out += step, a += step, b += step) {
        out[0] = a[0];
        out[1] = a[1];
        out[2] = AnaglyphAverage(AnaglyphAverage(b[0], b[1]), b[2]);
    }
}

// Differs from MixKeepBlueGreen in byte 0 alone, which becomes the average of a's first two bytes,
// so a saturated blue is toned down by a weak green.
template <int step>
void MixAverageBlue(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                    const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t) {
    for (std::int32_t i = 0; i < width; ++i, out += step, a += step, b += step) {
        out[0] = AnaglyphAverage(a[1], a[0]);
        out[1] = a[1];
        out[2] = AnaglyphAverage(AnaglyphAverage(b[0], b[1]), b[2]);
    }
}

// Here byte 1 is averaged last and so carries half the weight. The order matters: 10, 30, 50 gives
// 30 here, but 35 in the other two methods.
template <int step>
void MixGrey(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
             const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t) {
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
    // The shared bits plus half of the differing ones is the average rounded down, with no carry
    // into the next byte. The mask drops the bit that the shift brings in from the byte above. For
    // 0xFF and 0x01: 0x01 + 0x7F = 0x80.
    return (p & q) + (((p ^ q) >> 1) & 0x7F7F7F7F);
}

// The mix callable must leave the top byte of its result zero, because that result is ORed onto
// the kept bits. The memcpy calls allow rows at any alignment.
template <class Mix>
void MixWords(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
              const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t keep, Mix mix) {
    for (std::int32_t i = 0; i < width; ++i) {
        std::uint32_t pa, pb, po;
        std::memcpy(&pa, a + 4 * i, 4);
        std::memcpy(&pb, b + 4 * i, 4);
        std::memcpy(&po, out + 4 * i, 4);
        po = (po & keep) | mix(pa, pb);
        std::memcpy(out + 4 * i, &po, 4);
    }
}

// avg(avg(b0, b1), b2)
inline std::uint32_t RedOf(std::uint32_t pb) {
    // The upper bytes of the intermediate words hold averages of no use here, and the final mask
    // discards them. For bytes 10, 30, 50 the low byte goes 20, then 35, as in the bytewise loop.
    return AverageBytes(AverageBytes(pb, pb >> 8), pb >> 16) & 0xFF;
}

// The specialisations must stay ahead of the tables below, which name them; used before being
// declared, they would make the program ill-formed.
template <>
void MixKeepBlueGreen<4>(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                         const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t keep) {
    MixWords(out, a, b, width, keep,
             [](std::uint32_t pa, std::uint32_t pb) { return (pa & 0xFFFF) | RedOf(pb) << 16; });
}

template <>
void MixAverageBlue<4>(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                       const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t keep) {
    MixWords(out, a, b, width, keep, [](std::uint32_t pa, std::uint32_t pb) {
        return (pa & 0xFF00) | (AverageBytes(pa, pa >> 8) & 0xFF) | RedOf(pb) << 16;
    });
}

template <>
void MixGrey<4>(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t keep) {
    MixWords(out, a, b, width, keep, [](std::uint32_t pa, std::uint32_t pb) {
        const std::uint32_t grey = AverageBytes(AverageBytes(pa, pa >> 16), pa >> 8) & 0xFF;
        const std::uint32_t red = AverageBytes(AverageBytes(pb, pb >> 16), pb >> 8) & 0xFF;
        return grey | grey << 8 | red << 16;
    });
}

// Four pixels a step. _mm_avg_epu8 rounds up; the odd bit of p ^ q takes it back down
// to the view's average. Within each 32-bit lane, byte 0 of avg(p, p >> 8k) is the
// average of byte 0 and byte k.
inline __m128i AverageDown(__m128i p, __m128i q) {
    // For 3 and 4 the instruction gives 4 and the odd bit takes off 1, leaving 3; for 3 and 5 it
    // gives 4, the bit is 0 and 4 stands. Without this, SSE2 pixels would differ by one from the
    // plain ones at the end of a row.
    return _mm_sub_epi8(_mm_avg_epu8(p, q), _mm_and_si128(_mm_xor_si128(p, q), _mm_set1_epi8(1)));
}

// avg(avg(byte 0, byte `first`), byte `second`) of each lane, in its low byte.
template <int first, int second> inline __m128i AverageOfThree(__m128i p) {
    // The second shift is taken from p, not from low, since low has already mixed the bytes.
    // Swapping the template arguments changes which byte gets half the weight.
    const __m128i low = AverageDown(p, _mm_srli_epi32(p, 8 * first));
    return _mm_and_si128(AverageDown(low, _mm_srli_epi32(p, 8 * second)), _mm_set1_epi32(0xFF));
}

// The vector twin of the three four-byte mixers, chosen at compile time. It leaves byte 3 of each
// lane zero, so that the caller can OR in the kept bits.
template <int method> inline __m128i MixFour(__m128i pa, __m128i pb) {
    if constexpr (method == 0) {
        const __m128i red = AverageOfThree<1, 2>(pb);
        return _mm_or_si128(_mm_and_si128(pa, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(red, 16));
    } else if constexpr (method == 1) {
        const __m128i red = AverageOfThree<1, 2>(pb);
        const __m128i blue =
            _mm_and_si128(AverageDown(pa, _mm_srli_epi32(pa, 8)), _mm_set1_epi32(0xFF));
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(pa, _mm_set1_epi32(0xFF00)), blue),
                            _mm_slli_epi32(red, 16));
    } else {
        const __m128i red = AverageOfThree<2, 1>(pb);
        const __m128i grey = AverageOfThree<2, 1>(pa);
        return _mm_or_si128(_mm_or_si128(grey, _mm_slli_epi32(grey, 8)), _mm_slli_epi32(red, 16));
    }
}

// The rows after the ones being mixed, asked for ahead: the eyes are often halves of a
// wider picture, where the processor's own prefetch stops at each half's end.
struct NextRows {
    const std::uint8_t* out;
    const std::uint8_t* a;
    const std::uint8_t* b;
};

inline void Prefetch(const std::uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// Rows are taken in blocks of 16, then 4, then single pixels: a width of 23 goes as 16 + 4 + 3.
// Nothing is loaded or stored beyond the width, which matters when the row is part of a wider
// picture.
template <int method>
void MixWordsSSE2(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                  const std::uint8_t* __restrict b, std::int32_t width, std::uint32_t keep,
                  const NextRows& next) {
    const auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    // As a signed lane value 0xFF000000 is negative, but the bit pattern is what counts in the
    // AND.
    const __m128i kept = _mm_set1_epi32(static_cast<int>(keep));
    // Nothing of a blank output stays: it is written without being read.
    const auto mix = [&](std::int32_t k) {
        const __m128i mixed = MixFour<method>(load(a + 4 * k), load(b + 4 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k),
                         keep ? _mm_or_si128(_mm_and_si128(load(out + 4 * k), kept), mixed)
                              : mixed);
    };
    std::int32_t i = 0;
    // Sixteen pixels, one cache line of each row, a step.
    for (; i + 16 <= width; i += 16) {
        Prefetch(next.a + 4 * i);
        Prefetch(next.b + 4 * i);
        if (keep)
            Prefetch(next.out + 4 * i);
        for (std::int32_t k = i; k < i + 16; k += 4)
            mix(k);
    }
    for (; i + 4 <= width; i += 4)
        mix(i);
    // One to three pixels are left. The plain mixer of the same method finishes them and honours
    // keep in the same way.
    if (i < width) {
        constexpr MixRow plain[3] = {MixKeepBlueGreen<4>, MixAverageBlue<4>, MixGrey<4>};
        plain[method](out + 4 * i, a + 4 * i, b + 4 * i, width - i, keep);
    }
}

// By method, then 3-byte pixels, 4-byte pixels; and 4-byte pixels on SSE2.
constexpr MixRow kMethods[3][2] = {{MixKeepBlueGreen<3>, MixKeepBlueGreen<4>},
                                   {MixAverageBlue<3>, MixAverageBlue<4>},
                                   {MixGrey<3>, MixGrey<4>}};
using MixRowSSE2 = void (*)(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                            std::int32_t width, std::uint32_t keep, const NextRows& next);
constexpr MixRowSSE2 kMethodsSSE2[3] = {MixWordsSSE2<0>, MixWordsSSE2<1>, MixWordsSSE2<2>};

bool SameShape(const DAVImageInfo* p, const DAVImageInfo* q) {
    return p->Width == q->Width && p->Height == q->Height && p->BitsPerPixel == q->BitsPerPixel;
}

} // namespace

// The method is stored unchecked; a number outside 0 to 2 shows up later, when Mix answers 1. The
// device may be null, and Present then draws through GDI.
EAnaglyphView::EAnaglyphView(DAVDrawImage* device, int method) : device_(device), method_(method) {
    if (device_)
        device_->AddView(this);
}

EAnaglyphView::~EAnaglyphView() {
    // Leaving the device's list comes first, so that no release or restore call can reach a view
    // that is being taken apart.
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
    // The null makes a second release harmless and sends Present to GDI until a surface exists
    // again.
    surface_ = nullptr;
}

// Images that already have the right size are reused and merely marked blank, which saves both an
// allocation and a clear. The offscreen surface is made anew each time. The answer is 0 even when
// an image or the surface could not be made, so later calls test for null themselves.
int EAnaglyphView::SetSourceView(int, int, int width, int height, int) {
    for (int which = 0; which < 3; ++which) {
        const DAVImageInfo* image = Image(which);
        if (image && image->Width == width && image->Height == height) {
            // As good as new once cleared, which waits until something reads it.
            blank_[which] = true;
            continue;
        }
        blank_[which] = false;
        if (which == kOutput) {
            // Bottom-up, as GDI keeps a DIB section, with row 0 at the top.
            if (DAVImageInfo* made =
                    output_.CreateImage(ImageKindRGB, width, height, 32, ImageBufferDIBSection))
                FlipImageBufferVertically(made);
        } else {
            eyes_[which].CreateImage(ImageKindRGB, width, height, 32, 0);
        }
    }
    OnReleaseSurfaces(device_);
    if (device_)
        surface_ = device_->CreateOffscreenSurface(width, height);
    return 0;
}

// Carries out a postponed clear once. It must run before a partial write as well as before a read:
// clearing afterwards would wipe the new pixels.
void EAnaglyphView::Unblank(int which) {
    if (!blank_[which])
        return;
    blank_[which] = false;
    if (DAVImageInfo* image = Image(which))
        FillImageBuffer(image, 0);
}

DAVImageInfo* EAnaglyphView::GetOutputImage() {
    Unblank(kOutput);
    return Image(kOutput);
}

// Only the lowest bit of the number counts, so 2 means eye 0 and 3 means eye 1. The image is
// cleared first if need be, as the caller may read or draw on it directly.
DAVImageInfo* EAnaglyphView::GetEyeImage(int eye) {
    Unblank(eye & 1);
    return Image(eye & 1);
}

// Keeps the fourth byte of 32-bit output pixels, since nothing is known here of the output being
// blank.
int EAnaglyphView::MixRows(DAVImageInfo* output, const DAVImageInfo* image0,
                           const DAVImageInfo* image1) const {
    return Mix(output, image0, image1, false);
}

// Answers 0 on success, 5 for a missing image and 1 for a shape, depth or method it cannot mix.
// All checks come before the first write, so a failed call leaves the output untouched. With
// zeroFourth the output is treated as blank: its old fourth bytes become zero instead of being
// kept.
int EAnaglyphView::Mix(DAVImageInfo* output, const DAVImageInfo* image0, const DAVImageInfo* image1,
                       bool zeroFourth) const {
    if (!output || !image0 || !image1)
        return 5;
    if (!SameShape(output, image0) || !SameShape(output, image1))
        return 1;
    // Narrower pixels would have their neighbours' bytes written.
    if (output->BitsPerPixel != 24 && output->BitsPerPixel != 32)
        return 1;
    if (method_ < 0 || method_ > 2)
        return 1;
    const std::uint32_t keep = zeroFourth ? 0 : 0xFF000000;
    if (output->BitsPerPixel == 32 && (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE2)) {
        const MixRowSSE2 mix = kMethodsSSE2[method_];
        for (std::int32_t y = 0; y < output->Height; ++y) {
            // The last row asks for itself again.
            const std::int32_t next = y + 1 < output->Height ? y + 1 : y;
            mix(ImageRow(output, y), ImageRow(image0, y), ImageRow(image1, y), output->Width, keep,
                {ImageRow(output, next), ImageRow(image0, next), ImageRow(image1, next)});
        }
        return 0;
    }
    // The comparison picks the column: 0 for 24 bits, 1 for 32. No other depth gets this far.
    const MixRow mix = kMethods[method_][output->BitsPerPixel == 32];
    for (std::int32_t y = 0; y < output->Height; ++y)
        mix(ImageRow(output, y), ImageRow(image0, y), ImageRow(image1, y), output->Width, keep);
    return 0;
}

// Takes one picture for both eyes or a pair. Answers 2 for bad arguments or descriptors. With bit
// 0 of flags set and a pair of equal size, the mix happens at once; otherwise the eyes are stored
// and PrepareView has to be called for the output to change.
int EAnaglyphView::DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                              int count) {
    if (!descriptors || (count != 1 && count != 2))
        return 2;
    DAVImageInfo records[2];
    for (int i = 0; i < count; ++i)
        if (!descriptors[i] || !StereoImageDesc::ToImageInfo(descriptors[i], &records[i]))
            return 2;
    DAVImageInfo* out = Image(kOutput);
    if (count == 1) {
        // One picture for both eyes: shown as it is, and kept from the next mix.
        if (!out)
            return 5;
        Unblank(kOutput);
        PaintImageInto(painter_, out, &records[0], x, y, nullptr);
        return 0;
    }

    // The inclusive bounds of both pictures are worked out in 64 bits, so that a large position
    // plus a width cannot overflow.
    const std::int64_t outWidth = out ? out->Width : 0;
    const std::int64_t outHeight = out ? out->Height : 0;
    std::int64_t right = x, bottom = y;
    for (const DAVImageInfo& record : records) {
        right = std::max(right, std::int64_t{x} + record.Width - 1);
        bottom = std::max(bottom, std::int64_t{y} + record.Height - 1);
    }
    std::int64_t left = 0, top = 0;
    if (outWidth - 1 < x || outHeight - 1 < y || right < 0 || bottom < 0) {
        // With left and top at 0, the -1 makes the width and height come out as 0. When there is
        // overlap, x = -10 and a width of 320 on a 640 wide output give left 0, right 309 and
        // width 310.
        right = bottom = -1;
    } else {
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
        // The view shares the output's pixels, so mixing into it changes the output itself. Mix
        // wants equal shapes, so a picture that was clipped at an edge is answered with 1.
        if (!out || GetSubImageView(&narrowed, out, &extent) != 0)
            return 1;
        // A blank output covered whole need not be cleared first.
        const bool whole = extent.width == out->Width && extent.height == out->Height;
        const bool zeroFourth = whole && blank_[kOutput];
        if (!zeroFourth)
            Unblank(kOutput);
        const int result = Mix(&narrowed, &records[0], &records[1], zeroFourth);
        // Dropped only on success: left set, the flag would make the next Unblank wipe the fresh
        // mix. After a failure it stays, so that the clear still owed is not lost.
        if (result == 0)
            blank_[kOutput] = false;
        return result;
    }

    for (int i = 0; i < 2; ++i) {
        DAVImageInfo* eye = Image(i);
        // Copied every time: a client may have drawn new pixels under the same descriptor.
        const bool whole = eye && x <= 0 && y <= 0 &&
                           std::int64_t{x} + records[i].Width >= eye->Width &&
                           std::int64_t{y} + records[i].Height >= eye->Height;
        // An eye that is not covered to all four edges keeps pixels outside the picture, and these
        // have to be zero before painting. If a whole cover fails to paint, the flag stays set and
        // the clear comes later.
        if (!whole)
            Unblank(i);
        if (PaintImageInto(painter_, eye, &records[i], x, y, nullptr) && whole)
            blank_[i] = false;
    }
    // Grows one bounding rectangle with inclusive edges over all draws since the last PrepareView.
    // Columns 0 to 99 and then 200 to 299 become 0 to 299, so the gap is mixed again from the
    // stored eyes.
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

// Mixes the rectangle gathered by DrawBuffer into the output; with nothing gathered it answers 0
// at once. Call it before Present, which does not mix.
int EAnaglyphView::PrepareView() {
    if (!changed_)
        return 0;
    // Taken down before the checks, so a mix that fails is not tried again until another draw
    // marks a change.
    changed_ = false;
    const ImageExtent extent{changedLeft_, changedTop_, changedRight_ - changedLeft_ + 1,
                             changedBottom_ - changedTop_ + 1};
    DAVImageInfo out, eye0, eye1;
    DAVImageInfo* output = Image(kOutput);
    if (!output || !Image(0) || !Image(1))
        return 5;
    if (GetSubImageView(&out, output, &extent) != 0 ||
        GetSubImageView(&eye0, Image(0), &extent) != 0 ||
        GetSubImageView(&eye1, Image(1), &extent) != 0)
        return 1;
    // Both eyes are read below, so any clear they still owe must happen now. The views made above
    // see it, as they share the pixels.
    Unblank(0);
    Unblank(1);
    const bool whole = out.Width == output->Width && out.Height == output->Height;
    // A blank output covered whole need not be cleared first.
    const bool zeroFourth = whole && blank_[kOutput];
    if (!zeroFourth)
        Unblank(kOutput);
    const int result = Mix(&out, &eye0, &eye1, zeroFourth);
    if (result == 0)
        blank_[kOutput] = false;
    return result;
}

// Shows the output at the set destination, or at the window's origin in its own size. Answers 5
// without a window or an output image, otherwise 0, whatever the drawing itself reports.
int EAnaglyphView::Present(std::uint32_t flags) {
    const DAVImageInfo* out = Image(kOutput);
    if (!window_ || !out)
        return 5;
    Unblank(kOutput);
    int x = 0, y = 0;
    SIZE size{out->Width, out->Height};
    bool stretch = false;
    if (destinationSet_) {
        x = destinationX_;
        y = destinationY_;
        size = SIZE{destinationWidth_, destinationHeight_};
        // A 640 x 480 output sent to 640 x 480 goes through GDI even when a surface exists; sent
        // to 1280 x 960 it takes the device, if there is one with a surface.
        stretch = size.cx != out->Width || size.cy != out->Height;
    }
    if (device_ && surface_ && stretch) {
        device_->DrawImage(window_, out, x, y, &size, nullptr,
                           (flags & 1) ? 1 | DrawImageSynchronised : 1, surface_);
        return 0;
    }
    // When no device context is to be had, the frame is skipped and the answer is still 0.
    if (HDC dc = GetDC(window_)) {
        DrawImageBufferToDC(dc, out, x, y, &size, nullptr);
        ReleaseDC(window_, dc);
    }
    return 0;
}

// Needs no probing: mixing has a path without SSE2 and showing has one without DirectDraw.
bool IsAnaglyphViewAvailable() {
    return true;
}

// Answers null when memory runs out. The caller gets the view's table pointer, not the object's
// address.
IDovrelTable* CreateAnaglyphView(DAVDrawImage* device, int method) {
    auto* view = new (std::nothrow) EAnaglyphView(device, method);
    return view ? view->GetTablePointer() : nullptr;
}
