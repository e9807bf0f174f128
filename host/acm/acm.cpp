/*
 * Implements the Windows audio compression stream calls for one job: decoding mu-law, A-law, IMA
 * ADPCM and MS ADPCM to 16-bit PCM of the same rate and channel count. acmStreamOpen checks the
 * format pair and records the block geometry that sizing and conversion both rely on.
 * acmStreamConvert then walks the source in blocks and passes them to DecodePacket, which picks an
 * ADPCM decoder here or libavcodec. A header must be prepared before it is converted, and the
 * stream must stay open until the last conversion is done.
 */
#include "host/msacm.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// A stream decodes whole blocks: one frame of bytes for the G.711 laws (through libavcodec),
// one ADPCM block (its header included) for the ADPCM formats, which are decoded here by the
// formats' own integer steps: libavcodec rounds their steps its own way.
struct HACMSTREAM__ {
    WORD tag = 0;
    // MS ADPCM's predictor pairs, from the format or the standard seven.
    std::vector<std::pair<int, int>> coefficients;
    // These three stay null for the ADPCM formats, which need no libavcodec decoder.
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    unsigned channels = 0;
    // One block is blockBytes of source and gives up to blockFrames frames, a frame being one
    // sample for each channel. acmStreamOpen refuses zero for either, so both can be divided by.
    unsigned blockBytes = 0;
    unsigned blockFrames = 0;
};

namespace {

// Also the list of formats acmStreamOpen accepts. The two ADPCM answers serve only that check,
// since OpenDecoder is not called for those tags.
AVCodecID DecoderFor(WORD tag) {
    switch (tag) {
    case WAVE_FORMAT_MULAW:
        return AV_CODEC_ID_PCM_MULAW;
    case WAVE_FORMAT_ALAW:
        return AV_CODEC_ID_PCM_ALAW;
    case WAVE_FORMAT_IMA_ADPCM:
        return AV_CODEC_ID_ADPCM_IMA_WAV;
    case WAVE_FORMAT_ADPCM:
        return AV_CODEC_ID_ADPCM_MS;
    default:
        return AV_CODEC_ID_NONE;
    }
}

bool IsAdpcm(WORD tag) {
    return tag == WAVE_FORMAT_IMA_ADPCM || tag == WAVE_FORMAT_ADPCM;
}

// The standard IMA step sizes. The index must stay within 0 to 88, which the decoder ensures by
// clamping it at the block header and after each nibble.
constexpr int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the nibble without its sign bit: small differences move one step size down, large
// ones up to eight up.
constexpr int kImaIndexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
// Factors in 256ths applied to the step after each nibble, indexed by the raw nibble, so entry 8
// belongs to -8. 768 triples the step, and 230 shrinks it to about nine tenths.
constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                   768, 614, 512, 409, 307, 230, 230, 230};
// Weights in 256ths for the previous sample and the one before it. {512, -256} is twice the last
// less the one before, which continues a straight line.
constexpr std::pair<int, int> kMsStandardCoefficients[7] = {
    {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

std::int16_t Clamp16(long value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L));
}

// Copied bytewise because header fields can lie at odd addresses, as in a mono MS ADPCM block,
// where the delta starts at byte 1.
std::int16_t ReadInt16(const BYTE* at) {
    std::int16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

// One IMA ADPCM block: per channel a 4-byte header (first sample, step index), then groups
// of 4 bytes per channel, low nibble first. Frames written, at most `most`.
unsigned DecodeImaBlock(unsigned channels, const BYTE* bytes, unsigned length, std::int16_t* out,
                        unsigned most) {
    // A block too short for its headers gives nothing, and the header sample itself needs room for
    // one frame.
    if (length < 4 * channels || most == 0)
        return 0;
    long sample[2] = {};
    int index[2] = {};
    for (unsigned c = 0; c < channels; ++c) {
        sample[c] = ReadInt16(bytes + 4 * c);
        // The index comes from the file, so it is capped at the table's last entry before it is
        // used.
        index[c] = std::min<int>(bytes[4 * c + 2], 88);
        out[c] = static_cast<std::int16_t>(sample[c]);
    }
    // Trailing bytes that do not fill a group for all channels are ignored.
    const unsigned groups = (length - 4 * channels) / (4 * channels);
    // The header sample is the extra frame: a mono block of 256 bytes has 63 groups, so 1 + 63 * 8
    // = 505 frames.
    const unsigned frames = std::min(most, 1 + groups * 8);
    for (unsigned g = 0; g < groups; ++g)
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned k = 0; k < 8; ++k) {
                const unsigned frame = 1 + g * 8 + k;
                // Each channel's four bytes lie together within a group. In stereo, group 1,
                // channel 1, k 5 reads byte 8 + 3 * 4 + 2 = 22, and the odd k takes its high
                // nibble.
                const BYTE byte = bytes[4 * channels + (g * channels + c) * 4 + k / 2];
                const int nibble = k % 2 ? byte >> 4 : byte & 15;
                const int step = kImaSteps[index[c]];
                // Built from separate shifts because each one truncates by itself; a single
                // multiplication would round differently. Step 16 with nibble 5 gives 2 + 16 + 4 =
                // 22.
                int difference = step >> 3;
                if (nibble & 4)
                    difference += step;
                if (nibble & 2)
                    difference += step >> 1;
                if (nibble & 1)
                    difference += step >> 2;
                // Bit 3 is the sign. The clamped value is kept as the base of the next difference,
                // so clipping carries forward.
                sample[c] = Clamp16(sample[c] + (nibble & 8 ? -difference : difference));
                index[c] = std::clamp(index[c] + kImaIndexSteps[nibble & 7], 0, 88);
                if (frame < frames)
                    out[frame * channels + c] = static_cast<std::int16_t>(sample[c]);
            }
    return frames;
}

// One MS ADPCM block: per channel a predictor index, then the deltas, the first and the
// second sample of each channel (the second is played first), then high nibble first,
// channels alternating. Frames written, at most `most`.
unsigned DecodeMsBlock(const HACMSTREAM__& stream, const BYTE* bytes, unsigned length,
                       std::int16_t* out, unsigned most) {
    const unsigned channels = stream.channels;
    // The header takes 7 bytes per channel and already holds two frames, so less room than that
    // writes nothing.
    if (length < 7 * channels || most < 2)
        return 0;
    std::pair<int, int> coefficient[2] = {};
    long delta[2] = {}, first[2] = {}, second[2] = {};
    for (unsigned c = 0; c < channels; ++c) {
        const unsigned index = bytes[c];
        // An index the format does not have predicts nothing.
        coefficient[c] =
            index < stream.coefficients.size() ? stream.coefficients[index] : std::pair{0, 0};
        // The fields are grouped by kind, not by channel. In stereo the predictors are bytes 0 and
        // 1, the deltas start at 2, the first samples at 6, the second at 10 and the nibbles at
        // 14.
        delta[c] = ReadInt16(bytes + channels + 2 * c);
        first[c] = ReadInt16(bytes + 3 * channels + 2 * c);
        second[c] = ReadInt16(bytes + 5 * channels + 2 * c);
        out[c] = static_cast<std::int16_t>(second[c]);
        out[channels + c] = static_cast<std::int16_t>(first[c]);
    }
    const unsigned nibbles = (length - 7 * channels) * 2;
    // A mono block of 256 bytes has (256 - 7) * 2 = 498 nibbles, which with the two header samples
    // makes 500 frames.
    const unsigned frames = std::min(most, 2 + nibbles / channels);
    for (unsigned n = 0; n < nibbles; ++n) {
        const unsigned c = n % channels;
        const BYTE byte = bytes[7 * channels + n / 2];
        const int nibble = n % 2 ? byte & 15 : byte >> 4;
        // The shift takes out the 256ths. With the pair {512, -256}, a last sample of 1000 and 900
        // before it, this gives 281600 >> 8 = 1100.
        const long predicted =
            (first[c] * coefficient[c].first + second[c] * coefficient[c].second) >> 8;
        // Nibbles 8 to 15 stand for -8 to -1, and the signed value scales the step.
        const long sample = Clamp16(predicted + (nibble >= 8 ? nibble - 16 : nibble) * delta[c]);
        // The history moves along only after the prediction has used it, and it keeps the clamped
        // sample.
        second[c] = first[c];
        first[c] = sample;
        // Bounded so that a hostile block cannot grow it past what the products hold; any
        // step this large already saturates every sample.
        delta[c] = std::clamp((kMsAdaptation[nibble] * delta[c]) >> 8, 16L, 1L << 22);
        const unsigned frame = 2 + n / channels;
        if (frame < frames)
            out[frame * channels + c] = static_cast<std::int16_t>(sample);
    }
    return frames;
}

// The format's own pairs when its extra bytes hold them whole, else the standard ones.
std::vector<std::pair<int, int>> MsCoefficients(const WAVEFORMATEX* format) {
    // The extra bytes follow the structure directly: a word of samples per block, a word with the
    // number of pairs, then four bytes per pair.
    const auto* extra = reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX);
    if (format->cbSize >= 4) {
        WORD count;
        std::memcpy(&count, extra + 2, 2);
        // The pairs are read only if cbSize covers all of them; seven pairs need 4 + 28 = 32
        // bytes. An incomplete list falls back to the standard one as a whole.
        if (count > 0 && format->cbSize >= 4 + 4u * count) {
            std::vector<std::pair<int, int>> pairs;
            for (unsigned i = 0; i < count; ++i)
                pairs.emplace_back(ReadInt16(extra + 4 + 4 * i), ReadInt16(extra + 6 + 4 * i));
            return pairs;
        }
    }
    return {std::begin(kMsStandardCoefficients), std::end(kMsStandardCoefficients)};
}

// Samples per block: the format's own word after cbSize when present, else what a block
// of that size holds.
unsigned BlockFrames(const WAVEFORMATEX* format) {
    const unsigned channels = format->nChannels;
    const unsigned align = format->nBlockAlign;
    // acmStreamConvert also tests for this 1 to send many frames in one packet.
    if (format->wFormatTag == WAVE_FORMAT_MULAW || format->wFormatTag == WAVE_FORMAT_ALAW)
        return 1;
    // A non-zero word is taken as it stands. The decoders still limit what they write to what the
    // block holds, so a word that is too large only makes the size estimates generous.
    if (format->cbSize >= 2) {
        WORD frames;
        std::memcpy(&frames, reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX), 2);
        if (frames)
            return frames;
    }
    // The same arithmetic as the decoder's: 256 bytes in mono give 252 * 2 + 1 = 505. A block no
    // larger than its header answers 0, which acmStreamOpen refuses.
    if (format->wFormatTag == WAVE_FORMAT_IMA_ADPCM)
        return align > 4 * channels ? (align - 4 * channels) * 2 / channels + 1 : 0;
    return align > 7 * channels ? (align - 7 * channels) * 2 / channels + 2 : 0;
}

// No resampling or channel mixing is done, so rate and channels must agree. The limit of two
// channels also protects the ADPCM decoders, whose state arrays have two entries.
bool Matches(const WAVEFORMATEX* source, const WAVEFORMATEX* destination) {
    return destination->wFormatTag == WAVE_FORMAT_PCM && destination->wBitsPerSample == 16 &&
           destination->nChannels == source->nChannels &&
           destination->nSamplesPerSec == source->nSamplesPerSec &&
           (source->nChannels == 1 || source->nChannels == 2) && source->nSamplesPerSec != 0;
}

// Works on a partly opened stream too, because the libavcodec free functions accept a pointer that
// is null.
void FreeStream(HACMSTREAM stream) {
    avcodec_free_context(&stream->context);
    av_packet_free(&stream->packet);
    av_frame_free(&stream->frame);
    delete stream;
}

// On failure whatever was allocated stays in the stream, and the caller must release it with
// FreeStream.
bool OpenDecoder(HACMSTREAM stream, const WAVEFORMATEX* format) {
    const AVCodec* codec = avcodec_find_decoder(DecoderFor(format->wFormatTag));
    if (!codec || !(stream->context = avcodec_alloc_context3(codec)))
        return false;
    AVCodecContext* context = stream->context;
    av_channel_layout_default(&context->ch_layout, format->nChannels);
    context->sample_rate = static_cast<int>(format->nSamplesPerSec);
    context->block_align = format->nBlockAlign;
    context->bits_per_coded_sample = format->wBitsPerSample ? format->wBitsPerSample : 4;
    stream->packet = av_packet_alloc();
    stream->frame = av_frame_alloc();
    // The context's fields have to be set before this call, since the decoder reads them as it
    // opens.
    return stream->packet && stream->frame && avcodec_open2(context, codec, nullptr) == 0;
}

// Decodes one packet into output as interleaved 16-bit samples; the bytes written.
unsigned DecodePacket(HACMSTREAM stream, const BYTE* bytes, unsigned length, BYTE* output,
                      unsigned room) {
    if (IsAdpcm(stream->tag)) {
        const unsigned frameBytes = 2 * stream->channels;
        // Limited by the block's declared frames and by the room left, in whole frames. A declared
        // count below what the block holds therefore cuts its tail.
        const unsigned most = std::min(stream->blockFrames, room / frameBytes);
        auto* out = reinterpret_cast<std::int16_t*>(output);
        const unsigned frames = stream->tag == WAVE_FORMAT_IMA_ADPCM
                                    ? DecodeImaBlock(stream->channels, bytes, length, out, most)
                                    : DecodeMsBlock(*stream, bytes, length, out, most);
        return frames * frameBytes;
    }
    // Copied into a packet of its own because libavcodec needs padding after the data, which the
    // caller's buffer need not have.
    if (av_new_packet(stream->packet, static_cast<int>(length)) < 0)
        return 0;
    std::memcpy(stream->packet->data, bytes, length);
    const int sent = avcodec_send_packet(stream->context, stream->packet);
    // The decoder keeps its own reference to what it still needs, so the packet can be emptied at
    // once, whether or not sending succeeded.
    av_packet_unref(stream->packet);
    if (sent < 0)
        return 0;
    unsigned written = 0;
    auto* out = reinterpret_cast<std::int16_t*>(output);
    // One packet may yield several frames. The loop ends when the decoder asks for more input or
    // reports an error.
    while (avcodec_receive_frame(stream->context, stream->frame) == 0) {
        const AVFrame* frame = stream->frame;
        const unsigned frames =
            std::min<unsigned>(frame->nb_samples, (room - written) / (2 * stream->channels));
        // Planar output has one plane per channel; otherwise the samples of all channels alternate
        // in plane 0. Both end up interleaved here.
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
        for (unsigned i = 0; i < frames; ++i) {
            for (unsigned c = 0; c < stream->channels; ++c) {
                const auto* plane =
                    reinterpret_cast<const std::int16_t*>(frame->extended_data[planar ? c : 0]);
                *out++ = plane[planar ? i : i * stream->channels + c];
            }
        }
        written += frames * 2 * stream->channels;
        av_frame_unref(stream->frame);
    }
    return written;
}

} // namespace

MMRESULT acmStreamOpen(LPHACMSTREAM stream, HACMDRIVER, LPWAVEFORMATEX source,
                       LPWAVEFORMATEX destination, LPVOID filter, DWORD_PTR callback, DWORD_PTR,
                       DWORD flags) {
    if (!stream || !source || !destination)
        return MMSYSERR_INVALPARAM;
    *stream = nullptr;
    // The order of the tests matters: BlockFrames divides by the channel count, so Matches must
    // have refused a count of zero before it runs.
    if (filter || callback || !(flags & ACM_STREAMOPENF_NONREALTIME) ||
        DecoderFor(source->wFormatTag) == AV_CODEC_ID_NONE || !Matches(source, destination) ||
        source->nBlockAlign == 0 || BlockFrames(source) == 0)
        return ACMERR_NOTPOSSIBLE;
    // A query stops before anything is allocated, leaving the handle null.
    if (flags & ACM_STREAMOPENF_QUERY)
        return MMSYSERR_NOERROR;
    auto* opened = new HACMSTREAM__;
    opened->tag = source->wFormatTag;
    opened->channels = source->nChannels;
    opened->blockBytes = source->nBlockAlign;
    opened->blockFrames = BlockFrames(source);
    if (opened->tag == WAVE_FORMAT_ADPCM)
        opened->coefficients = MsCoefficients(source);
    // A decoder that fails to open is reported as an impossible conversion, after the half-built
    // stream has been freed.
    if (!IsAdpcm(opened->tag) && !OpenDecoder(opened, source)) {
        FreeStream(opened);
        return ACMERR_NOTPOSSIBLE;
    }
    *stream = opened;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD) {
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    FreeStream(stream);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, LPDWORD output, DWORD flags) {
    if (!stream || !output)
        return MMSYSERR_INVALHANDLE;
    // Worked out in 64 bits so that a large request is refused below instead of wrapping round.
    const std::uint64_t blockOutput = std::uint64_t(stream->blockFrames) * stream->channels * 2;
    std::uint64_t answer;
    // With the destination flag `input` is output bytes and the answer source bytes; otherwise the
    // reverse. Both round up to whole blocks. For mono IMA blocks of 256 bytes and 505 frames, a
    // block's output is 1010 bytes: 1000 source bytes answer 4040, and 4000 destination bytes
    // answer 1024.
    if (flags & ACM_STREAMSIZEF_DESTINATION)
        answer = (input + blockOutput - 1) / blockOutput * stream->blockBytes;
    else
        answer = (std::uint64_t(input) + stream->blockBytes - 1) / stream->blockBytes * blockOutput;
    if (answer > 0xFFFFFFFFu)
        return ACMERR_NOTPOSSIBLE;
    *output = static_cast<DWORD>(answer);
    return MMSYSERR_NOERROR;
}

// Only sets the flag that acmStreamConvert and acmStreamUnprepareHeader look for; the buffers are
// not touched.
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD) {
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER))
        return MMSYSERR_INVALPARAM;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD) {
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!header || !(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // The done mark goes as well, so a header that is prepared again does not look converted
    // already.
    header->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags) {
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!header || !(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // A new run must not inherit what the decoder still holds. The ADPCM formats have nothing to
    // reset, because each block's header restarts their state.
    if ((flags & ACM_STREAMCONVERTF_START) && stream->context)
        avcodec_flush_buffers(stream->context);
    const unsigned blockOutput = stream->blockFrames * stream->channels * 2;
    unsigned used = 0, written = 0;
    // Stops unless a full block's output still fits, even if the next block would turn out
    // shorter.
    while (used < header->cbSrcLength && header->cbDstLength - written >= blockOutput) {
        unsigned length = std::min(stream->blockBytes, header->cbSrcLength - used);
        // An incomplete block stays unread until the caller passes the end flag. cbSrcLengthUsed
        // tells the caller where to resume.
        if (length < stream->blockBytes && !(flags & ACM_STREAMCONVERTF_END))
            break;
        // The G.711 laws take every whole frame in one packet.
        if (stream->blockFrames == 1)
            length = std::min((header->cbSrcLength - used) / stream->blockBytes,
                              (header->cbDstLength - written) / blockOutput) *
                     stream->blockBytes;
        // Reached when less than one whole G.711 frame is left, such as one byte of a stereo pair
        // with the end flag set. Without this exit the loop would not advance.
        if (length == 0)
            break;
        written += DecodePacket(stream, header->pbSrc + used, length, header->pbDst + written,
                                header->cbDstLength - written);
        // The source moves on even when the block decoded to nothing, so a bad block is dropped
        // and cannot stall the loop.
        used += length;
    }
    // Success is answered even if nothing was converted, so callers must go by these two counts.
    header->cbSrcLengthUsed = used;
    header->cbDstLengthUsed = written;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}
