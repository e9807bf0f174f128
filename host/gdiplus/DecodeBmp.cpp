// BMP: core, information and version 4/5 headers; 1 to 32 bits a pixel; no compression,
// bit fields and run lengths. Every size is checked against the file before it is used.
#include "GdiplusImage.h"

#include <bit>

namespace host::gdiplus {
namespace {

// Turns the bytes of a BMP file into a Frame of top-down rows, either one index byte a pixel with
// a palette or four bytes a pixel. DecodeBmp first has ReadHeader reduce the header variants to
// one Header, then lets Supported refuse combinations of depth and compression that the pixel code
// does not handle. After the frame is allocated and any palette read, run-length data go to
// DecodeRunLengths, while other data are unpacked row by row, with Field scaling masked channels.
// The order matters: the later steps rely on the bounds and depths established by the earlier
// ones.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Reads byte by byte, lowest first, so p needs no alignment; the caller must have checked the
// bounds.
std::uint32_t U16(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return U16(p) | (U16(p + 2) << 16);
}

// One channel of a bit-field pixel scaled to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Field(std::uint32_t m) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    std::uint8_t Get(std::uint32_t pixel, std::uint8_t missing) const {
        // An absent channel takes the caller's default, which also keeps a max of 0 out of the
        // division below.
        if (!mask)
            return missing;
        // Adding max / 2 rounds to nearest: with mask 0x7C00, max is 31 and a channel value of 16
        // gives (4080 + 15) / 31 = 132. The product is 64 bits wide because a mask may span all 32
        // bits.
        return static_cast<std::uint8_t>((std::uint64_t{(pixel & mask) >> shift} * 255 + max / 2) /
                                         max);
    }
};

struct Header {
    std::uint64_t width = 0, height = 0;
    bool topDown = false;
    std::uint32_t bits = 0, compression = kRgb, coloursUsed = 0;
    // Red, green, blue, alpha; 0 means the channel is absent.
    std::uint32_t masks[4] = {};
    std::size_t paletteAt = 0;
    std::size_t paletteEntrySize = 4;
};

bool ReadHeader(const std::uint8_t* data, std::size_t size, Header& h) {
    // 18 bytes cover the pixel offset at 10, which DecodeBmp reads later, and the header size at
    // 14.
    if (size < 18)
        return false;
    const std::uint32_t headerSize = U32(data + 14);
    // Added in 64 bits, so a huge header size cannot wrap round and pass.
    if (headerSize < 12 || std::uint64_t{14} + headerSize > size)
        return false;
    const std::uint8_t* info = data + 14;
    // The short header has 16-bit unsigned sizes and three-byte palette entries; compression and
    // row order keep their defaults.
    if (headerSize == 12) {
        h.width = U16(info + 4);
        h.height = U16(info + 6);
        h.bits = U16(info + 10);
        h.paletteEntrySize = 3;
        h.paletteAt = 14 + 12;
        return h.width && h.height;
    }
    if (headerSize < 40)
        return false;
    const std::int32_t width = static_cast<std::int32_t>(U32(info + 4));
    const std::int32_t height = static_cast<std::int32_t>(U32(info + 8));
    // INT32_MIN is refused because its magnitude, 2^31, would break the bound that the stride
    // arithmetic relies on.
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return false;
    h.width = static_cast<std::uint64_t>(width);
    h.topDown = height < 0;
    h.height = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height);
    h.bits = U16(info + 14);
    h.compression = U32(info + 16);
    h.coloursUsed = U32(info + 32);
    std::size_t after = 14 + std::size_t{headerSize};
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        const unsigned count = h.compression == kBitFields ? 3 : 4;
        const std::uint8_t* at;
        // Three masks fit inside a header of 52 bytes or more, four inside one of 56. Otherwise
        // they follow the header and push the palette back by 12 or 16 bytes.
        if (headerSize >= 40 + 4 * count) {
            at = info + 40;
        } else {
            if (after + 4 * count > size)
                return false;
            at = data + after;
            after += 4 * count;
        }
        for (unsigned i = 0; i < count; ++i)
            h.masks[i] = U32(at + 4 * i);
        if (headerSize >= 56 && count == 3)
            h.masks[3] = U32(info + 52);
    }
    h.paletteAt = after;
    return true;
}

bool Supported(const Header& h) {
    switch (h.compression) {
    case kRgb:
        return h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 ||
               h.bits == 32;
    case kRle8:
        // DecodeRunLengths always writes bottom-up, so top-down run lengths are refused.
        return h.bits == 8 && !h.topDown;
    case kRle4:
        return h.bits == 4 && !h.topDown;
    case kBitFields:
    case kAlphaBitFields:
        return (h.bits == 16 || h.bits == 32) && (h.masks[0] | h.masks[1] | h.masks[2]) != 0;
    default:
        return false;
    }
}

// Run-length data into index rows (the file's bottom row first). False when the data end
// before the end-of-picture mark.
bool DecodeRunLengths(const std::uint8_t* in, std::size_t size, bool fourBits, Frame& frame) {
    std::uint64_t x = 0, y = 0;
    const std::uint64_t width = frame.width, height = frame.height;
    auto put = [&](std::uint8_t index) {
        // Pixels outside the picture are dropped, but x still advances, so an overlong run cannot
        // write past its row.
        if (x < width && y < height)
            frame.Row(UINT(height - 1 - y))[x] = index;
        ++x;
    };
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t count = in[at], value = in[at + 1];
        at += 2;
        if (count) {
            // Four-bit runs alternate the two halves of the byte, high half first: count 5 with
            // value 0x3A gives 3, 10, 3, 10, 3.
            for (unsigned i = 0; i < count; ++i)
                put(fourBits ? (i & 1 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (at + 2 > size)
                return false;
            // A jump moves the position relative to the current pixel, without returning x to 0.
            x += in[at];
            y += in[at + 1];
            at += 2;
        } else {
            // Literal pixels are padded to an even byte count: five 4-bit pixels take 3 bytes, and
            // at moves on by 4.
            const std::size_t bytes = fourBits ? (value + 1u) / 2 : value;
            if (at + bytes > size)
                return false;
            for (unsigned i = 0; i < value; ++i)
                put(fourBits ? (i & 1 ? in[at + i / 2] & 0x0F : in[at + i / 2] >> 4) : in[at + i]);
            at += (bytes + 1) & ~std::size_t{1};
        }
        // Once every row is passed, the picture counts as complete even without its end mark.
        if (y >= height)
            return true;
    }
    return false;
}

} // namespace

// Returns OutOfMemory when the frame cannot be allocated and GenericError for other failures. Some
// checks come after the allocation, so a failure can leave out.frame partly filled.
Status DecodeBmp(const std::uint8_t* data, std::size_t size, Decoded& out) {
    Header h;
    if (!ReadHeader(data, size, h) || !Supported(h))
        return GenericError;
    const std::uint32_t offset = U32(data + 10);
    if (offset > size)
        return GenericError;
    const std::uint8_t* pixels = data + offset;
    const std::size_t available = size - offset;
    const bool runLengths = h.compression == kRle8 || h.compression == kRle4;
    // Widths and heights are below 2^31, so this cannot overflow.
    const std::uint64_t stride = (h.width * h.bits + 31) / 32 * 4;
    // The length of run-length data cannot be predicted from the size, so DecodeRunLengths checks
    // its bounds as it reads.
    if (!runLengths && stride * h.height > available)
        return GenericError;
    Frame& frame = out.frame;
    const bool indexed = h.bits <= 8;
    // Run lengths may leave pixels out: they stay 0.
    if (!frame.Allocate(h.width, h.height, indexed, runLengths))
        return OutOfMemory;

    if (indexed) {
        const std::uint32_t most = 1u << h.bits;
        // A count of 0, or one too large for the depth, means a full palette: 256 entries at 8
        // bits.
        const std::uint32_t entries = h.coloursUsed && h.coloursUsed < most ? h.coloursUsed : most;
        if (h.paletteAt + std::uint64_t{entries} * h.paletteEntrySize > size)
            return GenericError;
        frame.palette.resize(entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* e = data + h.paletteAt + i * h.paletteEntrySize;
            // Entries are stored blue, green, red; a fourth byte is ignored and the colour made
            // opaque.
            frame.palette[i] = 0xFF000000u | (std::uint32_t{e[2]} << 16) | (e[1] << 8) | e[0];
        }
        // The format records the file's depth, although each index takes a whole byte in the row.
        frame.format = h.bits == 1   ? PixelFormat1bppIndexed
                       : h.bits == 4 ? PixelFormat4bppIndexed
                                     : PixelFormat8bppIndexed;
    }

    if (runLengths)
        return DecodeRunLengths(pixels, available, h.compression == kRle4, frame) ? Ok
                                                                                  : GenericError;

    const bool fields = h.compression != kRgb;
    // Uncompressed 16-bit pixels carry no masks, so five bits a channel are assumed.
    if (!fields && h.bits == 16)
        h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    const Field red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    if (!indexed) {
        frame.format = h.bits == 24   ? PixelFormat24bppRGB
                       : h.bits == 16 ? (h.masks[1] == 0x07E0 ? PixelFormat16bppRGB565
                                                              : PixelFormat16bppRGB555)
                       : alpha.mask   ? PixelFormat32bppARGB
                                      : PixelFormat32bppRGB;
        frame.alpha = alpha.mask ? Alpha::Straight : Alpha::Opaque;
    }

    for (std::uint64_t y = 0; y < h.height; ++y) {
        const std::uint8_t* in = pixels + y * stride;
        std::uint8_t* row = frame.Row(UINT(h.topDown ? y : h.height - 1 - y));
        for (std::uint64_t x = 0; x < h.width; ++x) {
            if (indexed) {
                const std::uint32_t perByte = 8 / h.bits;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 reads byte 1 with
                // shift 0, its low half.
                const std::uint32_t shift = 8 - h.bits * (1 + x % perByte);
                row[x] =
                    static_cast<std::uint8_t>((in[x / perByte] >> shift) & ((1u << h.bits) - 1));
                continue;
            }
            std::uint8_t* px = row + 4 * x;
            // These bytes already lie in blue, green, red order; the fourth byte of a plain 32-bit
            // pixel is not taken as alpha.
            if (h.bits == 24 || (h.bits == 32 && !fields)) {
                const std::uint8_t* p = in + x * (h.bits / 8);
                px[0] = p[0], px[1] = p[1], px[2] = p[2], px[3] = 0xFF;
                continue;
            }
            const std::uint32_t v = h.bits == 16 ? U16(in + 2 * x) : U32(in + 4 * x);
            px[0] = blue.Get(v, 0), px[1] = green.Get(v, 0), px[2] = red.Get(v, 0);
            // Without an alpha mask the pixel is opaque.
            px[3] = alpha.Get(v, 0xFF);
        }
    }
    return Ok;
}

} // namespace host::gdiplus
