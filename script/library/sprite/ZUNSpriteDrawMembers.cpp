// The Sprite's members that draw into its own image: an image through drawing parameters,
// a filled rectangle and laid-out text. Only an image the sprite made itself is drawn into;
// an image taken from a Resource never is. After drawing, the parent redraws the sprite's
// area so that a sprite on screen shows what was drawn.
#include "script/library/sprite/ZUNSpriteHandlers.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"

#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "script/library/ZUNLibraryCasts.h"
#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"

namespace zunsprite {
namespace {

const char* const kNoImage = "引数に画像リソースが指定されていません";
const char* const kNoSpriteParam = "引数に SpriteParam 構造体が指定されていません";
const char* const kNoRect = "引数に Rect 構造体が指定されていません。";
const char* const kNoTextParam = "引数に DrawTextParam 構造体が指定されていません。";

// The character set of a font made for text drawing: the default one.
constexpr BYTE kDefaultCharSet = 1;

// Text alignment in DrawTextParam's nFlags.
constexpr std::int32_t kVerticalWriting = 0x1;
constexpr std::int32_t kNoAntialiasing = 0x2;
constexpr std::int32_t kAlignMask = 0x30;
constexpr std::int32_t kAlignCentre = 0x10;
constexpr std::int32_t kAlignRight = 0x20;
constexpr std::int32_t kJustify = 0x30;

// The image a DrawImage takes: a Sprite's own image for number 0, else image `number` of
// the Resource's animation; null when there is none.
DAVImageInfo* SourceImage(ZUNResource* resource, std::int32_t number) {
    ZUNSprite* sprite = DynamicCastToSprite(resource);
    if (sprite && number == 0)
        return sprite->GetImageInfo();
    auto* animation =
        resource->resourceObject
            ? static_cast<DAVAnimation*>(resource->resourceObject->DynamicCast("DAVAnimation"))
            : nullptr;
    return animation && number >= 0 ? animation->GetImage(std::uint32_t(number)) : nullptr;
}

// Runs `draw` (context) with the sprite's draw context on its own image, under the first
// window's lock, then has the parent redraw the sprite.
template <class Draw> void DrawIntoOwnImage(ZUNSprite& self, Draw draw) {
    ZUNFirstWindowNestedLock lock;
    if (RendererContext* context = self.AttachDrawContext()) {
        draw(context);
        self.ESprite::UpdateRect(nullptr);
    }
}

} // namespace

const char* DrawImage(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t number = 0;
    if (const char* error = Count(arguments, 3, 5))
        return error;
    ZUNResource* resource =
        DynamicCastToResource(ZUNContextCore::GetObjectArgument(arguments, 1, u"Resource"));
    if (!resource)
        return kNoImage;
    ZUNStructure* structure = StructureArgument(arguments, 2, u"SpriteParam");
    if (!structure)
        return kNoSpriteParam;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&number, arguments, 3, 0))
        return error;
    ZUNStructure* part = StructureArgument(arguments, 4, u"Rect");
    ESpriteParam param{};
    ReadSpriteParam(structure, &param, false);

    DAVImageInfo* source = SourceImage(resource, number);
    if (!self.GetDrawableImage() || !source)
        return PushInteger(context, 1);
    // A part's missing right or bottom edge reaches the image's edge.
    RECT edges{0, 0, source->Width - 1, source->Height - 1};
    if (part) {
        edges = ReadRect(part, -1);
        edges.left = part->GetInteger(u"left", 0);
        edges.top = part->GetInteger(u"top", 0);
        if (edges.right < 0)
            edges.right = source->Width - 1;
        if (edges.bottom < 0)
            edges.bottom = source->Height - 1;
    }
    // Goes after the lock is left.
    EImageSprite drawn;
    DrawIntoOwnImage(self, [&](RendererContext* target) {
        if (drawn.DuplicateImage(source, &edges) != QOR_SUCCESS)
            return;
        drawn.SetParameter(param);
        drawn.Draw(target);
    });
    return PushInteger(context, 0);
}

// The colour is a pixel value of the own image's format; colour, transparency and the
// painter's flag word pass unchanged.
const char* FillRect(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t colour = 0, transparency = 0, flags = 0;
    if (const char* error = Count(arguments, 3, 5))
        return error;
    ZUNStructure* rect = StructureArgument(arguments, 1, u"Rect");
    if (!rect)
        return kNoRect;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&colour, arguments, 2, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&transparency, arguments, 3, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flags, arguments, 4, 0))
        return error;
    const RECT rectangle = ReadRect(rect, -1);
    if (!self.GetDrawableImage())
        return PushInteger(context, 1);
    DrawIntoOwnImage(self, [&](RendererContext* target) {
        PainterContext* painter = rc::GetPainter(target);
        if (painter->PrepareRectangle(painter, &rectangle, std::uint32_t(colour),
                                      std::uint32_t(transparency), std::uint32_t(flags)) == 0)
            painter->FillShape(painter);
    });
    return PushInteger(context, 0);
}

// Answers the characters laid out; the pen after the text goes back into ptCurPos.
const char* DrawText(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    ZUNStructure* parameters = StructureArgument(arguments, 1, u"DrawTextParam");
    if (!parameters)
        return kNoTextParam;
    EWideString text;
    if (const char* error = ZUNContextCore::GetStringArgument(&text, arguments, 2, u""))
        return error;
    RECT area{};
    if (ZUNStructure* rect = MemberStructure(parameters, u"rcArea"))
        area = ReadRect(rect, 0);
    ZUNStructure* pen = MemberStructure(parameters, u"ptCurPos");
    const POINT start = pen ? ReadPoint(pen, POINT{0, 0}) : POINT{0, 0};
    const std::int32_t flags = parameters->GetInteger(u"nFlags", 0);
    const std::int32_t colour = parameters->GetInteger(u"rgbColor", 0);
    const std::int32_t transparency = parameters->GetInteger(u"nTransparency", 0);
    const std::int32_t lineHeight = parameters->GetInteger(u"nLineHeight", 0);
    const std::int32_t indent = parameters->GetInteger(u"nIndentWidth", 0);
    const std::int32_t fontSize = parameters->GetInteger(u"nFontSize", 0);
    EWideString face;
    parameters->GetStringMember(&face, u"strFontFace", u"");
    if (!self.GetDrawableImage())
        return PushInteger(context, 0);

    // The host's fonts take the face as UTF-8, cut to the face field at a character edge.
    EFontObject font(fontSize, 0, 0, 0, 0, 0, 0, 0, kDefaultCharSet, 0, 0, 0, 0,
                     EString(face.GetBuffer() ? face.GetBuffer() : u"").GetBuffer());
    ERealFontImage renderer;
    renderer.Font = font.CreateFont();
    renderer.Area = area;
    renderer.Vertical = (flags & kVerticalWriting) != 0;
    renderer.SmoothingAllowed = (flags & kNoAntialiasing) == 0;
    renderer.GlyphColour = std::uint32_t(colour);
    renderer.GlyphTransparency = std::uint32_t(transparency);
    renderer.Pen = start;
    renderer.LineHeight = lineHeight;
    renderer.Indent = indent;

    const char16_t* characters = text.GetBuffer() ? text.GetBuffer() : u"";
    const std::int64_t room = std::int64_t(area.right) + 1 - start.x;
    std::int32_t laidOut = 0;
    if ((flags & kAlignMask) == kJustify) {
        renderer.OutputJustifiedText(characters, start.x, start.y, std::int32_t(room));
        laidOut = std::int32_t(text.GetLength());
    } else {
        if ((flags & kAlignMask) == kAlignCentre || (flags & kAlignMask) == kAlignRight) {
            const std::int64_t width = renderer.GetTextWidth(characters);
            if (width <= room)
                renderer.Pen.x = std::int32_t(start.x + ((flags & kAlignMask) == kAlignCentre
                                                             ? (room - width) / 2
                                                             : room - width));
        }
        laidOut = renderer.OutputText(characters);
    }
    if (pen) {
        pen->SetInteger(u"x", renderer.Pen.x);
        pen->SetInteger(u"y", renderer.Pen.y);
    }
    DrawIntoOwnImage(self, [&](RendererContext* target) { renderer.DrawGlyphs(target, 0, -1); });
    return PushInteger(context, laidOut);
}

} // namespace zunsprite
