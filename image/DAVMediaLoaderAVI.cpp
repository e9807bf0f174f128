// AVI video through the AVI file library: the first video stream's frames, decompressed
// into packed DIBs and copied into image buffers.
#include "image/DAVMediaLoader.h"

#include "host/vfw.h"

namespace {

// The rows of a packed DIB (header, colour table, bottom-up rows) as a view; false when
// the header describes nothing this reader can take.
bool ViewOfDib(const void* dib, DAVImageInfo* view) {
    // The view borrows the memory behind dib rather than copying it, so it is good only as long as
    // the DIB is.
    const auto* header = static_cast<const BITMAPINFOHEADER*>(dib);
    const std::uint32_t bits = header->biBitCount;
    if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biWidth <= 0 ||
        header->biHeight <= 0 || header->biCompression != BI_RGB ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return false;
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits make 120 bits, (120 + 31) / 32 =
    // 4 words, 16 bytes. The 64-bit arithmetic keeps width times depth from overflowing.
    const std::uint64_t pitch = (std::uint64_t(header->biWidth) * bits + 31) / 32 * 4;
    const std::uint64_t bytes = pitch * std::uint64_t(header->biHeight);
    // The image size is a signed 32-bit number. With a height of at least 1 the pitch is no larger
    // than this product, so both casts below keep their values.
    if (bytes > 0x7FFFFFFF)
        return false;
    std::uint32_t entries = 0;
    if (bits <= 8) {
        entries = 1u << bits;
        if (header->biClrUsed && header->biClrUsed < entries)
            entries = header->biClrUsed;
    }
    // The table is found by the header's own size, so a header longer than 40 bytes still leads to
    // the right place.
    auto* palette = reinterpret_cast<std::uint32_t*>(
        const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(dib)) + header->biSize);
    *view = DAVImageInfo{};
    view->InfoSize = DAVImageViewInfoSize;
    view->Format = entries ? ImageFlagIndexed | ImageKindRGB : ImageKindRGB;
    view->Palette = entries ? palette : nullptr;
    view->PaletteEntries = entries;
    // Without a table entries is 0 and the rows follow the header directly. A 40-byte header with
    // 16 colours puts them at 40 + 4 * 16 = 104.
    view->Pixels = reinterpret_cast<std::uint8_t*>(palette + entries);
    view->Width = header->biWidth;
    view->Height = header->biHeight;
    view->BitsPerPixel = bits;
    view->Pitch = static_cast<std::int32_t>(pitch);
    view->ImageSize = static_cast<std::int32_t>(bytes);
    return true;
}

// A buffer holding a copy of the view's pixels and palette.
DAVImageInfo* CopyOf(DAVImageInfo* view) {
    DAVImage copy;
    DAVImageInfo* buffer = copy.CreateImageLike(view, 0);
    if (!buffer)
        return nullptr;
    AddRefImageBuffer(buffer);
    return buffer; // the copy's own reference goes with it
}

} // namespace

QORRESULT DAVMediaLoader::ReadAVIFile(const char* path, std::uint32_t format, std::uint32_t bits,
                                      std::uint32_t countLimit, std::uint32_t byteBudget) {
    // COM and the AVI library are started here and ended below. Nothing returns in between:
    // failures go into result so that every path reaches the cleanup.
    CoInitialize(nullptr);
    AVIFileInit();
    DeleteImage();

    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    PGETFRAME frames = nullptr;
    AVIFILEINFOA fileInfo;
    if (path && AVIFileOpenA(&file, path, OF_READ, nullptr) == AVIERR_OK &&
        AVIFileInfoA(file, &fileInfo, sizeof fileInfo) == AVIERR_OK) {
        PAVISTREAM candidate = nullptr;
        // The type argument 0 lets the index run over streams of all kinds. Streams that don't
        // match are released at once; the match keeps its reference until the cleanup.
        for (LONG i = 0; !stream && AVIFileGetStream(file, &candidate, 0, i) == AVIERR_OK; ++i) {
            AVISTREAMINFOA info;
            if (AVIStreamInfoA(candidate, &info, sizeof info) == AVIERR_OK &&
                info.fccType == streamtypeVIDEO)
                stream = candidate;
            else
                AVIStreamRelease(candidate);
        }
    }
    if (stream) {
        frames = AVIStreamGetFrameOpen(stream, nullptr);
        // When the default request finds no decompressor, a second attempt lets the library choose
        // the format that suits the display.
        if (!frames)
            frames = AVIStreamGetFrameOpen(stream, AVIGETFRAMEF_BESTDISPLAYFMT);
    }

    QORRESULT result = frames ? QOR_SUCCESS : QOR_FAILURE;
    if (frames) {
        const LONG length = AVIStreamLength(stream);
        std::uint32_t count = length > 0 ? static_cast<std::uint32_t>(length) : 0;
        if (countLimit && countLimit < count)
            count = countLimit;
        // The time in milliseconds is that of the whole stream, even when countLimit or the budget
        // ends the frames earlier.
        const LONG total = AVIStreamSampleToTime(stream, length);
        SetTotalTime(total > 0 ? static_cast<std::uint32_t>(total) : 0);
        MediaByteBudget budget(byteBudget, bits);
        for (std::uint32_t i = 0; i < count && result == QOR_SUCCESS; ++i) {
            // The library owns this DIB and may reuse it at the next call, so the frame has to be
            // copied within the same pass.
            const void* dib = AVIStreamGetFrame(frames, static_cast<LONG>(i));
            DAVImageInfo view;
            if (!dib || !ViewOfDib(dib, &view)) {
                result = QOR_FAILURE;
                break;
            }
            // Frames end at the first the budget has no room for.
            if (!budget.Take(view.Width, view.Height, view.BitsPerPixel))
                break;
            DAVImageInfo* image = CopyOf(&view);
            if (!image) {
                result = QOR_FAILURE;
                break;
            }
            // DIB rows start at the bottom; the flip makes row 0 the top row.
            FlipImageBufferVertically(image);
            if (AppendImage(image) != QOR_SUCCESS) {
                result = QOR_FAILURE;
                break;
            }
            AddFrame(i);
        }
        // A stream without frames has nothing to show.
        if (GetImageCount() == 0)
            result = QOR_FAILURE;
        // The decompressor goes before the stream it reads from, then the file, then the library.
        AVIStreamGetFrameClose(frames);
    }
    if (stream)
        AVIStreamRelease(stream);
    if (file)
        AVIFileRelease(file);
    AVIFileExit();
    CoUninitialize();
    if (result != QOR_SUCCESS)
        return result;
    SetCurrentFrame(0);
    return ConvertImages(format, bits);
}
