// The window sprite host on an X screen (Xvfb when there is no display): the window shows
// the tree's pixels, stretched into a display rectangle by the painter, and real clicks,
// wheel turns and keys reach the sprites in image coordinates.
#include "HostWindowSupport.h"
#include "RecordingInterface.h"
#include "display/EWindow.h"
#include "sprite/EWindowSpriteInterface.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using spritetest::EventLog;
using spritetest::PixelsOf;
using spritetest::RecordingInterface;

// The colours carry no alpha. The fill adds 0xFF000000 itself, and the pixels read back for
// comparison are checked against the bare value.
constexpr std::uint32_t kBackground = 0x00C800, kChild = 0x2040D0;
constexpr POINT kWindowAt{120, 90};

class HostWindowGui : public spritetest::HostWindowTest {
protected:
    HostWindowGui() : HostWindowTest(kBackground) {}
    void Open(int width, int height) { HostWindowTest::Open(kWindowAt, width, height); }
    // Place comes before the fill because the fill writes into the image the child has by then; no
    // image is created for it here.
    RecordingInterface* AddChild(const char* name, RECT place) {
        auto* child = new RecordingInterface(name, &log);
        child->Place(place.left, place.top, place.right, place.bottom);
        FillImageBuffer(child->GetImageInfo(), 0xFF000000 | kChild);
        host->AddSprite(0, child);
        return child;
    }
    std::vector<std::uint32_t> SettledScreen(int width, int height,
                                             const std::vector<std::uint32_t>& expected) {
        // The helper needs its namespace spelled out: inside the class the bare name finds this
        // member, which takes no window handle.
        return spritetest::SettledScreen(Handle(), width, height, expected);
    }
    // Puts the pointer on a client point and lets the window hear of it.
    void PointAt(POINT client) {
        // SetCursorPos takes screen coordinates. The point is a copy, so the caller's stays in
        // client coordinates.
        ClientToScreen(Handle(), &client);
        SetCursorPos(client.x, client.y);
        kmwtest::PumpMessages(100);
    }
    // The flags passed here include no movement, so the event happens wherever PointAt last left
    // the pointer. The pump lets the window handle it before the log is read.
    void Input(DWORD flags, DWORD data = 0) {
        mouse_event(flags, 0, 0, data, 0);
        kmwtest::PumpMessages(150);
    }

    EventLog log;
};

// Matches a whole entry anywhere in the log, so other events around it, such as pointer moves, do
// no harm.
bool Logged(const EventLog& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

} // namespace

TEST_F(HostWindowGui, TheWindowShowsExactlyTheTreesPixels) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 64, 48, 32, 0), nullptr);
    // Rows from the bottom, as the window shows them.
    FlipImageBufferVertically(host->GetImageInfo());
    AddChild("child", RECT{10, 8, 20, 12});
    Open(64, 48);
    host->Refresh();
    const auto expected = PixelsOf(host->GetImageInfo());
    // Row 8, column 10 is the child's top left corner. Without this check two pictures that both
    // lack the child would compare equal.
    ASSERT_EQ(expected[8 * 64 + 10], kChild);
    EXPECT_EQ(SettledScreen(64, 48, expected), expected);
}

TEST_F(HostWindowGui, ADisplayRectangleShowsThePaintersStretch) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 32, 24, 32, 0), nullptr);
    AddChild("child", RECT{4, 4, 10, 6});
    host->SetModernSystem(true);
    const POINT position{0, 0};
    const SIZE size{64, 48};
    host->SetDisplayRect(&position, &size);
    Open(64, 48);
    host->Refresh();
    // The same stretch made here by the painter.
    DAVImage expectedImage;
    DAVImageInfo* target = expectedImage.CreateImage(ImageKindRGB, 64, 48, 32, 0);
    PainterContext* painter = CreatePainterContext();
    // The scale maps corner pixels onto corner pixels: source column 31 times 63/31 is column 63,
    // and row 23 times 47/23 is row 47, the last ones of the 64 by 48 target.
    const float matrix[4] = {63.0f / 31.0f, 0, 0, 47.0f / 23.0f};
    PaintRequest request{};
    request.Flags = SpriteHostStretchDrawFlags;
    request.Source = host->GetImageInfo();
    request.Matrix = matrix;
    painter->AttachDestination(painter, target, nullptr, nullptr);
    ASSERT_EQ(painter->PrepareDraw(painter, &request), 0);
    painter->Draw(painter);
    painter->Destroy(painter);
    const auto expected = PixelsOf(target);
    EXPECT_EQ(SettledScreen(64, 48, expected), expected);
}

TEST_F(HostWindowGui, ClicksAndTheWheelReachTheSpritesThroughTheDisplayRectangle) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 100, 100, 32, 0), nullptr);
    AddChild("child", RECT{0, 0, 100, 100});
    const POINT position{10, 10};
    const SIZE size{200, 200};
    // The 100 by 100 image is shown at twice its size from 10,10, so client point 110,110 is image
    // point (110 - 10) / 2 = 50 on both axes. The window is 220 wide and high to leave a margin of
    // 10 all round.
    host->SetDisplayRect(&position, &size);
    Open(220, 220);
    PointAt(POINT{110, 110});
    // The order matters: each button goes up before the next case starts, so no press is still
    // held when another button or the wheel is tried.
    const struct {
        DWORD flags;
        DWORD data;
        const char* entry;
    } cases[] = {{MOUSEEVENTF_LEFTDOWN, 0, "child.LDown 50,50"},
                 {MOUSEEVENTF_LEFTUP, 0, "child.LUp 50,50"},
                 {MOUSEEVENTF_RIGHTDOWN, 0, "child.RDown 50,50"},
                 {MOUSEEVENTF_RIGHTUP, 0, "child.RUp 50,50"},
                 {MOUSEEVENTF_WHEEL, WHEEL_DELTA, "child.Wheel 50,50"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // An entry left from an earlier case must not satisfy this one.
        log.clear();
        Input(c.flags, c.data);
        EXPECT_TRUE(Logged(log, c.entry));
    }
}

TEST_F(HostWindowGui, TabMovesTheFocusAndKeysReachTheFocusedSprite) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 64, 48, 32, 0), nullptr);
    RecordingInterface* first = AddChild("first", RECT{0, 0, 10, 10});
    first->SetSpriteFlags(SpriteTabStop | SpriteGroupStart);
    Open(64, 48);
    keybd_event(VK_TAB, 0, 0, 0);
    keybd_event(VK_TAB, 0, KEYEVENTF_KEYUP, 0);
    // Input arrives through the X server, so the focus moves some time after the call. The pump
    // ends as soon as it has moved, or after two seconds.
    kmwtest::PumpMessages(2000, [&] { return host->GetFocusSprite() == first; });
    EXPECT_EQ(host->GetFocusSprite(), first);
    kmwtest::PumpMessages(200); // the rest of the Tab key
    log.clear();
    keybd_event('A', 0, 0, 0);
    keybd_event('A', 0, KEYEVENTF_KEYUP, 0);
    kmwtest::PumpMessages(2000, [&] { return Logged(log, "first.Message 256"); });
    EXPECT_TRUE(Logged(log, "first.Message 256"));
}

TEST_F(HostWindowGui, LeavingTheWindowLeavesTheHoveredSprite) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 64, 48, 32, 0), nullptr);
    AddChild("child", RECT{0, 0, 64, 48});
    Open(64, 48);
    PointAt(POINT{20, 20});
    PointAt(POINT{30, 20});
    // The sprite has to be hovered before it can be left, so the move onto it is confirmed first.
    ASSERT_TRUE(Logged(log, "child.Move 30,20"));
    log.clear();
    // Client point 200,200 lies outside the 64 by 48 window. The leave entry carries this new
    // point, not the last one inside.
    PointAt(POINT{200, 200});
    kmwtest::PumpMessages(2000, [&] { return Logged(log, "child.Leave 200,200"); });
    EXPECT_TRUE(Logged(log, "child.Leave 200,200"));
    EXPECT_EQ(host->GetHoverSprite(), nullptr);
}

TEST_F(HostWindowGui, ALayeredWindowShowsItsOwnPixels) {
    if (!HostLayeredWindowsAvailable())
        GTEST_SKIP() << "the screen has no 32-bit visual";
    host = std::make_unique<EWindowSpriteInterface>(); // looks the entry up again
    // In premultiplied form no colour byte may exceed the alpha byte, here 0x80.
    constexpr std::uint32_t kHalfAlpha = 0x80402010;   // premultiplied
    DAVImageInfo* image =
        host->CreateImage(ImageFlagAlpha | ImageKindRGB, 32, 24, 32, ImageBufferDIBSection);
    ASSERT_NE(image, nullptr);
    FlipImageBufferVertically(image);
    host->SetBackColor(0, false);
    FillImageBuffer(image, kHalfAlpha);
    Open(32, 24);
    ASSERT_EQ(host->SetLayeredWindow(true), 0);
    EXPECT_NE(GetWindowLongA(Handle(), GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    // The native window holds the premultiplied pixels with their alpha.
    const std::vector<DWORD> expected(32 * 24, kHalfAlpha);
    std::vector<DWORD> shown(expected.size());
    // The buffer starts as zeros and so differs from the expected pixels, which makes the loop
    // read the window at least once. It gives up after 100 rounds of 20 ms, about two seconds.
    for (int tries = 0; tries < 100 && shown != expected; ++tries) {
        kmwtest::PumpMessages(20);
        HostReadNativeWindow(Handle(), shown.data(), 32, 24);
    }
    EXPECT_EQ(shown, expected);
}
