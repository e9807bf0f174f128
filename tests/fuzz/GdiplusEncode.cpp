// Any picture the GDI+ stand-in decodes, saved again through each of its encoders, as the
// media loader saves what it loaded.
#include "tests/fuzz/support/GdiplusFuzz.h"

namespace {

// Larger pictures are left to the decoding targets: encoding them only costs time.
constexpr std::uint64_t kMaxEncodedPixels = std::uint64_t{1} << 20;

void SaveWithEach(GpBitmap* bitmap) {
    UINT count = 0, size = 0;
    if (GdipGetImageEncodersSize(&count, &size) != Ok)
        return;
    std::unique_ptr<std::uint64_t[]> block(new std::uint64_t[(size + 7) / 8]);
    auto* encoders = reinterpret_cast<ImageCodecInfo*>(block.get());
    if (GdipGetImageEncoders(count, size, encoders) != Ok)
        return;
    for (UINT i = 0; i < count; ++i) {
        IStream* stream = nullptr;
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
            return;
        GdipSaveImageToStream(bitmap, stream, &encoders[i].Clsid, nullptr);
        stream->Release();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GpBitmap* bitmap = fuzzsupport::OpenGdiplusStream(data, size);
    if (!bitmap)
        return 0;
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    if (std::uint64_t{width} * height <= kMaxEncodedPixels)
        SaveWithEach(bitmap);
    GdipDisposeImage(bitmap);
    return 0;
}
