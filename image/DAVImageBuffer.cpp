// Image buffers: one image-heap allocation holding the record, its row table, its
// palette and (unless a DIB section holds them) its pixels, with the allocation's base
// and the reference count in the 16 bytes in front of the record.
#include "image/DAVImageInfo.h"
#include "image/DAVImageFormat.h"

#include "host/kernel.h"
#include "runtime/KMWLibrary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

// The heap's own pointer has to be kept because AllocateRecord rounds the record's address up, so
// it can't be worked back from the record. The assertion below keeps this struct within the 16
// bytes that PrefixOf steps back.
struct BufferPrefix {
    void* base;
    volatile LONG references; // beyond the first
};
static_assert(sizeof(BufferPrefix) <= 16);

// ImageSize is a signed 32-bit word: a pixel block (or a whole allocation) beyond it is
// refused, never wrapped to a smaller one.
constexpr std::uint64_t kMaxImageBytes = 0x7FFFFFFF;

constexpr std::uint64_t RoundUp16(std::uint64_t n) {
    return (n + 15) & ~std::uint64_t{15};
}

constexpr std::uint64_t kRecordBytes = RoundUp16(sizeof(DAVImageBuffer));

// Valid only for a record placed by AllocateRecord. In front of a view those 16 bytes belong to
// something else, which is why the reference methods go through CheckedBuffer first.
BufferPrefix* PrefixOf(DAVImageInfo* image) {
    return reinterpret_cast<BufferPrefix*>(reinterpret_cast<std::uint8_t*>(image) - 16);
}

// Views and records that are not where a buffer would be are refused.
DAVImageBuffer* CheckedBuffer(DAVImageInfo* image) {
    if (!image || (reinterpret_cast<std::uintptr_t>(image) & 15))
        return nullptr;
    return AsImageBuffer(image);
}

bool IsDIBDepth(std::uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// BITMAPINFO declares room for a single colour, so this lays out the same header with a full
// 256-entry table behind it and is cast when passed to GDI.
struct PaletteInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};

struct Section {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    std::uint8_t* bits = nullptr;
};

// A DIB section of pitch x (height + 1) bytes, bottom-up, selected into a new memory
// context. False (with nothing left behind) when GDI cannot make it.
bool CreateSection(Section& out, std::int32_t pitch, std::int32_t height, std::uint32_t bits) {
    PaletteInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // The width comes from the pitch, not from the image, so GDI's own 4-byte row rounding lands
    // on the same stride. Ten 24-bit pixels have a pitch of 32 bytes; 32 * 8 / 24 gives 10, and
    // GDI rounds those 30 bytes back up to 32.
    info.header.biWidth = static_cast<LONG>(static_cast<std::int64_t>(pitch) * 8 / bits);
    info.header.biHeight = height + 1;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bits);
    info.header.biCompression = BI_RGB;
    info.header.biSizeImage = static_cast<DWORD>(static_cast<std::int64_t>(pitch) * (height + 1));
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return false;
    void* section = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&info),
                                      DIB_RGB_COLORS, &section, nullptr, 0);
    if (!bitmap) {
        DeleteDC(dc);
        return false;
    }
    SelectObject(dc, bitmap);
    out = Section{dc, bitmap, static_cast<std::uint8_t*>(section)};
    return true;
}

std::uint32_t PowerOfTwoMask(std::int32_t size) {
    return static_cast<std::uint32_t>(std::bit_floor(static_cast<std::uint64_t>(size) + 1) - 1);
}

// A zero-filled image-heap block with room for bytes from the record on: the record at
// the first 16-byte boundary at least 16 bytes in, the block's base and a reference
// count of 0 in front of it, and the row table right after it.
DAVImageBuffer* AllocateRecord(QORHEAP heap, std::uint64_t bytes) {
    // The extra 32 bytes cover 16 for the prefix and at most 15 lost to rounding: a base ending in
    // hex 8 puts the record 24 bytes in, one ending in hex 1 puts it 31 in.
    auto* base = static_cast<std::uint8_t*>(
        qorHeapAllocate(heap, static_cast<unsigned>(bytes + 32), QOR_HEAP_ZERO_FILL));
    if (!base)
        return nullptr;
    auto* at =
        reinterpret_cast<std::uint8_t*>(RoundUp16(reinterpret_cast<std::uintptr_t>(base) + 16));
    auto* buffer = new (at) DAVImageBuffer{};
    new (at - 16) BufferPrefix{base, 0};
    buffer->InfoSize = DAVImageBufferInfoSize;
    buffer->Rows = reinterpret_cast<std::uint8_t**>(at + kRecordBytes);
    return buffer;
}

// 64-bit fields, since the distance between two 32-bit edges can itself pass 32 bits; callers
// check the size before narrowing it. Edges 10 and 10 give a width of 1, edges 10 and 9 give 0.
struct Rectangle64 {
    std::int64_t x, y, width, height;
};

// Inclusive edges as a position and size, or the whole image without edges.
Rectangle64 RectangleOf(const DAVImageInfo* image, const RECT* edges) {
    if (!edges)
        return {0, 0, image->Width, image->Height};
    return {edges->left, edges->top, std::int64_t{edges->right} - edges->left + 1,
            std::int64_t{edges->bottom} - edges->top + 1};
}

void SetRowsAndMasks(DAVImageBuffer* buffer) {
    for (std::int32_t y = 0; y < buffer->Height; ++y)
        buffer->Rows[y] = ImageRow(buffer, y);
    buffer->WidthMask = PowerOfTwoMask(buffer->Width);
    buffer->HeightMask = PowerOfTwoMask(buffer->Height);
}

} // namespace

// Sizes are checked first, then the optional DIB section is made, then the heap block, and a
// failure at either stage leaves nothing behind. Null means too large, no image heap or no memory.
// The caller holds the first reference and gives it back through ReleaseImageBuffer.
DAVImageBuffer* CreateImageBuffer(std::uint32_t format, std::int32_t width, std::int32_t height,
                                  std::uint32_t bitsPerPixel, std::uint32_t flags) {
    if (width <= 0)
        width = 1;
    if (height <= 0)
        height = 1;
    const std::uint64_t images = (format & ImageFlagStereoPair) ? 2 : 1;
    const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * images * bitsPerPixel;
    // Rows are padded to whole 16-byte units: 100 pixels at 24 bits are 2400 bits, 2527 / 128 is
    // 19, so the pitch is 304 bytes. A stereo pair doubles the row but not Width.
    const std::uint64_t pitch = (rowBits + 127) / 128 * 16;
    const std::uint64_t pixelBytes = pitch * (static_cast<std::uint64_t>(height) + 1);
    const std::uint64_t rowTableBytes = RoundUp16(sizeof(std::uint8_t*) * std::uint64_t(height));
    const std::uint64_t paletteEntries = bitsPerPixel <= 8 ? std::uint64_t{1} << bitsPerPixel : 0;
    const std::uint64_t headerBytes = kRecordBytes + rowTableBytes + RoundUp16(4 * paletteEntries);
    if (pixelBytes > kMaxImageBytes || headerBytes + pixelBytes + 32 > kMaxImageBytes)
        return nullptr;

    QORHEAP heap = kmwGetImageGlobalHeap();
    if (!heap)
        return nullptr;
    Section section;
    const bool inSection =
        (flags & ImageBufferDIBSection) && IsDIBDepth(bitsPerPixel) &&
        CreateSection(section, static_cast<std::int32_t>(pitch), height, bitsPerPixel);
    // Without a section the pixels go into the heap block instead. The flag has to be cleared too,
    // because release, drawing and GetImageBufferDC take it to mean that MemoryDC and Bitmap are
    // set.
    if (!inSection)
        flags &= ~ImageBufferDIBSection;

    DAVImageBuffer* buffer = AllocateRecord(heap, headerBytes + (inSection ? 0 : pixelBytes));
    if (!buffer) {
        if (inSection) {
            DeleteDC(section.dc);
            DeleteObject(section.bitmap);
        }
        return nullptr;
    }
    auto* at = reinterpret_cast<std::uint8_t*>(buffer);

    buffer->Format = format;
    buffer->Width = width;
    buffer->Height = height;
    buffer->BitsPerPixel = bitsPerPixel;
    buffer->Pitch = static_cast<std::int32_t>(pitch);
    buffer->ImageSize = static_cast<std::int32_t>(pixelBytes);
    buffer->BufferFlags = flags;
    if (paletteEntries) {
        buffer->Palette = reinterpret_cast<std::uint32_t*>(at + kRecordBytes + rowTableBytes);
        buffer->PaletteEntries = static_cast<std::uint32_t>(paletteEntries);
        for (std::uint32_t i = 0; i < paletteEntries; ++i)
            buffer->Palette[i] = i * 0x010101u;
    }
    if (inSection) {
        buffer->MemoryDC = section.dc;
        buffer->Bitmap = section.bitmap;
        // Memory row 0 of the section is the spare row.
        buffer->Pixels = section.bits + pitch;
        // The section has a colour table of its own, so the palette is copied into it; a later
        // write to Palette alone doesn't change what GDI draws from MemoryDC.
        if (paletteEntries)
            SetDIBColorTable(buffer->MemoryDC, 0, buffer->PaletteEntries,
                             reinterpret_cast<const RGBQUAD*>(buffer->Palette));
    } else {
        buffer->Pixels = at + headerBytes;
    }
    SetRowsAndMasks(buffer);
    return buffer;
}

int AddRefImageBuffer(DAVImageInfo* image) {
    if (!CheckedBuffer(image))
        return 1;
    InterlockedIncrement(&PrefixOf(image)->references);
    return 0;
}

int ReleaseImageBuffer(DAVImageInfo* image) {
    DAVImageBuffer* buffer = CheckedBuffer(image);
    if (!buffer)
        return 1;
    BufferPrefix* prefix = PrefixOf(image);
    // The exchange returns the count before the decrement. With two holders the count is 1, so the
    // first release sees 1 and returns; the second sees 0 and tears the buffer down.
    if (InterlockedExchangeAdd(&prefix->references, -1) > 0)
        return 0;
    // Hooks run while the pixels and the device context still exist. Next is read before the call,
    // so a hook may free its own record.
    for (DAVImageReleaseHook* hook = buffer->ReleaseHooks; hook;) {
        DAVImageReleaseHook* next = hook->Next;
        if (hook->Release)
            hook->Release(image, hook);
        hook = next;
    }
    if (buffer->BufferFlags & ImageBufferDIBSection) {
        // The context goes first: GDI won't delete a bitmap that is still selected into one.
        DeleteDC(buffer->MemoryDC);
        DeleteObject(buffer->Bitmap);
    }
    qorHeapFree(kmwGetImageGlobalHeap(), prefix->base, 0);
    return 0;
}

// The context still belongs to the buffer and goes with its last reference, so callers must not
// delete it. Buffers with heap pixels give null.
HDC GetImageBufferDC(const DAVImageInfo* image) {
    if (!image || image->InfoSize != DAVImageBufferInfoSize)
        return nullptr;
    const auto* buffer = static_cast<const DAVImageBuffer*>(image);
    return (buffer->BufferFlags & ImageBufferDIBSection) ? buffer->MemoryDC : nullptr;
}

// Returns 0 when drawn or when the rectangle is empty, 1 on failure. A section is blitted from its
// own context; other pixels are described to StretchDIBits as a bottom-up DIB. A null size draws
// at the source's size.
int DrawImageBufferToDC(HDC hdc, const DAVImageInfo* image, std::int32_t x, std::int32_t y,
                        const SIZE* size, const RECT* source) {
    if (!image)
        return 1;
    const auto [left, top, width, height] = RectangleOf(image, source);
    if (width <= 0 || height <= 0)
        return 0;
    if (width > INT32_MAX || height > INT32_MAX)
        return 1;
    const int cx = static_cast<int>(width), cy = static_cast<int>(height);

    const auto* buffer = image->InfoSize >= DAVImageBufferInfoSize
                             ? static_cast<const DAVImageBuffer*>(image)
                             : nullptr;
    if (buffer && (buffer->BufferFlags & ImageBufferDIBSection)) {
        const bool stretched = size && (size->cx != cx || size->cy != cy);
        const BOOL drawn =
            stretched ? StretchBlt(hdc, x, y, size->cx, size->cy, buffer->MemoryDC,
                                   static_cast<int>(left), static_cast<int>(top), cx, cy, SRCCOPY)
                      : BitBlt(hdc, x, y, cx, cy, buffer->MemoryDC, static_cast<int>(left),
                               static_cast<int>(top), SRCCOPY);
        return drawn ? 0 : 1;
    }

    // A packed DIB needs whole 32-bit words per row; any other pitch would be read with
    // the wrong stride, past the rows it describes.
    const std::uint32_t bits = image->BitsPerPixel;
    const std::int64_t pitch = image->Pitch;
    if (!IsDIBDepth(bits) || pitch == 0 || pitch % 4 != 0 || image->Height <= 0 || !image->Pixels)
        return 1;
    const std::int64_t stride = pitch < 0 ? -pitch : pitch;
    PaletteInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = static_cast<LONG>(stride * 8 / bits);
    info.header.biHeight = image->Height;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bits);
    info.header.biCompression = BI_RGB;
    info.header.biSizeImage = static_cast<DWORD>(stride * image->Height);
    if (image->Palette) {
        const std::uint32_t entries = image->PaletteEntries < 256 ? image->PaletteEntries : 256;
        std::memcpy(info.colours, image->Palette, 4 * entries);
    }
    // With a negative pitch, Pixels points at the highest row: pitch -64 and 10 rows put the
    // lowest address 576 bytes below it. GDI needs that lowest address, as biHeight is positive.
    const std::uint8_t* lowest =
        pitch < 0 ? image->Pixels + pitch * (image->Height - 1) : image->Pixels;
    // Source rows of a bottom-up DIB are counted from the bottom, so a 20-row piece at top 10 of a
    // 100-row image starts at 70.
    const std::int64_t sourceY = std::int64_t{image->Height} - (top + height);
    if (sourceY < INT32_MIN || sourceY > INT32_MAX)
        return 0;
    const int result =
        StretchDIBits(hdc, x, y, size ? size->cx : cx, size ? size->cy : cy, static_cast<int>(left),
                      static_cast<int>(sourceY), cx, cy, lowest,
                      reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
    return result == GDI_ERROR ? 1 : 0;
}

// A source that isn't 32-bit and isn't asked to share gets a converted 32-bit copy with its own
// pixels. Otherwise the result is only a record and row table over the source's pixels; this
// method itself takes no reference on the source, so those pixels must outlive the result.
DAVImageBuffer* DuplicateImageBuffer(DAVImageInfo* source, const RECT* edges, std::uint32_t flags) {
    if (!source)
        return nullptr;
    const auto [x, y, width, height] = RectangleOf(source, edges);
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return nullptr;
    const ImageExtent extent{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                             static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    DAVImageInfo view{};
    if (GetSubImageView(&view, source, &extent))
        return nullptr;

    if (source->BitsPerPixel != 32 && !(flags & DuplicateSharePixels)) {
        // The copy takes the part of the rectangle that lies on the source.
        const std::uint32_t format = (source->Format & (ImageFlagKeyColor | ImageFlagAlpha))
                                         ? ImageFormatRGBAlpha
                                         : ImageKindRGB;
        DAVImageBuffer* copy = CreateImageBuffer(format, view.Width, view.Height, 32, flags);
        if (copy && ConvertImageFormat(copy, &view, 0)) {
            ReleaseImageBuffer(copy);
            return nullptr;
        }
        return copy;
    }

    QORHEAP heap = kmwGetImageGlobalHeap();
    if (!heap)
        return nullptr;
    DAVImageBuffer* shared = AllocateRecord(
        heap, kRecordBytes + RoundUp16(sizeof(std::uint8_t*) * std::uint64_t(view.Height)));
    if (!shared)
        return nullptr;
    // Assigning the view overwrites the common part, InfoSize included, so InfoSize is set again;
    // the row table is then filled for the view's rows.
    static_cast<DAVImageInfo&>(*shared) = view;
    shared->InfoSize = DAVImageBufferInfoSize;
    SetRowsAndMasks(shared);
    return shared;
}
