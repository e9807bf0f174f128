// Temporaries taken from and given back to the context's pools beside the same objects
// created and destroyed through glibc malloc, and through the classes' own new and delete
// (their slabs).
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <new>
#include <string>

namespace {

// Temporaries alive at once, as an expression's operands and results are.
constexpr int kBatch = 64;

// Allocate hands back an owner; release() strips it to a bare pointer, so the object goes back
// once, through the ReleaseObject call in Pooled.
template <class Value> Value* TakePooled(ZUNContext& context) {
    if constexpr (std::is_same_v<Value, ZUNInteger>)
        return ZUNIntegerPool::Allocate(&context).release();
    else
        return ZUNRealPool::Allocate(&context).release();
}

// The value is assigned after the take, where Malloc and ClassNew pass it to the constructor.
template <class Value> void Pooled(benchmark::State& state) {
    ZUNContext context;
    Value* live[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            live[i] = TakePooled<Value>(context);
            live[i]->value = i;
        }
        benchmark::DoNotOptimize(live);
        // Given back in reverse, last taken first, as nested temporaries die; the other two rows
        // keep the same order so that the rows stay comparable.
        for (int i = kBatch - 1; i >= 0; --i)
            context.ReleaseObject(live[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Placement new over std::malloc keeps the class's own operator new out of this row. The memory
// must therefore be given back in two steps, destructor and then std::free, because a plain delete
// would not match the malloc.
template <class Value> void Malloc(benchmark::State& state) {
    Value* live[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            live[i] = new (std::malloc(sizeof(Value))) Value(i);
        benchmark::DoNotOptimize(live);
        for (int i = kBatch - 1; i >= 0; --i) {
            live[i]->~Value();
            std::free(live[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Value> void ClassNew(benchmark::State& state) {
    Value* live[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            live[i] = new Value(i);
        benchmark::DoNotOptimize(live);
        for (int i = kBatch - 1; i >= 0; --i)
            delete live[i];
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Registers three rows per value type; the target names the pool row, and the slab row has none.
template <class Value> void Register(const std::string& kase) {
    const std::string family = "ValuePool/" + kase;
    benchmark::RegisterBenchmark((family + "/anchor:glibc-malloc").c_str(), &Malloc<Value>);
    benchmark::RegisterBenchmark((family + "/value-slab").c_str(), &ClassNew<Value>);
    benchmark::RegisterBenchmark((family + "/pool").c_str(), &Pooled<Value>);
    benchsupport::SetTarget(family, "pool", 0.5, "<= 0.50");
}

// The comma expression runs both registrations while the globals are initialised, before main
// starts, and leaves 0 as the value.
const int kRegistered = (Register<ZUNInteger>("Integer-x64"), Register<ZUNReal>("Real-x64"), 0);

} // namespace
