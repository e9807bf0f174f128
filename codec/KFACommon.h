// What the sound codec's encoder and decoder share: the forms a sound information record
// selects, the encode parameters, the weight codes and their curves, the byte planes the
// coefficients travel in, and the work buffers both keep between blocks.
#pragma once

#include "codec/HKOFileHeader.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t KFA_TRANSFORM_LOSSLESS = 0x03020000;
constexpr std::uint32_t KFA_TRANSFORM_LOSSY = 5;
// Lossy; with two channels the channels are coded jointly.
constexpr std::uint32_t KFA_TRANSFORM_JOINT_STEREO = 0x105;

// The coefficient codes of the lossy form: Huffman byte planes, or the arithmetic value code.
constexpr std::int32_t KFA_ARCHITECTURE_FAST = -1;
constexpr std::int32_t KFA_ARCHITECTURE_STANDARD = -4;
constexpr std::int32_t KFA_ARCHITECTURE_ARITHMETIC = -16;

constexpr std::uint32_t KFA_MIN_BLOCK_DEGREE = 8;
constexpr std::uint32_t KFA_MAX_BLOCK_DEGREE = 12;
// The band table needs sub-blocks of at least 2^6 samples.
constexpr int KFA_MIN_SUB_BLOCK_DEGREE = 6;
constexpr int KFA_MAX_DIVISION_DEGREE = 3;
// Samples per channel of the largest block decoded or encoded.
constexpr std::uint32_t KFA_MOST_BLOCK_SAMPLES = 1u << 24;
constexpr int KFA_BANDS = 7;
constexpr int KFA_WEIGHT_FIELDS = 6;

enum class KFAForm { Unsupported, Lossless, Lossy, JointStereo };
// What the record selects; Unsupported for any combination the codec does not take.
KFAForm KFAFormOf(const HKOSoundInfoHeader& info);

struct KFAEncodeParameters {
    double Level;           // of the reference band curve
    double SlopeBase;       // of the reference band curve
    double Quality;         // larger values quantise finer
    std::int32_t BoostCode; // weight of every 16th coefficient (0-3)
    std::int32_t TransientRatio;
};
static_assert(sizeof(KFAEncodeParameters) == 32);
constexpr KFAEncodeParameters KFA_DEFAULT_PARAMETERS = {4.0, 3.0, 0.5, 1, 2};

// Six band fields of 5 bits (field + 15 in -15..16) from bit 0 up, the boost code in bits 30-31.
using KFAWeightCode = std::uint32_t;
inline int KFAWeightField(KFAWeightCode code, int j) {
    return int((code >> (5 * j)) & 31) - 15;
}
inline int KFABoostCode(KFAWeightCode code) {
    return int(code >> 30);
}

// Band starts of a sub-block of 2^d samples (d >= 6), the eighth entry being 2^d.
void KFABandStarts(int d, int starts[KFA_BANDS + 1]);
// The weight curve of a sub-block of 2^d samples; g[n - 1] is left for the step.
void KFAWeightCurve(double* g, int d, KFAWeightCode code);

// Coefficients in consumption order, read as rows of `rowLength` columns, go column by column
// into a high plane then a low plane (count bytes each); the high byte is stored XOR the low
// byte's sign fill.
void KFASplitPlanes(std::uint8_t* planes, const std::int16_t* values, std::size_t count,
                    std::size_t rowLength);
void KFAJoinPlanes(std::int16_t* values, const std::uint8_t* planes, std::size_t count,
                   std::size_t rowLength);
inline std::uint8_t KFASignFill(std::uint8_t low) {
    return low & 0x80 ? 0xFF : 0;
}

// A work buffer from the library heap that only grows; it frees itself.
class KFABuffer {
public:
    KFABuffer() = default;
    ~KFABuffer() { Free(); }
    KFABuffer(const KFABuffer&) = delete;
    KFABuffer& operator=(const KFABuffer&) = delete;
    // Grows to at least `bytes`, keeping the contents; false when the memory cannot be had.
    bool Reserve(std::size_t bytes);
    void Free();
    template <class T> T* As() const { return static_cast<T*>(data_); }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// What both sides keep from Initialize on: the record, the form it selects, the rotation
// tables of every sub-block size of its base block, and one run of float arrays.
struct KFAWorkspace {
    ~KFAWorkspace() { Release(); }
    // Takes the record and, for the lossy forms, `arrays` zeroed arrays of a base block's
    // floats; false for a record the codec does not take or without memory, holding nothing.
    bool Prepare(const HKOSoundInfoHeader* info, std::size_t arrays);
    void Release();
    std::size_t BaseBlock() const { return std::size_t(1) << blockDegree; }

    HKOSoundInfoHeader info = {};
    KFAForm form = KFAForm::Unsupported;
    int blockDegree = 0;
    float* rotation[KFA_MAX_BLOCK_DEGREE + 1] = {};
    KFABuffer floats;
};
