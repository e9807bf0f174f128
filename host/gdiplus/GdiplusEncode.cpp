// The encoder list, saving a bitmap to a stream or a file, and how encoders read rows.
#include "GdiplusEncode.h"
#include "host/files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace host::gdiplus {

// Saves a picture through the encoder its class id names, and gives encoders rows in a few common
// layouts. Both save calls go through Encode, which looks up the table, has SourceOf fill an
// EncodeSource and lets the encoder build the file in memory; the stream or file is touched after
// that has succeeded. Encoders pull rows one at a time, as indices or as blue, green, red and
// straight alpha. Callers listing the encoders ask for the sizes first, then pass a block of at
// least that size.
bool EncodeSource::Grey() const {
    return Indexed() && palette.size() == 256 && palette == GreyRamp();
}

// Looks at the entire palette, whether or not a pixel uses the entry; an empty palette has no
// alpha.
bool EncodeSource::PaletteAlpha() const {
    return std::any_of(palette.begin(), palette.end(), [](ARGB c) { return (c >> 24) != 0xFF; });
}

// Unpacks to one byte a pixel, leftmost pixel in the highest bits. At 1 bit, x = 10 reads byte 1
// shifted right by 5; at 4 bits an even x takes the high half. The depth comes from the stored
// format, not from indexBits.
void EncodeSource::Indices(UINT y, std::uint8_t* out) const {
    const std::uint8_t* in = rows + std::ptrdiff_t(y) * stride;
    const UINT bits = GetPixelFormatSize(format);
    for (UINT x = 0; x < width; ++x) {
        if (bits == 1)
            out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
        else if (bits == 4)
            out[x] = (in[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF;
        else
            out[x] = in[x];
    }
}

// Goes through one byte a pixel because indexBits may differ from the stored depth. scratch needs
// width bytes and must not overlap out, which is cleared after scratch is filled because the
// pixels are then ORed in.
void EncodeSource::PackedIndices(UINT y, std::uint8_t* scratch, std::uint8_t* out) const {
    Indices(y, scratch);
    const UINT bits = indexBits;
    std::memset(out, 0, (std::size_t(width) * bits + 7) / 8);
    // At 4 bits, x = 3 lands in byte 12 / 8 = 1 with a shift of 8 - 4 - 12 % 8 = 0, the low half.
    // An index too large for the depth would spill into its neighbour.
    for (UINT x = 0; x < width; ++x)
        out[x * bits / 8] |= static_cast<std::uint8_t>(scratch[x] << (8 - bits - x * bits % 8));
}

namespace {

// Repeats the top bits at the bottom so the full range is reached: 31 becomes 248 | 7 = 255 and 16
// becomes 128 | 4 = 132.
std::uint8_t Expand5(std::uint32_t v) {
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}
std::uint8_t Expand6(std::uint32_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

void Put(std::uint8_t* out, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    out[0] = b, out[1] = g, out[2] = r, out[3] = a;
}

void ColoursOf16(const std::uint8_t* in, UINT width, bool green6, std::uint8_t* out) {
    for (UINT x = 0; x < width; ++x, out += 4) {
        // Pixels are little-endian words with blue in the lowest five bits; green6 moves red up by
        // one bit.
        const std::uint32_t v = in[2 * x] | (in[2 * x + 1] << 8);
        if (green6)
            Put(out, Expand5(v & 31), Expand6((v >> 5) & 63), Expand5((v >> 11) & 31), 0xFF);
        else
            Put(out, Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31), 0xFF);
    }
}

} // namespace

// out needs 4 * width bytes for all formats, also as working space for the indices.
void EncodeSource::Colours(UINT y, std::uint8_t* out) const {
    const std::uint8_t* in = rows + std::ptrdiff_t(y) * stride;
    if (Indexed()) {
        Indices(y, out + 3 * std::size_t(width)); // unpacked behind, read before overwritten
        const std::uint8_t* index = out + 3 * std::size_t(width);
        // Must run left to right. With width 2 the indices sit at bytes 6 and 7: pixel 0 fills
        // bytes 0 to 3, and pixel 1 reads byte 7 before filling 4 to 7. An index beyond the
        // palette becomes opaque black.
        for (UINT x = 0; x < width; ++x) {
            const ARGB c = index[x] < palette.size() ? palette[index[x]] : 0xFF000000u;
            Put(out + 4 * x, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
        }
        return;
    }
    switch (format) {
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
        ColoursOf16(in, width, format == PixelFormat16bppRGB565, out);
        return;
    case PixelFormat24bppRGB:
        for (UINT x = 0; x < width; ++x)
            Put(out + 4 * x, in[3 * x], in[3 * x + 1], in[3 * x + 2], 0xFF);
        return;
    case PixelFormat32bppPARGB:
        for (UINT x = 0; x < width; ++x, in += 4, out += 4)
            Put(out, Unpremultiply(in[0], in[3]), Unpremultiply(in[1], in[3]),
                Unpremultiply(in[2], in[3]), in[3]);
        return;
    // Anything else is taken as four bytes a pixel, so a format of another size needs its own
    // case. The fourth byte counts as alpha in ARGB alone and is replaced by 0xFF otherwise.
    default:
        std::memcpy(out, in, std::size_t(width) * 4);
        if (format != PixelFormat32bppARGB)
            for (UINT x = 0; x < width; ++x)
                out[4 * x + 3] = 0xFF;
        return;
    }
}

namespace {

constexpr DWORD kCodecFlagsEncoder = 0x1;
constexpr DWORD kCodecFlagsSupportBitmap = 0x4;
constexpr DWORD kCodecFlagsBuiltin = 0x10000;

constexpr GUID EncoderClass(std::uint32_t first) {
    return {first, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}
constexpr GUID FormatId(std::uint32_t first) {
    return {first, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}

struct EncoderEntry {
    GUID clsid;
    GUID format;
    const WCHAR* name;
    const WCHAR* description;
    const WCHAR* extensions;
    const WCHAR* mime;
    Encoder encode;
};

// The order here is the order callers see, and the counts and sizes follow from the table.
const EncoderEntry kEncoders[] = {
    {EncoderClass(0x557CF400), FormatId(0xB96B3CAB), u"BMP encoder", u"BMP", u"*.BMP;*.DIB;*.RLE",
     u"image/bmp", EncodeBmp},
    {EncoderClass(0x557CF401), FormatId(0xB96B3CAE), u"JPEG encoder", u"JPEG",
     u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg", EncodeJpeg},
    {EncoderClass(0x557CF402), FormatId(0xB96B3CB0), u"GIF encoder", u"GIF", u"*.GIF", u"image/gif",
     EncodeGif},
    {EncoderClass(0x557CF405), FormatId(0xB96B3CB1), u"TIFF encoder", u"TIFF", u"*.TIF;*.TIFF",
     u"image/tiff", EncodeTiff},
    {EncoderClass(0x557CF406), FormatId(0xB96B3CAF), u"PNG encoder", u"PNG", u"*.PNG", u"image/png",
     EncodePng},
};
constexpr UINT kEncoderCount = sizeof kEncoders / sizeof kEncoders[0];

// Counts the terminating zero, which is copied too.
std::size_t TextUnits(const WCHAR* text) {
    return std::char_traits<char16_t>::length(text) + 1;
}

// Characters of every string the list carries.
std::size_t StringUnits() {
    std::size_t units = 0;
    // These must be the same strings GdipGetImageEncoders copies, or the text would not fit the
    // size reported to callers.
    for (const EncoderEntry& e : kEncoders)
        units += TextUnits(e.name) + TextUnits(e.description) + TextUnits(e.extensions) +
                 TextUnits(e.mime);
    return units;
}

const EncoderEntry* FindEncoder(const CLSID* clsid) {
    for (const EncoderEntry& e : kEncoders)
        if (clsid && e.clsid == *clsid)
            return &e;
    return nullptr;
}

Status Encode(GpImage* image, const CLSID* clsid, std::vector<std::uint8_t>& out) {
    const EncoderEntry* encoder = FindEncoder(clsid);
    if (!encoder)
        return FileNotFound;
    EncodeSource source;
    const Status status = SourceOf(image, source);
    if (status != Ok)
        return status;
    // Encoders let failed allocations of their vectors escape; they become a status here.
    try {
        return encoder->encode(source, out);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

} // namespace
} // namespace host::gdiplus

using namespace host::gdiplus;

GpStatus GdipGetImageEncodersSize(UINT* count, UINT* size) {
    if (!count || !size)
        return InvalidParameter;
    *count = kEncoderCount;
    *size = static_cast<UINT>(sizeof(ImageCodecInfo) * kEncoderCount + 2 * StringUnits());
    return Ok;
}

GpStatus GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
    UINT needCount = 0, needSize = 0;
    GdipGetImageEncodersSize(&needCount, &needSize);
    // The count must match exactly, while a larger block is accepted.
    if (!encoders || count != needCount || size < needSize)
        return InvalidParameter;
    // The strings lie right behind the array in the caller's block, so the pointers in the entries
    // last as long as that block.
    auto* text = reinterpret_cast<WCHAR*>(encoders + kEncoderCount);
    auto copy = [&text](const WCHAR* from) {
        const std::size_t units = TextUnits(from);
        std::memcpy(text, from, units * sizeof(WCHAR));
        // Returns where this string starts and moves text on to the next free place.
        return std::exchange(text, text + units);
    };
    for (UINT i = 0; i < kEncoderCount; ++i) {
        const EncoderEntry& e = kEncoders[i];
        ImageCodecInfo& info = encoders[i];
        info = ImageCodecInfo{};
        info.Clsid = e.clsid;
        info.FormatID = e.format;
        info.CodecName = copy(e.name);
        info.FormatDescription = copy(e.description);
        info.FilenameExtension = copy(e.extensions);
        info.MimeType = copy(e.mime);
        info.Flags = kCodecFlagsEncoder | kCodecFlagsSupportBitmap | kCodecFlagsBuiltin;
        info.Version = 1;
    }
    return Ok;
}

GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* clsid,
                               const EncoderParameters*) {
    if (!image || !stream || !clsid)
        return InvalidParameter;
    std::vector<std::uint8_t> bytes;
    const Status status = Encode(image, clsid, bytes);
    if (status != Ok)
        return status;
    // Keeps each request within the 32-bit count that Write takes.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    for (std::size_t done = 0; done < bytes.size();) {
        const auto ask = static_cast<ULONG>(std::min(kChunk, bytes.size() - done));
        ULONG written = 0;
        // A short write counts as failure; what was already written stays in the stream.
        if (FAILED(stream->Write(bytes.data() + done, ask, &written)) || written != ask)
            return Win32Error;
        done += written;
    }
    return Ok;
}

GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* clsid,
                             const EncoderParameters*) {
    if (!image || !path || !clsid)
        return InvalidParameter;
    std::vector<std::uint8_t> bytes;
    // Encoding comes before CREATE_ALWAYS, so a picture that cannot be encoded leaves an existing
    // file as it was.
    const Status status = Encode(image, clsid, bytes);
    if (status != Ok)
        return status;
    HANDLE file = CreateFileA(ToUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Win32Error;
    bool ok = true;
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const auto ask = static_cast<DWORD>(std::min(kChunk, bytes.size() - done));
        DWORD written = 0;
        // A failure ends the loop rather than returning, so the handle is still closed below.
        ok = WriteFile(file, bytes.data() + done, ask, &written, nullptr) && written == ask;
        done += written;
    }
    CloseHandle(file);
    return ok ? Ok : Win32Error;
}
