// The codecs' transforms beside FFTW's single-precision DCT-II and DCT-III plans of the same
// size, which compute the same sums scaled differently.
#include "codec/CosineTransform.h"
#include "support/BenchMain.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Subject { Plain, SSE, FFTW };

struct Buffers {
    int n;
    std::vector<float> input, in, out, work;
    explicit Buffers(int size) : n(size), input(size), in(size), out(size), work(size) {
        std::mt19937 random(static_cast<unsigned>(size));
        std::uniform_real_distribution<float> value(-1, 1);
        for (float& v : input)
            v = value(random);
    }
};

// FFTW's REDFT10 is twice our forward sums (four times at k = 0): checked once, so that the
// anchor is seen doing the same job.
void CheckAgainstFFTW(int d) {
    Buffers b(1 << d);
    fftwf_plan plan =
        fftwf_plan_r2r_1d(b.n, b.in.data(), b.work.data(), FFTW_REDFT10, FFTW_ESTIMATE);
    b.in = b.input;
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    const std::vector<float> anchor = b.work;
    b.in = b.input;
    ForwardTransform(b.out.data(), 1, b.in.data(), b.work.data(), d);
    for (int k = 0; k < b.n; ++k) {
        const float ours = b.out[k] * (k == 0 ? 4 : 2);
        if (std::abs(ours - anchor[k]) > 1e-3f * std::sqrt(static_cast<float>(b.n))) {
            std::fprintf(stderr, "ForwardTransform of %d points differs from FFTW at %d\n", b.n, k);
            return;
        }
    }
}

// `ours` runs one of our transforms on the buffers; the anchor is FFTW's plan of `kind`.
template <class Ours>
void Time(benchmark::State& state, int d, Subject subject, fftw_r2r_kind kind, Ours ours) {
    Buffers b(1 << d);
    fftwf_plan plan = subject == Subject::FFTW
                          ? fftwf_plan_r2r_1d(b.n, b.in.data(), b.out.data(), kind, FFTW_MEASURE)
                          : nullptr;
    for (auto _ : state) {
        // Ours spends its input, so every subject starts from a fresh copy.
        std::memcpy(b.in.data(), b.input.data(), b.n * sizeof(float));
        if (plan)
            fftwf_execute(plan);
        else
            ours(b);
        benchmark::ClobberMemory();
    }
    if (plan)
        fftwf_destroy_plan(plan);
    state.SetItemsProcessed(state.iterations() * b.n);
}

void Forward(benchmark::State& state, int d, Subject subject) {
    const auto routine = subject == Subject::SSE ? ForwardTransformSSE : ForwardTransformPlain;
    Time(state, d, subject, FFTW_REDFT10,
         [&](Buffers& b) { routine(b.out.data(), 1, b.in.data(), b.work.data(), d); });
}

void Inverse(benchmark::State& state, int d, Subject subject) {
    const auto routine = subject == Subject::SSE ? InverseTransformSSE : InverseTransformPlain;
    Time(state, d, subject, FFTW_REDFT01,
         [&](Buffers& b) { routine(b.out.data(), b.in.data(), 1, b.work.data(), d); });
}

const std::pair<const char*, Subject> kSubjects[] = {
    {"plain", Subject::Plain}, {"SSE2", Subject::SSE}, {"anchor:FFTW", Subject::FFTW}};

void RegisterAll() {
    // Registration runs before the library starts; the check needs the tables now.
    InitializeCosineTables();
    for (int d : {3, 8, 11}) {
        CheckAgainstFFTW(d);
        const std::string size = std::to_string(1 << d);
        // The fast path within half again of FFTW's measured plans.
        benchsupport::SetTarget("ForwardTransform/" + size, "SSE2", 1.5, "<= 1.50");
        benchsupport::SetTarget("InverseTransform/" + size, "SSE2", 1.5, "<= 1.50");
        for (const auto& [name, subject] : kSubjects) {
            benchmark::RegisterBenchmark(
                ("ForwardTransform/" + size + "/" + name).c_str(),
                [d, subject](benchmark::State& state) { Forward(state, d, subject); });
            benchmark::RegisterBenchmark(
                ("InverseTransform/" + size + "/" + name).c_str(),
                [d, subject](benchmark::State& state) { Inverse(state, d, subject); });
        }
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
