// Modules linked one after another into an image: the time per module after 1, 10, 100
// and 1000 modules (it must stay flat), and the merge of functions and texts beside the
// same merge into std::unordered_map.
#include "script/runtime/program/ZUNExecutionImage.h"
#include "support/BenchMain.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Builds all modules up front, then times how long a fresh image takes to link them in index
// order, and divides that by the number of modules. A module refers only to functions of the
// module before it, or of itself for module 0, so its references name functions already linked or
// its own. Modules made without code addresses and references feed both the hash-map merge and its
// Link counterpart, so the two do the same work. Registration runs while the program's constants
// are initialized.
constexpr std::uint32_t kFunctions = 50;
constexpr std::uint32_t kTexts = 20;
constexpr std::uint32_t kCodeAddresses = 120;
constexpr std::uint32_t kReferences = 40;
constexpr std::uint32_t kStringOperands = 40;
// Four bytes for each position: 4 * (120 + 40 + 40) = 800. The three loops of MakeModule fill this
// exactly: code addresses from 0, references from 480, string operands from 640.
constexpr std::uint32_t kCodeSize = 4 * (kCodeAddresses + kReferences + kStringOperands);

// Widens char by char, which is right only for ASCII; the names and texts built here are nothing
// else.
std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The module number keeps names apart between modules, as in m3_f7; a repeated name would end
// HashMerge with an error.
std::u16string FunctionName(int module, std::uint32_t function) {
    return Ascii("m" + std::to_string(module) + "_f" + std::to_string(function));
}

// Without a module number, so every module brings the same 20 texts and the merge has to join
// their positions.
std::u16string Text(std::uint32_t i) {
    return Ascii("text" + std::to_string(i));
}

// Functions of their own, references to the previous module's functions, shared texts.
std::unique_ptr<ZUNExecutionImage> MakeModule(int index, bool withCode) {
    auto module = std::make_unique<ZUNExecutionImage>();
    // Without code, 20 * 8 = 160 zero bytes leave one 4-byte slot for each of the 40 string
    // operands.
    std::vector<std::uint8_t> code(withCode ? kCodeSize : kTexts * 8, 0);
    module->SetCode(code.data(), std::uint32_t(code.size()));
    // The remainder keeps the start inside the code: in the 160-byte form, function 20 starts at 0
    // again. It reads codeSize, so SetCode has to come first.
    for (std::uint32_t f = 0; f < kFunctions; ++f)
        module->AddFunction(FunctionName(index, f).c_str(), (f * 8) % module->codeSize, 0);
    // Runs on through the three loops, so no two entries share a slot.
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; withCode && i < kCodeAddresses; ++i, at += 4)
        module->codeAddressPositions.push_back(at);
    // References take functions 0 to 39 of a module's 50, so each name exists.
    for (std::uint32_t i = 0; withCode && i < kReferences; ++i, at += 4)
        module->AddFunctionReference(FunctionName(index > 0 ? index - 1 : 0, i).c_str(), at);
    const std::uint32_t operands = withCode ? kStringOperands : kTexts * 2;
    // Each text gets two positions: without code, text3 stands at 12 and 92.
    for (std::uint32_t i = 0; i < operands; ++i, at += 4)
        module->constantStringReferences.Add(Text(i % kTexts), at);
    return module;
}

std::vector<std::unique_ptr<ZUNExecutionImage>> MakeModules(int count, bool withCode) {
    std::vector<std::unique_ptr<ZUNExecutionImage>> modules;
    for (int i = 0; i < count; ++i)
        modules.push_back(MakeModule(i, withCode));
    return modules;
}

// Only the time handed to SetIterationTime counts, so benchmarks using this must be registered
// with UseManualTime. The work includes making and destroying its containers.
template <typename Work> void TimePerModule(benchmark::State& state, int count, Work work) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count() / count);
    }
}

void LinkModules(benchmark::State& state, int count, bool withCode) {
    const auto modules = MakeModules(count, withCode);
    TimePerModule(state, count, [&] {
        // Local to the work, so every iteration starts from an empty image; linking into a used
        // one would meet the same function names again.
        ZUNExecutionImage target;
        for (const auto& module : modules)
            if (target.Link(module.get(), linkSharedClasses))
                state.SkipWithError("link failed");
    });
}

// The same function and text merge into hash maps: a record per name with the duplicate
// check, the positions of each text appended past the code base.
void HashMerge(benchmark::State& state, int count) {
    const auto modules = MakeModules(count, false);
    TimePerModule(state, count, [&] {
        std::unordered_map<std::u16string, ZUNFunctionRecord> functions;
        std::unordered_map<std::u16string, ZUNPositionList> texts;
        // Where the current module's code would start in the joined image. With 160 bytes a
        // module, module 2 has base 320, and its text3 at 12 is recorded as 332.
        std::uint32_t base = 0;
        for (const auto& module : modules) {
            for (const auto& [name, record] : module->functions)
                if (!functions.emplace(name, *record).second)
                    state.SkipWithError("duplicate");
            for (const auto& [text, positions] : module->constantStringReferences) {
                ZUNPositionList& list = texts[std::u16string(text)];
                for (std::uint32_t p : positions)
                    list.push_back(p + base);
            }
            // Raised only after the module's positions are moved, since they are relative to its
            // own start.
            base += module->codeSize;
        }
        benchmark::DoNotOptimize(functions.size() + texts.size());
    });
}

// A run links the modules into a fresh image; a few runs of the large counts suffice.
int RunsFor(int count) {
    // Up to 1000 modules, every case links 5000 in total: 500 runs of 10, 5 runs of 1000. The
    // floor of 5 keeps larger counts from getting too few runs, or none.
    return std::max(5, 5000 / count);
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("ImageLink/per-module/anchor:after-1", LinkModules, 1, true)
        ->UseManualTime()
        ->Iterations(RunsFor(1));
    for (int count : {10, 100, 1000}) {
        const std::string subject = "after-" + std::to_string(count);
        benchmark::RegisterBenchmark(("ImageLink/per-module/" + subject).c_str(), LinkModules,
                                     count, true)
            ->UseManualTime()
            ->Iterations(RunsFor(count));
        benchsupport::SetTarget("ImageLink/per-module", subject, 2.0, "<= 2.00 (flat)");
    }
    benchmark::RegisterBenchmark("ImageLink/function-text-merge/anchor:unordered_map", HashMerge,
                                 1000)
        ->UseManualTime()
        ->Iterations(RunsFor(1000));
    // Passing false leaves out code addresses and function references, which the hash-map side
    // doesn't handle either.
    benchmark::RegisterBenchmark("ImageLink/function-text-merge/Link", LinkModules, 1000, false)
        ->UseManualTime()
        ->Iterations(RunsFor(1000));
    return 0;
}();

} // namespace
