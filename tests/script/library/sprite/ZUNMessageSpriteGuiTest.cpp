// A script MessageSprite in a script Window on an X screen (Xvfb when there is no display),
// its time driven through the host's clock hook: a character halfway through appearing is
// half blended with what lies under it, the text at rest matches the same text drawn by the
// font image directly, an open area scrolls a pixel a tick until the last line fits, a pace
// of 0 is at rest on the first tick, and a saved context shows the same text again.
#include "../window/WindowTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "script/library/sprite/ZUNMessageSprite.h"
#include "sprite/SkinPaint.h"
#include "sprite/SkinTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <vector>

namespace windowtest {
namespace {

constexpr std::uint32_t kBackground = 0x00C800, kText = 0xFFFFFF;
constexpr int kWidth = 160, kHeight = 80;
constexpr std::int32_t kMessageWidth = 140, kMessageHeight = 40;

// The host's clock: the true one, except while a tick is sent, when it reads the time the
// test chose.
std::atomic<bool> g_frozen{false};
std::atomic<ULONGLONG> g_tickTime{0};
ULONGLONG ReadClock(void*) {
    if (g_frozen)
        return g_tickTime;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ULONGLONG(now.tv_sec) * 1000u + ULONGLONG(now.tv_nsec) / 1000000u;
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Pixels that differ beyond the painters' rounding.
int Differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += Near(a[i], b[i]) ? 0 : 1;
    return count + int(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

class MessageSpriteGui : public WindowTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
        std::ofstream(folder.Path() + "/skin.zah", std::ios::binary) << skintest::MakeArchive(
            {{"system.inf",
              skintest::Skin("<declare_style><style id='msg'><font face='IPAGothic' size='16'/>"
                             "<arrange line_height='20'/><text color='0FFFFFFH'/></style>"
                             "</declare_style>")}});
    }
    void TearDown() override {
        WindowTest::TearDown();
        HostSetClockHook(nullptr, nullptr);
    }

    // Opens the window with the message in it; the window's own timer stopped, so that only
    // the ticks the test sends pass time.
    void Open(const std::u16string& pace) {
        HostSetClockHook(&ReadClock, nullptr);
        ASSERT_EQ(Run(u"Window w\n"
                      u"MessageSprite m\n"
                      u"ResourceManager rm\n"
                      u"rm.LoadResource(\"skin.zah\")\n"
                      u"w.InitWindowPosition(160, 120)\n"
                      u"opened = w.CreateDisplay(\"message\", 0, 160, 80)\n"
                      u"w.SetBackColor(51200, 1)\n"
                      u"m.CreateMessage(140, 40)\n"
                      u"m.AttachMessageStyle(rm, \"msg\")\n" +
                          pace +
                          u"m.MovePosition(10, 20)\n"
                          u"m.SetVisible(1)\n"
                          u"w.AddSprite(0, m)\n"
                          u"w.UpdateRect()\n",
                      {u"opened"}),
                  "");
        ASSERT_EQ(Integer(u"opened"), 0);
        window = Window(u"w");
        ASSERT_NE(window, nullptr);
        ASSERT_NE(HandleOf(*window), nullptr);
        message = DynamicCastToMessageSprite(ZUNReference::Follow(Global(u"m")));
        ASSERT_NE(message, nullptr);
        const SpriteDrawRecord& record = message->GetDrawRecord();
        ASSERT_EQ(record.Matrix, nullptr);
        at = POINT{record.X >> 16, record.Y >> 16};
        ASSERT_GE(at.x, 0);
        ASSERT_LE(at.x + kMessageWidth, kWidth);
        ASSERT_LE(at.y + kMessageHeight, kHeight);
        const HWND handle = HandleOf(*window);
        ASSERT_EQ(window->RunOnWindowThread(
                      [handle] { return LRESULT(KillTimer(handle, SpriteTimerId) ? 0 : 1); }, 1),
                  0);
        Tick(clock);
    }

    // Text output under the window's lock, as the member does.
    int Output(const std::u16string& text) {
        window->LockWindow(INFINITE);
        const int consumed = message->ParseMessageText(text);
        window->UnlockWindow();
        return consumed;
    }

    // One tick of the window's sprite timer `ms` after the last, on the window's own thread
    // (the host passes no time for a tick too short).
    void Tick(ULONGLONG ms) {
        clock += ms;
        const HWND handle = HandleOf(*window);
        g_tickTime = clock;
        g_frozen = true;
        EXPECT_EQ(window->RunOnWindowThread(
                      [handle] { return SendMessageA(handle, WM_TIMER, SpriteTimerId, 0); }, 1),
                  0);
        g_frozen = false;
    }

    // The message's part of the screen once it shows `until` (or after a second).
    std::vector<std::uint32_t>
    Screen(const std::function<bool(const std::vector<std::uint32_t>&)>& until) {
        const HWND handle = HandleOf(*window);
        POINT origin{at.x, at.y};
        ClientToScreen(handle, &origin);
        std::vector<std::uint32_t> screen;
        for (int tries = 0; tries < 50; ++tries) {
            kmwtest::PumpMessages(20);
            screen = kmwtest::ReadScreen(origin.x, origin.y, kMessageWidth, kMessageHeight);
            for (std::uint32_t& pixel : screen)
                pixel &= 0xFFFFFF;
            if (until(screen))
                break;
        }
        return screen;
    }
    std::vector<std::uint32_t> ScreenLike(const std::vector<std::uint32_t>& expected) {
        return Screen([&](const auto& screen) { return Differences(screen, expected) == 0; });
    }

    // The text drawn at rest by the font image itself over the window's back colour, in the
    // message's font, area and colour, scrolled up by `scroll`.
    std::vector<std::uint32_t> AtRest(const std::u16string& text, std::int32_t scroll = 0) {
        const ETextStyle& style = message->GetTextStyle();
        EFontObject font(style.Font);
        ERealFontImage layout;
        layout.Font = font.CreateFont();
        layout.Area = message->GetArea();
        layout.LineHeight = style.LineHeight;
        layout.Pen = POINT{layout.Area.left, layout.Area.top};
        layout.OutputText(text.c_str());
        DAVImage canvas;
        EXPECT_NE(canvas.CreateImage(ImageKindRGB, kMessageWidth, kMessageHeight, 32, 0), nullptr);
        FillImageBuffer(canvas.GetImageInfo(), 0xFF000000 | kBackground);
        {
            SkinCanvas painter(canvas.GetImageInfo());
            for (unsigned i = 0; i < layout.GetGlyphCount(); ++i)
                DrawGlyphSprite(painter.Painter(), layout.GetGlyph(i), POINT{0, -scroll},
                                style.TextColour, 0);
        }
        const DAVImageInfo* image = canvas.GetImageInfo();
        std::vector<std::uint32_t> pixels;
        for (std::int32_t y = 0; y < kMessageHeight; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(image->Pixels + y * image->Pitch);
            for (std::int32_t x = 0; x < kMessageWidth; ++x)
                pixels.push_back(row[x] & 0xFFFFFF);
        }
        EXPECT_GT(std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(), 2u)
            << "the text shows";
        return pixels;
    }

    ZUNWindow* window = nullptr;
    ZUNMessageSprite* message = nullptr;
    POINT at{};
    ULONGLONG clock = 50000;
};

TEST_F(MessageSpriteGui, AGlyphHalfwayShowsHalfItsTransparencyAndRestsAsTheFontImageDrawsIt) {
    ASSERT_NO_FATAL_FAILURE(Open(u"m.SetDefaultMsgSpeed(0, 1000)\n"));
    // A full block: its middle is wholly covered.
    const std::u16string text = u"■";
    ASSERT_EQ(Output(text), 1);
    Tick(0);
    ASSERT_EQ(message->GetCharacterCount(), 1u);
    const ZUNMessageSprite::EMsgImageSprite* glyph = message->GetOutputSprite(0);
    const POINT centre{glyph->target.x, glyph->target.y};
    const std::size_t middle = std::size_t(centre.y) * kMessageWidth + std::size_t(centre.x);
    std::vector<std::uint32_t> start =
        Screen([&](const auto& screen) { return screen[middle] == kBackground; });
    EXPECT_EQ(start[middle], kBackground) << "nothing shows at the start";

    Tick(500);
    std::uint32_t half = 0;
    for (int shift = 0; shift < 24; shift += 8)
        half |= ((((kText >> shift) & 0xFF) + ((kBackground >> shift) & 0xFF)) / 2) << shift;
    const std::vector<std::uint32_t> halfway =
        Screen([&](const auto& screen) { return Near(screen[middle], half); });
    EXPECT_PRED3(Near, halfway[middle], half, 3) << std::hex << halfway[middle];
    EXPECT_TRUE(message->IsOutputPending());

    window->LockWindow(INFINITE);
    message->FinishOutput();
    window->UpdateRect(nullptr);
    window->UnlockWindow();
    const std::vector<std::uint32_t> expected = AtRest(text);
    const std::vector<std::uint32_t> shown = ScreenLike(expected);
    EXPECT_EQ(Differences(shown, expected), 0);
    EXPECT_FALSE(message->IsOutputPending());
}

TEST_F(MessageSpriteGui, AtRestAfterFlushTheScreenEqualsTheFontImagesText) {
    ASSERT_NO_FATAL_FAILURE(Open(u"m.SetDefaultMsgSpeed(50, 200)\n"));
    const std::u16string text = u"Message 表示 text";
    ASSERT_EQ(Output(text), int(text.size()));
    Tick(0);
    window->LockWindow(INFINITE);
    message->FinishOutput();
    window->UnlockWindow();
    const std::vector<std::uint32_t> expected = AtRest(text);
    EXPECT_EQ(Differences(ScreenLike(expected), expected), 0);
}

TEST_F(MessageSpriteGui, APaceOfZeroIsAtRestOnTheFirstTick) {
    ASSERT_NO_FATAL_FAILURE(Open(u"m.SetDefaultMsgSpeed(0, 0)\n"));
    const std::u16string text = u"all at once";
    Output(text);
    EXPECT_TRUE(message->IsOutputPending());
    Tick(16);
    EXPECT_FALSE(message->IsOutputPending());
    const std::vector<std::uint32_t> expected = AtRest(text);
    EXPECT_EQ(Differences(ScreenLike(expected), expected), 0);
}

TEST_F(MessageSpriteGui, AnOpenAreaScrollsAPixelATickUntilTheLastLineFits) {
    ASSERT_NO_FATAL_FAILURE(Open(u"m.SetDefaultMsgSpeed(0, 0)\n"));
    // Three lines of 20 pixels in a 40-pixel image.
    const std::u16string text = u"first line\nsecond line\nthird";
    ASSERT_EQ(Output(text), int(text.size()));
    Tick(16);
    EXPECT_EQ(message->GetScroll(), 1);
    for (std::int32_t scroll = 2; scroll <= 3; ++scroll) {
        Tick(16);
        EXPECT_EQ(message->GetScroll(), scroll);
    }
    std::vector<std::uint32_t> expected = AtRest(text, 3);
    EXPECT_EQ(Differences(ScreenLike(expected), expected), 0) << "three pixels up";
    // The third line's glyphs reach below the image until the text has scrolled enough.
    std::int32_t last = message->GetScroll();
    for (int tick = 0; tick < 40; ++tick) {
        Tick(16);
        if (message->GetScroll() == last)
            break;
        EXPECT_EQ(message->GetScroll(), last + 1) << "one pixel a tick";
        last = message->GetScroll();
    }
    Tick(16);
    EXPECT_EQ(message->GetScroll(), last) << "no scroll once the last line fits";
    EXPECT_GE(last, 10);
    expected = AtRest(text, last);
    EXPECT_EQ(Differences(ScreenLike(expected), expected), 0);
}

TEST_F(MessageSpriteGui, ASavedContextShowsTheSameTextAgain) {
    ASSERT_NO_FATAL_FAILURE(Open(u"m.SetDefaultMsgSpeed(0, 0)\n"));
    const std::u16string text = u"saved \\c;FF0000:red\\c: text";
    Output(text);
    Tick(16);
    const std::vector<std::uint32_t> before = Screen([&](const auto& screen) {
        return std::set<std::uint32_t>(screen.begin(), screen.end()).size() > 2;
    });
    ASSERT_GT(std::set<std::uint32_t>(before.begin(), before.end()).size(), 2u);
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* error = context->SaveContext(&saved);
    ASSERT_EQ(error, nullptr) << error;
    context->Reset(true);
    saved.Seek(0, QOR_SEEK_BEGIN);
    error = context->LoadContext(&saved);
    ASSERT_EQ(error, nullptr) << error;

    window = Window(u"w");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(HandleOf(*window), nullptr);
    message = DynamicCastToMessageSprite(ZUNReference::Follow(Global(u"m")));
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->IsOutputPending()) << "at rest at once";
    // The tree is the script's to build again.
    window->LockWindow(INFINITE);
    window->SetBackColor(0xFF000000 | kBackground, true);
    message->MovePosition(10, 20);
    message->SetVisible(true);
    window->AddSprite(0, message);
    window->UpdateRect(nullptr);
    window->UnlockWindow();
    const POINT reloaded{message->GetDrawRecord().X >> 16, message->GetDrawRecord().Y >> 16};
    EXPECT_EQ(reloaded.x, at.x);
    EXPECT_EQ(reloaded.y, at.y);
    EXPECT_EQ(Differences(ScreenLike(before), before), 0);
}

} // namespace
} // namespace windowtest
