#include "support/BenchMain.h"

#include "runtime/KMWLibrary.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Timing {
    std::string subject;
    double nanoseconds;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.benchmark_name();
            auto slash = name.rfind('/');
            if (slash == std::string::npos)
                continue;
            std::string key = name.substr(0, slash);
            if (order_.emplace(key, order_.size()).second)
                keys_.push_back(key);
            groups_[key].push_back({name.substr(slash + 1), run.GetAdjustedRealTime()});
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %-22s %14s %14s %8s\n", "routine", "subject", "time", "anchor",
                    "ratio");
        for (const std::string& key : keys_) {
            const auto& timings = groups_[key];
            const Timing* anchor = nullptr;
            for (const Timing& t : timings)
                if (t.subject.rfind("anchor:", 0) == 0)
                    anchor = &t;
            for (const Timing& t : timings) {
                if (&t == anchor)
                    continue;
                if (anchor)
                    std::printf("%-44s %-22s %14.1f %14.1f %8.2f  (%s)\n", key.c_str(),
                                t.subject.c_str(), t.nanoseconds, anchor->nanoseconds,
                                t.nanoseconds / anchor->nanoseconds, anchor->subject.c_str() + 7);
                else
                    std::printf("%-44s %-22s %14.1f %14s %8s\n", key.c_str(), t.subject.c_str(),
                                t.nanoseconds, "-", "-");
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, std::size_t> order_;
    std::vector<std::string> keys_;
    std::map<std::string, std::vector<Timing>> groups_;
};

} // namespace

int main(int argc, char** argv) {
    kmwInitializeLibrary();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
