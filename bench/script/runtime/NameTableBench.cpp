// Sorted name tables beside std::unordered_map<std::u16string, int> doing the same job:
// finding names in tables of 100, 10,000 and 100,000 and adding 100,000 names; and a
// variable found on the stack through four frames beside four maps searched in turn.
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNStack.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "support/BenchMain.h"

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Lookups a benchmark iteration makes.
constexpr unsigned kLookups = 1000;

// Names like those of a script's variables, in a shuffled order.
std::vector<std::u16string> MakeNames(unsigned n) {
    std::vector<std::u16string> names;
    for (unsigned i = 0; i < n; ++i) {
        // 100003 is prime and no divisor of 7919, so names stay distinct for n up to 100003, and
        // the product still fits 32 bits there. For i = 13 the number is 102947 % 100003 = 2944.
        // Beyond that, names would repeat and the tables would hold fewer than n.
        std::string narrow = "variable_" + std::to_string(i * 7919u % 100003u);
        names.emplace_back(narrow.begin(), narrow.end());
    }
    // The fixed seed gives both subjects the same names in the same order.
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    return names;
}

// The pointers lead into the strings of `names`, which must stay alive and unchanged while the
// queries are used. Every query is a name from the list, so only successful lookups are measured.
// `names` must not be empty, because its size is the divisor; a name may be drawn more than once.
std::vector<const char16_t*> Queries(const std::vector<std::u16string>& names) {
    std::vector<const char16_t*> queries;
    std::mt19937 random(7);
    for (unsigned i = 0; i < kLookups; ++i)
        queries.push_back(names[random() % names.size()].c_str());
    return queries;
}

// Every query looked up once an iteration.
template <class Lookup>
void LookUpAll(benchmark::State& state, const std::vector<const char16_t*>& queries,
               Lookup lookup) {
    for (auto _ : state)
        for (const char16_t* query : queries)
            benchmark::DoNotOptimize(lookup(query));
    // An item is one lookup, so the rates for tables of different sizes can be compared directly.
    state.SetItemsProcessed(state.iterations() * queries.size());
}

// The table is filled before LookUpAll starts its loop, so adding the names isn't timed. `names`
// outlives the call, as the queries need.
void FindInTable(benchmark::State& state, unsigned n) {
    const auto names = MakeNames(n);
    ZUNStrTagArray table;
    for (const auto& name : names)
        table.AddTag(name.c_str());
    LookUpAll(state, Queries(names), [&](const char16_t* query) { return table.Find(query); });
}

// The map's key is a std::u16string, so each find first builds one from the query pointer; that
// cost is part of the measured lookup.
void FindInMap(benchmark::State& state, unsigned n) {
    const auto names = MakeNames(n);
    std::unordered_map<std::u16string, int> map;
    for (unsigned i = 0; i < n; ++i)
        map.emplace(names[i], int(i));
    LookUpAll(state, Queries(names), [&](const char16_t* query) { return map.find(query); });
}

// A new table of all the names each iteration.
template <class Table, class Add> void AddAll(benchmark::State& state, unsigned n, Add add) {
    // Names are made once outside the loop, while the table is created, filled and destroyed
    // inside it, so the time includes freeing its memory.
    const auto names = MakeNames(n);
    for (auto _ : state) {
        Table table;
        for (unsigned i = 0; i < n; ++i)
            add(table, names[i], int(i));
        benchmark::DoNotOptimize(&table);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void AddToTable(benchmark::State& state, unsigned n) {
    // A tag array is given only the name; the number is used by the map, which stores it as the
    // value.
    AddAll<ZUNStrTagArray>(state, n, [](ZUNStrTagArray& table, const std::u16string& name, int) {
        table.AddTag(name.c_str());
    });
}

void AddToMap(benchmark::State& state, unsigned n) {
    using Map = std::unordered_map<std::u16string, int>;
    AddAll<Map>(state, n,
                [](Map& map, const std::u16string& name, int i) { map.emplace(name, i); });
}

// Four frames of eight variables each; the names looked up live in the outermost.
constexpr unsigned kFrames = 4, kFrameVariables = 8;

// Names carry their frame, as in f2_v5, so no inner frame hides a variable of an outer one.
std::u16string VariableName(unsigned frame, unsigned i) {
    const std::string narrow = "f" + std::to_string(frame) + "_v" + std::to_string(i);
    return {narrow.begin(), narrow.end()};
}

// Frame 0 is pushed first and so is the outermost. Queries use only names[0] to names[7], its
// variables, so a search from the top of the stack passes the three inner frames before it finds a
// match.
void FindOnStack(benchmark::State& state) {
    std::vector<std::u16string> names;
    for (unsigned f = 0; f < kFrames; ++f)
        for (unsigned i = 0; i < kFrameVariables; ++i)
            names.push_back(VariableName(f, i));
    ZUNStack stack;
    for (unsigned f = 0; f < kFrames; ++f) {
        stack.PushNamespace(u"frame");
        // Names lie frame after frame: variable 3 of frame 2 is names[2 * 8 + 3], which is
        // names[19].
        for (unsigned i = 0; i < kFrameVariables; ++i)
            stack.AddVariable(names[f * kFrameVariables + i].c_str(), new ZUNInteger(i));
    }
    int index = 0;
    for (auto _ : state)
        for (unsigned q = 0; q < kLookups; ++q) {
            stack.GetElementIndexByName(&index, names[q % kFrameVariables].c_str());
            benchmark::DoNotOptimize(index);
        }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

// Does the stack's search by hand: one map per frame, tried from the innermost to the outermost.
// The stored value numbers the variables across all frames, so f2_v3 has 19.
void FindInFourMaps(benchmark::State& state) {
    std::vector<std::unordered_map<std::u16string, int>> maps(kFrames);
    for (unsigned f = 0; f < kFrames; ++f)
        for (unsigned i = 0; i < kFrameVariables; ++i)
            maps[f].emplace(VariableName(f, i), int(f * kFrameVariables + i));
    std::vector<std::u16string> queries;
    for (unsigned i = 0; i < kFrameVariables; ++i)
        queries.push_back(VariableName(0, i));
    for (auto _ : state)
        for (unsigned q = 0; q < kLookups; ++q) {
            const std::u16string_view query = queries[q % kFrameVariables];
            int index = -1;
            // The test compares f before lowering it, so the body sees 3, 2, 1, 0 and the unsigned
            // counter ends the loop without a pass at a wrapped value. A hit sets index to 0 or
            // more, which stops the search; the names asked for are in map 0, so all four maps are
            // searched.
            for (unsigned f = kFrames; f-- > 0 && index < 0;) {
                // A key string is built for every map tried, four for each query here.
                const auto found = maps[f].find(std::u16string(query));
                if (found != maps[f].end())
                    index = found->second;
            }
            benchmark::DoNotOptimize(index);
        }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

// For each size, map and table are registered under one family name, so their results stand side
// by side. The unsigned suffix on the sizes matches the parameter the benchmark functions take.
int Register() {
    for (unsigned n : {100u, 10000u, 100000u}) {
        const std::string family = "NameTable/find-" + std::to_string(n);
        benchmark::RegisterBenchmark((family + "/anchor:unordered_map").c_str(), FindInMap, n);
        benchmark::RegisterBenchmark((family + "/ZUNStrTagArray").c_str(), FindInTable, n);
    }
    benchmark::RegisterBenchmark("NameTable/add-100000/anchor:unordered_map", AddToMap, 100000u);
    benchmark::RegisterBenchmark("NameTable/add-100000/ZUNStrTagArray", AddToTable, 100000u);
    benchmark::RegisterBenchmark("NameTable/stack-four-frames/anchor:four-unordered_maps",
                                 FindInFourMaps);
    benchmark::RegisterBenchmark("NameTable/stack-four-frames/ZUNStack", FindOnStack);
    return 0;
}

// Initializing this constant makes the registrations before main begins.
const int kRegistered = Register();

} // namespace
