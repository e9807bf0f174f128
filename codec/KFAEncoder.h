// The sound codec's encoder: one block of interleaved samples at a time into the coded bytes
// of a "SoundStm" record, written through an encode context.
#pragma once

#include "codec/HKOMAEncodeContext.h"
#include "codec/KFACommon.h"
#include "runtime/QORObject.h"
#include "runtime/QORResult.h"

class KFAEncoder : public QORObject {
    QOR_DECLARE_CLASS(KFAEncoder, QORObject)

public:
    KFAEncoder() = default;
    ~KFAEncoder() override { Delete(); }
    KFAEncoder(const KFAEncoder&) = delete;
    KFAEncoder& operator=(const KFAEncoder&) = delete;

    // 0, or 1 for a combination the codec does not take. Resets the parameters.
    virtual QORRESULT Initialize(const HKOSoundInfoHeader* info);
    virtual void Delete();
    // Header.Samples samples per channel, interleaved. 1 when the context took fewer bytes
    // than it was given.
    virtual QORRESULT EncodeSoundData(HKOMAEncodeContext* context,
                                      const HKOSoundBlockHeader* header, const void* samples);
    void SetParameters(const KFAEncodeParameters* parameters) { parameters_ = *parameters; }
    const KFAEncodeParameters& GetParameters() const { return parameters_; }

private:
    enum class Kind { Opening, Internal, Closing };
    struct Sub {
        Kind kind;
        int d;
        double quality;
    };

    QORRESULT EncodeLossless8(HKOMAEncodeContext* context, bool key, std::uint32_t samples,
                              const void* input);
    QORRESULT EncodeLossless16(HKOMAEncodeContext* context, bool key, std::uint32_t samples,
                               const void* input);
    QORRESULT EncodeLossy(HKOMAEncodeContext* context, bool key, std::uint32_t samples,
                          const void* input);
    QORRESULT EncodeCoefficients(HKOMAEncodeContext* context);
    bool Reserve(std::uint32_t baseBlocks);
    void LoadBaseBlock(const std::int16_t* input, std::uint32_t samples, std::uint32_t u);
    int MeasureTransient(const float* x) const;
    // The transform and rotations of one sub-block of the channel into its spectrum.
    void AnalyzeSubBlock(unsigned channel, Kind kind, const float* samples, int d);
    QORRESULT EncodeSubBlock(HKOMAEncodeContext* context, unsigned channel, const float* samples,
                             const Sub& sub);
    QORRESULT EncodeStereoSubBlock(HKOMAEncodeContext* context, const float* left,
                                   const float* right, const Sub& sub);
    void Append(const std::int16_t* q, Kind kind, int n);

    KFAWorkspace work_;
    KFAEncodeParameters parameters_ = KFA_DEFAULT_PARAMETERS;
    KFABuffer coefficients_, planes_;
    float* block_[2] = {};
    float* saved_[2] = {};
    float* spectrum_[2] = {};
    float *input_ = nullptr, *silence_ = nullptr, *scratch_ = nullptr, *current_ = nullptr;
    std::int16_t* quantized_[2] = {};
    std::size_t count_ = 0;
};

// The integer coefficients of one or two channels' spectra c[0..n - 1] sharing one weight
// code and step (n = 2^d); quality is the divisor of the step's measure.
struct KFAQuantized {
    KFAWeightCode code;
    unsigned step;
};
KFAQuantized Quantize(std::int16_t* const* q, const float* const* c, int channels, int d,
                      double quality, const KFAEncodeParameters& parameters);
// round(atan2 of the folded sums x 8 / pi) & 3 over the pairs of one parity.
unsigned ChooseStereoAngle(const float* a, const float* b, int parity, int n);
