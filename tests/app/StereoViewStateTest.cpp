/*
 * Checks how a stereo picture is placed in a window, how the view state drives its view, which
 * view each display mode creates, and how large the picture memory budget is. Placement and budget
 * are tables of inputs and expected results. The view state is tested with a recording view that
 * logs its calls as text, so one comparison covers both their order and their arguments. The
 * display mode test instead creates the real views and checks their classes.
 */
#include "app/StereoView.h"
#include "app/StereoViewState.h"
#include "display/EAnaglyphView.h"
#include "display/EInterleavedView.h"
#include "display/ENVStereoBLTView.h"
#include "display/EOpenGLQuadBufferView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Layout {
    int cw, ch, iw, ih;
    bool stretch, centre;
    RECT expected; // x, y, width, height
};

// In the first case the height of 500 gives a width of 500 * 320 / 240 = 666, and the rest is
// split to x = (1000 - 666) / 2 = 167. In the second the width of 300 gives a height of 225 and y
// = 137. Divisions drop the fraction. The last case multiplies 60000 by 40000, which no longer
// fits a signed 32-bit integer.
TEST(StereoViewLayout, FitsCentresOrPlacesTheHalfPicture) {
    const Layout cases[] = {
        // Wider client: the height fits and the pair is centred across.
        {1000, 500, 320, 240, true, true, {167, 0, 666, 500}},
        // Narrower client: the width fits and the pair is centred down.
        {300, 500, 320, 240, true, true, {0, 137, 300, 225}},
        // Equal ratios fit the width.
        {640, 480, 320, 240, true, false, {0, 0, 640, 480}},
        // Stretch wins over centre and over neither.
        {300, 500, 320, 240, true, false, {0, 137, 300, 225}},
        // Centred unscaled: negative when the client is smaller.
        {200, 100, 320, 240, false, true, {-60, -70, 320, 240}},
        {1001, 501, 320, 240, false, true, {340, 130, 320, 240}},
        // Neither: unscaled at the top left.
        {1000, 500, 320, 240, false, false, {0, 0, 320, 240}},
        // An odd picture width of 641 halves to 320.
        {1000, 500, 641 / 2, 240, true, true, {167, 0, 666, 500}},
        // A half picture without area is never divided by.
        {1000, 500, 0, 240, true, true, {500, 130, 0, 240}},
        {1000, 500, 320, 0, true, false, {0, 0, 320, 0}},
        // Products past 32 bits.
        {60000, 50000, 50000, 40000, true, true, {0, 1000, 60000, 48000}},
    };
    for (const Layout& c : cases) {
        const RECT r = StereoViewState::CalcDestRect(c.cw, c.ch, c.iw, c.ih, c.stretch, c.centre);
        // RECT has no equality operator; comparing vectors also prints all four numbers on a
        // mismatch.
        EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<LONG>{c.expected.left, c.expected.top, c.expected.right,
                                     c.expected.bottom}))
            << c.cw << "x" << c.ch << " half " << c.iw << "x" << c.ih << " stretch " << c.stretch
            << " centre " << c.centre;
    }
}

// Writes down every call a client makes.
class RecordingView : public IDovrel {
public:
    // The log is held by reference and written to even by the destructor, so it has to outlive the
    // view. The tests therefore declare their logs before the state that owns the view.
    explicit RecordingView(std::vector<std::string>& log) : log_(log) {}
    ~RecordingView() override { log_.push_back("released"); }
    int IsFullScreenView() override { return 0; }
    int GetViewCapabilities() override { return 1; }
    int GetRequiredBitsPerPixel() override { return 1; }
    int AttachWindow(HWND window) override {
        // A wrong window is written to the log rather than asserted here, so it shows up in the
        // final comparison.
        log_.push_back(window == Window() ? "attach" : "attach elsewhere");
        return IDovrel::AttachWindow(window);
    }
    int DetachWindow() override {
        log_.push_back("detach");
        return 0;
    }
    int SetSourceView(int x, int y, int w, int h, int n) override {
        log_.push_back("source " + Five(x, y, w, h, n));
        return 0;
    }
    int SetDestinationRect(int x, int y, int w, int h) override {
        log_.push_back("destination " + Five(x, y, w, h, 0));
        return 0;
    }
    // The descriptors are turned into text during the call, so the log does not depend on how long
    // they live.
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** d, int count) override {
        std::string line = "draw " + Five(static_cast<int>(flags), x, y, count, 0);
        for (int i = 0; i < count; ++i)
            line += " [" + std::to_string(d[i]->SourceX) + "," + std::to_string(d[i]->SourceY) +
                    "," + std::to_string(d[i]->SourceWidth) + "," +
                    std::to_string(d[i]->SourceHeight) + " flags " + std::to_string(d[i]->Flags) +
                    "]";
        log_.push_back(line);
        return 0;
    }
    int PrepareView() override {
        log_.push_back("prepare");
        return 0;
    }

    // A made-up handle, needed only so that AttachWindow can recognise it.
    static HWND Window() { return reinterpret_cast<HWND>(0x1234); }

private:
    // Calls with fewer than five numbers pad with 0, which is why an expected line such as
    // "destination 167 0 666 500 0" ends in one.
    static std::string Five(int a, int b, int c, int d, int e) {
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
               std::to_string(d) + " " + std::to_string(e);
    }
    std::vector<std::string>& log_;
};

// The width is odd on purpose: each half is 320 wide, the right one starts at column 320, and
// column 640 belongs to neither. The destructor frees the image even when a failed assertion
// leaves the test early.
struct Picture {
    DAVImageBuffer* image = CreateImageBuffer(ImageKindRGB, 641, 240, 32, 0);
    ~Picture() { ReleaseImageBuffer(image); }
};

TEST(StereoViewState, HandsBothHalvesToTheViewInTheClientsLayout) {
    std::vector<std::string> log;
    Picture picture;
    ASSERT_NE(picture.image, nullptr);
    {
        // The inner scope ends the state before the log is compared, so that the view's release is
        // part of it.
        StereoViewState state;
        EXPECT_EQ(state.SetStereoView((new RecordingView(log))->GetTablePointer(),
                                      RecordingView::Window()),
                  0);
        state.UpdateLayout(picture.image, 1000, 500);
        // Swapping changes only the order of the two source rectangles in the draw call; the
        // source and destination calls keep their form.
        state.swap = true;
        state.UpdateLayout(picture.image, 300, 500);
        state.UpdateLayout(nullptr, 300, 500); // nothing without a picture
    }
    // Flags 3: pixels and source rectangle valid (no DIB section here).
    const std::vector<std::string> expected = {
        "attach",
        "source 0 0 320 240 2",
        "destination 167 0 666 500 0",
        "draw 0 0 0 2 0 [0,0,320,240 flags 3] [320,0,320,240 flags 3]",
        "prepare",
        "source 0 0 320 240 2",
        "destination 0 137 300 225 0",
        "draw 0 0 0 2 0 [320,0,320,240 flags 3] [0,0,320,240 flags 3]",
        "prepare",
        // Going with the window: released, not detached.
        "released",
    };
    EXPECT_EQ(log, expected);
}

// The old view must be detached before it is released, even though both views are given the same
// window. Passing null afterwards drops the current view in the same order and attaches nothing.
TEST(StereoViewState, ReplacingTheViewDetachesAndReleasesTheOldOne) {
    std::vector<std::string> first, second;
    StereoViewState state;
    state.SetStereoView((new RecordingView(first))->GetTablePointer(), RecordingView::Window());
    state.SetStereoView((new RecordingView(second))->GetTablePointer(), RecordingView::Window());
    EXPECT_EQ(first, (std::vector<std::string>{"attach", "detach", "released"}));
    EXPECT_EQ(second, (std::vector<std::string>{"attach"}));
    EXPECT_EQ(state.SetStereoView(nullptr, RecordingView::Window()), 0);
    EXPECT_EQ(second, (std::vector<std::string>{"attach", "detach", "released"}));
}

TEST(StereoViewState, ModesMakeTheirViews) {
    StereoViewState state;
    const HWND window = nullptr;
    EXPECT_EQ(state.GetDisplayMode(), ViewModePlain);
    ASSERT_TRUE(state.SetDisplayMode(ViewModeAnaglyph, window));
    // The state hands out a table pointer, so GetTable first leads back to the object whose class
    // the cast can test.
    EXPECT_NE(dynamic_cast<EAnaglyphView*>(IDovrel::GetTable(state.GetStereoView())), nullptr);

    ASSERT_TRUE(state.SetDisplayMode(ViewModeRowInterleave, window));
    auto* rows = dynamic_cast<EInterleavedView*>(IDovrel::GetTable(state.GetStereoView()));
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(state.SetDisplayMode(ViewModeColumnInterleave, window));
    EXPECT_NE(dynamic_cast<EInterleavedView*>(IDovrel::GetTable(state.GetStereoView())), nullptr);
    // Row and column interleaving share one view class, so the mode itself is checked as well.
    EXPECT_EQ(state.GetDisplayMode(), ViewModeColumnInterleave);

    ASSERT_TRUE(state.SetDisplayMode(ViewModeQuadBuffer, window));
    EXPECT_NE(dynamic_cast<EOpenGLQuadBufferView*>(IDovrel::GetTable(state.GetStereoView())),
              nullptr);
    // The NVIDIA view stands on the process's draw device, made for it.
    ASSERT_TRUE(state.SetDisplayMode(ViewModeFullScreen, window));
    EXPECT_NE(dynamic_cast<ENVStereoBLTView*>(IDovrel::GetTable(state.GetStereoView())), nullptr);
    EXPECT_NE(GetGlobalDrawImage(), nullptr);
    ASSERT_TRUE(state.SetDisplayMode(ViewModePlain, window));
    EXPECT_EQ(state.GetStereoView(), nullptr);
}

} // namespace

// A quarter of 512 MiB is 128 MiB. At 1 GiB the quarter is exactly 256 MiB, and larger memories
// stay at that limit.
TEST(PictureByteBudget, IsWhatAPictureNeedsOrAQuarterOfPhysicalMemoryWhereThatIsLess) {
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {std::uint64_t{512} << 20, 128u << 20},
        {std::uint64_t{1} << 30, 256u << 20},
        {std::uint64_t{8} << 30, 256u << 20},
        {std::uint64_t{64} << 30, 256u << 20},
    };
    for (const auto& [physical, budget] : cases) {
        SCOPED_TRACE(physical);
        HostSetPhysicalMemory(physical);
        EXPECT_EQ(PictureByteBudget(), budget);
    }
    // The memory size set for the last case would otherwise remain in force for later tests in the
    // same process.
    HostSetPhysicalMemory(0);
}
