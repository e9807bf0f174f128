// GDI+ in its flat form: start-up and shut-down, bitmaps decoded from a file or a stream
// or made over the caller's rows, frames along the time dimension, pixel formats,
// palettes, sizes, frame delays, locked bits, and saving through the encoders. BMP, PNG,
// JPEG, GIF and TIFF are decoded; the decoder is chosen by the first bytes of the data,
// never by a file name. Animated GIF frames are composed as a viewer shows them (disposal
// methods and transparency applied).
#pragma once

#include "host/com.h"

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};
using GpStatus = Status;

using ARGB = DWORD;
using PROPID = ULONG;

// Pixel formats: index in bits 0-7, bits per pixel in bits 8-15, kind flags above.
using PixelFormat = INT;
constexpr PixelFormat PixelFormatIndexed = 0x00010000;
constexpr PixelFormat PixelFormatGDI = 0x00020000;
constexpr PixelFormat PixelFormatAlpha = 0x00040000;
constexpr PixelFormat PixelFormatPAlpha = 0x00080000;
constexpr PixelFormat PixelFormatExtended = 0x00100000;
constexpr PixelFormat PixelFormatCanonical = 0x00200000;
constexpr PixelFormat PixelFormatUndefined = 0;
constexpr PixelFormat PixelFormat1bppIndexed = 0x00030101;
constexpr PixelFormat PixelFormat4bppIndexed = 0x00030402;
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat16bppRGB565 = 0x00021006;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;
constexpr UINT GetPixelFormatSize(PixelFormat format) {
    return (static_cast<UINT>(format) >> 8) & 0xFF;
}

enum PaletteFlags {
    PaletteFlagsHasAlpha = 0x1,
    PaletteFlagsGrayScale = 0x2,
    PaletteFlagsHalftone = 0x4,
};

// Entries follow the two words; callers allocate the size GdipGetImagePaletteSize gives.
struct ColorPalette {
    UINT Flags;
    UINT Count;
    ARGB Entries[1];
};

enum ImageFlags {
    ImageFlagsNone = 0,
    ImageFlagsHasAlpha = 0x0002,
    ImageFlagsHasTranslucent = 0x0004,
    ImageFlagsColorSpaceRGB = 0x0010,
    ImageFlagsColorSpaceGRAY = 0x0040,
    ImageFlagsReadOnly = 0x00010000,
};

enum ImageLockMode {
    ImageLockModeRead = 0x0001,
    ImageLockModeWrite = 0x0002,
    ImageLockModeUserInputBuf = 0x0004,
};

struct GpRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

// Rows start at Scan0, the top row first, Stride bytes apart.
struct BitmapData {
    UINT Width;
    UINT Height;
    INT Stride;
    ::PixelFormat PixelFormat;
    void* Scan0;
    UINT_PTR Reserved;
};

struct PropertyItem {
    PROPID id;
    ULONG length; // bytes of value
    WORD type;
    void* value;
};
constexpr PROPID PropertyTagFrameDelay = 0x5100; // one LONG a frame, in 1/100 s
constexpr WORD PropertyTagTypeLong = 4;

inline constexpr GUID FrameDimensionTime = {
    0x6AEDBD6D, 0x3FB5, 0x418A, {0x83, 0xA6, 0x7F, 0x45, 0x22, 0x9D, 0xC8, 0x72}};
inline constexpr GUID FrameDimensionPage = {
    0x7462DC86, 0x6180, 0x4C7E, {0x8E, 0x3F, 0xEE, 0x73, 0x33, 0xA7, 0xA4, 0x83}};

enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
using DebugEventProc = void (*)(DebugEventLevel level, char* message);
using NotificationHookProc = Status (*)(ULONG_PTR* token);
using NotificationUnhookProc = void (*)(ULONG_PTR token);

struct GdiplusStartupInput {
    UINT GdiplusVersion; // 1
    DebugEventProc DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};
struct GdiplusStartupOutput {
    NotificationHookProc NotificationHook;
    NotificationUnhookProc NotificationUnhook;
};

class GpImage {
protected:
    GpImage() = default;
    ~GpImage() = default;
};
class GpBitmap : public GpImage {
protected:
    GpBitmap() = default;
    ~GpBitmap() = default;
};

// Start-up nests: every successful start needs its shut-down with the token it gave.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// The whole stream from its current position is read and decoded; the stream is not
// kept. UnknownImageFormat for data no decoder knows, GenericError for damaged data.
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
// Host extension: the most pixels a picture decoded on this thread may have (an
// animation's screen included), checked against its header before any rows are
// allocated; bigger pictures fail with OutOfMemory or GenericError. 0 restores the
// built-in limit of 2^28 pixels, which no value raises.
void HostSetGdiplusPixelLimit(ULONGLONG pixels);
GpStatus GdipDisposeImage(GpImage* image);

GpStatus GdipGetImageFlags(GpImage* image, UINT* flags);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);

// Only GIF animations have more than one frame on the time dimension; every image has
// one frame on either dimension otherwise.
GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimension, UINT* count);
GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dimension, UINT index);

// The active frame's palette (empty for images without one).
GpStatus GdipGetImagePaletteSize(GpImage* image, INT* size);
GpStatus GdipGetImagePalette(GpImage* image, ColorPalette* palette, INT size);

// PropertyTagFrameDelay of GIF animations; PropertyNotFound otherwise. The item and
// its value are written into one buffer of the size asked for first.
GpStatus GdipGetPropertyItemSize(GpImage* image, PROPID id, UINT* size);
GpStatus GdipGetPropertyItem(GpImage* image, PROPID id, UINT size, PropertyItem* buffer);

// Reading only. Locks give 32bppPARGB, 32bppARGB, 32bppRGB and 24bppRGB from any frame,
// 8bppIndexed from indexed frames; one lock at a time (ObjectBusy otherwise). Bitmaps over
// the caller's rows lock only when those are 8-bit indexed or 32-bit (NotImplemented).
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                            BitmapData* locked);
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* locked);

// ---- encoding ----

struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const WCHAR* CodecName;
    const WCHAR* DllName;
    const WCHAR* FormatDescription;
    const WCHAR* FilenameExtension;
    const WCHAR* MimeType;
    DWORD Flags;
    DWORD Version;
    DWORD SigCount;
    DWORD SigSize;
    const BYTE* SigPattern;
    const BYTE* SigMask;
};

struct EncoderParameter {
    GUID Guid;
    ULONG NumberOfValues;
    ULONG Type;
    void* Value;
};
struct EncoderParameters {
    UINT Count;
    EncoderParameter Parameter[1];
};

// The encoders: BMP, JPEG (quality 75), GIF, TIFF (LZW) and PNG. The list and its strings
// go into one buffer of the size asked for first.
GpStatus GdipGetImageEncodersSize(UINT* count, UINT* size);
GpStatus GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);

// A bitmap over the caller's rows (row 0 at scan0, stride either sign), which must outlive
// it; a null scan0 gives the bitmap zeroed rows of its own. Formats: 1, 4 and 8 bits
// indexed, 16-bit RGB 555 and 565, 24-bit RGB, 32-bit RGB, ARGB and PARGB.
GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format,
                                   BYTE* scan0, GpBitmap** bitmap);
GpStatus GdipSetImagePalette(GpImage* image, const ColorPalette* palette);

// Encoder parameters are ignored. Palette pictures are written with their palette where
// the format has one; GIF keeps up to 256 colours of a colour picture and maps richer ones
// to the 6x6x6 colour cube, with alpha 0 as the transparent index.
GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* clsid,
                               const EncoderParameters* parameters);
GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* clsid,
                             const EncoderParameters* parameters);
