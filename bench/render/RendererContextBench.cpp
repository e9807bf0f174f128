// The render context's TransformVertices over a million vertexes, both paths, beside
// Eigen transforming the same arrays.
#include "render/RendererContext.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include <Eigen/Dense>

#include <cstdlib>
#include <random>

namespace {

// 1,048,576 vertexes; at four floats each, every array is 16 MiB.
constexpr int kVertexes = 1 << 20;

// Owns the source and destination blocks of one run. The seed is fixed, so the renderer and Eigen
// get the same vertexes, and both blocks start on a 16-byte boundary, which the Eigen maps below
// are promised.
struct Arrays {
    Y3DFloatVector4* src;
    Y3DFloatVector4* dst;
    Arrays() {
        src = static_cast<Y3DFloatVector4*>(
            std::aligned_alloc(16, sizeof(Y3DFloatVector4) * kVertexes));
        dst = static_cast<Y3DFloatVector4*>(
            std::aligned_alloc(16, sizeof(Y3DFloatVector4) * kVertexes));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> d(-100, 100);
        for (int k = 0; k < kVertexes; ++k) {
            src[k] = {d(random), d(random), d(random), 0};
            // Writing the destination as well touches its pages before the first transform.
            dst[k] = {};
        }
    }
    ~Arrays() {
        std::free(src);
        std::free(dst);
    }
};

const Y3DFloatMatrix kMatrix{
    {{0.8f, -0.6f, 0.1f, 0}, {0.6f, 0.8f, -0.2f, 0}, {0.0f, 0.3f, 0.95f, 0}}};
const Y3DFloatVector kTranslation{1, 2, 3};

void ContextTransform(benchmark::State& state, int processorType) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(processorType);
    RendererContext* context = CreateRendererContext();
    rc::SetModelTransform(context, &kMatrix, &kTranslation, nullptr);
    Arrays arrays;
    // One untimed pass, matched by the one in EigenTransform.
    rc::TransformVertices(context, arrays.dst, arrays.src, kVertexes);
    for (auto _ : state) {
        rc::TransformVertices(context, arrays.dst, arrays.src, kVertexes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertexes);
    rc::Destroy(context);
    kmwEnableProcessorType(0);
}

void EigenTransform(benchmark::State& state) {
    Arrays arrays;
    using Vectors = Eigen::Map<Eigen::Matrix<float, 4, Eigen::Dynamic>, Eigen::Aligned16>;
    // Each column of the map is one vertex, since Eigen stores columns one after another by
    // default; nothing is copied.
    Vectors src(&arrays.src->x, 4, kVertexes), dst(&arrays.dst->x, 4, kVertexes);
    // The fourth row and column stay zero and so does the translation's fourth element, so the
    // fourth component of each result is 0.
    Eigen::Matrix4f m = Eigen::Matrix4f::Zero();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = kMatrix.m[i][j];
    // Vertexes are column vectors here: (1, 0, 0) picks out the first column, (0.8, 0.6, 0), and
    // the translation makes it (1.8, 2.6, 3).
    const Eigen::Vector4f t(kTranslation.x, kTranslation.y, kTranslation.z, 0);
    // noalias holds because src and dst are separate blocks.
    dst.noalias() = (m * src).colwise() + t;
    for (auto _ : state) {
        dst.noalias() = (m * src).colwise() + t;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertexes);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("TransformVertices/1M/SSE",
                                 [](benchmark::State& s) { ContextTransform(s, 0x3A); });
    benchmark::RegisterBenchmark("TransformVertices/1M/x87",
                                 [](benchmark::State& s) { ContextTransform(s, 0x02); });
    benchmark::RegisterBenchmark("TransformVertices/1M/anchor:Eigen", EigenTransform);
    // Only the SSE path has a target; the x87 time is reported without one.
    benchsupport::SetTarget("TransformVertices/1M", "SSE", 0.5, "<= 0.50 (2x thr)");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
