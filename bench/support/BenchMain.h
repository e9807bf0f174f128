// Benchmarks are named "family/case/subject". In every family/case the subject that
// starts with "anchor:" is the reference; after the run each other subject is printed
// beside it with the ratio of their times (below 1 means faster than the anchor).
#pragma once

#include <benchmark/benchmark.h>
