// A small program in the application framework: a frame loaded from resources with a view
// as its first pane, a menu whose commands the view handles first, an about box, dropped
// files and the window rectangle kept in the profile. Its windows need a display.
#include "host/framework.h"
#include "host/kernel.h"
#include "host/user/Window.h"
#include "support/MemoryCanvas.h"
#include "support/SelfProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The three modes have consecutive ids, 32771 to 32773, because the message maps treat them as a
// range and the view takes the mode as the distance from the first.
constexpr UINT ID_MODE_PLAIN = 32771;
constexpr UINT ID_MODE_ROWS = 32773;
constexpr UINT ID_SWAP = 32777;
constexpr UINT ID_FRAME_ONLY = 32790;
// No message map here has a handler for this id, so its menu item should come up disabled.
constexpr UINT ID_NOBODY = 32791;

// The menu tree is written as a flat list: a pop-up is followed by its own items, and MF_END marks
// the last entry of a level. The last pop-up carries the flag too, as it ends the bar. The second
// pop-up has seven entries, counting the separator, and the tests below rely on that number and on
// the order.
const MENU_RESOURCE_ITEM kMenu[] = {
    {MF_POPUP, 0, "ﾌｧｲﾙ(&F)"},
    {MF_END, ID_APP_EXIT, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"},
    {MF_POPUP, 0, "表示(&V)"},
    {0, ID_MODE_PLAIN, "通常"},
    {0, ID_MODE_PLAIN + 1, "アナグリフ"},
    {0, ID_MODE_ROWS, "水平インターリーブ"},
    {MF_SEPARATOR, 0, nullptr},
    {0, ID_SWAP, "左右視点入れ替え"},
    {0, ID_FRAME_ONLY, "枠だけ"},
    {MF_END, ID_NOBODY, "誰も"},
    {MF_POPUP | MF_END, 0, "ﾍﾙﾌﾟ(&H)"},
    {MF_END, ID_APP_ABOUT, "試験のﾊﾞｰｼﾞｮﾝ情報(&A)..."},
};
// Neither command has a handler in the view's or the frame's map. They are seen through the
// "routed" entries that TestFrame::OnCmdMsg logs.
const ACCEL kAccelerators[] = {{FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
                               {FVIRTKEY, VK_F6, ID_NEXT_PANE}};

const COLORREF kColours[] = {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255)};
const char kStripes[] = "00001111222200001111222200001111";
// Each digit in a row is an index into kColours. Both icon images share these rows, which are
// large enough for the 32x32 one.
const char* const kRows[32] = {kStripes, kStripes, kStripes, kStripes,
                               kStripes, kStripes, kStripes, kStripes,
                               kStripes, kStripes, kStripes, kStripes,
                               kStripes, kStripes, kStripes, kStripes,
                               kStripes, kStripes, kStripes, kStripes,
                               kStripes, kStripes, kStripes, kStripes,
                               kStripes, kStripes, kStripes, kStripes,
                               kStripes, kStripes, kStripes, "................................"};
const ICON_IMAGE_RESOURCE kIconImages[] = {{32, 32, kColours, 3, kRows},
                                           {16, 16, kColours, 3, kRows}};
const ICON_RESOURCE kIcon = {kIconImages, 2};

const DIALOG_ITEM_RESOURCE kAboutItems[] = {
    {"Static", MAKEINTRESOURCEA(128), 0xFFFF, 11, 17, 20, 20, SS_ICON | WS_VISIBLE, 0},
    {"Static", "試験 Version 1.0", 0xFFFF, 40, 10, 119, 8, SS_NOPREFIX | WS_VISIBLE | WS_GROUP, 0},
    {"Button", "OK", IDOK, 178, 7, 50, 14, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP | WS_GROUP,
     0},
};
// The position and size are in dialog units, not pixels; the about box test converts 235 by 55
// before it compares. The last number must match the count of kAboutItems.
const DIALOG_RESOURCE kAbout = {DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT,
                                0,
                                0,
                                0,
                                235,
                                55,
                                "試験のﾊﾞｰｼﾞｮﾝ情報",
                                "ＭＳ Ｐゴシック",
                                9,
                                kAboutItems,
                                3};

// Menu, accelerators, title string and icon share the number 128 because LoadFrame takes a single
// id for all of them. The dialog's 100 is the number AboutBox passes to its base.
const RESOURCE_ENTRY kResources[] = {
    MenuResource(128, kMenu),          AcceleratorResource(128, kAccelerators),
    StringResource(128, "試験\n試験"), StringResource(AFX_IDS_APP_TITLE, "試験"),
    IconResource(128, kIcon),          DialogResource(100, kAbout),
};
HostResourceTable g_resources(kResources);

// The handlers of the view and the frame add to this one log in the order they run. Tests clear it
// just before the step they look at, so older entries cannot satisfy a check.
std::vector<std::string> g_log;

class TestView : public CWnd {
public:
    // Counts from ID_MODE_PLAIN: 0 is the first mode item and 2 the last.
    int mode = 1;
    bool swap = false;
    std::vector<std::string> dropped;
    UINT dropCount = 0;
    std::string cut;
    POINT dropPoint{};

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        if (!CWnd::PreCreateWindow(cs))
            return FALSE;
        // The frame asks for WS_BORDER when it creates the view; here that is exchanged for the
        // sunken client edge. The base runs first, so these changes to cs are the ones that stand.
        cs.dwExStyle |= WS_EX_CLIENTEDGE;
        cs.style &= ~WS_BORDER;
        // The redraw styles repaint the whole view when its size changes. A class background may
        // be a system colour number plus one, so that colour 0 is not mistaken for no brush.
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                                           LoadCursorA(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), nullptr);
        return TRUE;
    }
    int OnCreate(LPCREATESTRUCT cs) {
        if (CWnd::OnCreate(cs) == -1)
            return -1;
        // This needs the window handle, so it comes after the base has handled the creation.
        DragAcceptFiles(TRUE);
        return 0;
    }
    void OnDropFiles(HDROP drop) {
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        dropCount = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
        for (UINT i = 0; i < dropCount; ++i) {
            char path[1025];
            DragQueryFileA(drop, i, path, 1024);
            dropped.push_back(path);
        }
        // Too small on purpose: seven bytes and the terminator. The first path in the test has a
        // three-byte character after the five bytes of "/tmp/", which would need eight, so the
        // name must end before it.
        char small[8];
        DragQueryFileA(drop, 0, small, sizeof small);
        cut = small;
        DragQueryPoint(drop, &dropPoint);
        // Frees the drop's data, so it has to follow the last query.
        DragFinish(drop);
    }
    void OnPaint() {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, RGB(10, 200, 30));
    }
    // Any key and the left button alike, as a viewer's "leave full screen".
    void OnKeyDown(UINT key, UINT repeat, UINT flags) {
        // The map also sends WM_LBUTTONDOWN here. The key is then that message's wParam, the
        // button flags, so a plain left click logs "key 1".
        g_log.push_back("key " + std::to_string(key));
        CWnd::OnKeyDown(key, repeat, flags);
    }
    void OnMode(UINT id) {
        mode = static_cast<int>(id - ID_MODE_PLAIN);
        g_log.push_back("view mode");
    }
    void OnUpdateMode(CCmdUI* ui) {
        // Called once for each item of the range with that item's id, so exactly the item of the
        // current mode gets the mark. For mode 2 that is 32773.
        ui->SetRadio(mode == static_cast<int>(ui->m_nID - ID_MODE_PLAIN));
    }
    void OnSwap() { swap = !swap; }
    void OnUpdateSwap(CCmdUI* ui) { ui->SetCheck(swap); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestView, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_DROPFILES()
ON_WM_KEYDOWN()
ON_KEY_MESSAGE(WM_LBUTTONDOWN, OnKeyDown)
ON_COMMAND_RANGE(ID_MODE_PLAIN, ID_MODE_ROWS, OnMode)
ON_UPDATE_COMMAND_UI_RANGE(ID_MODE_PLAIN, ID_MODE_ROWS, OnUpdateMode)
ON_COMMAND(ID_SWAP, OnSwap)
ON_UPDATE_COMMAND_UI(ID_SWAP, OnUpdateSwap)
END_MESSAGE_MAP()

HWND g_aboutWindow = nullptr;

// Publishes its window handle as soon as the dialog is set up, so that the timer procedure
// CloseAbout can find the box while DoModal is still running.
class AboutBox : public CDialog {
public:
    AboutBox() : CDialog(100) {}
    BOOL OnInitDialog() override {
        g_aboutWindow = m_hWnd;
        return CDialog::OnInitDialog();
    }
};

class TestApp : public CWinApp {
public:
    BOOL InitInstance() override;
    // Zero means not answered yet. DoModal gives IDOK or IDCANCEL, both nonzero, so a test can
    // wait for this to change to know the box has closed.
    INT_PTR aboutAnswer = 0;

protected:
    void OnAppAbout() {
        AboutBox about;
        aboutAnswer = about.DoModal();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
END_MESSAGE_MAP()

TestApp theApp;

// The frame as a viewer writes it: the view first for commands, the window rectangle from
// the profile before creation and back into it at closing.
class TestFrame : public CFrameWnd {
    DECLARE_DYNAMIC(TestFrame)
public:
    TestView view;

    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override {
        // Logged before any handler is looked for, so commands that nobody handles show up too.
        // Update requests carry another code, and a call with pHandlerInfo only asks who would
        // handle the command; neither is logged.
        if (nCode == CN_COMMAND && !pHandlerInfo)
            g_log.push_back("routed " + std::to_string(nID));
        // When the view takes a command the frame's own map is never asked. That is why
        // OnModeSeenByFrame stays silent although the frame maps the same range.
        if (view.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
            return TRUE;
        return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_MOVE)
            g_log.push_back("move");
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }
    void OnActivateApp(BOOL active, DWORD threadId) {
        g_log.push_back(active ? "app active" : "app inactive");
        CFrameWnd::OnActivateApp(active, threadId);
    }
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        if (!CFrameWnd::PreCreateWindow(cs))
            return FALSE;
        cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
        cs.lpszClass = AfxRegisterWndClass(0);
        // The values already in cs serve as defaults, so with an empty profile the frame keeps the
        // place and size the base chose.
        cs.x = static_cast<int>(theApp.GetProfileInt("Window", "x", cs.x));
        cs.y = static_cast<int>(theApp.GetProfileInt("Window", "y", cs.y));
        cs.cx = static_cast<int>(theApp.GetProfileInt("Window", "cx", cs.cx));
        cs.cy = static_cast<int>(theApp.GetProfileInt("Window", "cy", cs.cy));
        return TRUE;
    }
    int OnCreate(LPCREATESTRUCT cs) {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        // The empty rectangle does not matter: as the first pane, the view is laid out by the
        // frame to fill its client area. If the view cannot be created, -1 makes the frame's
        // creation fail as well.
        return view.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 0, 0),
                           this, AFX_IDW_PANE_FIRST, nullptr)
                   ? 0
                   : -1;
    }
    // Keys should go to the view, so the frame passes the focus on whenever it receives it.
    void OnSetFocus(CWnd*) { view.SetFocus(); }
    void OnClose() {
        // The normal position is the rectangle the window has when restored, so a maximised frame
        // still saves its ordinary size. It is read before the base handles the close, since that
        // destroys the window.
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (GetWindowPlacement(&placement)) {
            const RECT& r = placement.rcNormalPosition;
            theApp.WriteProfileInt("Window", "x", r.left);
            theApp.WriteProfileInt("Window", "y", r.top);
            theApp.WriteProfileInt("Window", "cx", r.right - r.left);
            theApp.WriteProfileInt("Window", "cy", r.bottom - r.top);
        }
        CFrameWnd::OnClose();
    }
    void OnModeSeenByFrame(UINT) { g_log.push_back("frame mode"); }
    void OnFrameOnly() { g_log.push_back("frame only"); }
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNAMIC(TestFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(TestFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_SETFOCUS()
ON_WM_CLOSE()
ON_WM_ACTIVATEAPP()
ON_COMMAND_RANGE(ID_MODE_PLAIN, ID_MODE_ROWS, OnModeSeenByFrame)
ON_COMMAND(ID_FRAME_ONLY, OnFrameOnly)
END_MESSAGE_MAP()

BOOL TestApp::InitInstance() {
    Enable3dControlsStatic();
    // Has to come before LoadFrame: the frame reads its rectangle from the profile while it is
    // being created, and this key is part of where the profile lies.
    SetRegistryKey("Varok-soft");
    // Not deleted anywhere here: an MFC frame window deletes itself once its window has been
    // destroyed.
    auto* frame = new TestFrame;
    m_pMainWnd = frame;
    frame->LoadFrame(128, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr);
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    return TRUE;
}

// The cast holds because InitInstance puts nothing but a TestFrame into m_pMainWnd. The pointer is
// null until the application has started.
TestFrame* Frame() {
    return static_cast<TestFrame*>(theApp.m_pMainWnd);
}

// Runs the thread's messages as the application's loop does, for a while or until done.
template <class Done> bool Pump(DWORD milliseconds, Done done) {
    // Each message goes to PreTranslateMessage first, as that is where accelerators and dialog
    // keys are taken. Without it, F6 and Ctrl+C would reach the view as ordinary keys.
    return kmwtest::PumpMessages(milliseconds, done, [](void* message) {
        return theApp.PreTranslateMessage(static_cast<MSG*>(message)) != FALSE;
    });
}

// The condition is never met, so this runs for the full time. It suits waits for something that
// should not happen.
void Pump(DWORD milliseconds) {
    Pump(milliseconds, [] { return false; });
}

bool Contains(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// Instances named XcbGui run on the X server (under Xvfb when there is no display),
// Offscreen on Qt's offscreen platform.
class Framework : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!kmwtest::UsePlatform(GetParam() == std::string("xcb") ? kmwtest::Platform::Xcb
                                                                   : kmwtest::Platform::Offscreen))
            GTEST_SKIP() << "no display, or run in a fresh process";
        // Settings go to a temporary folder, so a test starts with an empty profile and does not
        // touch the user's own. A child process inherits the variable and so shares the folder
        // with the test that started it.
        setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
        // These tests call InitInstance directly, without AfxWinMain, so the name that forms part
        // of the profile's path has to be set by hand.
        theApp.m_pszAppName = "試験";
        g_log.clear();
    }
    void TearDown() override {
        // DestroyWindow sends no WM_CLOSE, so OnClose does not run and the rectangle is not saved
        // here.
        if (theApp.m_pMainWnd)
            theApp.m_pMainWnd->DestroyWindow();
        // The main frame's end asks the thread to quit: that request ends with the test.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    void Start() {
        // A failed assertion leaves just this helper, not the test that called it.
        ASSERT_TRUE(theApp.InitInstance());
        ASSERT_NE(Frame()->m_hWnd, nullptr);
        Pump(100);
    }

    kmwtest::TemporaryFolder config_;
};

} // namespace

TEST_P(Framework, FrameComesFromItsResourcesWithTheFirstPaneFillingIt) {
    Start();
    TestFrame* frame = Frame();
    char title[64];
    frame->GetWindowText(title, sizeof title);
    EXPECT_STREQ(title, "試験");
    EXPECT_EQ(frame->GetExStyle() & WS_EX_CLIENTEDGE, 0u);
    EXPECT_TRUE(frame->IsKindOf(RUNTIME_CLASS(CFrameWnd)));
    EXPECT_FALSE(frame->IsKindOf(RUNTIME_CLASS(CDialog)));
    // Room for one more than expected, so that the answer 3 is the real count and not the size of
    // the array.
    HOST_MENU_ITEM bar[4];
    ASSERT_EQ(HostGetMenuBarItems(frame->m_hWnd, bar, 4), 3);
    EXPECT_STREQ(bar[0].text, "ﾌｧｲﾙ(&F)");
    EXPECT_STREQ(bar[2].text, "ﾍﾙﾌﾟ(&H)");
    EXPECT_TRUE(bar[1].popup);

    // The pane's rectangle is in screen coordinates, so the corner of the frame's client area is
    // converted before the two are compared.
    auto expectPaneFills = [&] {
        CRect client, pane;
        frame->GetClientRect(&client);
        frame->view.GetWindowRect(&pane);
        POINT origin{0, 0};
        ClientToScreen(frame->m_hWnd, &origin);
        EXPECT_EQ(pane.left, origin.x);
        EXPECT_EQ(pane.top, origin.y);
        EXPECT_EQ(pane.Width(), client.Width());
        EXPECT_EQ(pane.Height(), client.Height());
    };
    expectPaneFills();
    g_log.clear();
    frame->MoveWindow(60, 70, 500, 300);
    expectPaneFills();
    EXPECT_TRUE(Contains(g_log, "move")) << "the frame's own window procedure";
    EXPECT_EQ(GetFocus(), frame->view.m_hWnd);
    // Each has a class of its own: the frame's plain, the view's redrawn when resized.
    EXPECT_EQ(GetClassLongPtrA(frame->m_hWnd, GCL_STYLE), 0u);
    EXPECT_EQ(GetClassLongPtrA(frame->view.m_hWnd, GCL_STYLE),
              ULONG_PTR(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));

    // The view paints through its paint context.
    frame->view.Invalidate();
    frame->view.UpdateWindow();
    // One pixel is enough: the view fills itself with a single colour. RGB(10, 200, 30) reads back
    // from the canvas as 0x0AC81E, red in the high byte, once the unused top byte is masked off.
    kmwtest::MemoryCanvas canvas(1, 1);
    HDC hdc = GetDC(frame->view.m_hWnd);
    BitBlt(canvas.dc(), 0, 0, 1, 1, hdc, 5, 5, SRCCOPY);
    ReleaseDC(frame->view.m_hWnd, hdc);
    EXPECT_EQ(canvas.At(0, 0) & 0xFFFFFF, 0x0AC81Eu);

    // A click reaches the key handler that the map gave it.
    g_log.clear();
    POINT screen{7, 8};
    ClientToScreen(frame->view.m_hWnd, &screen);
    host::PlatformMouse(frame->view.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, POINT{7, 8}, screen, false);
    host::PlatformMouse(frame->view.m_hWnd, WM_LBUTTONUP, 0, POINT{7, 8}, screen, false);
    ASSERT_TRUE(Pump(500, [] { return !g_log.empty(); }));
    EXPECT_EQ(g_log, std::vector<std::string>{"key " + std::to_string(MK_LBUTTON)});

    // The frame's accelerators turn keys at the view into commands routed from the frame.
    // Key state is read as the message is handled: each key is handled before the next.
    const HWND view = frame->view.m_hWnd;
    g_log.clear();
    host::PlatformKey(view, true, VK_F6, 1, false, u"");
    // F6 should add one entry. Ctrl and C then add two more, and waiting for the third makes sure
    // C was handled while Ctrl still counted as down.
    Pump(500, [] { return g_log.size() >= 1; });
    host::PlatformKey(view, true, VK_CONTROL, 1, false, u"");
    host::PlatformKey(view, true, 'C', 1, false, u"\x03");
    Pump(500, [] { return g_log.size() >= 3; });
    // The two top bits of a key message's flags say that the key was down before and is now being
    // released.
    host::PlatformKey(view, false, VK_CONTROL, 1 | (3 << 30), false, u"");
    host::PlatformKey(view, true, 'C', 1, false, u"c");
    Pump(100);
    // Keys the accelerators took never reach the view; the last one does.
    EXPECT_EQ(g_log, (std::vector<std::string>{"routed " + std::to_string(ID_NEXT_PANE),
                                               "key " + std::to_string(VK_CONTROL),
                                               "routed " + std::to_string(ID_EDIT_COPY),
                                               "key " + std::to_string('C')}));
}

TEST_P(Framework, MenuCommandsReachTheViewFirst) {
    Start();
    TestFrame* frame = Frame();
    ASSERT_TRUE(HostChooseMenuItem(frame->m_hWnd, ID_MODE_ROWS));
    // 32773 less 32771 is mode 2. Choosing an item only starts the command, so the messages must
    // run before the result can be seen.
    ASSERT_TRUE(Pump(1000, [&] { return frame->view.mode == 2; }));
    // The view has no entry for this id, so its OnCmdMsg returns FALSE and the frame's map gets
    // its turn.
    ASSERT_TRUE(HostChooseMenuItem(frame->m_hWnd, ID_FRAME_ONLY));
    ASSERT_TRUE(Pump(1000, [] { return Contains(g_log, "frame only"); }));
    EXPECT_FALSE(Contains(g_log, "frame mode"));
    EXPECT_TRUE(Contains(g_log, "view mode"));

    // Alt with a pop-up's mnemonic opens it, at the view as anywhere in the frame.
    host::PlatformKey(frame->view.m_hWnd, true, 'V', 1, true, u"v");
    BOOL open = FALSE;
    EXPECT_TRUE(Pump(1000, [&] {
        // With no array given, the call just returns the number of items; seven identifies the
        // second pop-up.
        return HostGetShownMenuItems(frame->m_hWnd, nullptr, 0, &open) == 7 && open;
    }));
    HostCloseMenus();
}

TEST_P(Framework, UpdateHandlersMarkTheItemsBeforeThePopupShows) {
    Start();
    TestFrame* frame = Frame();
    frame->view.mode = 2;
    frame->view.swap = true;
    HOST_MENU_ITEM items[8];
    BOOL open = FALSE;
    // Closes what is open, so the pop-up is built afresh and the update handlers run again. The
    // array is wiped first, or marks from the last opening could pass for new ones. Index 1 is the
    // second pop-up on the bar.
    auto openView = [&] {
        HostCloseMenus();
        Pump(50);
        std::memset(items, 0, sizeof items);
        EXPECT_TRUE(HostOpenMenuPopup(frame->m_hWnd, 1));
        return Pump(2000, [&] {
            return HostGetShownMenuItems(frame->m_hWnd, items, 8, &open) == 7 && open;
        });
    };
    ASSERT_TRUE(openView());
    struct Expected {
        const char* text;
        BOOL enabled, checked, radio;
    };
    // With mode 2 and swap set, the third and fifth items are marked, and only the mode has the
    // radio form. The last but one has a command handler in the frame and no update handler, so it
    // is enabled; the last has neither and is disabled.
    const Expected expected[] = {
        {"通常", TRUE, FALSE, FALSE},
        {"アナグリフ", TRUE, FALSE, FALSE},
        {"水平インターリーブ", TRUE, TRUE, TRUE},
        {"", TRUE, FALSE, FALSE},
        {"左右視点入れ替え", TRUE, TRUE, FALSE},
        {"枠だけ", TRUE, FALSE, FALSE},
        {"誰も", FALSE, FALSE, FALSE},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(items[i].text, expected[i].text);
        EXPECT_EQ(items[i].enabled, expected[i].enabled);
        EXPECT_EQ(items[i].checked, expected[i].checked);
        EXPECT_EQ(items[i].radio, expected[i].radio);
    }
    EXPECT_TRUE(items[3].separator);

    // The marks follow the view when the pop-up opens again.
    frame->view.mode = 0;
    frame->view.swap = false;
    ASSERT_TRUE(openView());
    EXPECT_TRUE(items[0].checked && items[0].radio);
    EXPECT_FALSE(items[2].checked);
    EXPECT_FALSE(items[4].checked);
    HostCloseMenus();
}

namespace {

// Acts on the about box from inside its modal loop.
enum class Close { Escape, ClickOk };
Close g_close;
// Filled by CloseAbout while the box is open, since none of it can be read once the box is gone.
// menuTook begins as true, so that false has to come from the attempt itself.
struct AboutSeen {
    std::string caption;
    bool ownerDisabled = false;
    bool active = false;
    bool okButton = false;
    bool menuTook = true;
    RECT client{};
} g_seen;

void CloseAbout(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = g_aboutWindow;
    // The timer may fire before the dialog exists. It is left running then and tries again at the
    // next tick; once the box is there, it is stopped so that this acts once.
    if (!dialog)
        return;
    KillTimer(nullptr, id);
    g_seen.active = GetActiveWindow() == dialog;
    char caption[64];
    GetWindowTextA(dialog, caption, sizeof caption);
    g_seen.caption = caption;
    g_seen.ownerDisabled = !IsWindowEnabled(theApp.m_pMainWnd->m_hWnd);
    GetClientRect(dialog, &g_seen.client);
    HWND ok = GetDlgItem(dialog, IDOK);
    char text[8] = {};
    GetWindowTextA(ok, text, sizeof text);
    g_seen.okButton = std::string(text) == "OK" && GetFocus() == ok;
    // Tries a command of the owner's menu while the box is open. A modal box must keep it from
    // being taken.
    g_seen.menuTook = HostChooseMenuItem(theApp.m_pMainWnd->m_hWnd, ID_MODE_ROWS);
    if (g_close == Close::Escape) {
        // Sent to the OK button, as it should hold the focus. The dialog still has to turn Escape
        // into a cancel.
        host::PlatformKey(ok, true, VK_ESCAPE, 1, false, u"\x1b");
        return;
    }
    RECT r;
    GetClientRect(ok, &r);
    // Aims at the middle of the button. The platform call takes the point both in the button's own
    // coordinates and on the screen.
    POINT local{r.right / 2, r.bottom / 2}, screen = local;
    ClientToScreen(ok, &screen);
    host::PlatformMouse(ok, WM_LBUTTONDOWN, MK_LBUTTON, local, screen, false);
    host::PlatformMouse(ok, WM_LBUTTONUP, 0, local, screen, false);
}

} // namespace

TEST_P(Framework, AboutBoxOpensModallyAndClosesWithOkOrEscape) {
    Start();
    HWND frame = Frame()->m_hWnd;
    for (Close close : {Close::Escape, Close::ClickOk}) {
        SCOPED_TRACE(close == Close::Escape ? "Escape" : "OK");
        g_close = close;
        g_seen = AboutSeen{};
        g_aboutWindow = nullptr;
        theApp.aboutAnswer = 0;
        // The timer is set before the box opens, because OnAppAbout does not return until the box
        // is closed; from then on the timer's calls are how the test acts.
        SetTimer(nullptr, 0, 20, CloseAbout);
        ASSERT_TRUE(HostChooseMenuItem(frame, ID_APP_ABOUT));
        ASSERT_TRUE(Pump(5000, [] { return theApp.aboutAnswer != 0; }));
        EXPECT_EQ(theApp.aboutAnswer, close == Close::Escape ? IDCANCEL : IDOK);
        EXPECT_EQ(g_seen.caption, "試験のﾊﾞｰｼﾞｮﾝ情報");
        EXPECT_TRUE(g_seen.ownerDisabled);
        EXPECT_TRUE(g_seen.active);
        EXPECT_TRUE(g_seen.okButton);
        EXPECT_FALSE(g_seen.menuTook) << "the owner's menu bar is disabled too";
        RECT size{0, 0, 235, 55};
        // Turns the template's dialog units into pixels. The template gives the size of the client
        // area, so caption and border are left out of the comparison.
        MapDialogRect(frame, &size);
        EXPECT_EQ(g_seen.client.right, size.right);
        EXPECT_EQ(g_seen.client.bottom, size.bottom);
        EXPECT_TRUE(IsWindowEnabled(frame));
        EXPECT_EQ(GetActiveWindow(), frame);
        EXPECT_FALSE(IsWindow(g_aboutWindow));
        EXPECT_FALSE(Contains(g_log, "app inactive")) << "the box is the application's own";
    }
}

TEST_P(Framework, DroppedFilesReachTheViewWithTheirCountAndPaths) {
    Start();
    TestView& view = Frame()->view;
    const char* const paths[] = {"/tmp/左右/stereo-pair.bmp", "/tmp/b.psd", "/tmp/c.avi"};
    ASSERT_TRUE(HostDropFiles(view.m_hWnd, POINT{10, 12}, paths, 3));
    ASSERT_TRUE(Pump(1000, [&] { return view.dropCount != 0; }));
    EXPECT_EQ(view.dropCount, 3u);
    EXPECT_EQ(view.dropped, (std::vector<std::string>{paths[0], paths[1], paths[2]}));
    // "/tmp/" takes five bytes and the next character three. That makes eight where seven fit, so
    // the whole character is left out.
    EXPECT_EQ(view.cut, "/tmp/") << "cut to the buffer, not inside a character";
    EXPECT_EQ(view.dropPoint.x, 10);
    EXPECT_EQ(view.dropPoint.y, 12);

    // A window that no longer takes files hears nothing.
    view.dropCount = 0;
    view.DragAcceptFiles(FALSE);
    ASSERT_TRUE(HostDropFiles(view.m_hWnd, POINT{10, 12}, paths, 1));
    // That nothing arrives can only be shown by waiting, so the messages run for the full 200 ms.
    Pump(200);
    EXPECT_EQ(view.dropCount, 0u);
}

TEST_P(Framework, WindowRectangleWrittenAtExitOpensTheNextRun) {
    // The first run moves its frame, maximises it and ends through the exit command.
    const int child = kmwtest::StartSelf("FrameworkChild.*", {{"KMW_FRAMEWORK_CHILD", "1"}});
    ASSERT_EQ(kmwtest::WaitForSelf(child), 0);
    HKEY key = nullptr;
    // Checks that the child wrote its profile under the company key, the application's name and
    // the section, before the second run relies on it.
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varok-soft\\試験\\Window", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    RegCloseKey(key);
    Start();
    RECT r;
    Frame()->GetWindowRect(&r);
    // These are the numbers the child gave to MoveWindow. It was maximised when it closed, so they
    // show that the normal rectangle was saved and not the one filling the screen.
    EXPECT_EQ(r.left, 123);
    EXPECT_EQ(r.top, 134);
    EXPECT_EQ(r.right - r.left, 456);
    EXPECT_EQ(r.bottom - r.top, 321);
    EXPECT_FALSE(IsZoomed(Frame()->m_hWnd));
}

INSTANTIATE_TEST_SUITE_P(XcbGui, Framework, ::testing::Values("xcb"));
INSTANTIATE_TEST_SUITE_P(Offscreen, Framework, ::testing::Values("offscreen"));

// The first run of the test above; it does nothing when run by itself.
TEST(FrameworkChild, MovesMaximisesAndExits) {
    if (!std::getenv("KMW_FRAMEWORK_CHILD"))
        GTEST_SKIP() << "started by Framework.WindowRectangleWrittenAtExitOpensTheNextRun";
    // The real start: the name from the resources, InitInstance, then the loop until exit.
    theApp.m_pszAppName = nullptr;
    // Static because the timer procedure is a plain function pointer, so the lambda cannot capture
    // anything.
    static bool moved = false;
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
        CWnd* frame = AfxGetMainWnd();
        // A tick may come before the main window exists; the timer then keeps running and the next
        // tick tries again.
        if (!frame || moved)
            return;
        moved = true;
        KillTimer(nullptr, id);
        // The order matters: the rectangle must be set before maximising to become the normal
        // position, and the exit command comes last so that OnClose sees a maximised frame.
        frame->MoveWindow(123, 134, 456, 321);
        frame->ShowWindow(SW_MAXIMIZE);
        HostChooseMenuItem(frame->m_hWnd, ID_APP_EXIT);
    });
    // Does not return until the exit command has ended the message loop, so the timer has to be
    // set before this call.
    EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW), 0);
    EXPECT_TRUE(moved);
    EXPECT_STREQ(theApp.m_pszAppName, "試験");
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}
