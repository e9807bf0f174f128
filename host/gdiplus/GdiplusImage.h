// The decoded picture behind a GDI+ bitmap and the decoders that fill it.
#pragma once

#include "host/gdiplus.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace host::gdiplus {

// Bigger pictures are refused before anything is allocated: 2^28 pixels of 4 bytes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
// The most pixels a picture decoded on this thread may have: kMaxPixels, or less where the
// caller has asked for less.
std::uint64_t PixelLimit();
// What a decoding library may allocate for its own work beside the picture's rows.
constexpr std::uint64_t kMaxDecoderBytes = std::uint64_t{512} << 20;

// Blocks of malloc and calloc.
struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

enum class Alpha {
    Opaque,        // the fourth byte is 255
    Straight,      // colours independent of alpha
    Premultiplied, // colours already scaled by alpha
};

// One picture: either one palette index a pixel or four bytes blue, green, red, alpha.
// Row 0 is the top row.
struct Frame {
    UINT width = 0;
    UINT height = 0;
    PixelFormat format = PixelFormatUndefined; // what GdipGetImagePixelFormat reports
    bool indexed = false;
    Alpha alpha = Alpha::Opaque;
    std::uint8_t* rows = nullptr; // row 0; null until decoded
    std::ptrdiff_t stride = 0;    // from one row to the next, either sign
    std::unique_ptr<std::uint8_t, FreeBlock> own;
    std::vector<ARGB> palette;
    UINT paletteFlags = 0;
    // Rows a caller lends for the decoding of a described picture, used by Allocate.
    std::uint8_t* lent = nullptr;
    std::ptrdiff_t lentStride = 0;

    // Checks the size and sets it with the storage; false when the picture is empty or
    // too big.
    bool Describe(std::uint64_t width, std::uint64_t height, bool indexed);
    // Describes the picture and gives it rows: the lent ones when they fit what was
    // described before, else new ones, not cleared unless asked for (new cleared rows are
    // zero pages, which cost nothing until written). False when that fails.
    bool Allocate(std::uint64_t width, std::uint64_t height, bool indexed, bool cleared = false);
    std::size_t RowBytes() const { return indexed ? width : std::size_t{width} * 4; }
    std::uint8_t* Row(UINT y) const { return rows + std::ptrdiff_t(y) * stride; }
};

// Pictures with several frames on the time dimension compose them on demand.
class Animation {
public:
    virtual ~Animation() = default;
    virtual UINT FrameCount() const = 0;
    // False when the frame cannot be made.
    virtual bool Compose(UINT index, Frame& out) = 0;
    // One delay a frame, in 1/100 s.
    virtual std::vector<LONG> Delays() const = 0;
};

// The encoded bytes with a read position.
struct ByteSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    // Copies up to `bytes` from the position on and answers how many it copied.
    std::size_t Read(void* out, std::size_t bytes);
};

// Decodes the picture into the frame, or with headerOnly only describes it (size,
// storage, format, palette) without rows. Ok, GenericError for damaged or unsupported
// data, or OutOfMemory.
using FrameDecoder = Status (*)(const std::uint8_t* data, std::size_t size, Frame& frame,
                                bool headerOnly);

struct Decoded {
    Frame frame; // the first frame
    std::unique_ptr<Animation> animation;
    // A picture described but decoded only when its pixels are first asked for, so that
    // they can go straight into the caller's rows.
    FrameDecoder deferred = nullptr;
    std::vector<std::uint8_t> encoded;
};

// Each decoder answers Ok, GenericError for damaged or unsupported data, or OutOfMemory.
Status DecodeBmp(const std::uint8_t* data, std::size_t size, Decoded& out);
Status DecodeGif(const std::uint8_t* data, std::size_t size, Decoded& out);
Status DecodeTiff(const std::uint8_t* data, std::size_t size, Decoded& out);
Status DecodePng(const std::uint8_t* data, std::size_t size, Frame& frame, bool headerOnly);
Status DecodeJpeg(const std::uint8_t* data, std::size_t size, Frame& frame, bool headerOnly);

// One colour channel to and from premultiplied form.
inline std::uint8_t Premultiply(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}
inline std::uint8_t Unpremultiply(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t value = a == 0 ? 0 : (c * 255 + a / 2) / a;
    return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// UTF-16 text as UTF-8, lone surrogates as U+FFFD.
std::string ToUtf8(const WCHAR* text);

// A 256-entry palette of opaque greys, value i at index i.
std::vector<ARGB> GreyRamp();

} // namespace host::gdiplus
