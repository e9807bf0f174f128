// The sound codec's decoder: one coded block ("SoundStm" record) at a time back into
// interleaved 8-bit unsigned or 16-bit signed samples.
#pragma once

#include "codec/HKOMADecodeContext.h"
#include "codec/KFACommon.h"
#include "runtime/QORObject.h"
#include "runtime/QORResult.h"

// Coefficients in single precision: q[i] / g[i] x step x sqrt(2 / n) with g the weight
// curve of the code and g[n - 1] the step. n = 2^d.
void Dequantize(float* out, const std::int16_t* q, int d, KFAWeightCode code, unsigned step);

class KFADecoder : public QORObject {
    QOR_DECLARE_CLASS(KFADecoder, QORObject)

public:
    KFADecoder() = default;
    ~KFADecoder() override { Delete(); }
    KFADecoder(const KFADecoder&) = delete;
    KFADecoder& operator=(const KFADecoder&) = delete;

    // 0, or 1 for a combination the codec does not take (the decoder then holds no buffers).
    virtual QORRESULT Initialize(const HKOSoundInfoHeader* info);
    virtual void Delete();
    // Header.Samples samples per channel into output, interleaved. 1 when the coded data
    // runs short or breaks; the output is then incomplete.
    virtual QORRESULT DecodeSoundData(HKOMADecodeContext* context,
                                      const HKOSoundBlockHeader* header, void* output);

    // One parameter pair of the bit-stream header.
    struct Parameters {
        KFAWeightCode code;
        unsigned step;
        unsigned angle;
    };

private:
    enum class Kind { Opening, Internal, Closing };
    struct Channel {
        float* tail;
        float* spectrum;
        std::int16_t* output;
        std::uint32_t remaining;
    };

    QORRESULT DecodeLossless8(HKOMADecodeContext* context, bool key, std::uint32_t samples,
                              void* output);
    QORRESULT DecodeLossless16(HKOMADecodeContext* context, bool key, std::uint32_t samples,
                               void* output);
    QORRESULT DecodeLossyBlocks(HKOMADecodeContext* context, bool key, std::uint32_t samples,
                                void* output);
    bool ReadBitHeader(HKOMADecodeContext* context, std::uint32_t baseBlocks);
    bool ReadPair(HKOMADecodeContext* context, unsigned angleBits);
    bool ReadCoefficients(HKOMADecodeContext* context, bool key, std::size_t count);
    void Synthesize(std::uint32_t baseBlocks);
    void SynthesizeStereo(std::uint32_t baseBlocks);
    // Dequantises a sub-block's coefficients (n / 2 at the odd places unless internal).
    void TakeCoefficients(Channel& channel, Kind kind, int d, const Parameters& pair);
    void FinishSubBlock(Channel& channel, Kind kind, int d);
    void RotateStereo(Kind kind, int d, unsigned angle);

    KFAWorkspace work_;
    Channel channels_[2] = {};
    KFABuffer coefficients_, planes_, degrees_, pairs_;
    std::size_t pairCount_ = 0, pairCapacity_ = 0;
    const std::int16_t* next_ = nullptr;
    const Parameters* nextPair_ = nullptr;
    float *time_ = nullptr, *samples_ = nullptr, *scratch_ = nullptr;
    std::int16_t* expanded_ = nullptr;
};
