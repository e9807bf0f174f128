// Every frame as an uncompressed AVI video through the AVI file library.
#include "image/DAVMediaLoader.h"
#include "image/GdiplusStartup.h"
#include "runtime/DebugTrace.h"

#include "host/vfw.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kMillisecondsPerSecond = 1000;
// AVIStreamWrite takes the byte count as a signed 32-bit LONG, so a larger frame could not be
// passed.
constexpr std::uint64_t kMaxFrameBytes = 0x7FFFFFFF;

// The width is not clamped here: SaveAVIFile turns away widths of 0 and below before the first
// call, and later pictures must match that width.
std::uint64_t RowBytes(const DAVImageInfo* image) {
    return (std::uint64_t(image->BitsPerPixel) * std::uint64_t(image->Width) + 31) / 32 * 4;
}

// The stream format: the information header and, for 8 bits and fewer, the colour table.
std::vector<std::uint8_t> FrameFormat(const DAVImageInfo* image, std::uint64_t frameBytes) {
    // A 4-bit image gets 16 entries, so its format block is 40 + 64 = 104 bytes. Deeper images
    // have the header only.
    const std::uint32_t entries =
        image->BitsPerPixel <= 8 ? std::min(1u << image->BitsPerPixel, 256u) : 0;
    std::vector<std::uint8_t> format(kInfoHeaderBytes + 4 * std::size_t(entries), 0);
    BITMAPINFOHEADER header{};
    header.biSize = kInfoHeaderBytes;
    header.biWidth = image->Width;
    header.biHeight = image->Height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(image->BitsPerPixel);
    header.biSizeImage = static_cast<DWORD>(frameBytes);
    std::memcpy(format.data(), &header, sizeof header);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Where the palette is absent or too short, the entry becomes the grey of its own index:
        // entry 20 becomes 0x141414.
        const std::uint32_t colour =
            image->Palette && i < image->PaletteEntries ? image->Palette[i] : i * 0x010101u;
        std::memcpy(format.data() + kInfoHeaderBytes + 4 * i, &colour, 4);
    }
    return format;
}

// Only a may be null; b is the current image, which the caller has checked.
bool SameShape(const DAVImageInfo* a, const DAVImageInfo* b) {
    return a && a->Width == b->Width && a->Height == b->Height &&
           a->BitsPerPixel == b->BitsPerPixel;
}

// The rows from the image's last to its first.
void GatherRows(const DAVImageInfo* image, std::uint64_t rowBytes, std::uint8_t* out) {
    // Bytes that hold pixels in a row. The padding up to rowBytes is not written, so it keeps
    // whatever out held, which is zeros in WriteAVIStream's buffer.
    const std::size_t used = (std::uint64_t(image->BitsPerPixel) * image->Width + 7) / 8;
    for (std::int32_t y = image->Height; y-- > 0; out += rowBytes)
        std::memcpy(out, ImageRow(image, y), used);
}

// Releases whatever was opened, on every path. The stream goes before the file it belongs to, and
// a handle still null is left alone.
struct AviHandles {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    ~AviHandles() {
        if (stream)
            AVIStreamRelease(stream);
        if (file)
            AVIFileRelease(file);
    }
};

AVISTREAMINFOA StreamInfo(const DAVAnimation& loader, const DAVImageInfo* image) {
    const std::uint64_t frames = loader.GetFrameCount();
    const std::uint32_t total = loader.GetTotalTime();
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    // A still picture's total time of 0 would be a scale of 0: one second a frame instead.
    info.dwScale = total ? total : kMillisecondsPerSecond;
    // Frames per second are rate / scale. 10 frames over 500 ms give a rate of 10000 and a scale
    // of 500, so 20 frames a second, without rounding the frame time.
    const std::uint64_t rate = total ? frames * kMillisecondsPerSecond : kMillisecondsPerSecond;
    // Very long animations are held at the largest 32-bit rate instead of wrapping round.
    info.dwRate = rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(rate);
    info.dwLength = static_cast<DWORD>(frames);
    info.rcFrame.right = image->Width;
    info.rcFrame.bottom = image->Height;
    return info;
}

// The stream, its format and every frame of the current image's shape. False when the
// stream or its format cannot be made; a frame that cannot be written is traced and
// skipped.
bool WriteAVIStream(const DAVAnimation& loader, PAVIFILE file, PAVISTREAM* stream,
                    const DAVImageInfo* image, std::uint64_t frameBytes) {
    AVISTREAMINFOA info = StreamInfo(loader, image);
    if (AVIFileCreateStreamA(file, stream, &info) != AVIERR_OK) {
        DebugTrace("Failed to AVIFileCreateStream.\n");
        return false;
    }
    std::vector<std::uint8_t> format = FrameFormat(image, frameBytes);
    // The format has to be set before the first frame is written.
    if (AVIStreamSetFormat(*stream, 0, format.data(), LONG(format.size())) != AVIERR_OK) {
        DebugTrace("Faild to AVIStreamSetFormat.\n");
        return false;
    }
    // Sized once for all frames, which is why only pictures of the same shape may be gathered into
    // it.
    std::vector<std::uint8_t> frame(frameBytes, 0);
    for (std::uint32_t i = 0; i < loader.GetFrameCount(); ++i) {
        // A frame names its picture by index, so several frames can share one picture; it is then
        // written again for each.
        const DAVImageInfo* picture = loader.GetImage(loader.GetFrameImageIndex(i));
        // A skipped frame leaves its position empty: later frames are still written at their own
        // number i and keep their place in time.
        if (!SameShape(picture, image))
            continue;
        GatherRows(picture, RowBytes(picture), frame.data());
        // Every frame is stored complete, so each one can be marked as a key frame.
        if (AVIStreamWrite(*stream, LONG(i), 1, frame.data(), LONG(frameBytes), AVIIF_KEYFRAME,
                           nullptr, nullptr) != AVIERR_OK)
            DebugTrace("Failed to AVIStreamWrite.(%dth frame)\n", int(i));
    }
    return true;
}

} // namespace

QORRESULT DAVMediaLoader::SaveAVIFile(const char* path) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image || !path || image->Width <= 0 || image->Height <= 0)
        return QOR_FAILURE;
    const std::uint64_t rowBytes = RowBytes(image);
    const std::uint64_t frameBytes = rowBytes * std::uint64_t(image->Height);
    if (frameBytes > kMaxFrameBytes)
        return QOR_FAILURE;
    StartGdiplus();
    QORRESULT result = QOR_FAILURE;
    {
        // The inner block ends before ShutdownGdiplus, so the stream and the file are released
        // first. Releasing the file is also what completes and closes it.
        AviHandles avi;
        if (AVIFileOpenA(&avi.file, path, OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) {
            DebugTrace("Failed to AVIFileOpen.\n");
        } else if (WriteAVIStream(*this, avi.file, &avi.stream, image, frameBytes)) {
            // Success means that the stream and its format were made; frames that were skipped do
            // not change it.
            result = QOR_SUCCESS;
        }
    }
    ShutdownGdiplus();
    return result;
}
