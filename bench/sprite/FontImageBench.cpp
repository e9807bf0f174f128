// A 2,000-character paragraph of Japanese and Latin text laid out at an em of 12 pixels in
// 640 pixels and drawn into a 640 x 480 image, beside Pango (FreeType back end) laying out
// and rendering the same text with the same face, size and width.
#include "paint/PainterContext.h"
#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"
#include "sprite/StyledText.h"
#include "support/BenchMain.h"

#include "PangoAnchor.h"

#include <memory>
#include <string>

namespace {

constexpr int kWidth = 640, kHeight = 480, kEm = 12, kCharacters = 2000;

std::u16string Paragraph() {
    return benchtext::JapaneseAndLatin(kCharacters);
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
    benchtext::PangoLayoutAndRender(state, Paragraph(), kEm, kWidth, kHeight);
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("TextLayoutAndDraw/2000-chars_640x480/font-image", &FontImage);
    benchmark::RegisterBenchmark("TextLayoutAndDraw/2000-chars_640x480/anchor:pango", &Pango);
    benchsupport::SetTarget("TextLayoutAndDraw/2000-chars_640x480", "font-image", 1.0, "<= 1.00");
    return 0;
}();

} // namespace
