// The GDI+ flat functions over the decoded pictures: start-up, bitmaps from files and
// streams, queries, frames and locked bits.
#include "GdiplusEncode.h"
#include "host/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

namespace host::gdiplus {
namespace {

// Zero means that no lower limit was asked for. The value is kept per thread, so a limit holds
// only for pictures described on the thread that set it.
thread_local std::uint64_t t_pixelLimit = 0;

} // namespace

std::uint64_t PixelLimit() {
    // A caller can only lower the bound: zero and anything from kMaxPixels up both give
    // kMaxPixels.
    return t_pixelLimit && t_pixelLimit < kMaxPixels ? t_pixelLimit : kMaxPixels;
}

bool Frame::Describe(std::uint64_t w, std::uint64_t h, bool asIndexed) {
    const std::uint64_t most = PixelLimit();
    // Each side is checked before the product, so both are at most 2^28 and w * h is at most 2^56,
    // which cannot wrap in 64 bits. The same checks make the casts to UINT below lossless, and a
    // refused size leaves the frame as it was.
    if (w == 0 || h == 0 || w > most || h > most || w * h > most)
        return false;
    width = static_cast<UINT>(w);
    height = static_cast<UINT>(h);
    indexed = asIndexed;
    return true;
}

bool Frame::Allocate(std::uint64_t w, std::uint64_t h, bool asIndexed, bool cleared) {
    // This must be worked out before Describe overwrites width, height and indexed; afterwards the
    // comparison would hold for every size, and a picture whose decoded size differs from the
    // described one would be written into rows too small for it.
    const bool fits = lent && w == width && h == height && asIndexed == indexed;
    if (!Describe(w, h, asIndexed))
        return false;
    if (fits) {
        rows = lent;
        stride = lentStride;
        // Lent rows still hold whatever the caller had there. They are cleared one by one, because
        // the stride may be negative or wider than the pixels, and the bytes between rows are left
        // alone.
        for (UINT y = 0; cleared && y < height; ++y)
            std::memset(Row(y), 0, RowBytes());
        return true;
    }
    const std::size_t bytes = RowBytes() * h;
    // Within the pixel limit the size is at most 2^30 bytes. The reset frees the rows of an
    // earlier Allocate, so pointers into them end here, also when the new block cannot be had.
    own.reset(static_cast<std::uint8_t*>(cleared ? std::calloc(bytes, 1) : std::malloc(bytes)));
    rows = own.get();
    stride = static_cast<std::ptrdiff_t>(RowBytes());
    return rows != nullptr;
}

std::size_t ByteSource::Read(void* out, std::size_t bytes) {
    // The test of the position keeps size - at from wrapping when the position is beyond the end;
    // the read then copies nothing and answers 0.
    const std::size_t count = std::min(bytes, at < size ? size - at : 0);
    std::memcpy(out, data + at, count);
    at += count;
    return count;
}

std::vector<ARGB> GreyRamp() {
    std::vector<ARGB> ramp(256);
    // The multiplication puts i into blue, green and red at once: i = 0x80 gives 0xFF808080.
    for (ARGB i = 0; i < 256; ++i)
        ramp[i] = 0xFF000000u | i * 0x010101u;
    return ramp;
}

namespace {

class Bitmap final : public GpBitmap {
public:
    // Holds the frame the queries and locks work on. While its deferred decoder is set, the size
    // and format are known but the frame has no rows.
    Decoded picture;
    // Index of the animation frame now in picture.frame. It starts at 0 because decoding yields
    // the first frame.
    UINT active = 0;
    // One lock at a time: while this is set, a second lock and the composing of another frame
    // answer ObjectBusy.
    bool locked = false;
    // The converted copy handed out by a lock, kept from that lock until the unlock.
    std::unique_ptr<std::uint8_t[]> lockBuffer;
    // A bitmap over rows: their format and place (the caller's, or ownRows).
    PixelFormat rowFormat = PixelFormatUndefined;
    // Row 0 of a bitmap over rows, null for a decoded picture. The memory is either the caller's,
    // which is never freed here, or that of ownRows.
    std::uint8_t* scan = nullptr;
    std::ptrdiff_t scanStride = 0;
    std::unique_ptr<std::uint8_t, FreeBlock> ownRows;

    const Frame& Current() const { return picture.frame; }
};

// Guards the set of live images, the start count and the next token. The contents of a bitmap are
// not covered by it.
std::mutex g_lock;
int g_starts = 0;
// Starts at 1 because GdiplusShutdown ignores a token of zero.
ULONG_PTR g_nextToken = 1;

// Live bitmaps, so that a disposed or foreign pointer is refused instead of followed.
std::unordered_set<const GpImage*>& LiveImages() {
    // Allocated once and never freed, so that static destructors which still dispose of images at
    // exit find the set intact.
    static auto* live = new std::unordered_set<const GpImage*>;
    return *live;
}

Bitmap* Find(GpImage* image) {
    std::lock_guard guard(g_lock);
    // The pointer is only compared with the set and not followed, so any value may be passed in.
    // The cast holds because Register puts nothing but Bitmap objects there. The mutex is released
    // on return, so the caller must not let another thread dispose of the image while using the
    // result.
    return image && LiveImages().count(image) ? static_cast<Bitmap*>(image) : nullptr;
}

bool Started() {
    std::lock_guard guard(g_lock);
    return g_starts > 0;
}

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// Photographs are only described here and decoded when their pixels are asked for.
Status Defer(FrameDecoder decoder, std::vector<std::uint8_t>& data, Decoded& out) {
    // With headerOnly true the decoder fills in size, storage, format and palette but makes no
    // rows.
    const Status status = decoder(data.data(), data.size(), out.frame, true);
    if (status == Ok) {
        out.deferred = decoder;
        // The bytes are moved only after the header was accepted. The caller's vector is given up
        // at this point, and the picture keeps the bytes until Realise has decoded them.
        out.encoded = std::move(data);
    }
    return status;
}

// The decoder is chosen by the data's signature alone.
Status Decode(std::vector<std::uint8_t>& bytes, Decoded& out) {
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    // The lengths are passed explicitly because some signatures contain a zero byte, where a
    // string comparison would stop.
    if (StartsWith(data, size, "BM", 2))
        return DecodeBmp(data, size, out);
    // PNG and JPEG get the vector itself, since Defer takes it over; the other decoders run to the
    // end here and only read the bytes.
    if (StartsWith(data, size, "\x89PNG\r\n\x1A\n", 8))
        return Defer(DecodePng, bytes, out);
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3))
        return Defer(DecodeJpeg, bytes, out);
    if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6))
        return DecodeGif(data, size, out);
    // Little-endian and big-endian TIFF, each with the classic version number 42, which is '*', or
    // the BigTIFF number 43, which is '+'.
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
        StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4))
        return DecodeTiff(data, size, out);
    // Empty data and data shorter than its signature end here as well.
    return UnknownImageFormat;
}

// From here on the image is known to Find, and GdipDisposeImage is what deletes it.
void Register(Bitmap* made, GpBitmap** bitmap) {
    {
        std::lock_guard guard(g_lock);
        LiveImages().insert(made);
    }
    *bitmap = made;
}

GpStatus MakeBitmap(std::vector<std::uint8_t>& data, GpBitmap** bitmap) {
    auto* made = new (std::nothrow) Bitmap;
    if (!made)
        return OutOfMemory;
    // Registration waits until decoding has succeeded, so a failed bitmap can simply be deleted:
    // no other call has been able to see it.
    const Status status = Decode(data, made->picture);
    if (status != Ok) {
        delete made;
        return status;
    }
    Register(made, bitmap);
    return Ok;
}

// The formats a bitmap over rows may have. Each must be one that either the frame can show
// directly or UnpackPixel can read, so a new entry needs support there too.
bool ScanFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat1bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat8bppIndexed:
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat24bppRGB:
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
        return true;
    default:
        return false;
    }
}

// The frame of a bitmap over rows shows them where the frame can hold their format.
void DescribeRows(Bitmap& bitmap) {
    Frame& frame = bitmap.picture.frame;
    frame.format = bitmap.rowFormat;
    // Only one byte a pixel or four bytes a pixel match the layout of Frame. For 1, 4, 16 and 24
    // bits frame.rows stays null, and that null is what later sends GdipBitmapLockBits to
    // LockPackedRows.
    const bool direct =
        bitmap.rowFormat == PixelFormat8bppIndexed || GetPixelFormatSize(bitmap.rowFormat) == 32;
    frame.indexed = bitmap.rowFormat & PixelFormatIndexed;
    frame.alpha = bitmap.rowFormat == PixelFormat32bppARGB    ? Alpha::Straight
                  : bitmap.rowFormat == PixelFormat32bppPARGB ? Alpha::Premultiplied
                                                              : Alpha::Opaque;
    frame.rows = direct ? bitmap.scan : nullptr;
    frame.stride = bitmap.scanStride;
}

// A described picture decoded into rows of its own.
Status Realise(Decoded& picture) {
    // No deferred decoder means that the rows were made before or never put off, so calling this
    // again costs nothing.
    if (!picture.deferred)
        return Ok;
    const Status status =
        picture.deferred(picture.encoded.data(), picture.encoded.size(), picture.frame, false);
    if (status == Ok) {
        // Clearing the decoder marks the picture as decoded. After a failure it stays set together
        // with the bytes, so the next request tries again.
        picture.deferred = nullptr;
        // Assigning a new vector gives the memory back, where clear() would keep the capacity.
        picture.encoded = std::vector<std::uint8_t>();
    }
    return status;
}

// Encoded files beyond this are not read.
constexpr std::uint64_t kMaxEncodedBytes = std::uint64_t{1} << 30;

} // namespace

std::string ToUtf8(const WCHAR* text) {
    std::string out;
    for (; *text; ++text) {
        char32_t c = *text;
        // Looking at text[1] stays within the string, because *text is not the terminator here; at
        // worst text[1] is.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            // Ten bits come from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written below as F0 9F 98 80. The extra step forward then skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte carries the top bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// One pixel of the frame as blue, green, red, alpha in the target's alpha kind.
struct PixelReader {
    // Held by reference, so the frame must outlive the reader. Its palette and alpha kind are
    // looked up anew for each pixel.
    const Frame& frame;
    PixelFormat target;

    void Read(const std::uint8_t* in, std::uint8_t* out) const {
        std::uint8_t b, g, r, a;
        Alpha kind = frame.alpha;
        if (frame.indexed) {
            // An index beyond the palette reads as opaque black, which covers a palette that is
            // shorter than the indices need or still empty.
            const ARGB entry = *in < frame.palette.size() ? frame.palette[*in] : 0xFF000000u;
            b = entry & 0xFF, g = (entry >> 8) & 0xFF, r = (entry >> 16) & 0xFF, a = entry >> 24;
            // Palette entries count as straight alpha, whatever the frame's own alpha kind says.
            kind = Alpha::Straight;
        } else {
            b = in[0], g = in[1], r = in[2], a = in[3];
        }
        if (target == PixelFormat32bppPARGB) {
            // Opaque pixels need no scaling, since multiplying by 255/255 changes nothing, and
            // premultiplied ones are already in the target's form.
            if (kind == Alpha::Straight)
                b = Premultiply(b, a), g = Premultiply(g, a), r = Premultiply(r, a);
        } else if (kind == Alpha::Premultiplied) {
            // Targets without alpha take this way too, so they get the colour at full strength
            // rather than darkened by its alpha: 64 at alpha 128 becomes (64 * 255 + 64) / 128 =
            // 128.
            b = Unpremultiply(b, a), g = Unpremultiply(g, a), r = Unpremultiply(r, a);
        }
        out[0] = b, out[1] = g, out[2] = r;
        // A 24-bit target has only three bytes a pixel; a fourth would land in the next pixel or
        // beyond the end of the row.
        if (target != PixelFormat24bppRGB)
            out[3] = target == PixelFormat32bppRGB ? 0xFF : a;
    }
};

// Whether the frame's own rows already are the target format.
bool StoredAs(const Frame& frame, PixelFormat target) {
    // Even if all palette entries are opaque, indices have to be looked up for any colour format.
    if (frame.indexed)
        return target == PixelFormat8bppIndexed;
    switch (target) {
    case PixelFormat32bppRGB:
        // This target promises a fourth byte of 255, which only opaque rows have. Opaque rows also
        // pass for both alpha formats below, because at alpha 255 straight and premultiplied
        // colours are equal.
        return frame.alpha == Alpha::Opaque;
    case PixelFormat32bppARGB:
        return frame.alpha != Alpha::Premultiplied;
    case PixelFormat32bppPARGB:
        return frame.alpha != Alpha::Straight;
    default:
        return false;
    }
}

// Whether a described picture decodes straight into rows of the target format (straight
// alpha is premultiplied in place afterwards).
bool DecodesAs(const Frame& frame, PixelFormat target) {
    if (frame.indexed)
        return target == PixelFormat8bppIndexed;
    // Straight rows are accepted for a premultiplied target because the lock runs PremultiplyRows
    // over them afterwards. Rows that fit no case are decoded into the frame's own memory first
    // and copied from there.
    return target == PixelFormat32bppPARGB ? frame.alpha != Alpha::Premultiplied
                                           : StoredAs(frame, target);
}

// Expects four bytes a pixel with straight alpha, and must run only once over the same rows, as a
// second pass would darken them again. The stride may be negative.
void PremultiplyRows(std::uint8_t* rows, std::ptrdiff_t stride, UINT width, UINT height) {
    for (UINT y = 0; y < height; ++y) {
        std::uint8_t* p = rows + std::ptrdiff_t(y) * stride;
        for (UINT x = 0; x < width; ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = Premultiply(p[c], p[3]);
    }
}

// Where a converted lock writes: the caller's rows, or a buffer of the bitmap's own with
// rows of `rowBytes` rounded to four bytes.
GpStatus ConvertedRows(Bitmap& bitmap, bool user, const BitmapData* locked, std::size_t rowBytes,
                       INT height, std::uint8_t** rows, std::ptrdiff_t* stride) {
    // The callers have already checked that Scan0 is set and that the stride holds a row, so the
    // lent rows are taken as they are.
    if (user) {
        *rows = static_cast<std::uint8_t*>(locked->Scan0);
        *stride = locked->Stride;
        return Ok;
    }
    *stride = std::ptrdiff_t((rowBytes + 3) & ~std::size_t{3});
    // Five pixels of 24 bits make 15 bytes, hence a stride of 16. A failed allocation comes back
    // as null and is answered as OutOfMemory.
    bitmap.lockBuffer.reset(new (std::nothrow) std::uint8_t[std::size_t(*stride) * height]);
    *rows = bitmap.lockBuffer.get();
    return *rows ? Ok : OutOfMemory;
}

// Fills in the lock's answer and marks the bitmap locked.
GpStatus FinishLock(Bitmap& bitmap, const GpRect& area, std::uint8_t* rows, std::ptrdiff_t stride,
                    PixelFormat format, BitmapData* locked) {
    locked->Width = static_cast<UINT>(area.Width);
    locked->Height = static_cast<UINT>(area.Height);
    locked->Stride = static_cast<INT>(stride);
    locked->Scan0 = rows;
    locked->PixelFormat = format;
    locked->Reserved = 0;
    // Set only here, after everything that can fail, so that a refused lock leaves the bitmap free
    // for the next one.
    bitmap.locked = true;
    return Ok;
}

// Rows of 1, 4, 16 or 24 bits (a bitmap over rows that the frame cannot hold as they are):
// pixel x of a row as a palette index (one byte) or as opaque blue, green, red, alpha.
void UnpackPixel(PixelFormat format, const std::uint8_t* row, UINT x, std::uint8_t* out) {
    // Here x counts from the start of the stored row, not from the locked area, since the bit
    // position within a byte depends on it.
    switch (format) {
    case PixelFormat1bppIndexed:
        // The first pixel is in the highest bit: x = 10 reads byte 1 shifted down by 5.
        out[0] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        return;
    case PixelFormat4bppIndexed:
        // The even pixel of a pair is in the upper four bits, the odd one in the lower.
        out[0] = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
        return;
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565: {
        // Put together byte by byte, low byte first, so neither the host's byte order nor the
        // alignment of the row matters.
        const unsigned v = row[2 * x] | unsigned(row[2 * x + 1]) << 8;
        // Repeating the top bits at the bottom stretches 0..31 over the whole of 0..255: 31
        // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
        const auto five = [](unsigned c) { return std::uint8_t(c << 3 | c >> 2); };
        out[0] = five(v & 31);
        if (format == PixelFormat16bppRGB565) {
            const unsigned g = (v >> 5) & 63;
            out[1] = std::uint8_t(g << 2 | g >> 4);
            // No mask is needed, as v has 16 bits and only five are left after the shift. In the
            // 555 form below, the mask drops the unused top bit.
            out[2] = five(v >> 11);
        } else {
            out[1] = five((v >> 5) & 31);
            out[2] = five((v >> 10) & 31);
        }
        out[3] = 0xFF;
        return;
    }
    default: // 24 bits
        // Rows of 8 and 32 bits do not get here, because the frame shows those directly and they
        // are locked without unpacking.
        out[0] = row[3 * x], out[1] = row[3 * x + 1], out[2] = row[3 * x + 2], out[3] = 0xFF;
        return;
    }
}

// Locks a bitmap over packed rows: lent as they are when the format is theirs and the area
// starts on a byte, else copied (read only, as other converted locks are) into the format
// asked for: their own, 8-bit indices of an indexed one, 24 or 32 bits.
GpStatus LockPackedRows(Bitmap& bitmap, const GpRect& area, bool user, PixelFormat format,
                        BitmapData* locked) {
    const Frame& frame = bitmap.picture.frame;
    const PixelFormat own = bitmap.rowFormat;
    const UINT rowBits = GetPixelFormatSize(own);
    const bool same = format == own;
    // Indices can be had only from indexed rows. Any other change of format must go to one of the
    // 24-bit or 32-bit formats that PixelReader writes.
    if (!same && !(format == PixelFormat8bppIndexed
                       ? frame.indexed
                       : format == PixelFormat24bppRGB || format == PixelFormat32bppRGB ||
                             format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB))
        return InvalidParameter;
    const UINT outBits = GetPixelFormatSize(format);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const std::size_t outRowBytes = (std::size_t(area.Width) * outBits + 7) / 8;
    // The stride may be negative for rows stored bottom up, so its size is what counts. It is
    // widened first, because the absolute value of the lowest INT does not fit an INT.
    if (user &&
        (!locked->Scan0 || std::size_t(std::abs(std::int64_t{locked->Stride})) < outRowBytes))
        return InvalidParameter;
    const auto rowAt = [&](INT y) { return bitmap.scan + std::ptrdiff_t(y) * bitmap.scanStride; };
    std::uint8_t* outRows;
    std::ptrdiff_t outStride;
    // A pointer can only name a whole byte. With 1-bit rows an area at X = 8 starts at byte 1 and
    // is lent, while one at X = 3 has to be shifted into a copy; with 4-bit rows any even X will
    // do.
    if (same && !user && (std::size_t(area.X) * rowBits) % 8 == 0) {
        outRows = rowAt(area.Y) + std::size_t(area.X) * rowBits / 8;
        outStride = bitmap.scanStride;
    } else {
        if (const GpStatus status =
                ConvertedRows(bitmap, user, locked, outRowBytes, area.Height, &outRows, &outStride);
            status != Ok)
            return status;
        const PixelReader reader{frame, format};
        for (INT y = 0; y < area.Height; ++y) {
            const std::uint8_t* in = rowAt(area.Y + y);
            std::uint8_t* out = outRows + std::ptrdiff_t(y) * outStride;
            // The narrow pixels below are added with OR, so the row must start out as zero. This
            // also leaves the unused bits after the last pixel at zero.
            if (same)
                std::memset(out, 0, outRowBytes);
            for (INT x = 0; x < area.Width; ++x) {
                std::uint8_t pixel[4];
                UnpackPixel(own, in, UINT(area.X + x), pixel);
                if (same && rowBits < 8) {
                    const UINT bit = UINT(x) * rowBits;
                    // Packs the first pixel into the highest bits: at 4 bits a pixel, x = 0 is
                    // shifted by 4 and x = 1 by 0; at 1 bit, x = 2 is shifted by 5.
                    out[bit / 8] |= std::uint8_t(pixel[0] << (8 - rowBits - bit % 8));
                } else if (same) {
                    // Pixels of 16 and 24 bits are copied as stored, not rebuilt from the widened
                    // channels.
                    const std::size_t bytes = rowBits / 8;
                    std::memcpy(out + std::size_t(x) * bytes, in + std::size_t(area.X + x) * bytes,
                                bytes);
                } else if (format == PixelFormat8bppIndexed) {
                    out[x] = pixel[0];
                } else {
                    // For an indexed bitmap only pixel[0] has been set, which is all that Read
                    // looks at then; otherwise all four bytes are set and alpha is 255.
                    reader.Read(pixel, out + std::size_t(x) * (outBits / 8));
                }
            }
        }
    }
    return FinishLock(bitmap, area, outRows, outStride, format, locked);
}

} // namespace

Status SourceOf(GpImage* image, EncodeSource& source) {
    Bitmap* bitmap = Find(image);
    if (!bitmap)
        return InvalidParameter;
    // A deferred picture has no rows yet, so it must be decoded before they are handed out.
    const Status status = Realise(bitmap->picture);
    if (status != Ok)
        return status;
    const Frame& frame = bitmap->picture.frame;
    source.width = frame.width;
    source.height = frame.height;
    // The palette is copied, but the rows are only pointed to: the source can be used no longer
    // than the bitmap lives and keeps its rows.
    source.palette = frame.palette;
    source.paletteFlags = frame.paletteFlags;
    if (bitmap->rowFormat != PixelFormatUndefined) {
        source.format = bitmap->rowFormat;
        source.rows = bitmap->scan;
        source.stride = bitmap->scanStride;
    } else {
        // Named after how the rows are laid out in memory. The frame's own format is what callers
        // are told, and may describe something else.
        source.format = frame.indexed                         ? PixelFormat8bppIndexed
                        : frame.alpha == Alpha::Straight      ? PixelFormat32bppARGB
                        : frame.alpha == Alpha::Premultiplied ? PixelFormat32bppPARGB
                                                              : PixelFormat32bppRGB;
        source.rows = frame.rows;
        source.stride = frame.stride;
    }
    // Taken from the frame's reported format and not from source.format, so it can be 1 or 4
    // although a decoded picture stores one byte a pixel.
    source.indexBits = frame.indexed ? GetPixelFormatSize(frame.format) : 0;
    return Ok;
}

} // namespace host::gdiplus

using namespace host::gdiplus;

// Lays a bitmap over the caller's rows without copying them, so scan0 must stay valid until the
// image is disposed of. With a null scan0 the bitmap gets zeroed rows of its own and the stride
// argument is not used.
GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format,
                                   BYTE* scan0, GpBitmap** bitmap) {
    if (!bitmap)
        return InvalidParameter;
    *bitmap = nullptr;
    // A negative width counts as 0 here, as it would turn into a huge unsigned number; it is
    // refused just below.
    const std::uint64_t rowBytes =
        (std::uint64_t(std::max(width, 0)) * GetPixelFormatSize(format) + 7) / 8;
    if (width <= 0 || height <= 0 || !ScanFormat(format) ||
        (scan0 && std::uint64_t(std::abs(std::int64_t{stride})) < rowBytes))
        return InvalidParameter;
    auto* made = new (std::nothrow) Bitmap;
    if (!made)
        return OutOfMemory;
    // This also applies the pixel limit of the thread. The false for indexed is provisional, as
    // DescribeRows sets the real value from the format.
    if (!made->picture.frame.Describe(std::uint64_t(width), std::uint64_t(height), false)) {
        delete made;
        return InvalidParameter;
    }
    made->rowFormat = format;
    made->scan = scan0;
    made->scanStride = stride;
    if (!scan0) {
        // Ten pixels of 24 bits are 30 bytes, which makes a stride of 32.
        made->scanStride = static_cast<std::ptrdiff_t>((rowBytes + 3) & ~std::uint64_t{3});
        made->ownRows.reset(static_cast<std::uint8_t*>(
            std::calloc(std::size_t(made->scanStride) * std::size_t(height), 1)));
        made->scan = made->ownRows.get();
        if (!made->scan) {
            delete made;
            return OutOfMemory;
        }
    }
    // Copies scan and scanStride into the frame, so it has to come after both are final, and
    // before other calls can find the image.
    DescribeRows(*made);
    Register(made, bitmap);
    return Ok;
}

GpStatus GdipSetImagePalette(GpImage* image, const ColorPalette* palette) {
    Bitmap* bitmap = Find(image);
    constexpr UINT kMaxEntries = 256;
    // An index has at most 8 bits, so more than 256 entries could not be reached. The check also
    // bounds how much is read from the caller's structure.
    if (!bitmap || !palette || palette->Count > kMaxEntries)
        return InvalidParameter;
    Frame& frame = bitmap->picture.frame;
    // The entries are copied and replace the old palette as a whole. Stored indices stay as they
    // are, and those beyond a shorter palette read as opaque black in converted locks.
    frame.palette.assign(palette->Entries, palette->Entries + palette->Count);
    frame.paletteFlags = palette->Flags;
    return Ok;
}

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
    if (!token || !input)
        return InvalidParameter;
    if (input->GdiplusVersion != 1)
        return NotImplemented;
    std::lock_guard guard(g_lock);
    ++g_starts;
    *token = g_nextToken++;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    std::lock_guard guard(g_lock);
    // The count stops at zero, so a surplus shutdown cannot cancel a later start.
    if (token != 0 && g_starts > 0)
        --g_starts;
}

GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
    if (!stream || !bitmap)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!Started())
        return GenericError;
    std::vector<std::uint8_t> data;
    try {
        std::uint8_t chunk[65536];
        // The stream is not asked for its length; it is read until a call succeeds with no bytes.
        // A short read is therefore not taken for the end.
        for (;;) {
            ULONG read = 0;
            if (FAILED(stream->Read(chunk, sizeof chunk, &read)))
                return GenericError;
            if (read == 0)
                break;
            // Checked before the bytes are added, so the vector never grows past the limit.
            if (data.size() + read > kMaxEncodedBytes)
                return OutOfMemory;
            data.insert(data.end(), chunk, chunk + read);
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    return MakeBitmap(data, bitmap);
}

GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap) {
    if (!path || !bitmap)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!Started())
        return GenericError;
    HANDLE file = CreateFileA(ToUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FileNotFound;
    LARGE_INTEGER size{};
    std::vector<std::uint8_t> data;
    GpStatus status = Ok;
    // From here on errors are kept in status and not returned at once, so that every outcome
    // passes CloseHandle below.
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        status = Win32Error;
    } else if (static_cast<std::uint64_t>(size.QuadPart) > kMaxEncodedBytes) {
        status = OutOfMemory;
    } else {
        try {
            data.resize(static_cast<std::size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            status = OutOfMemory;
        }
        std::size_t done = 0;
        // An empty file skips the loop and is turned down later by Decode, as it matches no
        // signature.
        while (status == Ok && done < data.size()) {
            DWORD read = 0;
            const std::size_t left = data.size() - done;
            // ReadFile counts in a DWORD, so large files are read in pieces of at most 2^28 bytes;
            // a file of the full 2^30 needs at least four.
            const DWORD ask = left < 0x10000000 ? static_cast<DWORD>(left) : 0x10000000;
            // No bytes before the expected size means that the file has become shorter since it
            // was measured. Treating that as an error also keeps the loop from running on without
            // progress.
            if (!ReadFile(file, data.data() + done, ask, &read, nullptr) || read == 0)
                status = Win32Error;
            done += read;
        }
    }
    CloseHandle(file);
    return status == Ok ? MakeBitmap(data, bitmap) : status;
}

// Applies to the calling thread until it is set again, and zero goes back to kMaxPixels. The value
// is read whenever a frame is described, so pictures already described keep their size.
void HostSetGdiplusPixelLimit(ULONGLONG pixels) {
    t_pixelLimit = pixels;
}

GpStatus GdipDisposeImage(GpImage* image) {
    {
        std::lock_guard guard(g_lock);
        // Erasing under the mutex decides who deletes: of two calls with the same pointer only one
        // finds it in the set, and the other gets InvalidParameter without touching the object.
        if (!image || LiveImages().erase(image) == 0)
            return InvalidParameter;
    }
    // Done after the mutex is released, so that freeing large rows does not hold up other threads.
    // Rows lent to GdipCreateBitmapFromScan0 remain the caller's.
    delete static_cast<Bitmap*>(image);
    return Ok;
}

GpStatus GdipGetImageFlags(GpImage* image, UINT* flags) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !flags)
        return InvalidParameter;
    const Frame& frame = bitmap->Current();
    UINT value = ImageFlagsReadOnly;
    // Grey is reported only for palette pictures whose palette carries the flag; a colour picture
    // that happens to contain only greys counts as RGB.
    bool grey = frame.indexed && (frame.paletteFlags & PaletteFlagsGrayScale);
    value |= grey ? ImageFlagsColorSpaceGRAY : ImageFlagsColorSpaceRGB;
    // Alpha can come from the pixel format or, for palette pictures, from the flags of the
    // palette.
    if ((frame.format & PixelFormatAlpha) || (frame.paletteFlags & PaletteFlagsHasAlpha))
        value |= ImageFlagsHasAlpha;
    *flags = value;
    return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !width)
        return InvalidParameter;
    *width = bitmap->Current().width;
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !height)
        return InvalidParameter;
    *height = bitmap->Current().height;
    return Ok;
}

GpStatus GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !format)
        return InvalidParameter;
    *format = bitmap->Current().format;
    return Ok;
}

GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimension, UINT* count) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !dimension || !count)
        return InvalidParameter;
    // A still picture has one frame on the time dimension, and every picture has a single page,
    // animated or not.
    const bool animated = bitmap->picture.animation != nullptr;
    if (*dimension == FrameDimensionTime)
        *count = animated ? bitmap->picture.animation->FrameCount() : 1;
    else if (*dimension == FrameDimensionPage)
        *count = 1;
    else
        return InvalidParameter;
    return Ok;
}

GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dimension, UINT index) {
    UINT count = 0;
    // This checks the image and the dimension as well, which is why the result of Find below needs
    // no test for null.
    const GpStatus status = GdipImageGetFrameCount(image, dimension, &count);
    if (status != Ok)
        return status;
    if (index >= count)
        return InvalidParameter;
    Bitmap* bitmap = Find(image);
    // Composing changes the frame, and the lock may have handed out a pointer straight into its
    // rows.
    if (bitmap->locked)
        return ObjectBusy;
    if (!bitmap->picture.animation || index == bitmap->active)
        return Ok;
    // The active index follows only after success, so after a failure the same frame can be asked
    // for again.
    if (!bitmap->picture.animation->Compose(index, bitmap->picture.frame))
        return GenericError;
    bitmap->active = index;
    return Ok;
}

GpStatus GdipGetImagePaletteSize(GpImage* image, INT* size) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !size)
        return InvalidParameter;
    // ColorPalette is declared with one entry, so room for one is counted even when the palette is
    // empty. With 256 entries it is 1024 bytes after the header fields.
    const std::size_t entries = bitmap->Current().palette.size();
    *size = static_cast<INT>(offsetof(ColorPalette, Entries) +
                             sizeof(ARGB) * std::max<std::size_t>(entries, 1));
    return Ok;
}

GpStatus GdipGetImagePalette(GpImage* image, ColorPalette* palette, INT size) {
    INT needed = 0;
    if (GdipGetImagePaletteSize(image, &needed) != Ok || !palette)
        return InvalidParameter;
    // Nothing is written unless the whole palette fits.
    if (size < needed)
        return InsufficientBuffer;
    const Frame& frame = Find(image)->Current();
    palette->Flags = frame.paletteFlags;
    palette->Count = static_cast<UINT>(frame.palette.size());
    std::copy(frame.palette.begin(), frame.palette.end(), palette->Entries);
    return Ok;
}

GpStatus GdipGetPropertyItemSize(GpImage* image, PROPID id, UINT* size) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !size)
        return InvalidParameter;
    // Frame delays are the one property offered, and only animated pictures have them.
    if (id != PropertyTagFrameDelay || !bitmap->picture.animation)
        return PropertyNotFound;
    *size = static_cast<UINT>(sizeof(PropertyItem) +
                              sizeof(LONG) * bitmap->picture.animation->FrameCount());
    return Ok;
}

GpStatus GdipGetPropertyItem(GpImage* image, PROPID id, UINT size, PropertyItem* buffer) {
    UINT needed = 0;
    const GpStatus status = GdipGetPropertyItemSize(image, id, &needed);
    if (status != Ok)
        return status;
    if (!buffer || size < needed)
        return InvalidParameter;
    // The size was worked out from FrameCount, so Delays must answer exactly one entry a frame for
    // the copy to fit.
    const std::vector<LONG> delays = Find(image)->picture.animation->Delays();
    buffer->id = id;
    buffer->type = PropertyTagTypeLong;
    buffer->length = static_cast<ULONG>(sizeof(LONG) * delays.size());
    // The values lie right behind the item in the same buffer. The pointer refers to that place,
    // so a caller who moves the block has to set it again.
    buffer->value = buffer + 1;
    std::memcpy(buffer->value, delays.data(), buffer->length);
    return Ok;
}

// Hands out pixels in one of three ways: a pointer into the stored rows when the format matches, a
// converted copy in the bitmap's buffer, or rows the caller supplies. Rows the frame cannot show
// go to LockPackedRows; a deferred picture is decoded here at the latest.
GpStatus GdipBitmapLockBits(GpBitmap* image, const GpRect* rect, UINT flags, PixelFormat format,
                            BitmapData* locked) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !locked)
        return InvalidParameter;
    if (bitmap->locked)
        return ObjectBusy;
    Frame& frame = bitmap->picture.frame;
    if (!frame.rows && !bitmap->picture.deferred && bitmap->rowFormat == PixelFormatUndefined)
        return NotImplemented;
    const GpRect whole{0, 0, static_cast<INT>(frame.width), static_cast<INT>(frame.height)};
    const GpRect area = rect ? *rect : whole;
    // The sums are made in 64 bits, because X + Width could overflow an INT and slip past the
    // comparison.
    if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 ||
        std::int64_t{area.X} + area.Width > whole.Width ||
        std::int64_t{area.Y} + area.Height > whole.Height)
        return InvalidParameter;
    if (!frame.rows && bitmap->rowFormat != PixelFormatUndefined)
        return LockPackedRows(*bitmap, area, flags & ImageLockModeUserInputBuf, format, locked);
    if (!(format == PixelFormat8bppIndexed
              ? frame.indexed
              : format == PixelFormat32bppPARGB || format == PixelFormat32bppARGB ||
                    format == PixelFormat32bppRGB || format == PixelFormat24bppRGB))
        return InvalidParameter;
    const std::size_t outBytes = GetPixelFormatSize(format) / 8;
    const bool user = flags & ImageLockModeUserInputBuf;
    if (user && (!locked->Scan0 || std::size_t(std::abs(std::int64_t{locked->Stride})) <
                                       std::size_t(area.Width) * outBytes))
        return InvalidParameter;

    std::uint8_t* outRows;
    std::ptrdiff_t outStride;
    // The area is already known to lie inside the picture, so equal sizes mean that it starts at
    // 0, 0.
    const bool wholeArea = area.Width == whole.Width && area.Height == whole.Height;
    // Decoding into the caller's rows saves a second copy of the picture, but works only for the
    // whole area and a storage the decoder can write directly.
    if (user && bitmap->picture.deferred && wholeArea && DecodesAs(frame, format)) {
        // Straight into the caller's rows.
        const Decoded& picture = bitmap->picture;
        // Frame::Allocate takes these rows only if the decoder asks for the size and storage found
        // when the picture was described.
        frame.lent = static_cast<std::uint8_t*>(locked->Scan0);
        frame.lentStride = locked->Stride;
        const Status status =
            picture.deferred(picture.encoded.data(), picture.encoded.size(), frame, false);
        frame.lent = nullptr;
        // The rows belong to the caller, so the frame must not keep pointing at them. The decoder
        // and the encoded bytes stay in place, and a later lock decodes again.
        frame.rows = nullptr;
        if (status != Ok)
            return status;
        if (format == PixelFormat32bppPARGB && frame.alpha == Alpha::Straight)
            PremultiplyRows(static_cast<std::uint8_t*>(locked->Scan0), locked->Stride, frame.width,
                            frame.height);
        outRows = static_cast<std::uint8_t*>(locked->Scan0);
        outStride = locked->Stride;
    } else {
        // Here the decoded rows stay with the bitmap, so further locks find them ready.
        const Status status = Realise(bitmap->picture);
        if (status != Ok)
            return status;
        const std::size_t inBytes = frame.indexed ? 1 : 4;
        const std::uint8_t* first = frame.Row(UINT(area.Y)) + std::size_t(area.X) * inBytes;
        // The caller gets the frame's own memory, so what is written through the lock changes the
        // picture itself.
        if (!user && StoredAs(frame, format)) {
            outRows = const_cast<std::uint8_t*>(first);
            outStride = frame.stride;
        } else {
            if (const GpStatus status =
                    ConvertedRows(*bitmap, user, locked, std::size_t(area.Width) * outBytes,
                                  area.Height, &outRows, &outStride);
                status != Ok)
                return status;
            // Still possible at this point when the caller brought the rows: the format matches
            // and each row is copied whole. An 8-bit target always comes this way, so the reader
            // only ever writes colours.
            const bool same = StoredAs(frame, format);
            const PixelReader reader{frame, format};
            for (INT y = 0; y < area.Height; ++y) {
                const std::uint8_t* in = first + y * frame.stride;
                std::uint8_t* out = outRows + y * outStride;
                if (same)
                    std::memcpy(out, in, std::size_t(area.Width) * outBytes);
                else
                    for (INT x = 0; x < area.Width; ++x, in += inBytes, out += outBytes)
                        reader.Read(in, out);
            }
        }
    }
    return FinishLock(*bitmap, area, outRows, outStride, format, locked);
}

GpStatus GdipBitmapUnlockBits(GpBitmap* image, BitmapData* locked) {
    Bitmap* bitmap = Find(image);
    if (!bitmap || !locked)
        return InvalidParameter;
    if (!bitmap->locked)
        return WrongState;
    // Nothing is copied back, so changes made in a converted copy are lost, while those made
    // directly in the stored rows remain.
    bitmap->locked = false;
    // After this, a Scan0 that pointed to the converted copy is no longer valid.
    bitmap->lockBuffer.reset();
    return Ok;
}
