// A call forwarded synchronously to a script window's own thread and waited for, beside
// Qt's blocking queued invocation of the same empty work on a thread running Qt's event
// loop, both from this thread, in the same process.
#include "script/library/window/ZUNWindow.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "support/BenchMain.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>

namespace {

std::atomic<long> g_done{0};

ZUNWindow* OpenWindow() {
    static ZUNWindow* const window = [] {
        InitializeLibraryEnvironment(0, nullptr);
        auto* opened = new ZUNWindow;
        if (opened->OpenDisplay("forward", 0, 64, 48, 0, 0, nullptr) != 0)
            return static_cast<ZUNWindow*>(nullptr);
        return opened;
    }();
    return window;
}

void Forwarded(benchmark::State& state) {
    ZUNWindow* window = OpenWindow();
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(window->RunOnWindowThread(
            [] {
                g_done.fetch_add(1, std::memory_order_relaxed);
                return LRESULT(0);
            },
            1));
}

void QtBlockingQueued(benchmark::State& state) {
    // The window's platform starts Qt's application, which Qt's event loops need.
    if (!OpenWindow()) {
        state.SkipWithError("no window");
        return;
    }
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();
    for (auto _ : state)
        QMetaObject::invokeMethod(
            &receiver, [] { g_done.fetch_add(1, std::memory_order_relaxed); },
            Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

const int kRegistered = [] {
    const std::string family = "WindowForward/synchronous-empty-call";
    benchmark::RegisterBenchmark((family + "/anchor:Qt::BlockingQueuedConnection").c_str(),
                                 &QtBlockingQueued)
        ->UseRealTime();
    benchmark::RegisterBenchmark((family + "/ZUNWindow::RunOnWindowThread").c_str(), &Forwarded)
        ->UseRealTime();
    benchsupport::SetTarget(family, "ZUNWindow::RunOnWindowThread", 2.0, "<= 2.00");
    return 0;
}();

} // namespace
