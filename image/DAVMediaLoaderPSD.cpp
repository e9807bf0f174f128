// Photoshop files: the merged image, each layer on a canvas of its own, or every layer
// composed onto one canvas with its blend mode and transparency.
#include "image/DAVImageFormat.h"
#include "image/DAVMediaLoader.h"
#include "image/PSDFile.h"

#include <algorithm>
#include <cstring>

namespace {

// Over also updates the canvas's alpha; the other modes change colour alone.
enum class LayerBlend { Over, Add, Subtract, Multiply, Dodge };

// The key is compared as four raw bytes, so it needs no terminator. Keys not listed here, such as
// "norm", are drawn as Over.
LayerBlend BlendOf(const char* key) {
    if (std::memcmp(key, "mul ", 4) == 0)
        return LayerBlend::Multiply;
    if (std::memcmp(key, "scrn", 4) == 0)
        return LayerBlend::Add;
    if (std::memcmp(key, "div ", 4) == 0)
        return LayerBlend::Dodge;
    if (std::memcmp(key, "hLit", 4) == 0)
        return LayerBlend::Subtract;
    return LayerBlend::Over;
}

// A factor with six fraction bits, where 64 stands for 1. For s = 0 it is 16384 / 255 = 64, which
// leaves the canvas as it is; for s = 128 it is 16384 / 127 = 129, about double. At 255 the
// division would be by zero, so the largest factor is given directly.
std::uint32_t DodgeFactor(std::uint32_t s) {
    return s < 255 ? 16384 / (255 - s) : 16384;
}

// One layer pixel as premultiplied blue, green, red, alpha.
void FetchPremultiplied(const DAVImageInfo* layer, std::int32_t x, std::int32_t y,
                        std::uint32_t* out) {
    // For depths up to 8 this value is a palette index, otherwise the colour itself.
    const std::uint32_t value = GetImagePixel(layer, x, y);
    std::uint32_t bgra;
    if (layer->BitsPerPixel <= 8) {
        const bool keyed = (layer->Format & ImageFlagKeyColor) && value == layer->KeyColor;
        // The key colour, a missing palette and an index beyond the table all give a fully
        // transparent pixel.
        bgra = keyed || !layer->Palette || value >= layer->PaletteEntries
                   ? 0
                   : layer->Palette[value] | 0xFF000000u;
    } else {
        // Without an alpha flag the top byte carries no meaning, so the pixel is made opaque.
        bgra = (layer->BitsPerPixel == 32 && (layer->Format & ImageFlagAlpha))
                   ? value
                   : value | 0xFF000000u;
    }
    const std::uint32_t a = bgra >> 24;
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t s = (bgra >> (8 * c)) & 0xFF;
        // With s = 200 and a = 127 this gives (200 * 128) >> 8 = 100. The alpha itself stays
        // unscaled.
        out[c] = c == 3 || a == 255 ? s : a == 0 ? 0 : (s * (a + 1)) >> 8;
    }
}

// Draws the layer onto the 32-bit canvas with its top-left pixel at (left, top), as the
// paint context's alpha draw of a premultiplied source does: each channel scaled by the
// transparency (toward white before a multiply), then written over the canvas or
// combined with it by the blend.
void DrawLayer(DAVImageInfo* canvas, const DAVImageInfo* layer, std::int32_t left, std::int32_t top,
               LayerBlend blend, std::uint32_t transparency) {
    if (transparency >= 256)
        return;
    // The layer is clipped to the canvas, in 64 bits because left plus width can exceed 32. A
    // layer 50 wide at left = -10 on a canvas 30 wide covers x from 0 to 29 and starts at its own
    // column 10. A layer wholly outside leaves an empty range.
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t x1 =
        std::min<std::int64_t>(std::int64_t{left} + layer->Width, canvas->Width);
    const std::int64_t y1 =
        std::min<std::int64_t>(std::int64_t{top} + layer->Height, canvas->Height);
    const std::uint32_t keep = 256 - transparency;
    for (std::int64_t y = y0; y < y1; ++y) {
        std::uint8_t* row = ImageRow(canvas, static_cast<std::int32_t>(y));
        for (std::int64_t x = x0; x < x1; ++x) {
            std::uint32_t s[4];
            FetchPremultiplied(layer, static_cast<std::int32_t>(x - left),
                               static_cast<std::int32_t>(y - top), s);
            if (transparency)
                for (std::uint32_t& channel : s)
                    channel = blend == LayerBlend::Multiply ? 255 - (((255 - channel) * keep) >> 8)
                                                            : (channel * keep) >> 8;
            std::uint8_t* d = row + 4 * x;
            if (blend == LayerBlend::Over) {
                // An alpha of 0 gives 256 and keeps the canvas whole; 255 gives 1, which shifts
                // any canvas value down to 0 so that the layer replaces it.
                const std::uint32_t f = 256 - s[3];
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<std::uint8_t>(
                        std::min<std::uint32_t>(255, ((d[c] * f) >> 8) + s[c]));
                // Alpha builds up through what is still uncovered: 128 over an empty canvas gives
                // 255 - ((255 * 128) >> 8) = 128.
                d[3] = static_cast<std::uint8_t>(255 - (((255 - d[3]) * f) >> 8));
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t dc = d[c], sc = s[c];
                std::uint32_t v;
                switch (blend) {
                case LayerBlend::Add:
                    v = std::min<std::uint32_t>(255, dc + sc);
                    break;
                case LayerBlend::Subtract:
                    v = dc > sc ? dc - sc : 0;
                    break;
                case LayerBlend::Multiply:
                    // Adding 1 makes 255 neutral: (256 * dc) >> 8 is dc.
                    v = ((sc + 1) * dc) >> 8;
                    break;
                default:
                    // A canvas value of 100 under a channel of 128 gives (100 * 129) >> 6 = 201.
                    v = std::min<std::uint32_t>(255, (dc * DodgeFactor(sc)) >> 6);
                    break;
                }
                d[c] = static_cast<std::uint8_t>(v);
            }
        }
    }
}

// A cleared 32-bit canvas of the document's size in the layer's format, row 0 the top row;
// null when the budget has no room for it.
DAVImageBuffer* CreateCanvas(const PSDFileHeader& header, const DAVImageInfo* layer,
                             MediaByteBudget& budget) {
    // The size check comes first so that the casts below keep their values and an oversized
    // document takes nothing from the budget.
    if (header.Width > 0x7FFFFFFF || header.Height > 0x7FFFFFFF ||
        !budget.Take(header.Width, header.Height, 32))
        return nullptr;
    DAVImageBuffer* canvas =
        CreateImageBuffer(layer->Format, static_cast<std::int32_t>(header.Width),
                          static_cast<std::int32_t>(header.Height), 32, 0);
    if (canvas)
        FlipImageBufferVertically(canvas);
    return canvas;
}

} // namespace

// A countLimit of 0 composes all layers into one image; any other value gives up to that many
// images, one for each layer.
QORRESULT DAVMediaLoader::ReadPSDLayers(PSD::File& psd, std::uint32_t countLimit,
                                        MediaByteBudget& budget) {
    PSDFileHeader header;
    psd.GetHeader(&header);
    DAVImageInfo* composed = nullptr;
    for (std::uint32_t i = 0; (countLimit == 0 || i < countLimit) && i < psd.GetLayerCount(); ++i) {
        PSDLayerInfo info;
        // The layer's pixels live for one pass, and image points into them, so they must be drawn
        // before the pass ends.
        DAVImage layer;
        if (psd.GetLayerInfo(&info, static_cast<std::int32_t>(i)) != 0 ||
            psd.ReadLayerImage(&layer, static_cast<std::int32_t>(i)) != 0)
            return QOR_FAILURE;
        const DAVImageInfo* image = layer.GetImageInfo();
        if (countLimit == 0) {
            if (!composed) {
                DAVImageBuffer* canvas = CreateCanvas(header, image, budget);
                // The canvas is appended while still blank, and the later passes go on drawing
                // into that same buffer. Its format is that of the first layer.
                if (!canvas || AppendImage(canvas) != QOR_SUCCESS)
                    return QOR_FAILURE;
                composed = canvas;
            }
            DrawLayer(composed, image, info.X, info.Y, BlendOf(info.BlendKey), info.Transparency);
            continue;
        }
        // Layers stop at the first canvas the budget has no room for.
        DAVImageBuffer* canvas = CreateCanvas(header, image, budget);
        // Canvases already appended are kept as a success; without even the first there is nothing
        // to show.
        if (!canvas)
            return i > 0 ? QOR_SUCCESS : QOR_FAILURE;
        // Blend mode and transparency are left out here, so that a separate layer shows its own
        // colours on the cleared canvas.
        DrawLayer(canvas, image, info.X, info.Y, LayerBlend::Over, 0);
        if (AppendImage(canvas) != QOR_SUCCESS)
            return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

QORRESULT DAVMediaLoader::ReadPSDFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits,
                                      std::uint32_t countLimit, std::uint32_t byteBudget) {
    PSD::File psd;
    const QORRESULT opened = psd.Open(file);
    if (opened != QOR_SUCCESS)
        return opened;
    // The old images are dropped after the file has opened, so a file that can't be opened leaves
    // them in place.
    DeleteImage();

    QORRESULT result;
    MediaByteBudget budget(byteBudget, bits);
    if (countLimit != MediaMergedImageOnly && psd.GetLayerCount() != 0) {
        result = ReadPSDLayers(psd, countLimit, budget);
    } else {
        PSDFileHeader header;
        psd.GetHeader(&header);
        DAVImage merged;
        // The budget is asked first, and a refusal skips reading the merged image.
        result = budget.Take(header.Width, header.Height, 32) && psd.ReadMergedImage(&merged) == 0
                     ? QOR_SUCCESS
                     : QOR_FAILURE;
        if (result == QOR_SUCCESS) {
            // The local DAVImage gives up its reference at the end of this block, so the loader's
            // list needs one of its own.
            AddRefImageBuffer(merged.GetImageInfo());
            result = AppendImage(merged.GetImageInfo());
        }
    }
    for (std::uint32_t i = 0; i < GetImageCount(); ++i)
        AddFrame(i);
    if (GetImageCount() == 0 || SetCurrentFrame(0) != QOR_SUCCESS)
        result = result == QOR_SUCCESS ? QOR_FAILURE : result;
    psd.Close();
    return result == QOR_SUCCESS ? ConvertImages(format, bits) : result;
}
