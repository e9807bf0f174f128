// A 320 x 480 list of 24 visible text lines (line height 20, em 14) redrawn after each scroll
// step by one line, beside Pango (FreeType back end) laying out and rendering the same 24
// lines with the same face and size into an image of that size.
#include "sprite/EListViewSprite.h"
#include "support/BenchMain.h"

#include "PangoAnchor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 480, kLineHeight = 20, kEm = 14;
constexpr int kLines = 200, kVisible = kHeight / kLineHeight;

// Cuts 4,000 units into 200 lines of 20. Cutting by unit splits no character, since the sample
// text has no surrogate pairs.
std::vector<std::u16string> LineTexts() {
    const std::u16string text = benchtext::JapaneseAndLatin(kLines * 20);
    std::vector<std::u16string> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back(text.substr(std::size_t(i) * 20, 20));
    return lines;
}

EListViewStyle Style() {
    EListViewStyle style{};
    style.Width = kWidth;
    style.Height = kHeight;
    style.LineHeight = kLineHeight;
    // The states share one text style and differ in background: state 0 has 0xFF203040, state 1
    // has 0xFF405060.
    for (int i = 0; i < ListStateCount; ++i) {
        ETextStyle& text = style.Items[i].Text;
        text.Font.lfHeight = -kEm;
        text.Font.lfCharSet = DEFAULT_CHARSET;
        std::strcpy(text.Font.lfFaceName, "ＭＳ ゴシック");
        // The text starts at (2, 3) within its line; Pango below renders at the same offsets.
        text.TextRect = RECT{2, 3, kWidth - 1, kHeight - 1};
        text.TextColour = 0xFFFFFFFF;
        text.ShadowTransparency = 256;
        text.BorderTransparency = 256;
        text.LineHeight = kLineHeight;
        style.Items[i].BackColour = 0xFF203040 + 0x202020 * std::uint32_t(i);
    }
    return style;
}

void List(benchmark::State& state) {
    auto list = std::make_unique<EListViewSprite>();
    list->CreateListView(Style());
    for (const std::u16string& text : LineTexts())
        list->AddLine(new EListViewSprite::ETextLine(text.c_str()));
    // One line in another state; it is in view only while top is 0 to 3.
    list->GetLine(3)->state = ListLineSelected;
    std::int32_t top = 0;
    for (auto _ : state) {
        // Runs from 1 up to 175 and wraps to 0, so the last visible index is at most 175 + 23 =
        // 198, inside the 200 lines. Pango steps the same way.
        top = (top + 1) % (kLines - kVisible);
        list->SetVertScrollPos(top);
        list->Refresh();
    }
}

// The conversion to UTF-8 happens before the timing; layout and rendering of the 24 lines happen
// inside it.
void Pango(benchmark::State& state) {
    std::vector<std::string> lines;
    for (const std::u16string& text : LineTexts())
        lines.push_back(benchtext::Utf8(text));
    const benchtext::PangoAnchor pango(kEm, kWidth);
    benchtext::GreyBitmap bitmap(kWidth, kHeight);
    int top = 0;
    for (auto _ : state) {
        top = (top + 1) % (kLines - kVisible);
        // Rendering draws onto what the bitmap already holds, so without this the lines of earlier
        // steps would remain.
        bitmap.Clear();
        for (int i = 0; i < kVisible; ++i) {
            // A fresh layout per line and step, so no finished layout carries over to the next
            // step; the unref below gives up the only reference held here.
            PangoLayout* layout = pango.Layout(lines[std::size_t(top + i)], PANGO_WRAP_CHAR);
            pango_ft2_render_layout(bitmap.Get(), layout, 2, i * kLineHeight + 3);
            g_object_unref(layout);
        }
    }
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("ListViewScroll/24-lines_320x480/list", &List);
    benchmark::RegisterBenchmark("ListViewScroll/24-lines_320x480/anchor:pango", &Pango);
    benchsupport::SetTarget("ListViewScroll/24-lines_320x480", "list", 1.0, "<= 1.00");
    return 0;
}();

} // namespace
