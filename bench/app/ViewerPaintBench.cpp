// A whole paint of the viewer in display mode 1 (anaglyph, mixing method 0): a 3840 x 1080
// side-by-side picture, a 1920 x 1080 pair, stretched into a 2560 x 1440 client, from the
// paint message to the pixels handed to the window. The window procedure does what the
// viewer's view window does on WM_PAINT; the stereo view sits behind a table that times
// each of its operations, and the table prints each step's share of the paint.
// - repaint: the same picture and layout again, as when the window is uncovered (the view
//   copies and mixes it all again: a descriptor says nothing of whether its pixels changed);
// - new_picture: two pictures in turn.
// Each goes by two roads: the view drawing through GDI alone (the anchor), and the view on
// the draw device opened on DirectDraw, which stretches through its windowed primary. The
// roads paint in turn in one loop, each in a window of its own, the first road alternating,
// and each is timed on the paint thread's processor: both see the machine as it is at the
// same moments, so that their ratio says more than its load.
#include "app/StereoViewState.h"
#include "display/DAVDrawImage.h"
#include "display/EAnaglyphView.h"
#include "host/user.h"
#include "image/DAVImageInfo.h"
#include "support/BenchMain.h"

#include <ctime>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace {

using benchsupport::ThreadNanoseconds;

constexpr std::int32_t kEyeWidth = 1920, kEyeHeight = 1080;
constexpr int kClientWidth = 2560, kClientHeight = 1440;

// Nanoseconds spent in each timed step since the benchmark started.
enum Step {
    BeginPaintStep,
    SetSource,
    SetDestination,
    Draw,
    Prepare,
    PresentStep,
    EndPaintStep,
    kSteps
};
constexpr const char* kStepNames[kSteps] = {"BeginPaint (erase)",
                                            "SetSourceView",
                                            "SetDestinationRect",
                                            "DrawBuffer",
                                            "PrepareView",
                                            "Present",
                                            "EndPaint"};
// Per road: 0 GDI, 1 DirectDraw; the road painting now.
double g_spent[2][kSteps];
int g_road = 0;

struct Timer {
    Step step;
    double start = ThreadNanoseconds();
    ~Timer() { g_spent[g_road][step] += ThreadNanoseconds() - start; }
};

// The view's own table behind one that times the operations of a paint.
struct TimedView {
    IDovrelTable table;
    IDovrelTable* view;
};
IDovrelTable* Inner(IDovrelTable* self) {
    return reinterpret_cast<TimedView*>(self)->view;
}

IDovrelTable* MakeTimedView(IDovrelTable* view) {
    auto* timed = new TimedView{*view, view};
    IDovrelTable& t = timed->table;
    t.Release = [](IDovrelTable* self) {
        Inner(self)->Release(Inner(self));
        delete reinterpret_cast<TimedView*>(self);
    };
    t.AttachWindow = [](IDovrelTable* self, HWND window) {
        return Inner(self)->AttachWindow(Inner(self), window);
    };
    t.DetachWindow = [](IDovrelTable* self) { return Inner(self)->DetachWindow(Inner(self)); };
    t.BeginDraw = [](IDovrelTable* self) { return Inner(self)->BeginDraw(Inner(self)); };
    t.EndDraw = [](IDovrelTable* self) { return Inner(self)->EndDraw(Inner(self)); };
    t.SetSourceView = [](IDovrelTable* self, int x, int y, int width, int height, int count) {
        Timer timer{SetSource};
        return Inner(self)->SetSourceView(Inner(self), x, y, width, height, count);
    };
    t.SetDestinationRect = [](IDovrelTable* self, int x, int y, int width, int height) {
        Timer timer{SetDestination};
        return Inner(self)->SetDestinationRect(Inner(self), x, y, width, height);
    };
    t.DrawBuffer = [](IDovrelTable* self, std::uint32_t flags, int x, int y,
                      StereoImageDesc** descriptors, int count) {
        Timer timer{Draw};
        return Inner(self)->DrawBuffer(Inner(self), flags, x, y, descriptors, count);
    };
    t.PrepareView = [](IDovrelTable* self) {
        Timer timer{Prepare};
        return Inner(self)->PrepareView(Inner(self));
    };
    t.Present = [](IDovrelTable* self, std::uint32_t flags) {
        Timer timer{PresentStep};
        return Inner(self)->Present(Inner(self), flags);
    };
    return &t;
}

StereoViewState* g_state = nullptr;
const DAVImageInfo* g_picture = nullptr;

// The view window's paint, as the viewer has it.
LRESULT PaintWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT || !g_state)
        return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    {
        Timer timer{BeginPaintStep};
        BeginPaint(window, &paint);
    }
    IDovrelTable* view = g_state->GetStereoView();
    if (g_picture && view) {
        view->BeginDraw(view);
        RECT client;
        GetClientRect(window, &client);
        g_state->UpdateLayout(g_picture, client.right - client.left, client.bottom - client.top);
        view->Present(view, 0);
        view->EndDraw(view);
    }
    Timer timer{EndPaintStep};
    EndPaint(window, &paint);
    return 0;
}

struct Release {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
};
using Buffer = std::unique_ptr<DAVImageBuffer, Release>;

Buffer Picture(unsigned seed) {
    Buffer picture(CreateImageBuffer(ImageKindRGB, 2 * kEyeWidth, kEyeHeight, 32, 0));
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < kEyeHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(picture.get(), y));
        for (std::int32_t x = 0; x < 2 * kEyeWidth; ++x)
            row[x] = static_cast<std::uint32_t>(random()) | 0xFF000000;
    }
    return picture;
}

HWND MakeWindow() {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = PaintWindow;
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = "ViewerPaintBench";
        return RegisterClassA(&windowClass) != 0;
    }();
    if (!registered)
        return nullptr;
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, WS_POPUP, FALSE, 0);
    return CreateWindowExA(0, "ViewerPaintBench", "paint", WS_POPUP, 0, 0, frame.right - frame.left,
                           frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
}

// One road's window and view.
struct Road {
    HWND window = nullptr;
    StereoViewState state;
    bool Open(bool directDraw, std::string& error) {
        window = MakeWindow();
        RECT client{};
        if (!window || !GetClientRect(window, &client) || client.right != kClientWidth ||
            client.bottom != kClientHeight) {
            error = "no window of the client size";
            return false;
        }
        // The viewer's mode-1 view, on the draw device or without it.
        DAVDrawImage* device = directDraw ? CreateGlobalDrawImage() : nullptr;
        if (directDraw && (!device || !device->GetPrimary())) {
            error = "no DirectDraw";
            return false;
        }
        state.SetStereoView(MakeTimedView(CreateAnaglyphView(device, 0)), window);
        return true;
    }
    void Paint(int road) {
        g_state = &state;
        g_road = road;
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
        g_state = nullptr;
    }
    ~Road() {
        if (!window)
            return;
        state.SetStereoView(nullptr, window);
        DestroyWindow(window);
    }
};

void RunPaint(benchmark::State& state, bool newPicture) {
    Buffer pictures[2] = {Picture(7), Picture(8)};
    Road roads[2];
    std::string error;
    if (!roads[0].Open(false, error) || !roads[1].Open(true, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    g_picture = pictures[0].get();
    // The first paints make the views' images.
    roads[0].Paint(0);
    roads[1].Paint(1);
    for (auto& road : g_spent)
        for (double& spent : road)
            spent = 0;
    double spent[2] = {0, 0};
    int turn = 0;
    for (auto _ : state) {
        turn ^= 1;
        if (newPicture)
            g_picture = pictures[turn].get();
        double drawDevice = 0;
        for (int road : {turn, 1 - turn}) {
            const double start = ThreadNanoseconds();
            roads[road].Paint(road);
            const double took = ThreadNanoseconds() - start;
            spent[road] += took;
            if (road == 1)
                drawDevice = took;
        }
        state.SetIterationTime(drawDevice / 1e9);
    }
    // The iteration times above are the DirectDraw road's alone.
    state.counters["anchor:gdi"] = benchmark::Counter(spent[0], benchmark::Counter::kAvgIterations);
    for (int step = 0; step < kSteps; ++step)
        state.counters[std::string("step:") + kStepNames[step]] =
            benchmark::Counter(g_spent[1][step], benchmark::Counter::kAvgIterations);
    g_picture = nullptr;
}

void RegisterAll() {
    for (const char* kind : {"repaint", "new_picture"}) {
        const std::string key = std::string("Paint/mode1_1920x1080_pair_to_2560x1440_") + kind;
        const bool newPicture = std::string(kind) == "new_picture";
        benchmark::RegisterBenchmark((key + "/directdraw").c_str(),
                                     [=](benchmark::State& s) { RunPaint(s, newPicture); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            // Some forty paints of each road.
            ->MinTime(0.5);
        benchsupport::SetTarget(key, "directdraw", 1.1, "<= 1.10");
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
