// The vector routines of the SSE set beside the x87 set, which is their anchor.
#include "render/VectorRoutines.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Built with the x87 set whichever set is being timed, so both start from identical elements.
Y3DFloatMatrix SomeMatrix() {
    Y3DFloatMatrix m;
    m.SetIdentity();
    X87VectorRoutines.RevolveOnX(&m, 0.3f, 0.95f);
    X87VectorRoutines.RevolveOnZ(&m, 0.6f, 0.8f);
    return m;
}

// Source and destination for n vertexes, owned here and aligned to 16 bytes. The fixed seed gives
// both sets the same input; the destination is left unfilled, so it may only be written until a
// transform has run.
struct Vertices {
    Y3DFloatVector4* src;
    Y3DFloatVector4* dst;
    int n;
    explicit Vertices(int count) : n(count) {
        src = static_cast<Y3DFloatVector4*>(std::aligned_alloc(16, sizeof(Y3DFloatVector4) * n));
        dst = static_cast<Y3DFloatVector4*>(std::aligned_alloc(16, sizeof(Y3DFloatVector4) * n));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> d(-100, 100);
        for (int k = 0; k < n; ++k)
            src[k] = {d(random), d(random), d(random), 0};
    }
    ~Vertices() {
        std::free(src);
        std::free(dst);
    }
};

using Body = std::function<void(benchmark::State&, const Y3DVectorRoutineSet&)>;

// Registers one body twice, once for each set, so the two timings differ only in the routine table
// passed in. The lambdas copy the body because they run long after this call has returned.
void Register(const std::string& routine, Body body) {
    benchmark::RegisterBenchmark((routine + "/SSE").c_str(),
                                 [=](benchmark::State& s) { body(s, SSEVectorRoutines); });
    benchmark::RegisterBenchmark((routine + "/anchor:x87").c_str(),
                                 [=](benchmark::State& s) { body(s, X87VectorRoutines); });
}

void RegisterAll() {
    // From 16 vertexes, where the cost of the call itself weighs most, up to 65,536, where the
    // work per vertex dominates.
    for (int n : {16, 1024, 65536}) {
        Register("TransformVectors/" + std::to_string(n),
                 [n](benchmark::State& s, const Y3DVectorRoutineSet& set) {
                     Vertices v(n);
                     const Y3DFloatMatrix m = SomeMatrix();
                     const Y3DFloatVector t{1, 2, 3};
                     for (auto _ : s) {
                         set.TransformVectors(&m, v.dst, v.src, &t, v.n);
                         benchmark::ClobberMemory();
                     }
                     s.SetItemsProcessed(s.iterations() * n);
                 });
    }
    Register("MultiplyMatrix", [](benchmark::State& s, const Y3DVectorRoutineSet& set) {
        const Y3DFloatMatrix start = SomeMatrix(), b = SomeMatrix();
        for (auto _ : s) {
            // A fresh copy each time, since the product is written over its first operand;
            // otherwise the elements would drift from one iteration to the next. The copy is timed
            // for both sets.
            Y3DFloatMatrix a = start;
            set.MultiplyMatrix(&a, &b);
            benchmark::DoNotOptimize(a);
        }
    });
    Register("InverseMatrix", [](benchmark::State& s, const Y3DVectorRoutineSet& set) {
        const Y3DFloatMatrix a = SomeMatrix();
        Y3DFloatMatrix inverse;
        for (auto _ : s) {
            set.InverseMatrix(&inverse, &a);
            benchmark::DoNotOptimize(inverse);
        }
    });
    Register("NormalizeVector", [](benchmark::State& s, const Y3DVectorRoutineSet& set) {
        Y3DFloatVector v{1, 2, 3};
        for (auto _ : s) {
            set.NormalizeVector(&v);
            // Stretches the vector again so that the next pass doesn't start from a unit vector.
            // The first pass starts at a length of about 3.74, the later ones at about 3. The
            // scaling is part of the time on both sides.
            set.ScaleVector(&v, 3.0f);
            benchmark::DoNotOptimize(v);
        }
    });
    Register("RevolveAxisToZ", [](benchmark::State& s, const Y3DVectorRoutineSet& set) {
        Y3DFloatMatrix m = SomeMatrix();
        const Y3DFloatVector axis{1, 2, 3};
        for (auto _ : s) {
            // The matrix lives outside the loop, so whatever one call leaves in it is what the
            // next call is given.
            set.RevolveAxisToZ(&m, &axis);
            benchmark::DoNotOptimize(m);
        }
    });
    Register("GetMinimumVector", [](benchmark::State& s, const Y3DVectorRoutineSet& set) {
        // The vertexes are made outside the loop, and no item count is set, so the result is the
        // time of a call over all 1024.
        Vertices v(1024);
        Y3DFloatVector4 low;
        for (auto _ : s) {
            set.GetMinimumVector(&low, v.src, v.n);
            benchmark::DoNotOptimize(low);
        }
    });
}

// Initialising this constant runs the registration before main starts; the comma operator drops
// the void result and stores 0.
const int kRegistered = (RegisterAll(), 0);

} // namespace
