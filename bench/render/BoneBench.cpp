// Bending a model of 100,000 vertexes with 32 bones, both paths, beside Eigen doing the same
// weighted transforms on the same arrays.
#include "render/Y3DBonePolygonModel.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times one model's bone transform over a shared scene, once per processor setting, beside a loop
// of Eigen products over the same points. The scene is filled once from a fixed seed, so every run
// bends the same vertexes by the same joints. The Eigen run reads its matrices and translations
// from the model after a bend and at the end compares two of its own results with that model.
constexpr unsigned kVertexes = 100000;
constexpr unsigned kBones = 32;
constexpr unsigned kPerBone = kVertexes / kBones;

// Every bone's range: three quarters full weights, the last quarter (where it meets the
// next bone) fractional.
float WeightAt(unsigned k) {
    // The first 2343 of a bone's 3125 vertexes get 1; the rest cycle through seven values from 0.2
    // to about 0.71. The last, k = 3124, has 3124 % 7 = 2 and so about 0.37.
    return k < kPerBone * 3 / 4 ? 1.0f : 0.2f + 0.6f * float(k % 7) / 7;
}

struct Scene {
    Y3DBonePolygonModel model;
    std::vector<Y3DFloatVector4> unbent;

    Scene() {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> d(-10, 10);
        model.AllocateVertexes(kVertexes);
        for (unsigned i = 0; i < kVertexes; ++i)
            model.GetVertexes()[i] = {d(random), d(random), d(random), 0};
        model.CommitVertexes(0, kVertexes);
        unbent.assign(model.GetVertexes(), model.GetVertexes() + kVertexes);
        for (unsigned b = 0; b < kBones; ++b) {
            auto* bone = new Y3DBonePolygonModel::Y3DBoneJoint;
            bone->SetVertexRange(b * kPerBone, kPerBone);
            for (unsigned k = 0; k < kPerBone; ++k)
                bone->Vertexes.Weights[k] = WeightAt(k);
            bone->Pivot = {float(b), 1, 0};
            // Rotations do not commute, so swapping these two calls would give a different pose.
            bone->RevolveOnY(3.0 * b);
            bone->RevolveOnX(10);
            bone->Translation = {0.5, 0, -0.25};
            model.Bones.Add(bone);
        }
    }
};

// Built on the first call, so both benchmarks initialise the library before they come here.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

void Bend(benchmark::State& state, int processorType) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(processorType);
    Scene& scene = TheScene();
    for (auto _ : state) {
        scene.model.TransformAccordingAsBone();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertexes);
    kmwEnableProcessorType(0);
}

void EigenBend(benchmark::State& state) {
    kmwInitializeLibrary();
    Scene& scene = TheScene();
    // Bends once before the joints' float fields are read, and gives the final check a bent model
    // even when this benchmark runs alone.
    scene.model.TransformAccordingAsBone();
    using Vectors = Eigen::Map<Eigen::Matrix<float, 4, Eigen::Dynamic>, Eigen::Aligned16>;
    std::vector<Y3DFloatVector4> out(kVertexes);
    Vectors points(&out[0].x, 4, kVertexes);
    struct Bone {
        Eigen::Matrix4f m;
        Eigen::Vector4f pivot, shift;
    };
    std::vector<Bone> bones;
    for (unsigned b = 0; b < kBones; ++b) {
        const auto* bone = scene.model.Bones.GetAt(b);
        // The fourth row and column stay zero, as does the pivot's fourth component, so w comes
        // out as 0.
        Bone e{Eigen::Matrix4f::Zero(), {bone->Pivot.x, bone->Pivot.y, bone->Pivot.z, 0}, {}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                e.m(i, j) = bone->FloatMatrix.m[i][j];
        // Folds two additions into one: m * (v - pivot) + pivot + translation.
        e.shift = e.pivot + Eigen::Vector4f(bone->FloatTranslation.x, bone->FloatTranslation.y,
                                            bone->FloatTranslation.z, 0);
        bones.push_back(e);
    }
    // Weights depend only on the place within a bone's range, so one row serves all 32 bones.
    Eigen::RowVectorXf weights(kPerBone);
    for (unsigned k = 0; k < kPerBone; ++k)
        weights(k) = Y3DBonePolygonModel::IsFullWeight(WeightAt(k)) ? 1.0f : WeightAt(k);
    for (auto _ : state) {
        // The bend below works in place, so each iteration must start again from the unbent
        // points.
        std::memcpy(out.data(), scene.unbent.data(), kVertexes * 16);
        for (unsigned b = 0; b < kBones; ++b) {
            auto range = points.middleCols(b * kPerBone, kPerBone);
            // Evaluated into its own matrix: the update below overwrites the columns this product
            // reads.
            const Eigen::Matrix4Xf moved =
                (bones[b].m * (range.colwise() - bones[b].pivot)).colwise() + bones[b].shift;
            range += (moved - range) * weights.asDiagonal();
        }
        benchmark::ClobberMemory();
    }
    // The model's bend, at a full and at a fractional weight.
    for (unsigned k : {1u, kPerBone - 1})
        if (std::abs(out[k].x - scene.model.GetSourceVertexes()[k].x) > 1e-3f)
            state.SkipWithError("Eigen bent differently");
    state.SetItemsProcessed(state.iterations() * kVertexes);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("TransformAccordingAsBone/100k-32-bones/SSE",
                                 [](benchmark::State& s) { Bend(s, 0x3A); });
    benchmark::RegisterBenchmark("TransformAccordingAsBone/100k-32-bones/x87",
                                 [](benchmark::State& s) { Bend(s, 0x02); });
    benchmark::RegisterBenchmark("TransformAccordingAsBone/100k-32-bones/anchor:Eigen", EigenBend);
    benchsupport::SetTarget("TransformAccordingAsBone/100k-32-bones", "SSE", 2.0,
                            "<= 2.00 (half thr)");
}

// The comma expression runs the registration during static initialisation; the value 0 itself is
// not used.
const int kRegistered = (RegisterAll(), 0);

} // namespace
