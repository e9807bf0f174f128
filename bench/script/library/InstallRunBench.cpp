// The install run copying a plan of 100 files, 1 GB in all, beside std::filesystem's
// copy_file of the same files, in real time: the run reads and writes 64 KB pieces on its
// worker with progress, each into a temporary file renamed into place.
#include "script/library/install/ZUNSetupInstallRun.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Times copying 100 equal files into an install folder, either through ZUNSetupInstallRun and its
// copy worker or with std::filesystem::copy_file. The sources are written once, on the first call
// of Files, and both variants read them. Install serves both: a flag picks the way of copying, and
// the destination is removed at the start of each iteration. HOME points into the benchmark's own
// folder while the loop runs.
constexpr int kFiles = 100;
// The division rounds down to 10,737,418 bytes a file, so the total is 1,073,741,800, 24 bytes
// short of a full GB.
constexpr std::size_t kFileBytes = (std::size_t(1) << 30) / kFiles;

struct Sources {
    std::string home, folder;
    std::vector<std::string> files;
    Sources() {
        char pattern[] = "/tmp/kmw-install-bench-XXXXXX";
        home = mkdtemp(pattern) ? pattern : "/tmp";
        folder = home + "/src";
        std::filesystem::create_directories(folder);
        std::vector<char> bytes(kFileBytes);
        // The fixed seed gives the same file contents in each process.
        std::mt19937_64 random(3);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const std::uint64_t r = random();
            // Each draw fills eight bytes. The size leaves a remainder of 2, so the second
            // condition stops the last round after two bytes.
            for (int k = 0; k < 8 && i + k < bytes.size(); ++k)
                bytes[i + k] = char(r >> (8 * k));
        }
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(folder + "/f" + std::to_string(i) + ".bin");
            // Makes the files differ from each other without filling the buffer again.
            bytes[0] = char(i);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement.
            std::ofstream(files.back(), std::ios::binary).write(bytes.data(), long(bytes.size()));
        }
    }
    ~Sources() { std::filesystem::remove_all(home); }
};

const Sources& Files() {
    static const Sources sources;
    return sources;
}

void Install(benchmark::State& state, bool anchor) {
    const Sources& sources = Files();
    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string keptHome = oldHome ? oldHome : "";
    setenv("HOME", sources.home.c_str(), 1);
    const std::string base = sources.home + "/inst";
    for (auto _ : state) {
        // This is inside the timed loop, so from the second iteration on both variants also pay
        // for deleting the previous copy.
        std::filesystem::remove_all(base);
        if (anchor) {
            std::filesystem::create_directories(base + "/App");
            for (const std::string& file : sources.files)
                std::filesystem::copy_file(file, base + "/App/" + std::filesystem::path(file).filename().string());
        } else {
            // Declared ahead of the run that is handed them, so the run is destroyed first.
            ZUNSetupFileList plan, log;
            for (const std::string& file : sources.files)
                plan.AddFile(u"App", EWideString(file.c_str()).GetBuffer());
            ZUNSetupCopyWorker worker;
            ZUNSetupInstallRun run(plan, log, worker);
            run.Start(EWideString(base.c_str()).GetBuffer());
            while (!run.IsFinished()) {
                EWideString destination;
                // Only a result of 0 leads to a wait for the worker, which has no time limit;
                // after other results the loop goes straight back to IsFinished.
                if (run.Next(&destination, nullptr) == 0)
                    worker.WaitCopyFinished(INFINITE);
            }
        }
    }
    std::filesystem::remove_all(base);
    setenv("HOME", keptHome.c_str(), 1);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFiles * kFileBytes));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("InstallRun/100 files 1GB/ZUNSetupInstallRun",
                                 [](benchmark::State& s) { Install(s, false); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("InstallRun/100 files 1GB/anchor:std::filesystem::copy_file",
                                 [](benchmark::State& s) { Install(s, true); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget("InstallRun/100 files 1GB", "ZUNSetupInstallRun", 2.0, "<= 2.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
