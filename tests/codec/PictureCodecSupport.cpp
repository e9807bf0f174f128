/*
 * Makes headers and frames for lossless pictures, fills the frames with pixels and runs the codec
 * on them in memory. KindFormat and KindBits feed both LosslessInfo and KindFrame, so a header and
 * a frame of one kind agree on format and depth. Pixels go from FillRandom or FillFromPicture into
 * a frame, through EncodePicture into bytes, and back through DecodePicture into a second frame.
 */
#include "PictureCodecSupport.h"

#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace codectest {

const char* KindName(PictureKind kind) {
    // Indexed by the enumerator's value, as is the table in KindBits, so both must follow the
    // order of PictureKind and grow with it.
    static const char* const names[] = {"grey 8", "indexed 8", "16", "24", "32", "32 alpha"};
    return names[int(kind)];
}

std::uint32_t KindFormat(PictureKind kind) {
    switch (kind) {
    case PictureKind::Grey8:
        return ImageKindGrey;
    case PictureKind::Indexed8:
        return ImageKindRGB | ImageFlagIndexed;
    case PictureKind::Bits32Alpha:
        return ImageKindRGB | ImageFlagAlpha;
    default:
        return ImageKindRGB;
    }
}

int KindBits(PictureKind kind) {
    static const int bits[] = {8, 8, 16, 24, 32, 32};
    return bits[int(kind)];
}

HKOImageInfoHeader LosslessInfo(PictureKind kind, int width, int height, std::int32_t architecture,
                                unsigned degree) {
    HKOImageInfoHeader info{};
    info.Version =
        architecture == HKO_ARCHITECTURE_GAMMA ? HKO_CODEC_VERSION : HKO_CODEC_VERSION_ENTROPY;
    info.Transformation = HKO_TRANSFORM_LOSSLESS;
    info.Architecture = architecture;
    info.Format = KindFormat(kind);
    info.Width = width;
    info.Height = height;
    info.BitsPerPixel = std::uint32_t(KindBits(kind));
    info.BlockDegree = degree;
    return info;
}

Frame KindFrame(PictureKind kind, int width, int height) {
    Frame frame(width, std::abs(height), KindBits(kind));
    // The depth alone cannot tell grey from indexed or 32 bits from 32 with alpha, so the format
    // is set after construction.
    frame.Info()->Format = KindFormat(kind);
    return frame;
}

void FillRandom(Frame& frame, PictureKind kind, std::mt19937& random) {
    frame.Randomize(random);
    if (kind != PictureKind::Bits16)
        return;
    Bytes bytes = frame.Bytes();
    // Odd bytes are the high halves of little-endian pixels, so this mask clears bit 15.
    for (std::size_t i = 1; i < bytes.size(); i += 2)
        bytes[i] &= 0x7F;
    frame.SetBytes(bytes);
}

RgbPicture ReadPpm(const std::string& name) {
    std::ifstream file(kmwtest::TestDataPath("picture", name), std::ios::binary);
    std::string magic;
    int most = 0;
    RgbPicture picture;
    file >> magic >> picture.width >> picture.height >> most;
    // Eats the single whitespace byte after the maximum. Left in, it would count as a pixel byte
    // and the size check below would reject the picture.
    file.get();
    picture.rgb.assign(std::istreambuf_iterator<char>(file), {});
    if (magic != "P6" || most != 255 ||
        picture.rgb.size() != std::size_t(picture.width) * std::size_t(picture.height) * 3)
        picture = {};
    return picture;
}

void FillFromPicture(Frame& frame, PictureKind kind, const RgbPicture& picture) {
    const DAVImageInfo* info = frame.Info();
    for (int y = 0; y < info->Height; ++y)
        for (int x = 0; x < info->Width; ++x) {
            // There is no bounds check: the picture must be at least as wide and high as the
            // frame. A smaller frame takes the top left corner.
            const std::uint8_t* rgb =
                picture.rgb.data() + (std::size_t(y) * unsigned(picture.width) + unsigned(x)) * 3;
            std::uint8_t* pixel = frame.Pixel(x, y);
            switch (kind) {
            case PictureKind::Grey8:
            case PictureKind::Indexed8:
                pixel[0] = rgb[1];
                break;
            case PictureKind::Bits16: {
                // Red 255, green 128 and blue 8 give 31 << 10 | 16 << 5 | 1 = 0x7E01, stored as
                // 0x01, 0x7E.
                const unsigned value = (rgb[2] >> 3) | (rgb[1] >> 3) << 5 | (rgb[0] >> 3) << 10;
                pixel[0] = std::uint8_t(value);
                pixel[1] = std::uint8_t(value >> 8);
                break;
            }
            default:
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
                // A 24-bit pixel has no fourth byte; writing one would spill into its neighbour.
                if (KindBits(kind) == 32)
                    pixel[3] = rgb[0];
            }
        }
}

Bytes EncodePicture(const HKOImageInfoHeader& info, const Frame& source, std::uint32_t flags,
                    QORRESULT* result) {
    HKOMAEncoder encoder;
    MemoryEncodeContext context;
    QORRESULT got = encoder.Initialize(&info);
    // If Initialize fails, nothing is encoded and its code is what the caller gets through
    // `result`.
    if (got == QOR_SUCCESS)
        got = encoder.EncodeImage(source.Info(), &context, flags);
    if (result)
        *result = got;
    return context.written;
}

QORRESULT DecodePicture(const HKOImageInfoHeader& info, const Bytes& coded, Frame& destination,
                        std::uint32_t flags) {
    HKOMADecoder decoder;
    if (decoder.Initialize(&info) != QOR_SUCCESS)
        return QOR_FAILURE;
    MemoryDecodeContext context(coded);
    return decoder.DecodeImage(destination.Info(), &context, flags);
}

} // namespace codectest
