// A whole frame of the threaded polygon renderer: 20 lit models (about 200k triangles)
// collected in a threaded pass, ordered and drawn into 1920 x 1080 with depth by 1, 2 and
// 4 workers, beside llvmpipe drawing the same frame with as many rasteriser threads (wall
// time). Both sides draw every face (the surfaces are two-sided) and draw one untimed frame
// first. llvmpipe runs in a process of its own for each thread count. The work differs in
// one place, as the table's target says: our side clears colour and depth (16 MB) with
// std::fill on the calling thread inside the timing, where llvmpipe clears tile by tile in
// its rasteriser threads.
#include "render/Y3DRenderPolygon.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include "LitView.h"
#include "PolygonFrameScene.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace framebench;

constexpr std::uint32_t kFarDepth = 0x7F000000;
constexpr unsigned kStackHeapBytes = 16u << 20;
constexpr int kAnchorFrames = 10;

// The process keeps to its first n processors while this lives (when it has them), so
// that n workers meet n processors.
class Processors {
public:
    explicit Processors(int n) {
        DWORD_PTR system = 0, mask = 0;
        GetProcessAffinityMask(GetCurrentProcess(), &original_, &system);
        for (DWORD_PTR left = original_; left && n > 0; --n) {
            mask |= left & (~left + 1);
            left &= left - 1;
        }
        kept_ = n == 0 && SetProcessAffinityMask(GetCurrentProcess(), mask);
    }
    ~Processors() {
        if (kept_)
            SetProcessAffinityMask(GetCurrentProcess(), original_);
    }
    Processors(const Processors&) = delete;
    Processors& operator=(const Processors&) = delete;

private:
    DWORD_PTR original_ = 0;
    bool kept_ = false;
};

std::uint32_t ThreadMode(int workers) {
    return workers == 1 ? Y3D_THREADS_CALLING_ONLY : workers == 2 ? Y3D_THREADS_TWO : 0;
}

void Ours(benchmark::State& state, int workers) {
    kmwInitializeLibrary();
    Processors processors(workers);
    static FrameScene scene;
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight), depth(pixels.size());
    DAVImageInfo colourImage = benchlight::TargetImage(pixels.data(), kWidth, kHeight),
                 depthImage = benchlight::TargetImage(depth.data(), kWidth, kHeight);
    const ProjectionRecord projection{kWidth / 2, kHeight / 2, kFocal};
    Y3DRenderPolygon renderer;
    renderer.Initialize(&colourImage, nullptr, &depthImage, &projection, kStackHeapBytes,
                        Y3D_DEFAULT_LIST_CAPACITY, ThreadMode(workers));
    renderer.SetLightEntries(2, benchlight::LightEntries(kLight).entries);
    const auto frame = [&] {
        std::fill(pixels.begin(), pixels.end(), 0);
        std::fill(depth.begin(), depth.end(), kFarDepth);
        renderer.ClearPolygons();
        renderer.BeginRendering(workers > 1, 0);
        for (Y3DModelJoint& joint : scene.joints)
            renderer.AddModel(&joint, nullptr, 0, 0, 0);
        renderer.Render();
        renderer.DrawPolygons(nullptr, 0, 0);
        benchmark::DoNotOptimize(pixels.data());
    };
    // One untimed frame, as the anchor draws one: heaps, lists and workers warmed alike.
    frame();
    for (auto _ : state)
        frame();
    state.counters["workers"] = renderer.GetWorkerCount();
    state.counters["lit"] = double(
        std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p & 0xFFFFFF; }));
    state.counters["covered"] = double(
        std::count_if(depth.begin(), depth.end(), [](std::uint32_t z) { return z != kFarDepth; }));
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

// The child's answer: nanoseconds a frame and pixels lit; {0, 0} when it failed.
std::pair<double, double> RunAnchor(int threads) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return {0, 0};
    std::string path = self;
    path = path.substr(0, path.rfind('/') + 1) + "bench_llvmpipe_frame";
    const std::string threadText = std::to_string(threads), frames = std::to_string(kAnchorFrames);
    char* argv[] = {path.data(), const_cast<char*>(threadText.c_str()),
                    const_cast<char*>(frames.c_str()), nullptr};
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {0, 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || status != 0)
        return {0, 0};
    double nanoseconds = 0, lit = 0;
    return std::sscanf(out.c_str(), "%lf %lf", &nanoseconds, &lit) == 2
               ? std::make_pair(nanoseconds, lit)
               : std::make_pair(0.0, 0.0);
}

void Llvmpipe(benchmark::State& state, int threads) {
    static std::map<int, std::pair<double, double>> answers;
    if (!answers.count(threads)) {
        Processors processors(threads);
        answers[threads] = RunAnchor(threads);
    }
    const auto [nanoseconds, lit] = answers[threads];
    if (nanoseconds <= 0) {
        state.SkipWithError("bench_llvmpipe_frame failed");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(nanoseconds * 1e-9);
    state.counters["lit"] = lit;
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

void RegisterAll() {
    for (int workers : {1, 2, 4}) {
        const std::string family =
            "PolygonFrame/200k-1920x1080-" + std::to_string(workers) + "threads";
        benchmark::RegisterBenchmark((family + "/ours").c_str(),
                                     [workers](benchmark::State& s) { Ours(s, workers); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((family + "/anchor:llvmpipe").c_str(),
                                     [workers](benchmark::State& s) { Llvmpipe(s, workers); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchsupport::SetTarget(family, "ours", 1.0, "<= 1.00 (ours: fill)");
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
