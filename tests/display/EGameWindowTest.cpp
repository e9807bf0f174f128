// The game window on Qt's offscreen platform, with a test table of monitors and modes.
#include "display/EGameWindow.h"

#include "host/kernel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Sets the flag words directly, to check what the style calculations make of them.
class FlagProbe : public EGameWindow {
public:
    // Writes both words without going through the setters, so no window has to exist and a
    // combination reaches the style calculations just as the table gives it.
    void Set(DWORD mode, DWORD optional) {
        windowFlags_ = mode;
        optionalFlags_ = optional;
    }
};

// Records the messages that get past the game window to the hosted object.
class Passed : public EWindowInterface {
public:
    // WM_SYSCOMMAND is recorded and answered with 0 instead of going on to the default procedure.
    // So a command such as SC_CLOSE or SC_MINIMIZE has no effect on the window, and the test can
    // go on sending to it.
    LRESULT WindowProc(EWindow* window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_SYSCOMMAND)
            return CallDefaultWindowProc(window, message, wParam, lParam);
        commands.push_back(wParam);
        return 0;
    }
    std::vector<WPARAM> commands;
};

// The result of the wait is dropped, so a caller has to check the outcome itself.
template <class Done> void Pump(DWORD milliseconds, Done done) {
    kmwtest::PumpMessages(milliseconds, done);
}

// Asks the display and not the window, so a test can tell a mode that was really switched from one
// the window merely reports.
DEVMODEA CurrentMode() {
    DEVMODEA mode{};
    EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode);
    return mode;
}

// A QORRESULT holds either a code or a pointer to message text. A plain code gives "", so
// comparing with "" accepts QOR_SUCCESS and other codes that carry no message.
const char* Text(QORRESULT result) {
    return IsMessageResult(result) ? reinterpret_cast<const char*>(result) : "";
}

class GameWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt reads this variable when its application object is built, so it has to be set before
        // a window call starts Qt. The 1 replaces a value already in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        UseModes(kModes, 5, 4);
    }
    // Takes the test table away again, so a test that installed its own modes leaves nothing
    // behind for the next one.
    void TearDown() override { HostSetDisplayMonitors(nullptr, 0); }
    // Describes a single monitor with its corner at 0, 0. The last argument is an index into
    // modes, so SetUp's 4 makes 1280 x 1024 the desktop mode.
    static void UseModes(const HostDisplayMode* modes, int count, int current) {
        const HostDisplayMonitor monitor{0, 0, modes, count, current};
        HostSetDisplayMonitors(&monitor, 1);
    }
    // The two 1024 x 768 modes of 32 bits differ only in their rate, and the 75 entry comes first.
    // A search that simply took the first fit would therefore end at 75 and not at the desktop's
    // 60.
    static constexpr HostDisplayMode kModes[] = {{640, 480, 32, 60},
                                                 {1024, 768, 32, 75},
                                                 {1024, 768, 32, 60},
                                                 {1024, 768, 8, 60},
                                                 {1280, 1024, 32, 60}};
};

} // namespace

TEST(GameWindowStyle, FlagsMakeTheStyleWords) {
    // style is the word handed in and expected the word that comes back. The calculation clears
    // bits as well as setting them: the 0x1000 row hands in both boxes and the thick frame, loses
    // all three because their flags are not set, and gains WS_CHILD.
    struct Case {
        DWORD mode, optional, style, expected;
    } cases[] = {
        {0, 0x04, 0, WS_CAPTION | WS_VISIBLE},
        {0, 0x2000 | 0x4000, WS_CAPTION, WS_POPUP},
        {0, 0x10 | 0x100 | 0x200, 0,
         WS_CAPTION | WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX},
        {0, 0x1000, WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME,
         WS_CHILD | WS_CAPTION | WS_VISIBLE},
        {0, 0x02, WS_POPUP, WS_CAPTION | WS_VISIBLE | WS_SYSMENU},
        // Full screen: no caption, frame or maximise box whatever the flags.
        {0x02, 0x02 | 0x100 | 0x200, 0, WS_VISIBLE | WS_SYSMENU},
        {0x02, 0x2000, 0, WS_POPUP | WS_VISIBLE},
    };
    FlagProbe probe;
    for (const Case& c : cases) {
        probe.Set(c.mode, c.optional);
        EXPECT_EQ(probe.CalcWindowStyle(c.style), c.expected) << std::hex << c.optional;
    }
    // First the setting direction: WS_EX_TOPMOST joins the bit handed in, and the class style
    // gains two bits while the 0x10000 handed in is dropped.
    probe.Set(0x04, 0x01);
    EXPECT_EQ(probe.CalcExStyle(WS_EX_APPWINDOW), WS_EX_APPWINDOW | WS_EX_TOPMOST);
    EXPECT_EQ(probe.CalcClassStyle(0x10000), CS_DBLCLKS | CS_NOCLOSE);
    // Then the clearing direction: bits handed in are taken out when the flags do not ask for
    // them, so both results are 0.
    probe.Set(0x01, 0x02);
    EXPECT_EQ(probe.CalcExStyle(WS_EX_TOPMOST), 0u);
    EXPECT_EQ(probe.CalcClassStyle(CS_DBLCLKS | CS_NOCLOSE), 0u);
}

TEST_F(GameWindow, SystemCommandsPassOnlyWhatTheFlagsAllow) {
    // SC_MOUSEMENU is in none of the passing lists, so it has to be held back in all three cases.
    // SC_SIZE + 1 shows that the command is compared whole, without masking its low four bits: in
    // the full screen case SC_SIZE is stopped while SC_SIZE + 1 passes.
    const WPARAM all[] = {SC_SIZE,       SC_MOVE,         SC_RESTORE, SC_TASKLIST,
                          SC_MINIMIZE,   SC_MAXIMIZE,     SC_CLOSE,   SC_MOUSEMENU,
                          SC_SCREENSAVE, SC_MONITORPOWER, SC_KEYMENU, SC_SIZE + 1};
    struct Case {
        DWORD mode;
        DWORD optional;
        std::vector<WPARAM> passing;
    } cases[] = {
        // The initial flags let only frame commands and the unknown ones through.
        {0, 0x04, {SC_SIZE, SC_MOVE, SC_RESTORE, SC_TASKLIST, SC_KEYMENU, SC_SIZE + 1}},
        {0,
         0x02 | 0x10 | 0x20 | 0x40 | 0x100 | 0x200,
         {SC_SIZE, SC_MOVE, SC_RESTORE, SC_TASKLIST, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE,
          SC_SCREENSAVE, SC_MONITORPOWER, SC_KEYMENU, SC_SIZE + 1}},
        {0x02, 0x02 | 0x10 | 0x100 | 0x200, {SC_MINIMIZE, SC_CLOSE, SC_KEYMENU, SC_SIZE + 1}},
    };
    for (const Case& c : cases) {
        // Declared before the window that points to it, so it is destroyed after the window.
        Passed hosted;
        EGameWindow window(&hosted);
        // With mode switching off, the full screen case covers the monitor in its present mode and
        // needs no fitting entry in the table.
        window.SetChangeDisplayModeFlag(false);
        window.SetOptionalFuncFlag(c.optional | 0x4000);
        ASSERT_STREQ(Text(window.CreateDisplay("t", c.mode, 320, 240, 0, 0, nullptr, nullptr)), "");
        for (WPARAM command : all)
            window.SendMessage(WM_SYSCOMMAND, command, 0);
        // Vectors compare in order, so the passing lists have to keep the order of the commands in
        // all.
        EXPECT_EQ(hosted.commands, c.passing) << std::hex << c.optional;
    }
}

TEST_F(GameWindow, CloseAndPowerBroadcastsAreRefusedWithTheInitialFlags) {
    EGameWindow window;
    ASSERT_EQ(window.CreateDisplay("t", 0, 320, 240, 0, 0, nullptr, nullptr), QOR_SUCCESS);
    EXPECT_EQ(window.GetOptionalFuncFlag(), 4u);
    HWND handle = window.GetWindowHandle();
    EXPECT_EQ(SendMessageA(handle, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(handle));
    EXPECT_EQ(SendMessageA(handle, WM_POWERBROADCAST, 0, 0), 0x424D5144);
    // Only the top bit is new, since 4 was set already. The change of the answer from the refusal
    // value to 0 therefore comes from that bit alone.
    ASSERT_EQ(window.SetOptionalFuncFlag(0x80000004), QOR_SUCCESS);
    EXPECT_EQ(SendMessageA(handle, WM_POWERBROADCAST, 0, 0), 0);
    // The client area is what was asked for.
    RECT client{};
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    GetClientRect(handle, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
}

TEST_F(GameWindow, FixedModeCoversTheMonitorAndKeepsTheRequestedAspect) {
    const HostDisplayMode modes[] = {{1920, 1080, 32, 60}};
    UseModes(modes, 1, 0);
    // The view is the largest area of the requested shape that fits in 1920 x 1080, centred. For
    // 800 x 600 the height is the limit: 1080 * 800 / 600 = 1440 wide, and (1920 - 1440) / 2 = 240
    // is left on either side. For 1920 x 600 the width is the limit, so the height stays 600 and
    // the origin is (1080 - 600) / 2 = 240 down.
    struct Case {
        int width, height;
        std::int32_t viewWidth, viewHeight, originX, originY;
    } cases[] = {
        {800, 600, 1440, 1080, 240, 0},
        {600, 800, 810, 1080, 555, 0},
        {1920, 600, 1920, 600, 0, 240},
    };
    for (const Case& c : cases) {
        EGameWindow window;
        window.SetChangeDisplayModeFlag(false);
        ASSERT_EQ(window.CreateDisplay("t", 0x02, c.width, c.height, 0, 0, nullptr, nullptr),
                  QOR_SUCCESS);
        EXPECT_EQ(window.GetDisplaySize()[0], 1920);
        EXPECT_EQ(window.GetDisplaySize()[1], 1080);
        EXPECT_EQ(window.GetViewSize()[0], c.viewWidth);
        EXPECT_EQ(window.GetViewSize()[1], c.viewHeight);
        EXPECT_EQ(window.GetViewOrigin()[0], c.originX);
        EXPECT_EQ(window.GetViewOrigin()[1], c.originY);
        // The window itself covers the whole monitor. Only the view inside it is smaller.
        RECT rect{};
        window.GetWindowRect(&rect);
        EXPECT_EQ(rect.right - rect.left, 1920);
        EXPECT_EQ(rect.bottom - rect.top, 1080);
        EXPECT_EQ(CurrentMode().dmPelsWidth, 1920u) << "the mode stays";
    }
}

TEST_F(GameWindow, ResizableWindowKeepsTheAspectOfItsView) {
    EGameWindow window;
    window.SetOptionalFuncFlag(0x04 | 0x100 | 0x4000);
    ASSERT_EQ(window.CreateDisplay("t", 0x100, 400, 300, 0, 0, nullptr, nullptr), QOR_SUCCESS);
    RECT frame{}, client{};
    window.GetWindowRect(&frame);
    window.GetClientRect(&client);
    // SetWindowPos takes the outer size while the cases give client sizes, so the frame's share is
    // measured on the real window and added to each request.
    const LONG extraWidth = frame.right - frame.left - client.right;
    const LONG extraHeight = frame.bottom - frame.top - client.bottom;
    // The view keeps the 4:3 of the 400 x 300 request, rounded down to whole pixels. In 1000 x 500
    // the height is the limit: 500 * 400 / 300 gives 666, and (1000 - 666) / 2 = 167. In 400 x 800
    // the width is the limit, which leaves (800 - 300) / 2 = 250 above.
    struct Case {
        LONG clientWidth, clientHeight;
        std::int32_t viewWidth, viewHeight, originX, originY;
    } cases[] = {
        {1000, 500, 666, 500, 167, 0},
        {400, 800, 400, 300, 0, 250},
    };
    for (const Case& c : cases) {
        // The two flags make the call ignore the position and the null window, so only the size
        // changes. The view is checked without pumping messages, so it has to be up to date when
        // the call returns.
        window.SetWindowPos(nullptr, 0, 0, c.clientWidth + extraWidth, c.clientHeight + extraHeight,
                            SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_EQ(window.GetViewSize()[0], c.viewWidth);
        EXPECT_EQ(window.GetViewSize()[1], c.viewHeight);
        EXPECT_EQ(window.GetViewOrigin()[0], c.originX);
        EXPECT_EQ(window.GetViewOrigin()[1], c.originY);
    }
}

TEST_F(GameWindow, FullScreenTakesTheSmallestModeThatHoldsTheRequest) {
    {
        EGameWindow window;
        // 640 x 480 is too small and 1280 x 1024 larger than needed, which leaves 1024 x 768. The
        // view keeps its 1000 x 700 and is centred: (1024 - 1000) / 2 = 12 and (768 - 700) / 2 =
        // 34.
        ASSERT_EQ(window.CreateDisplay("t", 0x02, 1000, 700, 32, 0, nullptr, nullptr), QOR_SUCCESS);
        EXPECT_EQ(window.GetDisplaySize()[0], 1024);
        EXPECT_EQ(window.GetDisplaySize()[1], 768);
        EXPECT_TRUE(window.IsModeDifferent());
        // Of the two rates, the one in use.
        EXPECT_EQ(CurrentMode().dmPelsWidth, 1024u);
        EXPECT_EQ(CurrentMode().dmDisplayFrequency, 60u);
        EXPECT_EQ(window.GetViewOrigin()[0], 12);
        EXPECT_EQ(window.GetViewOrigin()[1], 34);
        EXPECT_EQ(window.CloseDisplay(), QOR_SUCCESS);
        EXPECT_EQ(CurrentMode().dmPelsWidth, 1280u) << "closing restores the desktop mode";
        EXPECT_STREQ(Text(window.CloseDisplay()), "ゲームウィンドウは作成されていません。");
    }
    {
        EGameWindow window;
        ASSERT_EQ(window.CreateDisplay("t", 0x02, 640, 480, 32, 60, nullptr, nullptr), QOR_SUCCESS);
        // False although the desktop was at 1280 x 1024: the comparison is with the mode asked
        // for, which was met exactly.
        EXPECT_FALSE(window.IsModeDifferent());
        EXPECT_EQ(CurrentMode().dmPelsWidth, 640u);
    }
    EXPECT_EQ(CurrentMode().dmPelsWidth, 1280u) << "so does destruction";
    {
        // Nothing holds it: the window stays windowed.
        EGameWindow window;
        // Finding no mode does not make the creation fail. It succeeds with both mode bits
        // cleared, while the direct call to SelectDisplayMode below reports the same lack as a
        // message.
        ASSERT_EQ(window.CreateDisplay("t", 0x06, 2000, 2000, 32, 0, nullptr, nullptr),
                  QOR_SUCCESS);
        EXPECT_EQ(window.GetWindowFlags(), 0u);
        EXPECT_STREQ(Text(window.SelectDisplayMode(2000, 2000, 32, 0)),
                     "適合するディスプレイモードが見つかりませんでした。");
    }
}

TEST_F(GameWindow, LosingTheForegroundLeavesFullScreenAndComingBackReselects) {
    EGameWindow window;
    ASSERT_EQ(window.CreateDisplay("t", 0x03, 1024, 768, 32, 60, nullptr, nullptr), QOR_SUCCESS);
    EXPECT_EQ(CurrentMode().dmPelsWidth, 1024u);
    HWND handle = window.GetWindowHandle();
    RECT clip{};
    GetClipCursor(&clip);
    EXPECT_EQ(clip.right, 1024);

    // The activation message is sent by hand and handled before the call returns, so its effects
    // can be checked on the next lines.
    SendMessageA(handle, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(window.IsWindowActive(), 0);
    EXPECT_TRUE(IsIconic(handle));
    EXPECT_EQ(CurrentMode().dmPelsWidth, 1280u);
    GetClipCursor(&clip);
    EXPECT_NE(clip.right, 1024) << "the cursor is free";

    SendMessageA(handle, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(window.IsWindowActive(), 1);
    EXPECT_FALSE(IsIconic(handle));
    EXPECT_EQ(CurrentMode().dmPelsWidth, 1024u);
    GetClipCursor(&clip);
    // The clip set on coming back ends at 1023, one less than the 1024 found after creation, so
    // the two checks cannot share one value.
    EXPECT_EQ(clip.right, 1023);
    window.CloseDisplay();
}

TEST_F(GameWindow, ClassNamesAndASecondCreation) {
    EGameWindow first, second;
    ASSERT_EQ(first.CreateDisplay("a", 0, 100, 100, 0, 0, nullptr, nullptr), QOR_SUCCESS);
    ASSERT_EQ(second.CreateDisplay("b", 0, 100, 100, 0, 0, nullptr, nullptr), QOR_SUCCESS);
    WNDCLASSA info{};
    // The first window takes the plain class name. The second finds it in use and appends a number
    // counted from 0, so the name ending in 0 exists and the one ending in 1 does not.
    EXPECT_TRUE(GetClassInfoA(nullptr, "VarokKMW_GameWindow", &info));
    EXPECT_TRUE(GetClassInfoA(nullptr, "VarokKMW_GameWindow0", &info));
    EXPECT_EQ(info.style, CS_NOCLOSE);
    EXPECT_EQ(info.lpfnWndProc, &LibraryWindowProc);
    EXPECT_FALSE(GetClassInfoA(nullptr, "VarokKMW_GameWindow1", &info));
    EXPECT_STREQ(Text(first.CreateDisplay("a", 0, 100, 100, 0, 0, nullptr, nullptr)),
                 "既にウィンドウは作成されています。");
    // Windows refuses to unregister a class while a window of it exists, so the window has to go
    // before its class can.
    first.CloseDisplay();
    second.CloseDisplay();
    EXPECT_FALSE(GetClassInfoA(nullptr, "VarokKMW_GameWindow0", &info))
        << "a closed window's class goes with it";
}

TEST_F(GameWindow, OptionsFromAnotherThreadRunOnTheWindowsThread) {
    EGameWindow window;
    ASSERT_EQ(window.CreateDisplay("t", 0, 200, 100, 0, 0, nullptr, nullptr), QOR_SUCCESS);
    HWND handle = window.GetWindowHandle();
    EXPECT_EQ(ImmGetContext(handle), nullptr) << "no input method at first";
    std::atomic<bool> done{false};
    std::thread other([&] {
        window.SetOptionalFuncFlag(0x04 | 0x08 | 0x10 | 0x10000);
        done = true;
    });
    // The other thread's call is carried out on this thread, so messages have to be pumped here
    // until it is done. Joining straight away would leave both threads waiting for each other.
    Pump(2000, [&] { return done.load(); });
    other.join();
    // The 0x10000 passed in is not kept in the stored word, while the other three bits are.
    EXPECT_EQ(window.GetOptionalFuncFlag(), 0x04u | 0x08 | 0x10);
    EXPECT_TRUE(GetWindowLongA(handle, GWL_STYLE) & WS_MINIMIZEBOX);
    HIMC context = ImmGetContext(handle);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(ImmGetOpenStatus(context));
    ImmSetOpenStatus(context, FALSE);
}
