// Views, filling, single pixels, flipping and rectangle clipping over image records.
#include "image/DAVImageInfo.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cstring>
#include <xmmintrin.h>

namespace {

// Works on image records, which describe pixels by a start address and a signed pitch, so the same
// row arithmetic serves top-down and bottom-up images. Views are copies of a record with a changed
// start or size and a smaller InfoSize, which marks them as not owning the pixels; filling refuses
// them and flipping skips their missing row table. Filling picks an SSE or a plain path by
// processor and alignment, while the pixel accessors and the clipping work on their own and treat
// out-of-range input as nothing to do.
void CopyViewFields(DAVImageInfo* view, const DAVImageInfo* source) {
    *view = *source;
    view->InfoSize = DAVImageViewInfoSize;
}

// Views are refused as well as null records. This matters to the SSE path, which writes whole
// pitches: in a view of part of an image it would overwrite the source's pixels beside the view.
bool CanFill(const DAVImageInfo* image) {
    if (!image || image->InfoSize < DAVImageBufferInfoSize || !image->Pixels)
        return false;
    const std::uint32_t bits = image->BitsPerPixel;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Repeats a pixel value over 4 bytes and drops bits above the depth: at 8 bits 0x12AB gives
// 0xABABABAB, at 16 bits 0x1234 gives 0x12341234.
std::uint32_t FillPattern(std::uint32_t bits, std::uint32_t value) {
    if (bits == 8)
        return (value & 0xFF) * 0x01010101u;
    if (bits == 16)
        return (value & 0xFFFF) * 0x00010001u;
    return value;
}

// Pixels a row holds: both images of a stereo pair.
std::int64_t RowPixels(const DAVImageInfo* image) {
    const std::int64_t width = std::max(image->Width, 0);
    return (image->Format & ImageFlagStereoPair) ? 2 * width : width;
}

// Three-byte pixels do not repeat evenly in 16 bytes, and the aligned stores fault on an address
// that is not a multiple of 16. An aligned start with a pitch that is a multiple of 16 keeps every
// row aligned.
bool CanFillWithSSE(const DAVImageInfo* image) {
    return image->BitsPerPixel != 24 &&
           (reinterpret_cast<std::uintptr_t>(image->Pixels) & 15) == 0 && (image->Pitch & 15) == 0;
}

} // namespace

// Clips the extent to the source and answers 1, leaving the view untouched, when nothing remains.
// With a source 100 wide, x = -10 and width 50 give x = 0 and width 40; x = 90 and width 50 give
// width 10.
int GetSubImageView(DAVImageInfo* view, const DAVImageInfo* source, const ImageExtent* extent) {
    if (!view || !source || !extent)
        return 1;
    // 64-bit values keep x + w from overflowing for extreme extents.
    std::int64_t x = extent->x, y = extent->y, w = extent->width, h = extent->height;
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    const std::int64_t width = std::min<std::int64_t>(x + w, source->Width) - x;
    const std::int64_t height = std::min<std::int64_t>(y + h, source->Height) - y;
    if (width <= 0 || height <= 0)
        return 1;
    CopyViewFields(view, source);
    view->Pixels = source->Pixels + y * source->Pitch + x * source->BitsPerPixel / 8;
    view->Width = static_cast<std::int32_t>(width);
    view->Height = static_cast<std::int32_t>(height);
    // The size takes the sign of the pitch, as it does after a vertical flip.
    view->ImageSize = static_cast<std::int32_t>(height * source->Pitch);
    return 0;
}

// The right image lies on the same rows, Width pixels further on, so only the start moves and the
// pitch stays: 320 pixels at 32 bits is 1280 bytes.
int GetStereoPairRightView(const DAVImageInfo* source, DAVImageInfo* view) {
    if (!source || !view || !(source->Format & ImageFlagStereoPair))
        return 1;
    CopyViewFields(view, source);
    view->Pixels += std::int64_t{source->Width} * source->BitsPerPixel / 8;
    return 0;
}

// Writes only the pixels of each row and leaves the padding alone, with no demand on alignment.
int FillImageBufferPlain(DAVImageInfo* image, std::uint32_t value) {
    if (!CanFill(image))
        return 1;
    const std::uint32_t bytesPerPixel = image->BitsPerPixel / 8;
    const std::uint32_t pattern = FillPattern(image->BitsPerPixel, value);
    const std::int64_t pixels = RowPixels(image);
    for (std::int32_t y = 0; y < image->Height; ++y) {
        std::uint8_t* row = ImageRow(image, y);
        if (bytesPerPixel == 3) {
            for (std::int64_t x = 0; x < pixels; ++x, row += 3) {
                row[0] = static_cast<std::uint8_t>(value);
                row[1] = static_cast<std::uint8_t>(value >> 8);
                row[2] = static_cast<std::uint8_t>(value >> 16);
            }
            continue;
        }
        const std::int64_t bytes = pixels * bytesPerPixel;
        std::int64_t at = 0;
        for (; at + 4 <= bytes; at += 4)
            std::memcpy(row + at, &pattern, 4);
        // Up to 3 bytes are left over, and they begin on a pixel boundary, so the start of the
        // pattern fits: 3 pixels at 16 bits are 6 bytes, one group of 4 and then 2.
        std::memcpy(row + at, &pattern, static_cast<std::size_t>(bytes - at));
    }
    return 0;
}

// Whole rows, padding included; a large image bypasses the cache, a filled image being
// rarely read back soon.
int FillImageBufferSSE(DAVImageInfo* image, std::uint32_t value) {
    if (!CanFill(image))
        return 1;
    if (!CanFillWithSSE(image))
        return FillImageBufferPlain(image, value);
    const std::uint32_t pattern = FillPattern(image->BitsPerPixel, value);
    // The bits are copied, not converted, because a cast to float would change the stored pattern.
    float lane;
    std::memcpy(&lane, &pattern, 4);
    const __m128 fill = _mm_set1_ps(lane);
    // A flipped image has a negative pitch; its magnitude gives the row length in 16-byte blocks,
    // so 7680 or -7680 gives 480.
    const std::int64_t blocks =
        (image->Pitch < 0 ? -std::int64_t{image->Pitch} : image->Pitch) / 16;
    const bool stream = blocks * 16 * image->Height >= KMW_NON_TEMPORAL_THRESHOLD;
    for (std::int32_t y = 0; y < image->Height; ++y) {
        auto* row = reinterpret_cast<float*>(ImageRow(image, y));
        if (stream)
            for (std::int64_t i = 0; i < blocks; ++i)
                _mm_stream_ps(row + 4 * i, fill);
        else
            for (std::int64_t i = 0; i < blocks; ++i)
                _mm_store_ps(row + 4 * i, fill);
    }
    // Streaming stores are weakly ordered; the fence puts them before any store that follows the
    // fill.
    if (stream)
        _mm_sfence();
    return 0;
}

int FillImageBuffer(DAVImageInfo* image, std::uint32_t value) {
    if (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE)
        return FillImageBufferSSE(image, value);
    return FillImageBufferPlain(image, value);
}

// Answers the raw stored value, a palette index for indexed images. Outside the image or at an
// unsupported depth it is 0, which a caller cannot tell from a pixel of value 0.
std::uint32_t GetImagePixel(const DAVImageInfo* image, std::int32_t x, std::int32_t y) {
    // The unsigned comparison catches negative coordinates too: -1 becomes 0xFFFFFFFF.
    if (!image || static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(image->Width) ||
        static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(image->Height))
        return 0;
    const std::uint8_t* row = ImageRow(image, y);
    switch (image->BitsPerPixel) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        // Even pixels sit in the high half of the byte: x = 5 reads the low half of byte 2.
        return (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
    case 8:
        return row[x];
    case 16: {
        std::uint16_t value;
        std::memcpy(&value, row + 2 * x, 2);
        return value;
    }
    case 24:
        return row[3 * x] | row[3 * x + 1] << 8 | static_cast<std::uint32_t>(row[3 * x + 2]) << 16;
    case 32: {
        std::uint32_t value;
        std::memcpy(&value, row + 4 * x, 4);
        return value;
    }
    default:
        return 0;
    }
}

// Takes views as well as buffers. Surplus high bits of the value are dropped at depths below 32.
int SetImagePixel(DAVImageInfo* image, std::int32_t x, std::int32_t y, std::uint32_t value) {
    if (!image || static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(image->Width) ||
        static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(image->Height))
        return 1;
    std::uint8_t* row = ImageRow(image, y);
    switch (image->BitsPerPixel) {
    case 1: {
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~bit) | ((value & 1) ? bit : 0));
        return 0;
    }
    case 4: {
        std::uint8_t& byte = row[x / 2];
        // The neighbour sharing the byte must survive: writing 0xA at an even x over 0x37 gives
        // 0xA7.
        byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | (value & 0x0F))
                       : static_cast<std::uint8_t>((byte & 0x0F) | (value & 0x0F) << 4);
        return 0;
    }
    case 8:
        row[x] = static_cast<std::uint8_t>(value);
        return 0;
    case 16: {
        const auto half = static_cast<std::uint16_t>(value);
        std::memcpy(row + 2 * x, &half, 2);
        return 0;
    }
    case 24:
        row[3 * x] = static_cast<std::uint8_t>(value);
        row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(value >> 16);
        return 0;
    case 32:
        std::memcpy(row + 4 * x, &value, 4);
        return 0;
    default:
        return 1;
    }
}

// Reverses the row order without moving pixels, so a second call restores the record. With 3 rows
// and pitch 16, the start moves by 32 and the pitch becomes -16, making the old last row the new
// row 0. Views made earlier keep their own start and pitch and do not follow.
int FlipImageBufferVertically(DAVImageInfo* image) {
    if (!image || image->Height < 1)
        return 1;
    // This needs the old pitch, so it has to come before the sign changes.
    image->Pixels = ImageRow(image, image->Height - 1);
    image->Pitch = -image->Pitch;
    image->ImageSize = -image->ImageSize;
    if (image->InfoSize == DAVImageBufferInfoSize) {
        auto* buffer = static_cast<DAVImageBuffer*>(image);
        // The table caches row addresses and would otherwise keep the old order.
        for (std::int32_t y = 0; y < image->Height; ++y)
            buffer->Rows[y] = ImageRow(image, y);
    }
    return 0;
}

// The answer is in source coordinates only; a caller whose left or top was cut has to move its
// destination point to the clip edge itself. A source 100 wide drawn at -10 into a clip of 0 to 79
// gives x = 10 and width 80.
ImageExtent* ClipImageRectangles(ImageExtent* out, const RECT* destClip, const RECT* source,
                                 const POINT* destPoint, const SIZE* sourceSize) {
    if (!out)
        return nullptr;
    std::int64_t x0 = 0, y0 = 0, x1, y1;
    if (source) {
        x0 = std::max<std::int64_t>(source->left, 0);
        y0 = std::max<std::int64_t>(source->top, 0);
        // Inclusive edges become exclusive ends, in 64 bits so that adding 1 to the largest
        // coordinate does not overflow.
        x1 = std::int64_t{source->right} + 1;
        y1 = std::int64_t{source->bottom} + 1;
    } else if (sourceSize) {
        x1 = sourceSize->cx;
        y1 = sourceSize->cy;
    } else {
        return nullptr;
    }
    if (sourceSize) {
        x1 = std::min<std::int64_t>(x1, sourceSize->cx);
        y1 = std::min<std::int64_t>(y1, sourceSize->cy);
    }
    std::int64_t x = x0, y = y0, w = x1 - x0, h = y1 - y0;
    if (destClip) {
        const std::int64_t px = destPoint ? destPoint->x : 0, py = destPoint ? destPoint->y : 0;
        // Both far edges are taken before any cut, so trimming the near side later does not
        // disturb them. In the example the right edge is 89, which cuts 10 columns, and the left
        // cut then takes another 10.
        const std::int64_t right = px + w - 1, bottom = py + h - 1;
        if (right > destClip->right)
            w -= right - destClip->right;
        if (bottom > destClip->bottom)
            h -= bottom - destClip->bottom;
        if (px < destClip->left) {
            x += destClip->left - px;
            w -= destClip->left - px;
        }
        if (py < destClip->top) {
            y += destClip->top - py;
            h -= destClip->top - py;
        }
    }
    // Checked before narrowing to 32 bits; out is left unwritten when nothing remains.
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || x > INT32_MAX || y > INT32_MAX)
        return nullptr;
    *out = ImageExtent{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                       static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    return out;
}
