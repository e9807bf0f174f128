// One activation step of a tree of 10,000 joints, each moving along a position curve and
// turning along an angle curve and a quaternion curve, beside Eigen computing the same
// Bezier points, quaternion matrices and turns for the same control points.
#include "runtime/KMWLibrary.h"
#include "script/library/model/ZUNModelJoint.h"
#include "support/BenchMain.h"

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times one step of an animated joint tree, by AdvanceActivation on its root and by an Eigen loop
// over the same control points. The tree is built on first use and shared: each joint gets random
// curves, which are also kept in one flat list for the Eigen loop to walk. The joint run moves the
// tree's activation on with each iteration, while the Eigen run only reads the curves and keeps
// its own time.
constexpr unsigned kBranches = 100;
// With the root and the branches this makes 1 + 100 + 100 * 99 = 10,001 joints.
constexpr unsigned kLeaves = 99;
constexpr std::int32_t kDuration = 1000000;
constexpr std::int32_t kStep = 16;
constexpr double kDegree = 0.01745329251993889;
// Seven control points: two segments per curve.
constexpr unsigned kPoints = 7;

struct Curves {
    Y3DFloatVector position[kPoints];
    Y3DFloatVector angle[kPoints];
    ECurveQuaternion rotation[kPoints];
};

Curves RandomCurves(std::mt19937& random) {
    std::uniform_real_distribution<float> d(-1, 1);
    Curves c;
    for (unsigned i = 0; i < kPoints; ++i) {
        c.position[i] = {d(random) * 10, d(random) * 10, d(random) * 10};
        c.angle[i] = {d(random) * 180, d(random) * 180, d(random) * 180};
        // The first component stays between about 0.5 and 1.5. A Bezier blend is a weighted mean,
        // so it stays in that range too, and normalising never meets a quaternion of length zero.
        c.rotation[i] = {1 + d(random) * 0.5f, d(random), d(random), d(random)};
    }
    return c;
}

struct Tree {
    ZUNModelJoint root;
    std::vector<Curves> curves;

    Tree() {
        // The fixed seed gives the same curves in each process.
        std::mt19937 random(130);
        Prepare(root, random);
        for (unsigned b = 0; b < kBranches; ++b) {
            auto* branch = new ZUNModelJoint;
            Prepare(*branch, random);
            for (unsigned l = 0; l < kLeaves; ++l) {
                auto* leaf = new ZUNModelJoint;
                Prepare(*leaf, random);
                branch->SubJoints.Add(static_cast<Y3DModelJoint*>(leaf));
            }
            root.SubJoints.Add(static_cast<Y3DModelJoint*>(branch));
        }
    }

    void Prepare(ZUNModelJoint& joint, std::mt19937& random) {
        curves.push_back(RandomCurves(random));
        // Taken after push_back, because growing the vector may move its elements.
        const Curves& c = curves.back();
        joint.SetCurves(c.position, kPoints, c.angle, kPoints, nullptr, 0);
        joint.SetRotationCurve(c.rotation, kPoints);
        joint.StartActivation(kDuration, 1);
    }
};

Tree& TheTree() {
    static Tree tree;
    return tree;
}

void Step(benchmark::State& state) {
    kmwInitializeLibrary();
    Tree& tree = TheTree();
    for (auto _ : state) {
        // One call on the root steps the tree, and each iteration goes on from the time the last
        // one reached.
        benchmark::DoNotOptimize(tree.root.AdvanceActivation(kStep));
        benchmark::ClobberMemory();
    }
    // An item is one joint, so the reported rate is joints a second in both runs.
    state.SetItemsProcessed(state.iterations() * std::int64_t(tree.curves.size()));
}

// The same step in Eigen: the three Bezier blends of the segment reached, the quaternion
// normalised and made a matrix, then turned about Z, Y and X; the position goes to the joint.
void EigenStep(benchmark::State& state) {
    Tree& tree = TheTree();
    const std::size_t n = tree.curves.size();
    std::vector<Eigen::Matrix3d> matrices(n);
    std::vector<Eigen::Vector3d> positions(n);
    std::int64_t time = 0;
    for (auto _ : state) {
        // Wraps to 0 after 62,500 steps, so the time stays below the duration and t below 1.
        time = (time + kStep) % kDuration;
        const double t = double(time) / kDuration;
        const unsigned segment = t <= 0.5 ? 0 : 1;
        // Maps each half of the duration to 0 to 1. At time 750,000, t is 0.75, the segment is 1
        // and u is (0.75 - 0.5) * 2 = 0.5. At t = 0.5 the first segment is used with u = 1, which
        // is the point where the second begins.
        const double u = (t - segment * 0.5) * 2;
        const double v = 1 - u;
        // The cubic Bezier weights, which add up to 1; at u = 0.5 they are 0.125, 0.375, 0.375 and
        // 0.125.
        const float w[4] = {float(v * v * v), float(3 * u * v * v), float(3 * u * u * v),
                            float(u * u * u)};
        for (std::size_t j = 0; j < n; ++j) {
            const Curves& c = tree.curves[j];
            Eigen::Vector3f p = Eigen::Vector3f::Zero(), a = Eigen::Vector3f::Zero();
            Eigen::Vector4f q = Eigen::Vector4f::Zero();
            for (unsigned k = 0; k < 4; ++k) {
                // The segments share a control point: the first uses points 0 to 3 and the second
                // 3 to 6.
                const unsigned i = segment * 3 + k;
                // Reads three floats in place starting at x, so the components must lie next to
                // each other in the struct; the quaternion below needs the same of four floats
                // from q0.
                p += w[k] * Eigen::Map<const Eigen::Vector3f>(&c.position[i].x);
                a += w[k] * Eigen::Map<const Eigen::Vector3f>(&c.angle[i].x);
                q += w[k] * Eigen::Map<const Eigen::Vector4f>(&c.rotation[i].q0);
            }
            // This constructor takes the real part first, although Eigen stores it last, so q0 is
            // passed as the real part.
            Eigen::Quaterniond rotation(q[0], q[1], q[2], q[3]);
            rotation.normalize();
            // Applied to a column vector, the product turns about X first, then Y, then Z, and the
            // quaternion comes last. The curve's angles are in degrees, hence the factor.
            matrices[j] = rotation.toRotationMatrix() *
                          Eigen::AngleAxisd(a.z() * kDegree, Eigen::Vector3d::UnitZ()) *
                          Eigen::AngleAxisd(a.y() * kDegree, Eigen::Vector3d::UnitY()) *
                          Eigen::AngleAxisd(a.x() * kDegree, Eigen::Vector3d::UnitX());
            positions[j] = p.cast<double>();
        }
        // Makes the results count as used, so the compiler cannot drop the work that fills them.
        benchmark::DoNotOptimize(matrices.data());
        benchmark::DoNotOptimize(positions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("ModelJoint.AdvanceActivation/10k-joints/ours", Step);
    benchmark::RegisterBenchmark("ModelJoint.AdvanceActivation/10k-joints/anchor:Eigen",
                                 EigenStep);
    benchsupport::SetTarget("ModelJoint.AdvanceActivation/10k-joints", "ours", 2.0, "<= 2.00");
}

// The comma gives the void call a value, so registration can run as this constant's initialiser,
// before main.
const int kRegistered = (RegisterAll(), 0);

} // namespace
