/*
 * Drives the real application object through its window, so tests see what a user's drop or menu
 * choice would put on the screen. Start may run again in one test once the window has closed, and
 * the profile folder stays the same. Drops and menu choices pump messages before returning, giving
 * the view time to repaint.
 */
#include "ViewerTestSupport.h"

#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>

CDovrelApp theApp;

namespace viewertest {

namespace {

// Low byte first: 0x0AC864 in 3 bytes becomes 64 C8 0A, the blue, green, red order of a BMP pixel.
void Put(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

void WriteBmp(const std::string& path, int width, int height,
              const std::function<std::uint32_t(int x, int y)>& colour) {
    // Rows are padded to a multiple of four bytes: 74 pixels take 222 bytes, so the stride is 224.
    const int stride = (width * 3 + 3) & ~3;
    std::ofstream out(path, std::ios::binary);
    out.write("BM", 2);
    Put(out, 54 + stride * height, 4);
    Put(out, 0, 4);
    Put(out, 54, 4);
    Put(out, 40, 4);
    Put(out, width, 4);
    Put(out, height, 4);
    Put(out, 1, 2);
    Put(out, 24, 2);
    // These 24 zero bytes complete the 40-byte information header, 16 bytes of which are already
    // written.
    for (int i = 0; i < 6; ++i)
        Put(out, 0, 4);
    // Bottom-up: the last row of the picture first.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            Put(out, colour(x, y), 3);
        Put(out, 0, stride - width * 3);
    }
}

void WriteSideBySide(const std::string& path, int half, int height, std::uint32_t left,
                     std::uint32_t right) {
    WriteBmp(path, 2 * half, height, [&](int x, int) { return x < half ? left : right; });
}

CMainFrame* Frame() {
    // Null once the main window has closed, until Start runs again.
    return static_cast<CMainFrame*>(theApp.m_pMainWnd);
}

namespace {

// The application's own translation first, as its loop does.
bool PreTranslate(void* message) {
    return theApp.PreTranslateMessage(static_cast<MSG*>(message)) != FALSE;
}

} // namespace

void Pump(DWORD milliseconds) {
    kmwtest::PumpMessages(milliseconds, {}, PreTranslate);
}

bool PumpUntil(DWORD milliseconds, const std::function<bool()>& done) {
    return kmwtest::PumpMessages(milliseconds, done, PreTranslate);
}

void ViewerTest::SetUp() {
    if (!kmwtest::UseXcbDisplay())
        GTEST_SKIP() << "no display";
    // Must precede Start, which may already read the profile.
    setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    theApp.m_pszAppName = "Dovrel";
    Start();
}

void ViewerTest::Start() {
    ASSERT_TRUE(theApp.InitInstance());
    ASSERT_NE(Frame()->m_hWnd, nullptr);
    Pump(200);
}

void ViewerTest::TearDown() {
    // A test may have closed the window itself, leaving this null.
    if (theApp.m_pMainWnd)
        theApp.m_pMainWnd->DestroyWindow();
}

void ViewerTest::DropPath(const std::string& path) {
    const char* paths[] = {path.c_str()};
    ASSERT_TRUE(HostDropFiles(View().m_hWnd, POINT{5, 5}, paths, 1));
    Pump(300);
}

void ViewerTest::Choose(UINT id) {
    HostChooseMenuItem(Frame()->m_hWnd, id);
    Pump(300);
}

} // namespace viewertest
