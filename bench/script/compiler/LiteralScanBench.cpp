// 10^6 C-style integer literals and 10^6 real literals, blank-separated in one text, read by
// the compiler's scanners (kind, then value) beside strtoll and strtod on the same text.
#include "script/compiler/ZUNCompiler.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr int kLiterals = 1000000;

struct PreparedLiterals {
    std::string narrow;
    std::u16string wide;
};

PreparedLiterals Prepare(bool reals) {
    // The fixed seed keeps the literals the same from run to run.
    std::mt19937_64 random(86);
    PreparedLiterals prepared;
    for (int i = 0; i < kLiterals; ++i) {
        if (reals) {
            // The draws 12, 345 and 40 give "12.345e10". The cast to int comes before the
            // subtraction because an unsigned 5 - 30 would wrap instead of giving -25.
            prepared.narrow += std::to_string(random() % 100000) + "." +
                               std::to_string(random() % 1000000) + "e" +
                               std::to_string(int(random() % 61) - 30);
        } else {
            // The random shift of 0 to 59 bits varies the number of digits: a shift of 59 leaves
            // at most 31, while a shift of 0 can keep the top bit, which the cast turns into a
            // negative number.
            prepared.narrow += std::to_string(std::int64_t(random() >> (random() % 60)));
        }
        prepared.narrow += ' ';
    }
    prepared.wide.assign(prepared.narrow.begin(), prepared.narrow.end());
    return prepared;
}

const PreparedLiterals& Literals(bool reals) {
    // The first call builds both texts, whichever one is asked for.
    static const PreparedLiterals integers = Prepare(false);
    static const PreparedLiterals realTexts = Prepare(true);
    return reals ? realTexts : integers;
}

void Anchor(benchmark::State& state, bool reals) {
    const std::string& text = Literals(reals).narrow;
    for (auto _ : state) {
        const char* at = text.c_str();
        double sum = 0;
        for (int i = 0; i < kLiterals; ++i) {
            char* end = nullptr;
            sum += reals ? std::strtod(at, &end) : double(std::strtoll(at, &end, 10));
            // The parse stops at the blank after a literal, and the next call skips that blank as
            // leading space.
            at = end;
        }
        // Keeps the compiler from dropping the parsing as unused work.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLiterals);
}

void Scanners(benchmark::State& state, bool reals) {
    const std::u16string& text = Literals(reals).wide;
    ZUNCompiler compiler;
    compiler.options |= optionCStyleNumber;
    ZUNSourceStream source;
    if (!source.AppendUnits(text.data(), unsigned(text.size())))
        std::abort();
    for (auto _ : state) {
        // The stream is filled once and left at its end by each pass, so it must be rewound.
        source.SetPosition(0);
        double sum = 0;
        for (int i = 0; i < kLiterals; ++i) {
            int isReal = 0;
            // The kind scan comes first because its radix and isReal choose and feed the value
            // scanner below; a nonzero result from that scanner aborts the run.
            const int radix = compiler.ScanNumberKind(&source, &isReal);
            double real = 0;
            std::int64_t integer = 0;
            if (isReal ? compiler.ScanReal(&real, &source, radix)
                       : compiler.ScanInteger(&integer, &source, radix))
                std::abort();
            sum += isReal ? real : double(integer);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLiterals);
}

const int kRegistered = [] {
    for (bool reals : {false, true}) {
        const std::string family = reals ? "LiteralScan/1M-reals" : "LiteralScan/1M-integers";
        const std::string anchor = reals ? "/anchor:strtod" : "/anchor:strtoll";
        // The trailing argument is passed on to the function after the state.
        benchmark::RegisterBenchmark((family + anchor).c_str(), Anchor, reals)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((family + "/scanners").c_str(), Scanners, reals)
            ->Unit(benchmark::kMillisecond);
        benchsupport::SetTarget(family, "scanners", 2.0, "<= 2.00");
    }
    return 0;
}();

} // namespace
