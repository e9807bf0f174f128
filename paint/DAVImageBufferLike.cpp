// The buffer copy of the image records: it draws the source through a paint context, so it
// lives above the records it copies (declared in image/DAVImageFormat.h).
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"

#include <algorithm>
#include <cstring>

DAVImageBuffer* CreateImageBufferLike(DAVImageInfo* source, std::uint32_t flags) {
    if (!source)
        return nullptr;
    DAVImageBuffer* copy = CreateImageBuffer(source->Format, source->Width, source->Height,
                                             source->BitsPerPixel, flags);
    if (!copy)
        return nullptr;
    if (source->Pitch < 0)
        FlipImageBufferVertically(copy);
    if ((source->Format & ImageFlagIndexed) && source->Palette && copy->Palette)
        std::memcpy(copy->Palette, source->Palette,
                    4 * std::size_t{std::min(source->PaletteEntries, copy->PaletteEntries)});
    // A keyed transfer skips the key pixels: they start out as the key so that the copy
    // keeps them.
    copy->KeyColor = source->KeyColor;
    if (source->Format & ImageFlagKeyColor)
        FillImageBuffer(copy, source->KeyColor);

    PainterContext* painter = CreatePainterContext();
    PaintRequest request{};
    request.Source = source;
    const bool drawn = painter &&
                       painter->AttachDestination(painter, copy, nullptr, nullptr) == 0 &&
                       painter->PrepareDraw(painter, &request) == 0 && painter->Draw(painter) == 0;
    if (painter)
        painter->Destroy(painter);
    if (!drawn) {
        ReleaseImageBuffer(copy);
        return nullptr;
    }
    return copy;
}
