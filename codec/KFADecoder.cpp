/*
 * Turns one coded sound block back into interleaved samples, by the route that the form in work_
 * selects. The lossless route reads byte planes of differences and sums them up. The lossy route
 * reads a bit header of sub-block sizes and parameter pairs, then the coefficients, and walks both
 * lists in step through next_ and nextPair_ while each channel overlaps its sub-blocks through its
 * tail. Initialize has to succeed first, and blocks must arrive in order from a key block on,
 * because a block without the key flag continues with the code state left in the context.
 */
#include "codec/KFADecoder.h"

#include "codec/CosineTransform.h"
#include "codec/FloatKernels.h"
#include "codec/TransformKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// n bits read one at a time, so that the end of input is seen.
bool ReadBits(HKOMADecodeContext* context, unsigned n, unsigned& value) {
    value = 0;
    for (unsigned i = 0; i < n; ++i) {
        const int bit = context->GetABit();
        if (bit == HKOMA_BIT_END)
            return false;
        value = value << 1 | (bit == HKOMA_BIT_ONE ? 1 : 0);
    }
    return true;
}

bool ReadSeparator(HKOMADecodeContext* context) {
    return context->GetABit() == HKOMA_BIT_ZERO;
}

// Floats per channel (tail, spectrum) and shared (time, samples, scratch, expanded).
constexpr int kChannelArrays = 2;
constexpr int kSharedArrays = 4;

} // namespace

void Dequantize(float* out, const std::int16_t* q, int d, KFAWeightCode code, unsigned step) {
    if (d < KFA_MIN_SUB_BLOCK_DEGREE || d > int(KFA_MAX_BLOCK_DEGREE))
        return;
    const int n = 1 << d;
    double g[1 << KFA_MAX_BLOCK_DEGREE];
    KFAWeightCurve(g, d, code);
    // KFAWeightCurve leaves this entry open. With the step in it the step cancels out for the last
    // coefficient: for d = 7 the factor sqrt(2 / 128) is 1/8, so q = 8 gives 1.0 whatever the
    // step.
    g[n - 1] = step;
    const double base = step * std::sqrt(2.0 / n);
    for (int i = 0; i < n; ++i)
        out[i] = float(q[i] / g[i] * base);
}

QORRESULT KFADecoder::Initialize(const HKOSoundInfoHeader* info) {
    Delete();
    if (!work_.Prepare(info, 2 * kChannelArrays + kSharedArrays))
        return QOR_FAILURE;
    if (work_.form == KFAForm::Lossless)
        return QOR_SUCCESS;
    const std::size_t b = work_.BaseBlock();
    // The arrays lie end to end in the order of the assignments below. FinishSubBlock swaps tail
    // and spectrum later, so no code may rely on which of the two comes first.
    float* at = work_.floats.As<float>();
    for (Channel& channel : channels_) {
        channel.tail = at;
        channel.spectrum = at + b;
        at += 2 * b;
    }
    time_ = at;
    samples_ = at + b;
    scratch_ = at + 2 * b;
    expanded_ = reinterpret_cast<std::int16_t*>(at + 3 * b);
    return QOR_SUCCESS;
}

void KFADecoder::Delete() {
    work_.Release();
    coefficients_.Free();
    planes_.Free();
    degrees_.Free();
    pairs_.Free();
    // The capacity must fall to 0 together with pairs_; otherwise ReadPair would skip Reserve and
    // write into freed memory.
    pairCount_ = pairCapacity_ = 0;
    std::memset(channels_, 0, sizeof(channels_));
}

QORRESULT KFADecoder::DecodeSoundData(HKOMADecodeContext* context,
                                      const HKOSoundBlockHeader* header, void* output) {
    if (work_.form == KFAForm::Unsupported || !context || !header || !output)
        return QOR_FAILURE;
    context->ResetBuffer();
    const std::uint32_t samples = header->Samples;
    // The bound keeps the 32-bit sizes below from overflowing: 2^24 samples of two 16-bit channels
    // are 2^26 bytes.
    if (samples > KFA_MOST_BLOCK_SAMPLES)
        return QOR_FAILURE;
    const bool key = (header->Flags & HKO_SOUND_BLOCK_KEY) != 0;
    if (work_.form != KFAForm::Lossless)
        return DecodeLossyBlocks(context, key, samples, output);
    if (work_.info.BitsPerSample == 8)
        return DecodeLossless8(context, key, samples, output);
    return DecodeLossless16(context, key, samples, output);
}

QORRESULT KFADecoder::DecodeLossless8(HKOMADecodeContext* context, bool key, std::uint32_t samples,
                                      void* output) {
    const unsigned channels = work_.info.Channels;
    const unsigned count = samples * channels;
    if (!planes_.Reserve(count))
        return QOR_FAILURE;
    if (key && context->PrepareToDecodeHuffmanCode(true) != QOR_SUCCESS)
        return QOR_FAILURE;
    const auto* planes = planes_.As<std::uint8_t>();
    if (count && context->ReadDecodedData(planes_.As<void>(), count) != count)
        return QOR_FAILURE;
    auto* out = static_cast<std::uint8_t*>(output);
    for (unsigned c = 0; c < channels; ++c) {
        std::uint8_t sample = 0;
        for (std::uint32_t i = 0; i < samples; ++i) {
            // The differences of a channel lie together. The sum wraps modulo 256, so 250 followed
            // by a difference of 10 gives 4.
            sample = std::uint8_t(sample + planes[c * samples + i]);
            out[i * channels + c] = sample;
        }
    }
    return QOR_SUCCESS;
}

QORRESULT KFADecoder::DecodeLossless16(HKOMADecodeContext* context, bool key, std::uint32_t samples,
                                       void* output) {
    const unsigned channels = work_.info.Channels;
    const unsigned count = 2 * samples * channels;
    if (!planes_.Reserve(count))
        return QOR_FAILURE;
    if (key && context->PrepareToDecodeHuffmanCode(true) != QOR_SUCCESS)
        return QOR_FAILURE;
    if (count && context->ReadDecodedData(planes_.As<void>(), count) != count)
        return QOR_FAILURE;
    auto* out = static_cast<std::int16_t*>(output);
    for (unsigned c = 0; c < channels; ++c) {
        const std::uint8_t* high = planes_.As<std::uint8_t>() + std::size_t(2) * c * samples;
        const std::uint8_t* low = high + samples;
        std::uint16_t difference = 0, sample = 0;
        for (std::uint32_t i = 0; i < samples; ++i) {
            // Undoes the sign fill of the high plane: -2 is 0xFFFE, stored as high 0x00 and low
            // 0xFE; bit 7 of the low byte is set, so 0x00 ^ 0xFF brings back 0xFF.
            const auto h = std::uint8_t(high[i] ^ KFASignFill(low[i]));
            // The planes hold differences of differences, hence two running sums, both modulo
            // 2^16: stored 5, 1, -2 give the differences 5, 6, 4 and the samples 5, 11, 15.
            difference = std::uint16_t(difference + (h << 8 | low[i]));
            sample = std::uint16_t(sample + difference);
            out[i * channels + c] = std::int16_t(sample);
        }
    }
    return QOR_SUCCESS;
}

QORRESULT KFADecoder::DecodeLossyBlocks(HKOMADecodeContext* context, bool key,
                                        std::uint32_t samples, void* output) {
    const std::uint64_t b = std::uint64_t(1) << work_.blockDegree;
    // Rounds up, since a partly filled last base block is coded in full: 5000 samples with b =
    // 4096 take 2. The surplus is cut off in FinishSubBlock through remaining.
    const auto baseBlocks = std::uint32_t((samples + b - 1) / b);
    if (!ReadBitHeader(context, baseBlocks))
        return QOR_FAILURE;
    const std::size_t count = std::size_t(work_.info.Channels) * baseBlocks * b;
    if (!coefficients_.Reserve(count * sizeof(std::int16_t)) ||
        !ReadCoefficients(context, key, count))
        return QOR_FAILURE;
    for (unsigned c = 0; c < work_.info.Channels; ++c) {
        channels_[c].output = static_cast<std::int16_t*>(output) + c;
        channels_[c].remaining = samples;
    }
    next_ = coefficients_.As<std::int16_t>();
    // Taken after the header has been read, as pairs_ may move while ReadPair grows it.
    nextPair_ = pairs_.As<Parameters>();
    if (work_.form == KFAForm::JointStereo)
        SynthesizeStereo(baseBlocks);
    else
        Synthesize(baseBlocks);
    return QOR_SUCCESS;
}

bool KFADecoder::ReadPair(HKOMADecodeContext* context, unsigned angleBits) {
    Parameters pair = {};
    if (angleBits && !ReadBits(context, angleBits, pair.angle))
        return false;
    pair.code = context->GetNBits(32);
    pair.step = context->GetNBits(16);
    // The encoder never writes a step of 0; the end of input reads as one.
    if (pair.step == 0)
        return false;
    if (pairCount_ == pairCapacity_) {
        const std::size_t grown = std::max<std::size_t>(64, 2 * pairCapacity_);
        if (!pairs_.Reserve(grown * sizeof(Parameters)))
            return false;
        pairCapacity_ = grown;
    }
    pairs_.As<Parameters>()[pairCount_++] = pair;
    return true;
}

// The order of the pairs has to match Synthesize and SynthesizeStereo, which take them one after
// another. A change of degree puts the closing pair of the old run ahead of the new one. In one
// lane with degrees 0 then 1, the pairs are opening, closing, opening, internal, closing: five in
// all.
bool KFADecoder::ReadBitHeader(HKOMADecodeContext* context, std::uint32_t baseBlocks) {
    pairCount_ = 0;
    if (!ReadSeparator(context))
        return false;
    const bool stereo = work_.form == KFAForm::JointStereo;
    const unsigned lanes = stereo ? 1 : work_.info.Channels;
    const unsigned shortBits = stereo ? 2 : 0, longBits = stereo ? 4 : 0;
    if (!degrees_.Reserve(std::size_t(baseBlocks) * lanes))
        return false;
    auto* degrees = degrees_.As<std::uint8_t>();
    int previous[2] = {-1, -1};
    for (std::uint32_t u = 0; u < baseBlocks; ++u)
        for (unsigned lane = 0; lane < lanes; ++lane) {
            unsigned e;
            // A base block is cut into 2^e sub-blocks, which may not go below 2^6 samples: with
            // blockDegree 8, e can be 0 to 2.
            if (!ReadBits(context, 2, e) || work_.blockDegree - int(e) < KFA_MIN_SUB_BLOCK_DEGREE)
                return false;
            degrees[u * lanes + lane] = std::uint8_t(e);
            const bool newRun = int(e) != previous[lane];
            if (newRun && u > 0 && !ReadPair(context, shortBits))
                return false;
            for (unsigned s = 0; s < 1u << e; ++s)
                if (!ReadPair(context, s == 0 && newRun ? shortBits : longBits))
                    return false;
            previous[lane] = int(e);
        }
    // A block without samples has no base block to close.
    for (unsigned lane = 0; lane < lanes && baseBlocks > 0; ++lane)
        if (!ReadPair(context, shortBits))
            return false;
    return ReadSeparator(context);
}

bool KFADecoder::ReadCoefficients(HKOMADecodeContext* context, bool key, std::size_t count) {
    auto* values = coefficients_.As<std::int16_t>();
    if (work_.info.Architecture == KFA_ARCHITECTURE_ARITHMETIC) {
        if (key) {
            if (context->PrepareToDecodeArithmeticCode() != QOR_SUCCESS)
                return false;
        } else {
            // Without a key block before it there are no models to continue.
            if (!context->GetArithmeticModels().Model(0))
                return false;
            context->InitArithmeticCode();
        }
        return context->DecodeArithmeticValues(values, unsigned(count)) == count;
    }
    if (key && context->PrepareToDecodeHuffmanCode(true) != QOR_SUCCESS)
        return false;
    if (!planes_.Reserve(2 * count) ||
        context->ReadDecodedData(planes_.As<void>(), unsigned(2 * count)) != 2 * count)
        return false;
    const std::size_t b = std::size_t(1) << work_.blockDegree;
    KFAJoinPlanes(values, planes_.As<std::uint8_t>(), count,
                  work_.form == KFAForm::JointStereo ? 2 * b : b);
    return true;
}

// A run of k sub-blocks of one size is carried by k + 1 transforms: an opening, k - 1 internal
// ones and a closing. Opening and closing take n / 2 coefficients each, so a run consumes k * n
// and the whole block exactly the count read. With b = 256 and degrees 0 then 1 that is 128 + 128,
// then 64 + 128 + 64.
void KFADecoder::Synthesize(std::uint32_t baseBlocks) {
    const unsigned channels = work_.info.Channels;
    const auto* degrees = degrees_.As<std::uint8_t>();
    int previous[2] = {-1, -1};
    for (std::uint32_t u = 0; u < baseBlocks; ++u)
        for (unsigned c = 0; c < channels; ++c) {
            Channel& channel = channels_[c];
            const int e = degrees[u * channels + c];
            bool opening = e != previous[c];
            // A change of size ends the old run before the new one starts, because its tail has to
            // be overlapped by a sub-block of the same length.
            if (opening && u > 0) {
                TakeCoefficients(channel, Kind::Closing, work_.blockDegree - previous[c],
                                 *nextPair_++);
                FinishSubBlock(channel, Kind::Closing, work_.blockDegree - previous[c]);
            }
            previous[c] = e;
            for (int s = 0; s < 1 << e; ++s, opening = false) {
                const Kind kind = opening ? Kind::Opening : Kind::Internal;
                TakeCoefficients(channel, kind, work_.blockDegree - e, *nextPair_++);
                FinishSubBlock(channel, kind, work_.blockDegree - e);
            }
        }
    for (unsigned c = 0; c < channels && baseBlocks > 0; ++c) {
        TakeCoefficients(channels_[c], Kind::Closing, work_.blockDegree - previous[c],
                         *nextPair_++);
        FinishSubBlock(channels_[c], Kind::Closing, work_.blockDegree - previous[c]);
    }
}

void KFADecoder::SynthesizeStereo(std::uint32_t baseBlocks) {
    const auto* degrees = degrees_.As<std::uint8_t>();
    const auto subBlock = [&](Kind kind, int d) {
        const Parameters& pair = *nextPair_++;
        // Both spectra have to be dequantised before RotateStereo, which mixes them; one pair
        // serves the two channels.
        TakeCoefficients(channels_[0], kind, d, pair);
        TakeCoefficients(channels_[1], kind, d, pair);
        RotateStereo(kind, d, pair.angle);
        FinishSubBlock(channels_[0], kind, d);
        FinishSubBlock(channels_[1], kind, d);
    };
    int previous = -1;
    for (std::uint32_t u = 0; u < baseBlocks; ++u) {
        const int e = degrees[u];
        bool opening = e != previous;
        if (opening && u > 0)
            subBlock(Kind::Closing, work_.blockDegree - previous);
        previous = e;
        for (int s = 0; s < 1 << e; ++s, opening = false)
            subBlock(opening ? Kind::Opening : Kind::Internal, work_.blockDegree - e);
    }
    if (baseBlocks > 0)
        subBlock(Kind::Closing, work_.blockDegree - previous);
}

void KFADecoder::TakeCoefficients(Channel& channel, Kind kind, int d, const Parameters& pair) {
    const int n = 1 << d;
    if (kind == Kind::Internal) {
        Dequantize(channel.spectrum, next_, d, pair.code, pair.step);
        next_ += n;
        return;
    }
    // The n / 2 coded values go to the odd places: the first to 1, the second to 3. The even
    // places stay 0 until FinishSubBlock derives them from their odd neighbours.
    for (int i = 0; i < n / 2; ++i) {
        expanded_[2 * i] = 0;
        expanded_[2 * i + 1] = next_[i];
    }
    next_ += n / 2;
    Dequantize(channel.spectrum, expanded_, d, pair.code, pair.step);
}

void KFADecoder::RotateStereo(Kind kind, int d, unsigned angle) {
    const int n = 1 << d;
    const auto rotate = [&](int offset, int step, int count, unsigned code) {
        const double a = code * std::numbers::pi / 8;
        RotatePairs(channels_[0].spectrum + offset, channels_[1].spectrum + offset,
                    float(std::sin(a)), float(std::cos(a)), step, count);
    };
    if (kind == Kind::Internal) {
        // The upper two bits turn the even places and the lower two the odd ones: angle 9 (binary
        // 1001) is 45 degrees for the even and 22.5 for the odd places.
        rotate(0, 2, n / 2, (angle >> 2) & 3);
        rotate(1, 2, n / 2, angle & 3);
    } else {
        rotate(0, 1, n, angle & 3);
    }
}

void KFADecoder::FinishSubBlock(Channel& channel, Kind kind, int d) {
    const int n = 1 << d;
    float* x = channel.spectrum;
    InverseRotationStages(x, work_.rotation[d], d);
    if (kind != Kind::Internal) {
        const float sign = kind == Kind::Opening ? 1.0f : -1.0f;
        // Fills the even places that TakeCoefficients left at 0: a copy of the odd neighbour when
        // opening, its negative when closing.
        for (int i = 0; i < n; i += 2)
            x[i] = sign * x[i + 1];
    }
    ButterflyPairsHalf(x, d);
    if (kind == Kind::Opening) {
        // An opening has nothing to overlap with yet: it becomes the tail and puts out no samples.
        std::swap(channel.tail, channel.spectrum);
        return;
    }
    InterleaveSums(time_, channel.tail, x, d);
    // x still points at this sub-block's data, which becomes the tail for the next one. A closing
    // leaves no tail, since an opening follows it or the block ends.
    if (kind == Kind::Internal)
        std::swap(channel.tail, channel.spectrum);
    InverseTransform(samples_, time_, 1, scratch_, d);
    // Drops the padding of the last base block: of 5000 samples the second sub-block of 4096 still
    // writes 904. Once remaining is 0, nothing more is written.
    const std::uint32_t count = std::min<std::uint32_t>(std::uint32_t(n), channel.remaining);
    FloatToSample16(channel.output, int(work_.info.Channels), samples_, int(count));
    channel.output += std::size_t(count) * work_.info.Channels;
    channel.remaining -= count;
}
