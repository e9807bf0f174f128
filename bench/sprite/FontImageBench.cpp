// A 2,000-character paragraph of Japanese and Latin text laid out at an em of 12 pixels in
// 640 pixels and drawn into a 640 x 480 image, beside Pango (FreeType back end) laying out
// and rendering the same text with the same face, size and width.
#include "paint/PainterContext.h"
#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"
#include "sprite/StyledText.h"
#include "support/BenchMain.h"

#include <pango/pangoft2.h>

#include <memory>
#include <string>

namespace {

constexpr int kWidth = 640, kHeight = 480, kEm = 12, kCharacters = 2000;

std::u16string Paragraph() {
    const std::u16string pieces[] = {u"吾輩は猫である。名前はまだ無い。", u"The quick brown fox ",
                                     u"どこで生れたかとんと見当がつかぬ。",
                                     u"jumps over the lazy dog. "};
    std::u16string text;
    for (int i = 0; text.size() < kCharacters; ++i)
        text += pieces[i % 4];
    text.resize(kCharacters);
    return text;
}

std::string Utf8(const std::u16string& text) {
    gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                       static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
    std::string out(converted);
    g_free(converted);
    return out;
}

void FontImage(benchmark::State& state) {
    const std::u16string text = Paragraph();
    EFontObject font(-kEm, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "ＭＳ ゴシック");
    ERealFontImage image;
    image.Font = font.CreateFont();
    image.Area = RECT{0, 0, kWidth - 1, kHeight - 1};
    image.LineHeight = kEm;
    DAVImageBuffer* dest = CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0);
    PainterContext* painter = CreatePainterContext();
    painter->AttachDestination(painter, dest, nullptr, nullptr);
    ETextStyle style{};
    style.ShadowTransparency = 256;
    int laidOut = 0;
    for (auto _ : state) {
        image.DeleteAllGlyphs();
        image.Pen = POINT{0, 0};
        laidOut = image.OutputText(text.c_str());
        RenderStyledText(painter, &image, &style);
    }
    state.counters["laid out"] = laidOut;
    painter->Destroy(painter);
    ReleaseImageBuffer(dest);
}

void Pango(benchmark::State& state) {
    const std::string text = Utf8(Paragraph());
    PangoFontMap* map = pango_ft2_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* description = pango_font_description_from_string("IPAGothic");
    pango_font_description_set_absolute_size(description, kEm * PANGO_SCALE);
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[kWidth * kHeight]);
    FT_Bitmap bitmap{};
    bitmap.rows = kHeight;
    bitmap.width = kWidth;
    bitmap.pitch = kWidth;
    bitmap.buffer = pixels.get();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    for (auto _ : state) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, description);
        pango_layout_set_width(layout, kWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        std::fill_n(pixels.get(), kWidth * kHeight, 0);
        pango_ft2_render_layout(&bitmap, layout, 0, 0);
        g_object_unref(layout);
    }
    pango_font_description_free(description);
    g_object_unref(context);
    g_object_unref(map);
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("TextLayoutAndDraw/2000-chars_640x480/font-image", &FontImage);
    benchmark::RegisterBenchmark("TextLayoutAndDraw/2000-chars_640x480/anchor:pango", &Pango);
    benchsupport::SetTarget("TextLayoutAndDraw/2000-chars_640x480", "font-image", 1.0, "<= 1.00");
    return 0;
}();

} // namespace
