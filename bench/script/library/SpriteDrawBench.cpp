// A script Sprite's drawing members called as the script engine calls them (the member's
// index looked up by name once, then each call through the binding with script argument
// objects): DrawImage of a 512 x 512 picture scaled by 1.7 and turned 30 degrees into a
// 1920 x 1080 own image, FillRect of the whole image, and DrawText of 1,000 characters.
// The anchor is the same work done directly: the paint context draws the same record and
// fills the same rectangle, and a new font and font image (as the member makes them on every
// call) lay out and draw the same text. Pixman's transformed composite and fill and Pango's
// layout and rendering of the same text are printed beside as the outside measure.
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"
#include "sprite/PangoAnchor.h"
#include "sprite/PixmanSupport.h"
#include "support/BenchMain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using benchsupport::ThreadNanoseconds;

constexpr std::int32_t kWidth = 1920, kHeight = 1080, kSide = 512, kCharacters = 1000;
constexpr float kScale = 1.7f, kAngle = 30.0f;
constexpr std::int32_t kEm = 16, kLineHeight = 20;
constexpr std::uint32_t kFillColour = 0x204080, kTextColour = 0xFFFFFF;

using pixmanbench::Buffer;
using pixmanbench::PixmanImage;
using pixmanbench::Wrap;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "sprite draw bench: %s failed\n", what);
        std::abort();
    }
}

std::u16string Text() {
    return benchtext::JapaneseAndLatin(kCharacters);
}

void FillOpaqueNoise(DAVImageInfo* image, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < image->Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(image, y));
        for (std::int32_t x = 0; x < image->Width; ++x)
            row[x] = static_cast<std::uint32_t>(random()) | 0xFF000000;
    }
}

// The drawing parameters of the turned, scaled picture: its centre on the image's centre.
ESpriteParam PictureParam() {
    ESpriteParam param{};
    param.ptDstPos = POINT{kWidth / 2, kHeight / 2};
    param.ptRevCenter = POINT{kSide / 2, kSide / 2};
    param.rHorzUnit = param.rVertUnit = kScale;
    param.rRevAngle = kAngle;
    param.rCrossingAngle = 90.0f;
    param.rgbLightColor = 0xFFFFFF;
    return param;
}

// A script context with the library's tables, a picture Sprite, a target Sprite with its own
// 1920 x 1080 image, and the argument objects of the three calls.
struct Scene {
    ZUNContext context;
    ZUNSprite picture;
    ZUNSprite target;
    ZUNInteger imageNumber{0}, colour{std::int64_t(kFillColour)};
    ZUNString text{Text().c_str()};
    ZUNStructure* spriteParam = nullptr;
    ZUNStructure* rect = nullptr;
    ZUNStructure* textParam = nullptr;

    Scene() {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        FillOpaqueNoise(picture.CreateImage(ImageKindRGB, kSide, kSide, 32, 0), 3);
        Require(target.CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0) != nullptr, "target");
        const ESpriteParam param = PictureParam();
        spriteParam = Structure(u"SpriteParam");
        spriteParam->AddMember(u"ptDstPos", Point(param.ptDstPos));
        spriteParam->AddMember(u"ptRevCenter", Point(param.ptRevCenter));
        spriteParam->SetReal(u"rHorzUnit", param.rHorzUnit);
        spriteParam->SetReal(u"rVertUnit", param.rVertUnit);
        spriteParam->SetReal(u"rRevAngle", param.rRevAngle);
        spriteParam->SetReal(u"rCrossingAngle", param.rCrossingAngle);
        spriteParam->SetInteger(u"rgbLightColor", std::int32_t(param.rgbLightColor));
        rect = Rect(RECT{0, 0, kWidth - 1, kHeight - 1});
        textParam = Structure(u"DrawTextParam");
        textParam->AddMember(u"rcArea", Rect(RECT{0, 0, kWidth - 1, kHeight - 1}));
        textParam->AddMember(u"ptCurPos", Point(POINT{0, 0}));
        textParam->SetInteger(u"rgbColor", std::int32_t(kTextColour));
        textParam->SetInteger(u"nLineHeight", kLineHeight);
        textParam->SetInteger(u"nFontSize", -kEm);
        textParam->SetStringMember(u"strFontFace", u"ＭＳ ゴシック");
    }
    ~Scene() {
        delete spriteParam;
        delete rect;
        delete textParam;
    }
    ZUNStructure* Structure(const char16_t* type) {
        ZUNStructureInterface* made = context.CreateStructureInterface(type);
        Require(made != nullptr, "structure");
        return DynamicCastToStructure(made->GetObject());
    }
    ZUNStructure* Point(POINT p) {
        ZUNStructure* point = Structure(u"Point");
        point->SetInteger(u"x", p.x);
        point->SetInteger(u"y", p.y);
        return point;
    }
    ZUNStructure* Rect(RECT r) {
        ZUNStructure* made = Structure(u"Rect");
        made->SetInteger(u"left", r.left);
        made->SetInteger(u"top", r.top);
        made->SetInteger(u"right", r.right);
        made->SetInteger(u"bottom", r.bottom);
        return made;
    }
    // The member called with these arguments after the sprite; its Integer answer.
    std::int64_t Call(int index, std::vector<ZUNObject*> values) {
        EPtrArray arguments;
        arguments.Add(static_cast<ZUNObject*>(&target));
        for (ZUNObject* value : values)
            arguments.Add(value);
        Require(!target.CallMemberFunction(&context, index, &arguments), "call");
        const unsigned top = context.stack.elements.GetCount() - 1;
        auto* result = static_cast<ZUNInteger*>(context.stack.elements.GetAt(top));
        const std::int64_t answer = result->value;
        context.stack.elements.SetSize(top);
        context.ReleaseObject(result);
        return answer;
    }
    int Index(const char16_t* name) {
        int index = -1;
        Require(!target.QueryMemberFunction(&context, &index, name), "query");
        return index;
    }
    std::uint32_t Centre() const {
        return GetImagePixel(target.GetImageInfo(), kWidth / 2, kHeight / 2);
    }
};

// ---- the members ----

void MemberDrawImage(benchmark::State& state) {
    Scene scene;
    const int index = scene.Index(u"DrawImage");
    for (auto _ : state)
        Require(scene.Call(index, {&scene.picture, scene.spriteParam, &scene.imageNumber}) == 0,
                "DrawImage");
    Require(scene.Centre() == GetImagePixel(scene.picture.GetImageInfo(), kSide / 2, kSide / 2) ||
                scene.Centre() != 0,
            "the picture drawn");
}

void MemberDrawText(benchmark::State& state) {
    Scene scene;
    const int index = scene.Index(u"DrawText");
    std::int64_t laidOut = 0;
    ZUNStructure* pen = DynamicCastToStructure(scene.textParam->GetMember(u"ptCurPos"));
    for (auto _ : state) {
        pen->SetInteger(u"x", 0);
        pen->SetInteger(u"y", 0);
        laidOut = scene.Call(index, {scene.textParam, &scene.text});
    }
    Require(laidOut > 0, "text laid out");
    state.counters["laid out"] = double(laidOut);
}

// ---- the same work directly ----

// The paint context draws into an image of its own, or into `destination` when given.
struct Direct {
    Buffer picture{CreateImageBuffer(ImageKindRGB, kSide, kSide, 32, 0)};
    Buffer target;
    RendererContext* context = CreateRendererContext();
    PainterContext* painter = nullptr;

    explicit Direct(DAVImageInfo* destination = nullptr) {
        if (!destination) {
            target.reset(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
            destination = target.get();
        }
        FillOpaqueNoise(picture.get(), 3);
        Require(context != nullptr, "render context");
        const ProjectionRecord screen{kWidth / 2.0f, kHeight / 2.0f, float(kHeight)};
        Require(rc::AttachDestination(context, destination, nullptr, nullptr, &screen) == 0,
                "attach");
        rc::SetRenderFlags(context, 3);
        painter = rc::GetPainter(context);
        painter->SetFlags(painter, PaintSmooth);
    }
    ~Direct() { rc::Destroy(context); }
};

void DirectDrawImage(benchmark::State& state) {
    Direct direct;
    const RECT whole{0, 0, kSide - 1, kSide - 1};
    const ESpriteParam param = PictureParam();
    for (auto _ : state) {
        EImageSprite drawn;
        drawn.DuplicateImage(direct.picture.get(), &whole);
        drawn.SetParameter(param);
        if (direct.painter->PrepareDraw(direct.painter, &drawn.GetDrawRecord()) == 0)
            direct.painter->Draw(direct.painter);
    }
}

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A fill of 8 MB takes a fifth of a millisecond, and the memory's moods are larger than what
// the member adds to it. So the member and the anchor fill the same image (the sprite's own,
// the anchor through a paint context attached to it), turn about, which goes first changing
// from pair to pair; each iteration is a round of pairs, and each side's time for the round is
// the median of its fills there. The anchor's medians go to the "anchor:" counter.
void FillRectBesideAnchor(benchmark::State& state) {
    constexpr int kPairs = 16;
    Scene scene;
    const int index = scene.Index(u"FillRect");
    Direct direct(scene.target.GetImageInfo());
    const RECT whole{0, 0, kWidth - 1, kHeight - 1};
    std::vector<double> ours(kPairs), anchor(kPairs);
    double anchorSpent = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair)
            for (int side : {pair & 1, 1 - (pair & 1)}) {
                const double start = ThreadNanoseconds();
                if (side == 0)
                    Require(scene.Call(index, {scene.rect, &scene.colour}) == 0, "FillRect");
                else if (direct.painter->PrepareRectangle(direct.painter, &whole, kFillColour, 0,
                                                          0) == 0)
                    direct.painter->FillShape(direct.painter);
                (side == 0 ? ours : anchor)[pair] = ThreadNanoseconds() - start;
            }
        state.SetIterationTime(Median(ours) / 1e9);
        anchorSpent += Median(anchor);
    }
    Require((scene.Centre() & 0xFFFFFF) == kFillColour, "the fill");
    state.counters["anchor:paint_context"] =
        benchmark::Counter(anchorSpent, benchmark::Counter::kAvgIterations);
}

void DirectDrawText(benchmark::State& state) {
    Direct direct;
    const std::u16string text = Text();
    int laidOut = 0;
    for (auto _ : state) {
        EFontObject font(-kEm, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "ＭＳ ゴシック");
        ERealFontImage image;
        image.Font = font.CreateFont();
        image.Area = RECT{0, 0, kWidth - 1, kHeight - 1};
        image.GlyphColour = kTextColour;
        image.LineHeight = kLineHeight;
        laidOut = image.OutputText(text.c_str());
        image.DrawGlyphs(direct.context, 0, -1);
    }
    state.counters["laid out"] = laidOut;
}

// ---- outside measures ----

void PixmanDrawImage(benchmark::State& state) {
    Buffer picture(CreateImageBuffer(ImageKindRGB, kSide, kSide, 32, 0));
    Buffer target(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    FillOpaqueNoise(picture.get(), 3);
    PixmanImage source = Wrap(picture.get()), destination = Wrap(target.get());
    // Target pixel -> picture pixel: move to the centre, turn back, scale down, move out.
    const double radians = kAngle * 3.14159265358979 / 180.0;
    pixman_f_transform forward;
    pixman_f_transform_init_identity(&forward);
    pixman_f_transform_translate(&forward, nullptr, -kSide / 2.0, -kSide / 2.0);
    pixman_f_transform_scale(&forward, nullptr, kScale, kScale);
    pixman_f_transform_rotate(&forward, nullptr, std::cos(radians), std::sin(radians));
    pixman_f_transform_translate(&forward, nullptr, kWidth / 2.0, kHeight / 2.0);
    pixman_f_transform inverse;
    pixman_f_transform_invert(&inverse, &forward);
    pixman_transform transform;
    pixman_transform_from_pixman_f_transform(&transform, &inverse);
    pixman_image_set_transform(source.get(), &transform);
    pixman_image_set_filter(source.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state)
        pixman_image_composite32(PIXMAN_OP_OVER, source.get(), nullptr, destination.get(), 0, 0,
                                 0, 0, 0, 0, kWidth, kHeight);
}

void PixmanFillRect(benchmark::State& state) {
    Buffer target(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    PixmanImage destination = Wrap(target.get());
    const pixman_color_t colour{0x2020, 0x4040, 0x8080, 0xFFFF};
    const pixman_rectangle16_t whole{0, 0, std::uint16_t(kWidth), std::uint16_t(kHeight)};
    for (auto _ : state)
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, destination.get(), &colour, 1, &whole);
}

void PangoDrawText(benchmark::State& state) {
    const std::string text = benchtext::Utf8(Text());
    const benchtext::PangoAnchor pango(kEm, kWidth);
    benchtext::GreyBitmap bitmap(kWidth, kHeight);
    for (auto _ : state) {
        PangoLayout* layout = pango.Layout(text, PANGO_WRAP_WORD_CHAR);
        pango_ft2_render_layout(bitmap.Get(), layout, 0, 0);
        g_object_unref(layout);
    }
}

void RegisterAll() {
    const std::string image = "SpriteDraw/DrawImage_512_x1.7_30deg_into_1920x1080/";
    const std::string fill = "SpriteDraw/FillRect_1920x1080/";
    const std::string text = "SpriteDraw/DrawText_1000_chars/";
    benchmark::RegisterBenchmark((image + "anchor:paint_context").c_str(), &DirectDrawImage);
    benchmark::RegisterBenchmark((image + "Sprite").c_str(), &MemberDrawImage);
    benchmark::RegisterBenchmark((image + "pixman").c_str(), &PixmanDrawImage);
    benchmark::RegisterBenchmark((fill + "Sprite").c_str(), &FillRectBesideAnchor)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark((fill + "pixman").c_str(), &PixmanFillRect);
    benchmark::RegisterBenchmark((text + "anchor:font_image").c_str(), &DirectDrawText);
    benchmark::RegisterBenchmark((text + "Sprite").c_str(), &MemberDrawText);
    benchmark::RegisterBenchmark((text + "pango").c_str(), &PangoDrawText);
    for (const std::string& family : {image, fill, text})
        benchsupport::SetTarget(family.substr(0, family.size() - 1), "Sprite", 1.1, "<= 1.10");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
