#include "codec/TransformKernels.h"

#include "codec/CosineTransform.h"
#include "runtime/QORHeap.h"

#include <cmath>
#include <vector>

namespace {

inline void Rotate(float& x, float& y, float sin, float cos) {
    const double a = x, b = y;
    x = static_cast<float>(a * cos - b * sin);
    y = static_cast<float>(a * sin + b * cos);
}

inline void RotateBack(float& x, float& y, float sin, float cos) {
    Rotate(x, y, -sin, cos);
}

void Butterfly(float* v, int n, float scale) {
    const int count = 1 << n;
    for (int i = 0; i < count; i += 2) {
        const float a = v[i], b = v[i + 1];
        v[i] = (a + b) * scale;
        v[i + 1] = (a - b) * scale;
    }
}

void Interleave(float* out, const float* e, const float* q, int n, float scale) {
    const int count = 1 << n;
    for (int i = 0; i < count; i += 2) {
        const float a = e[i], b = q[i + 1];
        out[i] = (a + b) * scale;
        out[i + 1] = (a - b) * scale;
    }
}

// One stage of the rotation network: `groups` chains of seven rotations, each over 8 b
// values spaced b apart, with the angles of one level.
struct RotationStage {
    int spacing;
    int groups;
    int level;
    bool partial; // one chain across the groups of the stage before, spaced 8 b apart
};

// The chained stages, then the final partial one with the next level's angles.
std::vector<RotationStage> RotationPlan(int n) {
    std::vector<RotationStage> plan;
    int spacing = 2, groups = (1 << n) / 16, level = 0;
    if (groups == 0)
        return plan;
    for (;;) {
        plan.push_back({spacing, groups, level, false});
        if (groups < 9)
            break;
        ++level;
        spacing *= 8;
        groups /= 8;
    }
    if (groups >= 2)
        plan.push_back({spacing, groups, level + 1, true});
    return plan;
}

// The index pairs one stage rotates, in order, handed to `visit(x, y, angle)`.
template <class Visit>
void ForEachRotation(const RotationStage& stage, bool backward, Visit visit) {
    if (stage.partial) {
        const int b8 = 8 * stage.spacing;
        for (int k = 0; k <= stage.groups - 2; ++k) {
            const int i = backward ? stage.groups - 2 - k : k;
            visit(b8 * (i + 1) - 1, b8 * (i + 2) - 1, i);
        }
        return;
    }
    const int b = stage.spacing;
    for (int g = 0; g < stage.groups; ++g) {
        for (int k = 0; k < RotationLevelPairs; ++k) {
            const int j = backward ? RotationLevelPairs - 1 - k : k;
            visit(8 * b * g + (j + 1) * b - 1, 8 * b * g + (j + 2) * b - 1, j);
        }
    }
}

} // namespace

void RotatePairs(float* p, float* q, float sin, float cos, int step, int count) {
    for (int k = 0; k < count; ++k)
        Rotate(p[static_cast<long>(k) * step], q[static_cast<long>(k) * step], sin, cos);
}

void ButterflyPairs(float* v, int n) {
    Butterfly(v, n, 1.0f);
}
void ButterflyPairsHalf(float* v, int n) {
    Butterfly(v, n, 0.5f);
}
void InterleaveHalfSums(float* out, const float* q, const float* e, int n) {
    Interleave(out, e, q, n, 0.5f);
}
void InterleaveSums(float* out, const float* e, const float* q, int n) {
    Interleave(out, e, q, n, 1.0f);
}

int CountRotationLevels(int n) {
    int levels = 0;
    for (long e = 2; e < (1L << n); e *= 8)
        ++levels;
    return levels;
}

float* BuildRotationTable(int n) {
    const long count = 1L << n;
    int allocated = 1;
    for (long half = count / 2; half >= 8; half /= 8)
        ++allocated;
    auto* table = static_cast<float*>(
        qorHeapAllocate(nullptr, allocated * RotationLevelPairs * 2 * sizeof(float), 0));
    if (!table)
        return nullptr;
    const double d = 3.14159265358979 / (2.0 * static_cast<double>(count));
    float* pair = table;
    for (long e = 2; e < count; e *= 8) {
        double sines[RotationLevelPairs], cosines[RotationLevelPairs];
        for (int i = 0; i < RotationLevelPairs; ++i) {
            double h = 1;
            for (int j = 0; j < i; ++j)
                h = std::cos((j + 1) * e * d) * cosines[j] + sines[j] * h;
            const double m = std::atan2(h, std::cos((i + 1) * e * d));
            sines[i] = std::sin(m);
            cosines[i] = std::cos(m);
            *pair++ = static_cast<float>(sines[i]);
            *pair++ = static_cast<float>(cosines[i]);
        }
    }
    return table;
}

void RotationStages(float* v, const float* table, int n) {
    for (const RotationStage& stage : RotationPlan(n)) {
        const float* level = table + stage.level * RotationLevelPairs * 2;
        ForEachRotation(stage, false, [&](int x, int y, int angle) {
            Rotate(v[x], v[y], level[2 * angle], level[2 * angle + 1]);
        });
    }
}

void InverseRotationStages(float* v, const float* table, int n) {
    const std::vector<RotationStage> plan = RotationPlan(n);
    for (auto stage = plan.rbegin(); stage != plan.rend(); ++stage) {
        const float* level = table + stage->level * RotationLevelPairs * 2;
        ForEachRotation(*stage, true, [&](int x, int y, int angle) {
            RotateBack(v[x], v[y], level[2 * angle], level[2 * angle + 1]);
        });
    }
}

void ForwardDCT8x8(float* block) {
    float work[64], column[8], scratch[8];
    for (int r = 0; r < 8; ++r)
        ForwardTransform(work + 8 * r, 1, block + 8 * r, scratch, 3);
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 8; ++r)
            column[r] = work[8 * r + c];
        ForwardTransform(block + c, 8, column, scratch, 3);
    }
}

namespace {

// The lapped stage along one line of 8 values spaced `step` apart, with its state line.
void LapLine(float* line, float* state, int step) {
    constexpr float kSin[3] = {0.7345100f, 0.8874430f, 0.9702690f};
    constexpr float kCos[3] = {0.6785980f, 0.4609170f, 0.2420300f};
    for (int t = 0; t < 4; ++t) {
        float& a = line[2 * t * step];
        float& b = line[(2 * t + 1) * step];
        const float s = a + b, d = a - b, kept = state[(2 * t + 1) * step];
        a = (kept + s) * 0.5f;
        b = (s - kept) * 0.5f;
        state[2 * t * step] = s;
        state[(2 * t + 1) * step] = d;
    }
    for (int k = 0; k < 3; ++k)
        Rotate(line[(2 * k + 1) * step], line[(2 * k + 3) * step], kSin[k], kCos[k]);
}

} // namespace

void ForwardLappedBlock8x8(float* block, float* horizontal, float* vertical) {
    ForwardDCT8x8(block);
    for (int r = 0; r < 8; ++r)
        LapLine(block + 8 * r, horizontal + 8 * r, 1);
    for (int c = 0; c < 8; ++c)
        LapLine(block + c, vertical + c, 8);
}

void ConvertBGRToYUV(float* b, float* g, float* r, int count) {
    for (int i = 0; i < count; ++i) {
        const double B = b[i], G = g[i], R = r[i];
        b[i] = static_cast<float>(B / 8 + 7 * G / 12 + 7 * R / 24);
        g[i] = static_cast<float>(B / 2 - G / 3 - R / 6);
        r[i] = static_cast<float>(-B / 12 - 7 * G / 18 + 17 * R / 36);
    }
}
