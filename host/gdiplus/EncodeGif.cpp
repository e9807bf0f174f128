// GIF through giflib: palette pictures keep their palette; colour pictures keep their
// colours when there are at most 256 of them and are mapped to the 6x6x6 colour cube
// otherwise. Pixels of alpha 0 take the transparent index.
#include "GdiplusEncode.h"

#include <gif_lib.h>

#include <unordered_map>

namespace host::gdiplus {
namespace {

// Turns a picture into a GIF with one global colour map. EncodeGif first fills an Indexed, from
// the source's own palette or by scanning its colours, and WriteGif then emits the header, the
// optional transparency block and the rows. Giflib hands its output to WriteData, which appends it
// to the caller's vector. The palette and its transparent index must be settled before WriteGif
// runs, because the colour map is written ahead of the pixels.
constexpr std::size_t kMaxColours = 256;
constexpr UINT kMaxSide = 0xFFFF;
constexpr int kCubeLevels = 6;
constexpr int kNoTransparency = -1;

// An exception must not pass through giflib's C frames, so a failed allocation becomes a short
// count, which giflib reports as a write error.
int WriteData(GifFileType* gif, const GifByteType* data, int bytes) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + bytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return bytes;
}

// The picture as indices into a palette of at most 256 colours.
struct Indexed {
    std::vector<ARGB> palette;
    int transparent = kNoTransparency;
    // Colour pictures: colour to index; empty when mapped to the cube.
    std::unordered_map<ARGB, std::uint8_t> exact;
    bool cube = false;

    // Rounds blue, green and red to the nearest of six levels; the order must match the cube
    // palette built in ChoosePalette. Red 255, green 128, blue 0 give levels 5, 3, 0 and index 5 *
    // 36 + 3 * 6 + 0 = 198, whose entry is 255, 153, 0.
    std::uint8_t CubeIndex(const std::uint8_t* p) const {
        auto level = [](std::uint8_t c) { return (c * (kCubeLevels - 1) + 127) / 255; };
        return static_cast<std::uint8_t>(level(p[2]) * kCubeLevels * kCubeLevels +
                                         level(p[1]) * kCubeLevels + level(p[0]));
    }
    std::uint8_t Index(const std::uint8_t* p) const {
        if (p[3] == 0 && transparent != kNoTransparency)
            return static_cast<std::uint8_t>(transparent);
        // The key leaves out alpha, so partly transparent pixels share the index of the opaque
        // colour. at() throws for a colour the scan did not enter, so this key and the one in
        // ChoosePalette must be built alike.
        return cube ? CubeIndex(p) : exact.at(ARGB{p[0]} | ARGB{p[1]} << 8 | ARGB{p[2]} << 16);
    }
};

// Counts the colours of a colour picture until there are too many.
void ChoosePalette(const EncodeSource& source, Indexed& out, std::vector<std::uint8_t>& row) {
    bool anyTransparent = false;
    for (UINT y = 0; y < source.height && !out.cube; ++y) {
        source.Colours(y, row.data());
        for (UINT x = 0; x < source.width; ++x) {
            const std::uint8_t* p = row.data() + 4 * x;
            anyTransparent |= p[3] == 0;
            const ARGB colour = ARGB{p[0]} | ARGB{p[1]} << 8 | ARGB{p[2]} << 16;
            if (p[3] == 0 || out.exact.count(colour))
                continue;
            if (out.exact.size() + 1 + (anyTransparent ? 1 : 0) > kMaxColours) {
                out.cube = true;
                // Leaves the row; the outer loop then stops on out.cube.
                break;
            }
            // The size is taken before the insertion, so indices run 0, 1, 2 in the order colours
            // are first met.
            out.exact.emplace(colour, static_cast<std::uint8_t>(out.exact.size()));
        }
    }
    if (out.cube) {
        out.exact.clear();
        for (int i = 0; i < kCubeLevels * kCubeLevels * kCubeLevels; ++i) {
            auto value = [](int level) { return ARGB(level * 255 / (kCubeLevels - 1)); };
            out.palette.push_back(value(i / 36) << 16 | value(i / 6 % 6) << 8 | value(i % 6));
        }
        anyTransparent = source.RowAlpha(); // a later row may hold one
    } else {
        out.palette.resize(out.exact.size());
        // The map iterates in no useful order, so entries are placed by their stored index.
        for (const auto& [colour, index] : out.exact)
            out.palette[index] = colour;
    }
    if (anyTransparent) {
        out.transparent = static_cast<int>(out.palette.size());
        out.palette.push_back(0);
    }
}

// Source indices are written unchanged for palette pictures, so entries keep their places. GIF has
// one transparent index: the first entry of alpha 0 takes it, and later ones show as their plain
// colour.
void PalettePicture(const EncodeSource& source, Indexed& out) {
    out.palette.assign(source.palette.begin(),
                       source.palette.begin() + std::min(source.palette.size(), kMaxColours));
    for (std::size_t i = 0; i < out.palette.size(); ++i)
        if ((out.palette[i] >> 24) == 0) {
            out.transparent = static_cast<int>(i);
            break;
        }
}

struct MapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// GIF colour maps have a power of two entries, so 5 colours get a map of 8 and 217 one of 256; the
// rest is black. Returns null when giflib cannot allocate the map.
std::unique_ptr<ColorMapObject, MapFree> MakeMap(const std::vector<ARGB>& palette) {
    int size = 2;
    while (size < int(palette.size()))
        size *= 2;
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(size, nullptr));
    for (int i = 0; map && i < size; ++i) {
        const ARGB c = i < int(palette.size()) ? palette[i] : 0;
        map->Colors[i] = {GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
    }
    return map;
}

Status WriteGif(GifFileType* gif, const EncodeSource& source, const Indexed& picture,
                std::vector<std::uint8_t>& row) {
    auto map = MakeMap(picture.palette);
    if (!map)
        return OutOfMemory;
    if (EGifPutScreenDesc(gif, int(source.width), int(source.height), map->BitsPerPixel, 0,
                          map.get()) != GIF_OK)
        return GenericError;
    // The control block applies to the image that follows it, so it goes out before the image
    // descriptor.
    if (picture.transparent != kNoTransparency) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, picture.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) != GIF_OK)
            return GenericError;
    }
    // No local map is given, so the indices refer to the global one from the screen descriptor.
    if (EGifPutImageDesc(gif, 0, 0, int(source.width), int(source.height), false, nullptr) !=
        GIF_OK)
        return GenericError;
    std::vector<GifPixelType> line(source.width);
    for (UINT y = 0; y < source.height; ++y) {
        if (source.Indexed()) {
            source.Indices(y, line.data());
        } else {
            source.Colours(y, row.data());
            for (UINT x = 0; x < source.width; ++x)
                line[x] = picture.Index(row.data() + 4 * x);
        }
        if (EGifPutLine(gif, line.data(), int(source.width)) != GIF_OK)
            return GenericError;
    }
    return Ok;
}

} // namespace

Status EncodeGif(const EncodeSource& source, std::vector<std::uint8_t>& out) {
    // GIF stores each side in 16 bits.
    if (source.width > kMaxSide || source.height > kMaxSide)
        return GenericError;
    std::vector<std::uint8_t> row(std::size_t(source.width) * 4);
    Indexed picture;
    if (source.Indexed())
        PalettePicture(source, picture);
    else
        ChoosePalette(source, picture, row);
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteData, &error);
    if (!gif)
        return OutOfMemory;
    // The transparency block belongs to GIF89a. The version must be set before the screen
    // descriptor, which writes the signature.
    EGifSetGifVersion(gif, true);
    Status status = WriteGif(gif, source, picture, row);
    // Closing also releases the giflib handle, so it runs after a failure too, and the earlier
    // status is kept.
    if (EGifCloseFile(gif, &error) != GIF_OK && status == Ok)
        status = GenericError;
    return status;
}

} // namespace host::gdiplus
