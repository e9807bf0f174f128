/*
 * Sorts sound headers into the supported forms and sets up what each needs, along with the band
 * weights and byte planes used in coding. KFAFormOf is the gate: KFAWorkspace::Prepare refuses
 * what it calls unsupported and reserves arrays and rotation tables only for forms other than
 * lossless. KFAWeightCurve builds on the band edges of KFABandStarts. KFASplitPlanes and
 * KFAJoinPlanes undo each other when given the same count and row length.
 */
#include "codec/KFACommon.h"

#include "codec/TransformKernels.h"
#include "runtime/QORHeap.h"

#include <cmath>
#include <cstring>

KFAForm KFAFormOf(const HKOSoundInfoHeader& info) {
    if (info.Channels != 1 && info.Channels != 2)
        return KFAForm::Unsupported;
    // Lossless returns before the degree checks, so those header fields don't matter to it.
    if (info.Transformation == KFA_TRANSFORM_LOSSLESS) {
        const bool depth = info.BitsPerSample == 8 || info.BitsPerSample == 16;
        return info.Architecture == KFA_ARCHITECTURE_STANDARD && depth ? KFAForm::Lossless
                                                                       : KFAForm::Unsupported;
    }
    if (info.Transformation != KFA_TRANSFORM_LOSSY &&
        info.Transformation != KFA_TRANSFORM_JOINT_STEREO)
        return KFAForm::Unsupported;
    const bool architecture = info.Architecture == KFA_ARCHITECTURE_FAST ||
                              info.Architecture == KFA_ARCHITECTURE_STANDARD ||
                              info.Architecture == KFA_ARCHITECTURE_ARITHMETIC;
    if (!architecture || info.BitsPerSample != 16 || info.LappedDegree != 1 ||
        info.SubbandDegree < KFA_MIN_BLOCK_DEGREE || info.SubbandDegree > KFA_MAX_BLOCK_DEGREE)
        return KFAForm::Unsupported;
    // Joint stereo with a single channel falls through and is handled as plain lossy.
    if (info.Transformation == KFA_TRANSFORM_JOINT_STEREO && info.Channels == 2)
        return KFAForm::JointStereo;
    return KFAForm::Lossy;
}

void KFABandStarts(int d, int starts[KFA_BANDS + 1]) {
    // The widths are fractions of 2^d that add up to the whole block: d = 8 gives 4, 4, 8, 16, 32,
    // 64 and 128, ending at 256. d must be at least 6, or the shift count goes negative.
    static const int offsets[KFA_BANDS] = {-6, -6, -5, -4, -3, -2, -1};
    int at = 0;
    for (int k = 0; k < KFA_BANDS; ++k) {
        starts[k] = at;
        at += 1 << (d + offsets[k]);
    }
    starts[KFA_BANDS] = at;
}

void KFAWeightCurve(double* g, int d, KFAWeightCode code) {
    const int n = 1 << d;
    int starts[KFA_BANDS + 1], centres[KFA_BANDS];
    KFABandStarts(d, starts);
    for (int k = 0; k < KFA_BANDS; ++k)
        centres[k] = starts[k] + (starts[k + 1] - starts[k]) / 2;
    double w[KFA_BANDS];
    // Each step of a field divides the weight by the square root of 2, so a field of 2 gives 0.5.
    // The last band has no field and stays at 1.
    for (int j = 0; j < KFA_WEIGHT_FIELDS; ++j)
        w[j] = std::exp2(-KFAWeightField(code, j) / 2.0);
    w[KFA_WEIGHT_FIELDS] = 1.0;
    int i = 0;
    for (; i < centres[0]; ++i)
        g[i] = w[0];
    // i carries on from loop to loop, so each entry is set once. Weights run in a straight line
    // between band centres: for d = 8, entry 9 lies midway between centres 6 and 12 and gets the
    // mean of their weights.
    for (int k = 1; k < KFA_BANDS; ++k) {
        const double span = centres[k] - centres[k - 1];
        for (; i < centres[k]; ++i)
            g[i] = w[k - 1] + (w[k] - w[k - 1]) * (i - centres[k - 1]) / span;
    }
    for (; i < n; ++i)
        g[i] = 1.0;
    // Boost code 0 gives a factor of 1 and code 3 gives 2.5, applied to entries 15, 31, 47 and so
    // on.
    const double boost = (KFABoostCode(code) + 2) / 2.0;
    for (i = 15; i < n; i += 16)
        g[i] *= boost;
}

void KFASplitPlanes(std::uint8_t* planes, const std::int16_t* values, std::size_t count,
                    std::size_t rowLength) {
    // rowLength must not be 0 and should divide count, as a partial row isn't visited. Values are
    // taken column by column: 6 values in rows of 2 go out in the order 0, 2, 4, 1, 3, 5. The
    // planes need 2 * count bytes.
    const std::size_t rows = count / rowLength;
    std::uint8_t* high = planes;
    std::uint8_t* low = planes + count;
    for (std::size_t column = 0; column < rowLength; ++column)
        for (std::size_t row = 0; row < rows; ++row) {
            const auto value = std::uint16_t(values[row * rowLength + column]);
            const auto l = std::uint8_t(value);
            *low++ = l;
            *high++ = std::uint8_t(value >> 8) ^ KFASignFill(l);
        }
}

void KFAJoinPlanes(std::int16_t* values, const std::uint8_t* planes, std::size_t count,
                   std::size_t rowLength) {
    const std::size_t rows = count / rowLength;
    const std::uint8_t* high = planes;
    const std::uint8_t* low = planes + count;
    for (std::size_t column = 0; column < rowLength; ++column)
        for (std::size_t row = 0; row < rows; ++row) {
            // The low byte must be read first, because the high byte was XORed with a value made
            // from it; the same XOR restores it.
            const std::uint8_t l = *low++;
            const std::uint8_t h = *high++ ^ KFASignFill(l);
            values[row * rowLength + column] = std::int16_t(std::uint16_t(h << 8 | l));
        }
}

bool KFABuffer::Reserve(std::size_t bytes) {
    if (bytes <= size_)
        return true;
    // Keeps the cast to unsigned below from cutting the size short.
    if (bytes > 0xFFFFFFF0u)
        return false;
    // Held apart from data_ so that a failed request leaves the members as they were.
    void* grown = data_ ? qorHeapReallocate(nullptr, data_, unsigned(bytes), 0)
                        : qorHeapAllocate(nullptr, unsigned(bytes), 0);
    if (!grown)
        return false;
    data_ = grown;
    size_ = bytes;
    return true;
}

void KFABuffer::Free() {
    qorHeapFree(nullptr, data_, 0);
    data_ = nullptr;
    size_ = 0;
}

bool KFAWorkspace::Prepare(const HKOSoundInfoHeader* info, std::size_t arrays) {
    Release();
    if (!info || KFAFormOf(*info) == KFAForm::Unsupported)
        return false;
    this->info = *info;
    form = KFAFormOf(*info);
    if (form == KFAForm::Lossless)
        return true;
    blockDegree = int(info->SubbandDegree);
    const std::size_t bytes = arrays * BaseBlock() * sizeof(float);
    bool ready = floats.Reserve(bytes);
    // Degrees below the minimum are skipped and their table stays null. The loop stops at the
    // first table that can't be built, and Release then frees the earlier ones.
    for (int d = blockDegree - KFA_MAX_DIVISION_DEGREE; ready && d <= blockDegree; ++d)
        if (d >= KFA_MIN_SUB_BLOCK_DEGREE)
            ready = (rotation[d] = BuildRotationTable(d)) != nullptr;
    if (!ready) {
        Release();
        return false;
    }
    // Reserve doesn't clear memory, so the arrays are zeroed here.
    std::memset(floats.As<void>(), 0, bytes);
    return true;
}

void KFAWorkspace::Release() {
    for (float*& table : rotation) {
        qorHeapFree(nullptr, table, 0);
        table = nullptr;
    }
    floats.Free();
    // Marks the workspace as unprepared; info and blockDegree keep their old values, so check form
    // first.
    form = KFAForm::Unsupported;
}
