// Benchmarks are named "family/case/subject". In every family/case the subject that
// starts with "anchor:" is the reference; after the run each other subject is printed
// beside it with the ratio of their times (below 1 means faster than the anchor). Times are
// those of the benchmark's thread on the processor, or real time for benchmarks registered
// with UseRealTime().
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace benchsupport {

// The processor time of the calling thread, in nanoseconds: what the table times, for
// timing steps inside a subject.
double ThreadNanoseconds();

// The goal of one subject of a family/case: its time at most `ratio` times the anchor's.
// A throughput of at least n times the anchor's is a ratio of 1 / n. `note` is how the
// goal reads in the table.
void SetTarget(const std::string& routine, const std::string& subject, double ratio,
               const std::string& note);

// Where a rule of the routine itself makes it pay for system calls that the anchor never
// makes, the same routine's `floor` subject replays those calls alone: the table then also
// prints the subject's time over the floor's, held to `ratio`.
void SetFloorTarget(const std::string& routine, const std::string& subject,
                    const std::string& floor, double ratio, const std::string& note);

} // namespace benchsupport
