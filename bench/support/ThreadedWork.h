// Work spread over threads inside one benchmark iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace benchsupport {

// Runs `work` on `threads` threads at once (on this one when there is one), per iteration.
template <class Work>
void OnThreads(benchmark::State& state, int threads, std::int64_t operationsPerThread, Work work) {
    for (auto _ : state) {
        if (threads == 1) {
            work(0);
            continue;
        }
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&, t] { work(t); });
        for (auto& thread : running)
            thread.join();
    }
    state.SetItemsProcessed(state.iterations() * threads * operationsPerThread);
}

} // namespace benchsupport
