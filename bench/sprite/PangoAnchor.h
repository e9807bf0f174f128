// What the text benchmarks share: Japanese and Latin text of a given length, and Pango on
// FreeType with the gothic face at an em in pixels.
#pragma once

#include <benchmark/benchmark.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <memory>
#include <string>

namespace benchtext {

inline std::u16string JapaneseAndLatin(std::size_t characters) {
    const std::u16string pieces[] = {u"吾輩は猫である。名前はまだ無い。", u"The quick brown fox ",
                                     u"どこで生れたかとんと見当がつかぬ。",
                                     u"jumps over the lazy dog. "};
    std::u16string text;
    for (int i = 0; text.size() < characters; ++i)
        text += pieces[i % 4];
    text.resize(characters);
    return text;
}

inline std::string Utf8(const std::u16string& text) {
    gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                       static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
    std::string out(converted);
    g_free(converted);
    return out;
}

// A context and font description for layouts; the layout width in pixels.
class PangoAnchor {
public:
    PangoAnchor(int em, int width) : width_(width) {
        map_ = pango_ft2_font_map_new();
        context_ = pango_font_map_create_context(map_);
        description_ = pango_font_description_from_string("IPAGothic");
        pango_font_description_set_absolute_size(description_, em * PANGO_SCALE);
    }
    ~PangoAnchor() {
        pango_font_description_free(description_);
        g_object_unref(context_);
        g_object_unref(map_);
    }
    PangoAnchor(const PangoAnchor&) = delete;
    PangoAnchor& operator=(const PangoAnchor&) = delete;

    // A new layout of the text; the caller unrefs it.
    PangoLayout* Layout(const std::string& text, PangoWrapMode wrap) const {
        PangoLayout* layout = pango_layout_new(context_);
        pango_layout_set_font_description(layout, description_);
        pango_layout_set_width(layout, width_ * PANGO_SCALE);
        pango_layout_set_wrap(layout, wrap);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        return layout;
    }

private:
    int width_;
    PangoFontMap* map_;
    PangoContext* context_;
    PangoFontDescription* description_;
};

// An 8-bit grey image that Pango renders layouts into.
class GreyBitmap {
public:
    GreyBitmap(int width, int height) : pixels_(new unsigned char[std::size_t(width) * height]) {
        bitmap_.rows = unsigned(height);
        bitmap_.width = unsigned(width);
        bitmap_.pitch = width;
        bitmap_.buffer = pixels_.get();
        bitmap_.num_grays = 256;
        bitmap_.pixel_mode = FT_PIXEL_MODE_GRAY;
    }
    void Clear() { std::fill_n(pixels_.get(), std::size_t(bitmap_.width) * bitmap_.rows, 0); }
    FT_Bitmap* Get() { return &bitmap_; }

private:
    std::unique_ptr<unsigned char[]> pixels_;
    FT_Bitmap bitmap_{};
};

// The anchor's step: the text laid out by word and character in `width` pixels at the em,
// and rendered into a cleared grey image of width x height.
inline void PangoLayoutAndRender(benchmark::State& state, const std::u16string& text, int em,
                                 int width, int height) {
    const std::string utf8 = Utf8(text);
    const PangoAnchor pango(em, width);
    GreyBitmap bitmap(width, height);
    for (auto _ : state) {
        PangoLayout* layout = pango.Layout(utf8, PANGO_WRAP_WORD_CHAR);
        bitmap.Clear();
        pango_ft2_render_layout(bitmap.Get(), layout, 0, 0);
        g_object_unref(layout);
    }
}

} // namespace benchtext
