#include "support/BenchMain.h"

#include "runtime/KMWLibrary.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Timing {
    std::string subject;
    double nanoseconds;
    double share = -1; // of the subject's whole time, for a step counted inside it
};

struct Target {
    double ratio;
    std::string note;
    std::string floor; // the subject the ratio is taken over; the anchor when empty
};

using TargetMap = std::map<std::pair<std::string, std::string>, Target>;

TargetMap& Targets() {
    static TargetMap targets;
    return targets;
}

TargetMap& FloorTargets() {
    static TargetMap targets;
    return targets;
}

// Milliseconds from a tenth of a microsecond on, else microseconds.
std::string Time(double nanoseconds) {
    char text[32];
    if (nanoseconds >= 100000)
        std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f us", nanoseconds / 1e3);
    return text;
}

std::string Ratio(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            // Subjects timed in real time say so in their name (as fixed iteration
            // counts and minimum times do); the table keys them without it.
            benchmark::BenchmarkName id = run.run_name;
            const bool realTime = !id.time_type.empty();
            id.time_type.clear();
            id.iterations.clear();
            id.min_time.clear();
            std::string name = id.str();
            auto slash = name.rfind('/');
            if (slash == std::string::npos)
                continue;
            std::string key = name.substr(0, slash);
            if (order_.emplace(key, order_.size()).second)
                keys_.push_back(key);
            // The time of a unit that was set (milliseconds) is taken back to nanoseconds.
            const double scale = benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                 benchmark::GetTimeUnitMultiplier(run.time_unit);
            // The time on the benchmark's own thread: the routines run on one thread, and
            // the machine may be busy with others. Work spread over threads that wait on each
            // other (sockets) is timed in real time.
            const double whole =
                (realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) * scale;
            groups_[key].push_back({name.substr(slash + 1), whole});
            // Counters named "step:..." are nanoseconds a run of the subject spent in a step;
            // one named "anchor:..." is the nanoseconds of the anchor timed in the same loop,
            // turn about with the subject, so that both see the machine at the same moments.
            for (const auto& [counter, value] : run.counters)
                if (counter.rfind("step:", 0) == 0)
                    groups_[key].push_back({"  " + counter, value.value, value.value / whole});
                else if (counter.rfind("anchor:", 0) == 0)
                    groups_[key].push_back({counter, value.value});
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-36s %-26s %11s %11s %7s  %-24s %s\n", "routine", "ours", "time", "anchor",
                    "ratio", "target (time ratio)", "met");
        for (const std::string& key : keys_) {
            const auto& timings = groups_[key];
            const Timing* anchor = nullptr;
            for (const Timing& t : timings)
                if (t.subject.rfind("anchor:", 0) == 0)
                    anchor = &t;
            for (const Timing& t : timings) {
                if (&t == anchor)
                    continue;
                if (t.share >= 0) {
                    std::printf("%-36s %-26s %11s %11s %6.1f%%\n", key.c_str(), t.subject.c_str(),
                                Time(t.nanoseconds).c_str(), "share", 100 * t.share);
                    continue;
                }
                const auto target = Targets().find({key, t.subject});
                const bool aimed = target != Targets().end() && anchor;
                const double ratio = anchor ? t.nanoseconds / anchor->nanoseconds : 0;
                std::printf(
                    "%-36s %-26s %11s %11s %7s  %-24s %s\n", key.c_str(), t.subject.c_str(),
                    Time(t.nanoseconds).c_str(), anchor ? Time(anchor->nanoseconds).c_str() : "-",
                    anchor ? Ratio(ratio).c_str() : "-", aimed ? target->second.note.c_str() : "-",
                    aimed ? (ratio <= target->second.ratio ? "met" : "NOT MET") : "-");
            }
            PrintOverFloors(key, timings);
            if (anchor)
                std::printf("%-36s   (anchor: %s)\n", "", anchor->subject.c_str() + 7);
        }
        std::fflush(stdout);
    }

private:
    static const Timing* Find(const std::vector<Timing>& timings, const std::string& subject) {
        for (const Timing& t : timings)
            if (t.subject == subject)
                return &t;
        return nullptr;
    }

    // Each subject held to its floor: its time over the floor subject's.
    static void PrintOverFloors(const std::string& key, const std::vector<Timing>& timings) {
        for (const Timing& t : timings) {
            const auto target = FloorTargets().find({key, t.subject});
            if (target == FloorTargets().end())
                continue;
            const Timing* floor = Find(timings, target->second.floor);
            if (!floor)
                continue;
            const double ratio = t.nanoseconds / floor->nanoseconds;
            const std::string subject = t.subject + " over " + floor->subject;
            std::printf("%-36s %-26s %11s %11s %7s  %-24s %s\n", key.c_str(), subject.c_str(),
                        Time(t.nanoseconds).c_str(), Time(floor->nanoseconds).c_str(),
                        Ratio(ratio).c_str(), target->second.note.c_str(),
                        ratio <= target->second.ratio ? "met" : "NOT MET");
        }
    }

    std::map<std::string, std::size_t> order_;
    std::vector<std::string> keys_;
    std::map<std::string, std::vector<Timing>> groups_;
};

} // namespace

namespace benchsupport {

double ThreadNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e9 + now.tv_nsec;
}

void SetTarget(const std::string& routine, const std::string& subject, double ratio,
               const std::string& note) {
    Targets()[{routine, subject}] = Target{ratio, note, {}};
}

void SetFloorTarget(const std::string& routine, const std::string& subject,
                    const std::string& floor, double ratio, const std::string& note) {
    FloorTargets()[{routine, subject}] = Target{ratio, note, floor};
}

} // namespace benchsupport

int main(int argc, char** argv) {
    kmwInitializeLibrary();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
