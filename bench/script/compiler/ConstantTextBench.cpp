// 10^5 distinct texts written in a random order as string operands, until the image holds
// its constant-string table, beside Lua 5.4 interning the same texts (lua_pushlstring, every
// string kept alive on the stack). The two run turn about in one loop, each timed on the
// thread's clock, and each counts the page faults of its timed part: memory taken fresh from
// the system costs a fault a page on first use.
#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kTexts = 100000;

// Names as scripts hold them: 6 to 16 letters and digits, distinct, in a random order.
struct PreparedTexts {
    std::vector<std::string> narrow;
    std::vector<std::u16string> wide;

    PreparedTexts() {
        static const char kLetters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
        std::mt19937 random(84);
        std::set<std::string> seen;
        while (narrow.size() < std::size_t(kTexts)) {
            std::string text(6 + random() % 11, ' ');
            for (char& c : text)
                c = kLetters[random() % (sizeof kLetters - 1)];
            if (!seen.insert(text).second)
                continue;
            narrow.push_back(text);
            wide.emplace_back(text.begin(), text.end());
        }
    }
};

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

const PreparedTexts& Texts() {
    static const PreparedTexts texts;
    return texts;
}

// Lua's pass: a fresh state with room for every string, the pushes timed.
double LuaIntern(const PreparedTexts& texts, long* faults) {
    lua_State* lua = luaL_newstate();
    if (!lua || !lua_checkstack(lua, kTexts))
        std::abort();
    const long faultsBefore = MinorFaults();
    const double start = benchsupport::ThreadNanoseconds();
    for (const std::string& text : texts.narrow)
        lua_pushlstring(lua, text.data(), text.size());
    const double spent = benchsupport::ThreadNanoseconds() - start;
    *faults += MinorFaults() - faultsBefore;
    lua_close(lua);
    return spent;
}

// Our pass: a fresh image, the writes and then FinishCode making the image's map and table
// from what they wrote timed.
double WriteStringOperands(const PreparedTexts& texts, long* faults, double* writing,
                           double* finishing) {
    auto image = std::make_unique<ZUNExecutionImageCompiler>();
    const long faultsBefore = MinorFaults();
    const double start = benchsupport::ThreadNanoseconds();
    for (const std::u16string& text : texts.wide)
        image->WriteStringOperand(text);
    const double written = benchsupport::ThreadNanoseconds();
    image->FinishCode();
    const double finished = benchsupport::ThreadNanoseconds();
    *faults += MinorFaults() - faultsBefore;
    *writing += written - start;
    *finishing += finished - written;
    if (image->constantStrings.GetCount() != unsigned(kTexts))
        std::abort();
    return finished - start;
}

// Both passes in each iteration, turn about, so that Lua's and ours see the machine at the
// same moments; each is timed on the thread's own clock.
void ConstantTexts(benchmark::State& state) {
    const PreparedTexts& texts = Texts();
    double lua = 0;
    double writing = 0;
    double finishing = 0;
    long luaFaults = 0;
    long faults = 0;
    bool luaFirst = false;
    for (auto _ : state) {
        luaFirst = !luaFirst;
        if (luaFirst)
            lua += LuaIntern(texts, &luaFaults);
        const double ours = WriteStringOperands(texts, &faults, &writing, &finishing);
        if (!luaFirst)
            lua += LuaIntern(texts, &luaFaults);
        state.SetIterationTime(ours / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
    const auto perPass = [&state](double value) {
        return benchmark::Counter(value, benchmark::Counter::kAvgIterations);
    };
    state.counters["anchor:lua-pushlstring"] = perPass(lua);
    state.counters["faults"] = perPass(double(faults));
    state.counters["faults-lua"] = perPass(double(luaFaults));
    state.counters["step:write-string-operand"] = perPass(writing);
    state.counters["step:finish-code"] = perPass(finishing);
}

const int kRegistered = [] {
    const std::string family = "ConstantTexts/100k-random-order";
    benchmark::RegisterBenchmark((family + "/write-string-operands").c_str(), &ConstantTexts)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "write-string-operands", 2.0, "<= 2.00");
    return 0;
}();

} // namespace
