// A MessageSprite's output of a 2,000-character paragraph of Japanese and Latin text: the
// text laid out into its glyph sprites, flushed to rest and the sprite's 640 x 480 image
// redrawn, beside Pango (FreeType back end) laying out and rendering the same text with the
// same face, em and width into an image.
#include "runtime/EDescription.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/sprite/ZUNMessageSprite.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/PangoAnchor.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 640, kHeight = 480, kEm = 12, kCharacters = 2000;

// A negative size is the em in pixels, as the fonts benchmark asks for it.
const char kStyle[] = "<style id='msg'><font face='IPAGothic' size='-12'/>"
                      "<arrange line_height='12'/><text color='0FFFFFFH'/></style>";

void MessageSprite(benchmark::State& state) {
    InitializeLibraryEnvironment(0, nullptr);
    InstallScriptLibrary();
    EFormResourceManager skin;
    EStreamBuffer bytes;
    bytes.Write(kStyle, sizeof kStyle - 1);
    EDescription document;
    if (document.ReadDescription(bytes, 2, 1) != 0 || document.GetContentCount() == 0)
        std::abort();
    skin.DeclareStyle(document.GetContentAt(0));
    ZUNMessageSprite message;
    if (message.CreateMessageArea(kWidth, kHeight, nullptr, false) != 0 ||
        message.AttachStyle(&skin, u"msg") != 0)
        std::abort();
    message.SetSpeed(10, 100, 256);
    const std::u16string text = benchtext::JapaneseAndLatin(kCharacters);
    int consumed = 0;
    for (auto _ : state) {
        message.ClearOutput();
        consumed = message.ParseMessageText(text);
        message.FinishOutput();
        message.UpdateRect(nullptr);
        message.Refresh();
    }
    state.counters["characters"] = consumed;
    state.counters["sprites"] = message.GetCharacterCount();
    state.counters["scrolled"] = message.GetScroll();
}

void Pango(benchmark::State& state) {
    benchtext::PangoLayoutAndRender(state, benchtext::JapaneseAndLatin(kCharacters), kEm, kWidth,
                                    kHeight);
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("MessageOutputAndFlush/2000-chars_640x480/message-sprite",
                                 &MessageSprite);
    benchmark::RegisterBenchmark("MessageOutputAndFlush/2000-chars_640x480/anchor:pango", &Pango);
    benchsupport::SetTarget("MessageOutputAndFlush/2000-chars_640x480", "message-sprite", 2.0,
                            "<= 2.00");
    return 0;
}();

} // namespace
