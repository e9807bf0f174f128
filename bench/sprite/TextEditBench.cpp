// 20,000 characters of Japanese and Latin text inserted into an empty multi-line edit that
// wraps at 640 pixels (em 12, the edit's lines laid out and its 40 visible lines drawn),
// beside Pango (FreeType back end) laying out the same text at the same width, face and
// size.
#include "sprite/ETextEditSprite.h"
#include "support/BenchMain.h"

#include "PangoAnchor.h"

#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 640, kHeight = 480, kEm = 12, kCharacters = 20000;

std::u16string Text() {
    return benchtext::JapaneseAndLatin(kCharacters);
}

EEditStyle WrappedStyle() {
    EEditStyle style{};
    style.MultiLine = 1;
    style.Width = kWidth;
    style.Height = kHeight;
    style.TextBottom = kEm - 1;
    style.CaretInterval = 500;
    style.Font.lfHeight = -kEm;
    std::strcpy(style.Font.lfFaceName, "ＭＳ ゴシック");
    style.TextColour = 0xFF000000;
    return style;
}

void Edit(benchmark::State& state) {
    const std::u16string text = Text();
    std::int32_t lines = 0;
    for (auto _ : state) {
        auto* edit = new ETextEditSprite;
        edit->CreateEditControl(WrappedStyle());
        edit->SetWordWrap(kWidth);
        edit->InsertText(text.c_str(), nullptr);
        lines = edit->GetLineCount();
        delete edit;
    }
    state.counters["lines"] = lines;
}

void Pango(benchmark::State& state) {
    const std::string text = benchtext::Utf8(Text());
    const benchtext::PangoAnchor pango(kEm, kWidth);
    int lines = 0;
    for (auto _ : state) {
        PangoLayout* layout = pango.Layout(text, PANGO_WRAP_CHAR);
        lines = pango_layout_get_line_count(layout);
        g_object_unref(layout);
    }
    state.counters["lines"] = lines;
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("TextEditInsert/20000-chars_640-wide/edit", &Edit);
    benchmark::RegisterBenchmark("TextEditInsert/20000-chars_640-wide/anchor:pango", &Pango);
    benchsupport::SetTarget("TextEditInsert/20000-chars_640-wide", "edit", 1.0, "<= 1.00");
    return 0;
}();

} // namespace
