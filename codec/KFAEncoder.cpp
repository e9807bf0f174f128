/*
 * Turns one block of interleaved samples at a time into coded bytes: by prediction and byte planes
 * for the lossless form, by an overlapped transform, weighting and quantising for the lossy ones.
 * Initialize picks the form and lays out the work arrays; EncodeSoundData then dispatches on that
 * form. On the lossy path the side fields go to the context as each sub-block is analysed, while
 * the coefficients gather in coefficients_ and follow in one piece at the end. saved_ links
 * consecutive sub-blocks of a channel, so they must be analysed in time order.
 */
#include "codec/KFAEncoder.h"

#include "codec/CosineTransform.h"
#include "codec/FloatKernels.h"
#include "codec/TransformKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Floats per channel (block, saved, spectrum) and shared (input, silence, scratch, current,
// quantised values).
constexpr int kChannelArrays = 3;
constexpr int kSharedArrays = 5;
constexpr int kTransientChunk = 64;
// Peaks above this need a larger step, so that no coefficient leaves 16 bits.
constexpr double kPeakPerStep = 30720.0;

// Keeps the first failure. Both arguments are evaluated before the call, so a write passed as `b`
// still runs after an earlier failure. Their order is unspecified, so two writes to one context
// must not share a call.
QORRESULT Either(QORRESULT a, QORRESULT b) {
    return a != QOR_SUCCESS ? a : b;
}

void RotateBy(float* a, float* b, double angle, int step, int count) {
    RotatePairs(a, b, float(std::sin(angle)), float(std::cos(angle)), step, count);
}

// Fields of the weight code from the band energies.
KFAWeightCode WeightFields(const double energy[KFA_BANDS], const KFAEncodeParameters& p) {
    double reference = 0;
    // The reference is the energy of the highest band that reaches 1. When none does it stays 0
    // and the fields all keep the value 0.
    for (int k = KFA_BANDS - 1; k >= 0 && reference == 0; --k)
        if (energy[k] >= 1)
            reference = energy[k];
    const double ratio = p.SlopeBase / p.Level;
    const double curve[KFA_WEIGHT_FIELDS] = {
        std::pow(ratio, 0.25) * p.Level, std::pow(ratio, 0.25) * p.Level,
        std::pow(ratio, 0.75) * p.Level, std::pow(p.SlopeBase, 6.0 / 7),
        std::pow(p.SlopeBase, 4.0 / 7),  std::pow(p.SlopeBase, 2.0 / 7)};
    KFAWeightCode code = 0;
    for (int j = 0; j < KFA_WEIGHT_FIELDS; ++j) {
        // A field counts factors of sqrt(2) in i: i = 4 gives 2 x log2(4) = 4, stored as 19. The
        // clamp to -15..16 and the bias of 15 fill exactly 0..31, five bits. i = 0 has no
        // logarithm, so the field stays 0 and is stored as 15.
        long field = 0;
        if (reference >= 1) {
            const double i = std::pow(energy[j] / reference / curve[j], 0.85);
            if (i > 0)
                field = std::clamp(std::lround(2 * std::log2(i)), -15L, 16L);
        }
        code |= KFAWeightCode(field + 15) << (5 * j);
    }
    // The fields end at bit 29, which leaves the top two bits for the boost code.
    return code | KFAWeightCode(p.BoostCode & 3) << 30;
}

} // namespace

KFAQuantized Quantize(std::int16_t* const* q, const float* const* c, int channels, int d,
                      double quality, const KFAEncodeParameters& parameters) {
    const int n = 1 << d;
    int starts[KFA_BANDS + 1];
    KFABandStarts(d, starts);
    double energy[KFA_BANDS];
    for (int k = 0; k < KFA_BANDS; ++k) {
        // The energy is the squared mean of square roots, so a lone large coefficient counts for
        // less than in a plain mean: magnitudes 0 and 16 give ((0 + 4) / 2)^2 = 4 instead of 8.
        double sum = 0;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = starts[k]; i < starts[k + 1]; ++i)
                sum += std::sqrt(std::fabs(c[ch][i]));
        const double mean = sum / ((starts[k + 1] - starts[k]) * channels);
        energy[k] = mean * mean;
    }
    const KFAWeightCode code = WeightFields(energy, parameters);
    double g[1 << KFA_MAX_BLOCK_DEGREE];
    KFAWeightCurve(g, d, code);
    double peak = 0, sum = 0;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i) {
            const double v = std::fabs(c[ch][i] * g[i]);
            peak = std::max(peak, v);
            // Weighted values below 1 add nothing to the sum but still count in the divisor, so a
            // sparse spectrum gets a small mean.
            if (v >= 1)
                sum += std::sqrt(v);
        }
    const double mean = sum / (double(n) * channels);
    // The step is at least 1, so the division below is defined, and at most 0xFFFF, because it is
    // written in 16 bits. A higher quality makes it finer: a mean of 20 gives 400 / 100 = 4 at
    // quality 100, and 2 at quality 200, if the peak asks for no more.
    const double measure = std::max({1.0, peak / kPeakPerStep, mean * mean / quality});
    const auto step = unsigned(std::min(std::lround(measure), 0xFFFFL));
    // A weight equal to the step cancels the division, so the last coefficient is stored as its
    // own rounded value. This must follow the measuring loop, which still uses the curve's weight
    // for it.
    g[n - 1] = step;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            q[ch][i] =
                std::int16_t(std::clamp(std::lround(c[ch][i] * g[i] / step), -32768L, 32767L));
    return {code, step};
}

unsigned ChooseStereoAngle(const float* a, const float* b, int parity, int n) {
    double x = 0, y = 0;
    for (int i = parity; i < n; i += 2) {
        const double p = a[i], q = b[i];
        // Each pair is turned by a multiple of 90 degrees into the first quadrant, so pairs on
        // opposite or perpendicular axes add up instead of cancelling: (-3, 1) counts as (1, 3).
        if (p >= 0 && q >= 0) {
            x += p;
            y += q;
        } else if (p < 0 && q >= 0) {
            x += q;
            y += -p;
        } else if (p < 0) {
            x += -p;
            y += -q;
        } else {
            x += -q;
            y += p;
        }
    }
    // The folded sums give an angle of 0 to pi/2, which is 0 to 4 in units of pi/8. The mask turns
    // 4, a full quarter turn, into 0. Equal sums give pi/4, so 2; a silent pair of spectra gives
    // 0.
    return unsigned(std::lround(std::atan2(y, x) * 8 / std::numbers::pi)) & 3;
}

// Resets the parameters, so SetParameters has to come after it. The lossless form returns early
// because it uses none of the float arrays.
QORRESULT KFAEncoder::Initialize(const HKOSoundInfoHeader* info) {
    Delete();
    parameters_ = KFA_DEFAULT_PARAMETERS;
    if (!work_.Prepare(info, 2 * kChannelArrays + kSharedArrays))
        return QOR_FAILURE;
    if (work_.form == KFAForm::Lossless)
        return QOR_SUCCESS;
    const std::size_t b = work_.BaseBlock();
    // Eleven arrays of b floats lie end to end: three for each of two channels, then the shared
    // ones from 6b on. The pointers hold until work_ is released. No method here writes to
    // silence_, the input of closing sub-blocks.
    float* at = work_.floats.As<float>();
    for (int c = 0; c < 2; ++c, at += kChannelArrays * b) {
        block_[c] = at;
        saved_[c] = at + b;
        spectrum_[c] = at + 2 * b;
    }
    input_ = at;
    silence_ = at + b;
    scratch_ = at + 2 * b;
    current_ = at + 3 * b;
    // Both 16-bit arrays fit in the last float array: 2 x 2b bytes are the 4b bytes of b floats.
    quantized_[0] = reinterpret_cast<std::int16_t*>(at + 4 * b);
    quantized_[1] = quantized_[0] + b;
    return QOR_SUCCESS;
}

void KFAEncoder::Delete() {
    work_.Release();
    coefficients_.Free();
    planes_.Free();
}

QORRESULT KFAEncoder::EncodeSoundData(HKOMAEncodeContext* context,
                                      const HKOSoundBlockHeader* header, const void* samples) {
    // Null samples are accepted only with a count of 0.
    if (work_.form == KFAForm::Unsupported || !context || !header || (!samples && header->Samples))
        return QOR_FAILURE;
    const std::uint32_t count = header->Samples;
    if (count > KFA_MOST_BLOCK_SAMPLES)
        return QOR_FAILURE;
    const bool key = (header->Flags & HKO_SOUND_BLOCK_KEY) != 0;
    if (work_.form != KFAForm::Lossless)
        return EncodeLossy(context, key, count, samples);
    if (work_.info.BitsPerSample == 8)
        return EncodeLossless8(context, key, count, samples);
    return EncodeLossless16(context, key, count, samples);
}

QORRESULT KFAEncoder::EncodeLossless8(HKOMAEncodeContext* context, bool key, std::uint32_t samples,
                                      const void* input) {
    const unsigned channels = work_.info.Channels;
    const unsigned count = samples * channels;
    if (!planes_.Reserve(count))
        return QOR_FAILURE;
    const auto* in = static_cast<const std::uint8_t*>(input);
    auto* planes = planes_.As<std::uint8_t>();
    for (unsigned c = 0; c < channels; ++c) {
        // Prediction restarts from 0 in each block and channel, so the differences never depend on
        // an earlier block. They wrap modulo 256: 3 after 250 is stored as 9.
        std::uint8_t previous = 0;
        for (std::uint32_t i = 0; i < samples; ++i) {
            const std::uint8_t x = in[i * channels + c];
            planes[c * samples + i] = std::uint8_t(x - previous);
            previous = x;
        }
    }
    if (key && context->PrepareToEncodeHuffmanCode(true) != QOR_SUCCESS)
        return QOR_FAILURE;
    // Flush runs even when fewer bytes were taken, and its own failure is the one reported first.
    const unsigned taken = context->EncodeSymbolBytes(planes, count);
    return Either(context->Flush(), taken == count ? QOR_SUCCESS : QOR_FAILURE);
}

QORRESULT KFAEncoder::EncodeLossless16(HKOMAEncodeContext* context, bool key, std::uint32_t samples,
                                       const void* input) {
    const unsigned channels = work_.info.Channels;
    const unsigned count = 2 * samples * channels;
    if (!planes_.Reserve(count))
        return QOR_FAILURE;
    const auto* in = static_cast<const std::int16_t*>(input);
    for (unsigned c = 0; c < channels; ++c) {
        // Each channel takes two planes of `samples` bytes, high bytes before low ones.
        std::uint8_t* high = planes_.As<std::uint8_t>() + std::size_t(2) * c * samples;
        std::uint8_t* low = high + samples;
        std::uint16_t last = 0, beforeLast = 0;
        for (std::uint32_t i = 0; i < samples; ++i) {
            const auto x = std::uint16_t(in[i * channels + c]);
            // The prediction continues the line through the last two samples, modulo 65536: 100,
            // 200, 300 leaves 100, 0, 0.
            const auto v = std::uint16_t(x - 2 * last + beforeLast);
            // The low byte comes first because the high byte is XORed with a value derived from
            // it; undoing this needs the low byte too.
            low[i] = std::uint8_t(v);
            high[i] = std::uint8_t(v >> 8) ^ KFASignFill(low[i]);
            beforeLast = last;
            last = x;
        }
    }
    if (key && context->PrepareToEncodeHuffmanCode(true) != QOR_SUCCESS)
        return QOR_FAILURE;
    const unsigned taken = context->EncodeSymbolBytes(planes_.As<void>(), count);
    return Either(context->Flush(), taken == count ? QOR_SUCCESS : QOR_FAILURE);
}

// The size is exact, not just a bound. Opening and closing sub-blocks store half their
// coefficients each, and every run of equal sizes has one of both, so a run adds up to its number
// of samples. The byte planes, two bytes per coefficient, are needed only without the arithmetic
// coder.
bool KFAEncoder::Reserve(std::uint32_t baseBlocks) {
    const std::size_t count = std::size_t(work_.info.Channels) * baseBlocks << work_.blockDegree;
    count_ = 0;
    return coefficients_.Reserve(count * sizeof(std::int16_t)) &&
           (work_.info.Architecture == KFA_ARCHITECTURE_ARITHMETIC || planes_.Reserve(2 * count));
}

void KFAEncoder::LoadBaseBlock(const std::int16_t* input, std::uint32_t samples, std::uint32_t u) {
    const std::uint32_t b = 1u << work_.blockDegree;
    const std::uint32_t first = u * b;
    // The last base block may be partly filled; its rest is set to zero, so that the transform
    // sees no samples of the block before.
    const std::uint32_t present = std::min(b, samples - first);
    const unsigned channels = work_.info.Channels;
    for (unsigned c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < present; ++i)
            block_[c][i] = input[std::size_t(first + i) * channels + c];
        std::fill(block_[c] + present, block_[c] + b, 0.0f);
    }
}

// Compares the mean absolute difference of neighbouring samples in each chunk with the average
// over the chunks before it. A jump to TransientRatio times that average returns 2, which splits
// the base block into 1 << 2 = 4 sub-blocks; otherwise 0 keeps it whole.
int KFAEncoder::MeasureTransient(const float* x) const {
    const int chunks = (1 << work_.blockDegree) / kTransientChunk;
    double sum = 0;
    for (int i = 0; i < chunks; ++i) {
        const float* chunk = x + i * kTransientChunk;
        double m = 0;
        for (int k = 1; k < kTransientChunk; ++k)
            m += std::fabs(double(chunk[k]) - chunk[k - 1]);
        m /= kTransientChunk - 1;
        if (i > 0 && m >= parameters_.TransientRatio * (sum / i))
            return 2;
        sum += m;
    }
    return 0;
}

// Combines this sub-block's transform with the one kept in saved_, which must have the same degree
// d. A change of size therefore needs a closing call with the old degree and then an opening call
// with the new one.
void KFAEncoder::AnalyzeSubBlock(unsigned channel, Kind kind, const float* samples, int d) {
    const int n = 1 << d;
    if (kind == Kind::Opening)
        std::fill(saved_[channel], saved_[channel] + n, 0.0f);
    std::memcpy(input_, kind == Kind::Closing ? silence_ : samples, n * sizeof(float));
    ForwardTransform(current_, 1, input_, scratch_, d);
    ScaleVector(current_, float(std::sqrt(2.0 / n)), n);
    ButterflyPairs(current_, d);
    InterleaveHalfSums(spectrum_[channel], saved_[channel], current_, d);
    RotationStages(spectrum_[channel], work_.rotation[d], d);
    // Swapping pointers hands this transform to the channel's next sub-block without a copy.
    // saved_ and current_ thus move around the workspace and do not stay where Initialize put
    // them.
    std::swap(saved_[channel], current_);
}

void KFAEncoder::Append(const std::int16_t* q, Kind kind, int n) {
    std::int16_t* out = coefficients_.As<std::int16_t>() + count_;
    if (kind == Kind::Internal) {
        std::memcpy(out, q, n * sizeof(std::int16_t));
        count_ += n;
        return;
    }
    // At the edges of a run only the odd-indexed half is kept: for n = 8 these are q[1], q[3],
    // q[5] and q[7].
    for (int i = 0; i < n / 2; ++i)
        out[i] = q[2 * i + 1];
    count_ += n / 2;
}

QORRESULT KFAEncoder::EncodeSubBlock(HKOMAEncodeContext* context, unsigned channel,
                                     const float* samples, const Sub& sub) {
    AnalyzeSubBlock(channel, sub.kind, samples, sub.d);
    const float* spectrum = spectrum_[channel];
    const KFAQuantized pair = Quantize(quantized_, &spectrum, 1, sub.d, sub.quality, parameters_);
    Append(quantized_[0], sub.kind, 1 << sub.d);
    // The two writes are separate statements so that the code surely precedes the step in the
    // stream.
    const QORRESULT result = context->PutNBits(pair.code, 32);
    return Either(result, context->PutNBits(pair.step, 16));
}

QORRESULT KFAEncoder::EncodeStereoSubBlock(HKOMAEncodeContext* context, const float* left,
                                           const float* right, const Sub& sub) {
    const int n = 1 << sub.d;
    AnalyzeSubBlock(0, sub.kind, left, sub.d);
    AnalyzeSubBlock(1, sub.kind, right, sub.d);
    float* a = spectrum_[0];
    float* b = spectrum_[1];
    const unsigned odd = ChooseStereoAngle(a, b, 1, n);
    QORRESULT result;
    // Even and odd coefficients are turned back by their own angles, packed in four bits: even 1
    // and odd 2 give 6. Edge sub-blocks store only odd coefficients, so they write just the odd
    // angle and use it throughout.
    if (sub.kind == Kind::Internal) {
        const unsigned even = ChooseStereoAngle(a, b, 0, n);
        RotateBy(a, b, -(even * std::numbers::pi / 8), 2, n / 2);
        RotateBy(a + 1, b + 1, -(odd * std::numbers::pi / 8), 2, n / 2);
        result = context->PutNBits(even << 2 | odd, 4);
    } else {
        RotateBy(a, b, -(odd * std::numbers::pi / 8), 1, n);
        result = context->PutNBits(odd, 2);
    }
    const float* spectra[2] = {a, b};
    const KFAQuantized pair = Quantize(quantized_, spectra, 2, sub.d, sub.quality, parameters_);
    Append(quantized_[0], sub.kind, n);
    Append(quantized_[1], sub.kind, n);
    result = Either(result, context->PutNBits(pair.code, 32));
    return Either(result, context->PutNBits(pair.step, 16));
}

// Each call opens and closes its own runs, so no transform state passes from one coded block to
// the next. Joint stereo handles both channels as a single lane.
QORRESULT KFAEncoder::EncodeLossy(HKOMAEncodeContext* context, bool key, std::uint32_t samples,
                                  const void* input) {
    const bool arithmetic = work_.info.Architecture == KFA_ARCHITECTURE_ARITHMETIC;
    if (key && (arithmetic ? context->PrepareToEncodeArithmeticCode()
                           : context->PrepareToEncodeHuffmanCode(true)) != QOR_SUCCESS)
        return QOR_FAILURE;
    const std::uint32_t b = 1u << work_.blockDegree;
    // Rounds up in 64 bits so that the addition cannot overflow: 5000 samples with b = 2048 make 3
    // base blocks.
    const std::uint32_t baseBlocks = std::uint32_t((std::uint64_t(samples) + b - 1) / b);
    if (!Reserve(baseBlocks))
        return QOR_FAILURE;
    const bool stereo = work_.form == KFAForm::JointStereo;
    const unsigned lanes = stereo ? 1 : work_.info.Channels;
    const double quality = parameters_.Quality;
    QORRESULT result = context->PutNBits(0, 1);
    const auto run = [&](unsigned lane, const Sub& sub, int s) {
        const std::size_t at = std::size_t(s) << sub.d;
        return stereo ? EncodeStereoSubBlock(context, block_[0] + at, block_[1] + at, sub)
                      : EncodeSubBlock(context, lane, block_[lane] + at, sub);
    };
    // -1 differs from every split degree, so the first sub-block of each lane is an opening one.
    int previous[2] = {-1, -1};
    for (std::uint32_t u = 0; u < baseBlocks; ++u) {
        LoadBaseBlock(static_cast<const std::int16_t*>(input), samples, u);
        for (unsigned lane = 0; lane < lanes; ++lane) {
            int e = MeasureTransient(block_[lane]);
            // Both channels share one split, so a transient in either splits both.
            if (stereo)
                e = std::max(e, MeasureTransient(block_[1]));
            result = Either(result, context->PutNBits(unsigned(e), 2));
            // The new split degree is already written when the old run is closed, so a reader
            // knows of the change first. At u = 0 there is no run to close.
            if (e != previous[lane] && u > 0)
                result = Either(
                    result,
                    run(lane, {Kind::Closing, work_.blockDegree - previous[lane], quality}, 0));
            // Split sub-blocks get a larger divisor and so a finer step: for e = 2 the quality is
            // multiplied by 1.0625^2, about 1.129.
            const Sub sub = {Kind::Internal, work_.blockDegree - e, quality * std::pow(1.0625, e)};
            for (int s = 0; s < 1 << e; ++s) {
                const bool opening = s == 0 && e != previous[lane];
                result = Either(
                    result, run(lane, {opening ? Kind::Opening : sub.kind, sub.d, sub.quality}, s));
            }
            previous[lane] = e;
        }
    }
    // A block without samples has no base block to close.
    for (unsigned lane = 0; lane < lanes && baseBlocks > 0; ++lane)
        result = Either(result,
                        run(lane, {Kind::Closing, work_.blockDegree - previous[lane], quality}, 0));
    result = Either(result, context->PutNBits(0, 1));
    return Either(result, EncodeCoefficients(context));
}

// The arithmetic coder takes the 16-bit values as they are. The other path splits them into byte
// planes, in groups of one base block, or of two for joint stereo, where both channels'
// coefficients alternate.
QORRESULT KFAEncoder::EncodeCoefficients(HKOMAEncodeContext* context) {
    const auto* values = coefficients_.As<std::int16_t>();
    const auto count = unsigned(count_);
    if (work_.info.Architecture == KFA_ARCHITECTURE_ARITHMETIC) {
        const unsigned taken = context->EncodeArithmeticValues(values, count);
        return Either(context->FinishHKOMACode(), taken == count ? QOR_SUCCESS : QOR_FAILURE);
    }
    const std::size_t b = std::size_t(1) << work_.blockDegree;
    KFASplitPlanes(planes_.As<std::uint8_t>(), values, count_,
                   work_.form == KFAForm::JointStereo ? 2 * b : b);
    const unsigned taken = context->EncodeSymbolBytes(planes_.As<void>(), 2 * count);
    return Either(context->Flush(), taken == 2 * count ? QOR_SUCCESS : QOR_FAILURE);
}
