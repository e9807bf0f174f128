// Script windows on an X screen (Xvfb when there is no display): what the client image
// shows, plain and through the stereo modes, the window manager's close request, message
// boxes, and windows opened on a parent's thread.
#include "WindowTestSupport.h"
#include "display/DAVDrawImage.h"
#include "display/EAnaglyphView.h"
#include "host/gl.h"
#include "host/user.h"
#include "runtime/EMemoryFile.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "script/library/window/ZUNWindowLock.h"

#include <cstring>
#include <memory>
#include <set>

namespace windowtest {
namespace {

// The tests here open script windows, change their images or settings through native calls, and
// compare what the screen, the command queue or a saved record then holds. Pixel tests write under
// the window's lock, request a redraw after the last change, and only then read the screen.
// Expected colours are 0x00RRGGBB as the screen is compared, while image pixels get 0xFF000000
// added for opacity. The two eye colours differ in each channel, so a swapped or mixed eye shows
// up.
constexpr std::uint32_t kRightEye = 0x2040D0, kLeftEye = 0xE01020;
// These have to match the 320 and 240 written out in OpenWindow's script, because Screen reads
// exactly this many pixels and the expected arrays are sized from them.
constexpr int kWidth = 320, kHeight = 240;

// The whole window drawn again; the window's thread paints the tree under its lock.
void Repaint(ZUNWindow& window) {
    // Filling an image or setting a stereo mode does not itself ask for a redraw in these tests,
    // so Repaint has to come after both and before the screen is read.
    window.LockWindow(INFINITE);
    window.UpdateRect(nullptr);
    window.UnlockWindow();
}

// Fixture for windows of the fixed test size. A test starts with OpenWindow, works on the returned
// pointer, and reads back with Screen; the pointer is good only while the script's context lives.
class WindowGui : public WindowTest {
protected:
    // The skip returns before the base SetUp, so no context is made and the test body does not
    // run. GoogleTest still calls TearDown then, which only resets the empty holders and the
    // message box answer.
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
    }

    // A window of the test size at a known place, opened by the script.
    ZUNWindow* OpenWindow(const std::u16string& more = u"",
                          std::vector<std::u16string> globals = {}) {
        // The name is added here so that Integer can read the open's answer afterwards; a caller
        // lists only the globals its own extra script lines set.
        globals.push_back(u"opened");
        EXPECT_EQ(Run(u"Window w\n"
                      u"w.InitWindowPosition(60, 40)\n"
                      u"opened = w.CreateDisplay(\"script window\", 0, 320, 240)\n" +
                          more,
                      globals),
                  "");
        EXPECT_EQ(Integer(u"opened"), 0);
        // The checks are EXPECT because ASSERT needs a function returning void. A failed open can
        // therefore return null, and each caller asserts the pointer before using it.
        ZUNWindow* window = Window(u"w");
        EXPECT_NE(window, nullptr);
        if (window)
            EXPECT_NE(HandleOf(*window), nullptr);
        return window;
    }

    std::vector<std::uint32_t> Screen(ZUNWindow& window,
                                      const std::vector<std::uint32_t>& expected) {
        // Pixels come back row by row, so pixel (x, y) is at y * 320 + x. Windows of another size
        // have to call SettledScreen themselves, as the 80 by 60 child window does.
        return spritetest::SettledScreen(HandleOf(window), kWidth, kHeight, expected);
    }
};

TEST_F(WindowGui, TheClientImageShowsOnScreenAndAClosedWindowHasNoSize) {
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // The list holds the windows' lock objects, not the windows, hence the comparison with the
    // address of GetLock.
    EXPECT_EQ(GetFirstScriptWindow(), &window->GetLock()) << "listed";
    // Left half one colour, right half another: rows and columns both have to be right.
    window->LockWindow(INFINITE);
    window->EnableBackColor(false);
    DAVImageInfo* image = window->GetImageInfo();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width, kWidth);
    ASSERT_EQ(image->Height, kHeight);
    std::vector<std::uint32_t> expected(std::size_t{kWidth} * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Columns 0 to 159 get the right eye's colour. From column 160 on, rows 0 to 9 are
            // white and the rest the left eye's colour: (200, 9) is white and (200, 10) is not.
            // The white strip makes an upside-down picture fail as well as a mirrored one.
            const std::uint32_t colour =
                x < kWidth / 2 ? kRightEye : (y < 10 ? 0xFFFFFF : kLeftEye);
            SetImagePixel(image, x, y, 0xFF000000 | colour);
            expected[std::size_t(y) * kWidth + std::size_t(x)] = colour;
        }
    window->UpdateRect(nullptr);
    window->UnlockWindow();
    const std::vector<std::uint32_t> screen = Screen(*window, expected);
    // Three colours were drawn, so a screen with fewer is a blank or partial picture; stopping
    // here avoids a comparison of 76800 pixels that says less.
    ASSERT_GT(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 2u);
    EXPECT_EQ(screen, expected);

    // A second script checks the size before and after closing. The list is expected to be empty
    // at the end, which covers the first script's window too, so the earlier pointer must not be
    // used from here on.
    EXPECT_EQ(Run(u"Window w\n"
                  u"w.CreateDisplay(\"t\", 0, 64, 48)\n"
                  u"Reference open\n"
                  u"open := w.GetDisplaySize()\n"
                  u"openW = open.w\n"
                  u"openH = open.h\n"
                  u"w.CloseDisplay()\n"
                  u"Reference closed\n"
                  u"closed := w.GetDisplaySize()\n"
                  u"closedW = closed.w\n"
                  u"closedH = closed.h\n",
                  {u"openW", u"openH", u"closedW", u"closedH"}),
              "");
    EXPECT_EQ(Integer(u"openW"), 64);
    EXPECT_EQ(Integer(u"openH"), 48);
    EXPECT_EQ(Integer(u"closedW"), 0);
    EXPECT_EQ(Integer(u"closedH"), 0);
    EXPECT_EQ(GetFirstScriptWindow(), nullptr) << "a closed window is listed nowhere";
}

TEST_F(WindowGui, TheAnaglyphModeMixesTheEyesAndAnUnknownNameRemovesIt) {
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->LockWindow(INFINITE);
    window->EnableBackColor(false);
    // The stereo buffer has to exist before its image can be filled below. Both fills happen under
    // one lock, so the window's thread cannot paint with only one eye in place.
    ASSERT_EQ(window->CreateStereoBuffer(EView3DInfo{}), QOR_SUCCESS);
    FillImageBuffer(window->GetImageInfo(), 0xFF000000 | kRightEye);
    FillImageBuffer(window->GetStereoBuffer()->GetImageInfo(), 0xFF000000 | kLeftEye);
    window->UnlockWindow();

    // The view's own mix of the client image (the right eye) and its stereo buffer.
    EAnaglyphView mixer(nullptr, 0);
    // One pixel each is enough since both eyes are a single flat colour: image 0 is the right eye,
    // 1 the left and 2 receives the mix. MixRows takes the destination first, then right, then
    // left.
    DAVImage eyes[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(eyes[i].CreateImage(ImageKindRGB, 1, 1, 32, 0), nullptr);
    SetImagePixel(eyes[0].GetImageInfo(), 0, 0, 0xFF000000 | kRightEye);
    SetImagePixel(eyes[1].GetImageInfo(), 0, 0, 0xFF000000 | kLeftEye);
    ASSERT_EQ(mixer.MixRows(eyes[2].GetImageInfo(), eyes[0].GetImageInfo(), eyes[1].GetImageInfo()),
              0);
    const std::uint32_t mix = GetImagePixel(eyes[2].GetImageInfo(), 0, 0) & 0xFFFFFF;
    // If the mix equalled either eye's colour, the screen check below could not tell a mixed
    // picture from a plain one.
    ASSERT_NE(mix, kRightEye);
    ASSERT_NE(mix, kLeftEye);

    EXPECT_EQ(Call(*window, u"SetStereoDisplayMode", {new ZUNString(u"AnaglyphView")}), 0);
    ASSERT_NE(window->GetStereoView(), nullptr);
    Repaint(*window);
    const std::vector<std::uint32_t> mixed(std::size_t{kWidth} * kHeight, mix);
    EXPECT_EQ(Screen(*window, mixed), mixed);

    // Names are matched by case, so the lower-case spelling is an unknown one. The call still
    // answers 0, and the view set before is gone.
    EXPECT_EQ(Call(*window, u"SetStereoDisplayMode", {new ZUNString(u"anaglyphview")}), 0);
    EXPECT_EQ(window->GetStereoView(), nullptr);
    Repaint(*window);
    // Without a view only the client image is shown, and that one holds the right eye; the stereo
    // buffer's colour must not appear.
    const std::vector<std::uint32_t> plain(std::size_t{kWidth} * kHeight, kRightEye);
    EXPECT_EQ(Screen(*window, plain), plain);
}

TEST_F(WindowGui, TheInterleavedModeWithOption3PutsTheEyesOnSwappedRows) {
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->LockWindow(INFINITE);
    window->EnableBackColor(false);
    ASSERT_EQ(window->CreateStereoBuffer(EView3DInfo{}), QOR_SUCCESS);
    FillImageBuffer(window->GetImageInfo(), 0xFF000000 | kRightEye);
    FillImageBuffer(window->GetStereoBuffer()->GetImageInfo(), 0xFF000000 | kLeftEye);
    window->UnlockWindow();
    EXPECT_EQ(Call(*window, u"SetStereoDisplayMode",
                   {new ZUNString(u"InterleavedView"), new ZUNInteger(3)}),
              0);
    Repaint(*window);
    POINT origin{0, 0};
    ClientToScreen(HandleOf(*window), &origin);
    // Unswapped the right eye takes the even screen lines; swapped, the odd ones.
    std::vector<std::uint32_t> expected(std::size_t{kWidth} * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            expected[std::size_t(y) * kWidth + std::size_t(x)] =
                (origin.y + y) % 2 == 1 ? kRightEye : kLeftEye;
    const std::vector<std::uint32_t> screen = Screen(*window, expected);
    // Exactly two colours means that rows were neither blended nor left blank, which gives a
    // clearer failure than the full comparison.
    ASSERT_EQ(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 2u);
    EXPECT_EQ(screen, expected);
}

TEST_F(WindowGui, NVStereoBLTIsSupportedOnceTheDrawDeviceExists) {
    // The test needs a process in which no global draw image exists yet, and it creates one
    // itself. When the helper answers true, this body has nothing left to do.
    if (kmwtest::RanInFreshProcess())
        return;
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(GetGlobalDrawImage(), nullptr);
    // Support is answered as -1 for yes and 0 for no. The same question is asked before and after
    // the draw image is made, so the device is the only thing that changed.
    EXPECT_EQ(Call(*window, u"IsSupportedStereoDisplayMode", {new ZUNString(u"NVStereoBLT")}), 0);
    ASSERT_NE(CreateGlobalDrawImage(), nullptr);
    EXPECT_EQ(Call(*window, u"IsSupportedStereoDisplayMode", {new ZUNString(u"NVStereoBLT")}), -1);
    EXPECT_EQ(Call(*window, u"IsSupportedStereoDisplayMode", {new ZUNString(u"DDStereoscopic")}),
              0);
    EXPECT_EQ(Call(*window, u"IsSupportedStereoDisplayMode", {new ZUNString(u"nvstereoblt")}), 0);
    // Mesa has no stereo visual.
    EXPECT_EQ(Call(*window, u"IsSupportedStereoDisplayMode", {new ZUNString(u"OpenGLQuadBuffer")}),
              0);
}

// The quad-buffered mode is offered where the driver has a stereo pixel format, asked
// without any OpenGL context current.
TEST_F(WindowGui, OpenGLQuadBufferIsSupportedOnlyWithAStereoVisual) {
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // The argument is made anew for each question because Call deletes the arguments it is given.
    auto supported = [&] {
        return Call(*window, u"IsSupportedStereoDisplayMode", {new ZUNString(u"OpenGLQuadBuffer")});
    };
    HostSetOpenGLStereoVisual(1);
    EXPECT_EQ(supported(), -1);
    HostSetOpenGLStereoVisual(0);
    EXPECT_EQ(supported(), 0);
    // TearDown does not touch this setting, so it is put to -1 here; the checks above are EXPECT,
    // so a failure still reaches this line.
    HostSetOpenGLStereoVisual(-1);
}

TEST_F(WindowGui, GetCommandAnswersAtOnceOnAnEmptyQueueAndCanKeepTheHead) {
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // The context made this structure, so it goes back through ReleaseObject at the end and is
    // never passed to Call directly, which would delete it.
    ZUNStructure* command = context->CreateStructureObject(u"WndSpriteCmd");
    ASSERT_NE(command, nullptr);
    auto get = [&](std::vector<ZUNObject*> more) {
        // Each call gets a fresh reference to the one structure as its first argument. Call
        // deletes the reference, and the filled members can still be read from the structure
        // afterwards.
        more.insert(more.begin(), new ZUNReference(command));
        return Call(*window, u"GetCommand", std::move(more));
    };
    auto text = [&](const char16_t* member) {
        EWideString value;
        // A missing member reads as empty through the default, and a null buffer is turned into an
        // empty string, so a comparison fails instead of crashing.
        command->GetStringMember(&value, member, u"");
        return std::u16string(value.GetBuffer() ? value.GetBuffer() : u"");
    };
    // The long waits go in slices while the script runs.
    context->SetState(ZUN_STATE_RUNNING);
    // The answer 4 means no command came; 0 means one was delivered into the structure.
    EXPECT_EQ(get({new ZUNInteger(0)}), 4) << "at once on an empty queue";
    // The full identifier is kept as given, while strID is the part after the separator:
    // "menu\ID_FIRST" gives "ID_FIRST".
    EXPECT_EQ(Call(*window, u"QueueCommand",
                   {new ZUNString(u"menu\\ID_FIRST"), new ZUNInteger(3), new ZUNInteger(7)}),
              0);
    EXPECT_EQ(Call(*window, u"QueueCommand", {new ZUNString(u"ID_SECOND")}), 0);
    // The last argument 0 leaves the command at the head of the queue. The next call omits it,
    // gets ID_FIRST again and removes it, so the call after that gets ID_SECOND.
    EXPECT_EQ(get({new ZUNInteger(5000), new ZUNInteger(0)}), 0);
    EXPECT_EQ(text(u"strID"), u"ID_FIRST");
    EXPECT_EQ(text(u"strFullID"), u"menu\\ID_FIRST");
    EXPECT_EQ(command->GetInteger(u"nNotification", 0), 3);
    EXPECT_EQ(command->GetInteger(u"nParameter", 0), 7);
    EXPECT_EQ(get({new ZUNInteger(5000)}), 0);
    EXPECT_EQ(text(u"strID"), u"ID_FIRST") << "the head stayed";
    EXPECT_EQ(get({new ZUNInteger(5000)}), 0);
    EXPECT_EQ(text(u"strID"), u"ID_SECOND");
    // Both commands have been taken, so this wait runs out on an empty queue.
    EXPECT_EQ(get({new ZUNInteger(150)}), 4);
    context->SetState(ZUN_STATE_STOPPED);
    std::string message;
    // The first argument is an integer where the structure belongs, and the handler answers with a
    // message instead of a result, so only the message is checked.
    Call(*window, u"GetCommand", {new ZUNInteger(1), new ZUNInteger(0)}, &message);
    EXPECT_EQ(message, "引数に構造体が指定されていません。");
    context->ReleaseObject(command);
}

TEST_F(WindowGui, ACloseRequestQueuesTheExitCommandAndLeavesTheWindowOpen) {
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    const HWND handle = HandleOf(*window);
    // As a window manager's close button arrives.
    PostMessageA(handle, WM_CLOSE, 0, 0);
    EWndSpriteCmd command;
    // The close request is only posted, and the window's own thread handles it later; the wait
    // gives it time. Once the command is here the request has been acted on, so the checks after
    // it do not run too early.
    ASSERT_EQ(window->GetWindowInterface()->GetCommand(&command, 5000, true), 0);
    EXPECT_EQ(std::u16string(command.FullID.GetBuffer()), u"ID_APP_EXIT");
    EXPECT_EQ(std::u16string(command.ID.GetBuffer()), u"ID_APP_EXIT");
    EXPECT_TRUE(IsWindow(handle)) << "the window stays open";
    EXPECT_EQ(window->GetCreationKind(), ZUN_WINDOW_OWN_THREAD);
}

TEST_F(WindowGui, MessageBoxStylesAndAnswers) {
    ZUNWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // The answer is set before each call, and the script's own answer constant is expected back,
    // not the host's ID value. TearDown sets it to 0 again for the next test.
    HostSetMessageBoxAnswer(IDRETRY);
    EXPECT_EQ(Call(*window, u"MessageBox",
                   {new ZUNString(u"again?"), new ZUNString(u"c"), new ZUNInteger(4)}),
              ZUN_ANSWER_RETRY);
    HostSetMessageBoxAnswer(IDNO);
    EXPECT_EQ(
        Call(*window, u"MessageBox", {new ZUNString(u"q"), new ZUNString(u"c"), new ZUNInteger(3)}),
        ZUN_ANSWER_NO);
    // Style 7 is style 0, a box with only OK.
    HostSetMessageBoxAnswer(IDOK);
    EXPECT_EQ(Call(*window, u"MessageBox",
                   {new ZUNString(u"note"), new ZUNString(u"c"), new ZUNInteger(7)}),
              ZUN_ANSWER_OK);
    HostSetMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(Call(*window, u"MessageBox",
                   {new ZUNString(u"note"), new ZUNString(u"c"), new ZUNInteger(1)}),
              ZUN_ANSWER_CANCEL);
}

TEST_F(WindowGui, AWindowOpenedWithAParentLivesOnTheParentsThread) {
    // The parent is opened first, since CreateWindow takes it as its last argument and the child
    // is created on its thread.
    ASSERT_EQ(Run(u"Window top\n"
                  u"Window inner\n"
                  u"top.CreateDisplay(\"top\", 0, 200, 150)\n"
                  u"opened = inner.CreateWindow(\"inner\", 80, 60, top)\n"
                  u"Reference size\n"
                  u"size := inner.GetDisplaySize()\n"
                  u"w = size.w\n",
                  {u"opened", u"w"}),
              "");
    EXPECT_EQ(Integer(u"opened"), 0);
    EXPECT_EQ(Integer(u"w"), 80);
    ZUNWindow* parent = Window(u"top");
    ZUNWindow* child = Window(u"inner");
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetCreationKind(), ZUN_WINDOW_ON_PARENT);
    EXPECT_EQ(child->GetOwnThreadHandle(), nullptr) << "no thread of its own";
    // The parent stays at the head of the list although the child was opened after it.
    EXPECT_EQ(GetFirstScriptWindow(), &parent->GetLock());
    const HWND childHandle = HandleOf(*child);
    ASSERT_NE(childHandle, nullptr);
    // GetWindowThreadProcessId returns the thread that created a window, so equal values prove
    // that both windows share the parent's thread.
    EXPECT_EQ(GetWindowThreadProcessId(childHandle, nullptr),
              GetWindowThreadProcessId(HandleOf(*parent), nullptr));

    // Shown through the parent's thread.
    FillClient(*child, kLeftEye);
    const std::vector<std::uint32_t> expected(80 * 60, kLeftEye);
    EXPECT_EQ(spritetest::SettledScreen(childHandle, 80, 60, expected), expected);

    std::string message;
    // The child's handle was taken while it was open, so IsWindow can still be asked about it
    // after the close. The parent must survive its child.
    EXPECT_EQ(Call(*child, u"CloseWindow", {}, &message), 0) << message;
    EXPECT_FALSE(IsWindow(childHandle)) << "closed on the parent's thread";
    EXPECT_TRUE(IsWindow(HandleOf(*parent)));
    EXPECT_EQ(child->GetCreationKind(), ZUN_WINDOW_CLOSED);

    // Two arguments are too few for CreateWindow, so the call ends with an error, and Call turns
    // that into INT64_MIN.
    EXPECT_EQ(Call(*child, u"CreateWindow", {new ZUNString(u"x"), new ZUNInteger(8)}, &message),
              INT64_MIN);
    EXPECT_EQ(message, "関数の引数の数が一致しません。");
}

} // namespace
} // namespace windowtest

namespace windowtest {
namespace {

// Fixture for windows written to a record and read back. RecordOf gives the bytes as a string that
// a test can patch at known offsets, and Read turns such bytes into a new object the test owns, or
// null when the context refuses them.
class WindowRecordGui : public WindowTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
    }
    // The window's record as the context writes it.
    std::string RecordOf(ZUNObject* object) {
        EMemoryFile saved;
        EXPECT_EQ(saved.Create(64), QOR_SUCCESS);
        EXPECT_EQ(context->WriteObject(&saved, object), nullptr);
        // The length is given explicitly because the record is binary and holds zero bytes.
        return std::string(static_cast<const char*>(saved.GetBuffer()), saved.GetLength());
    }
    std::unique_ptr<ZUNObject> Read(std::string record) {
        EMemoryFile file;
        // The record is taken by value, so the bytes given to Attach are a private copy that
        // outlives the reading, and the caller's record stays unchanged.
        EXPECT_EQ(file.Attach(record.data(), unsigned(record.size())), QOR_SUCCESS);
        ZUNObject* object = nullptr;
        const char* message = context->ReadObject(&file, &object);
        if (message || !object)
            return nullptr;
        std::unique_ptr<ZUNObject> read(object);
        // References are committed as a second step, after the whole object has been read without
        // an error.
        EXPECT_EQ(read->CommitAllReference(context.get()), nullptr);
        return read;
    }
};

TEST_F(WindowRecordGui, ASavedContextReopensItsWindow) {
    // The second window is never opened; it shows that loading opens only what was open when
    // saved.
    ASSERT_EQ(Run(u"Window w\n"
                  u"Window never\n"
                  u"opened = w.CreateDisplay(\"saved\", 0, 96, 64)\n"
                  u"w.ShowCursor(1)\n",
                  {u"opened"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ASSERT_EQ(SaveAndLoadContext(), "");
    // The window is looked up again by name, because loading replaces the objects of the saved
    // context.
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsOpen());
    EXPECT_EQ(window->GetCreationKind(), ZUN_WINDOW_OWN_THREAD);
    EXPECT_EQ(std::string(window->title.GetBuffer()), "saved");
    ASSERT_NE(HandleOf(*window), nullptr);
    RECT client{};
    // A client rectangle starts at 0, 0, so right and bottom are the width and height.
    GetClientRect(HandleOf(*window), &client);
    EXPECT_EQ(client.right, 96);
    EXPECT_EQ(client.bottom, 64);
    EXPECT_TRUE(window->cursorVisible);
    ZUNWindow* never = Window(u"never");
    ASSERT_NE(never, nullptr);
    EXPECT_FALSE(never->IsOpen());
}

TEST_F(WindowRecordGui, ARecordOfNoSizeStaysClosedAndABadTitleLengthFails) {
    ASSERT_EQ(Run(u"Window w\n"
                  u"opened = w.CreateDisplay(\"saved\", 0, 96, 64)\n",
                  {u"opened"}),
              "");
    const std::string record = RecordOf(Window(u"w"));
    // kind, title length, title, flags, width, height, ...
    const std::size_t title = record.find("saved");
    ASSERT_NE(title, std::string::npos);
    // Eight bytes lie before the title, four of kind and four of length; without them the
    // subtractions below would wrap around.
    ASSERT_GE(title, 8u);
    std::uint32_t kind = 0;
    std::memcpy(&kind, record.data() + title - 8, 4);
    // The kind of an open window with its own thread confirms that the offsets hit the right
    // fields before any byte is changed.
    ASSERT_EQ(kind, 1u);

    std::string noSize = record;
    // Skips the five letters of "saved" and the four bytes of flags, then clears the eight bytes
    // of width and height.
    std::memset(noSize.data() + title + 5 + 4, 0, 8);
    std::unique_ptr<ZUNObject> closed = Read(noSize);
    ASSERT_NE(closed, nullptr);
    ZUNWindow* window = DynamicCastToWindow(closed.get());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->IsOpen());
    EXPECT_EQ(GetFirstScriptWindow(), &Window(u"w")->GetLock()) << "only the script's window";

    // The lengths are -1 when read as signed, a value just below the largest signed one, and a
    // modest 6000 that is still far more than the title's five bytes. Each has to be refused, not
    // only the absurd ones.
    for (const std::uint32_t length : {0xFFFFFFFFu, 0x7FFFFFF0u, 6000u}) {
        std::string bad = record;
        std::memcpy(bad.data() + title - 4, &length, 4);
        EXPECT_EQ(Read(bad), nullptr) << length;
    }
    // The untouched record still reads and opens, so the refusals above came from the changed
    // length alone. This window opens beside the script's own, which is still open.
    std::unique_ptr<ZUNObject> reopened = Read(record);
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(DynamicCastToWindow(reopened.get())->IsOpen());
}

} // namespace
} // namespace windowtest
