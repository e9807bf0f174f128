// 10^5 distinct texts written in a random order as string operands, until the image holds
// its constant-string table, beside Lua 5.4 interning the same texts (lua_pushlstring, every
// string kept alive on the stack).
#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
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

const PreparedTexts& Texts() {
    static const PreparedTexts texts;
    return texts;
}

void LuaIntern(benchmark::State& state) {
    const PreparedTexts& texts = Texts();
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* lua = luaL_newstate();
        if (!lua_checkstack(lua, kTexts))
            std::abort();
        state.ResumeTiming();
        for (const std::string& text : texts.narrow)
            lua_pushlstring(lua, text.data(), text.size());
        state.PauseTiming();
        lua_close(lua);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

double NanosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

// The writes, then FinishCode making the image's map and table from what they wrote.
void WriteStringOperands(benchmark::State& state) {
    const PreparedTexts& texts = Texts();
    double writing = 0;
    double finishing = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto image = std::make_unique<ZUNExecutionImageCompiler>();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const std::u16string& text : texts.wide)
            image->WriteStringOperand(text);
        writing += NanosecondsSince(start);
        const auto finish = std::chrono::steady_clock::now();
        image->FinishCode();
        finishing += NanosecondsSince(finish);
        state.PauseTiming();
        if (image->constantStrings.GetCount() != unsigned(kTexts))
            std::abort();
        image.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
    state.counters["step:write-string-operand"] =
        benchmark::Counter(writing, benchmark::Counter::kAvgIterations);
    state.counters["step:finish-code"] =
        benchmark::Counter(finishing, benchmark::Counter::kAvgIterations);
}

const int kRegistered = [] {
    const std::string family = "ConstantTexts/100k-random-order";
    benchmark::RegisterBenchmark((family + "/anchor:lua-pushlstring").c_str(), &LuaIntern)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/write-string-operands").c_str(), &WriteStringOperands)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "write-string-operands", 2.0, "<= 2.00");
    return 0;
}();

} // namespace
