#include "host/msacm.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>

// A stream decodes whole blocks: one frame of bytes for the G.711 laws, one ADPCM block
// (its header included) for the ADPCM formats.
struct HACMSTREAM__ {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    unsigned channels = 0;
    unsigned blockBytes = 0;
    unsigned blockFrames = 0;
};

namespace {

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

// Samples per block: the format's own word after cbSize when present, else what a block
// of that size holds.
unsigned BlockFrames(const WAVEFORMATEX* format) {
    const unsigned channels = format->nChannels;
    const unsigned align = format->nBlockAlign;
    if (format->wFormatTag == WAVE_FORMAT_MULAW || format->wFormatTag == WAVE_FORMAT_ALAW)
        return 1;
    if (format->cbSize >= 2) {
        WORD frames;
        std::memcpy(&frames, reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX), 2);
        if (frames)
            return frames;
    }
    if (format->wFormatTag == WAVE_FORMAT_IMA_ADPCM)
        return align > 4 * channels ? (align - 4 * channels) * 2 / channels + 1 : 0;
    return align > 7 * channels ? (align - 7 * channels) * 2 / channels + 2 : 0;
}

bool Matches(const WAVEFORMATEX* source, const WAVEFORMATEX* destination) {
    return destination->wFormatTag == WAVE_FORMAT_PCM && destination->wBitsPerSample == 16 &&
           destination->nChannels == source->nChannels &&
           destination->nSamplesPerSec == source->nSamplesPerSec &&
           (source->nChannels == 1 || source->nChannels == 2) && source->nSamplesPerSec != 0;
}

void FreeStream(HACMSTREAM stream) {
    avcodec_free_context(&stream->context);
    av_packet_free(&stream->packet);
    av_frame_free(&stream->frame);
    delete stream;
}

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
    return stream->packet && stream->frame && avcodec_open2(context, codec, nullptr) == 0;
}

// Decodes one packet into output as interleaved 16-bit samples; the bytes written.
unsigned DecodePacket(HACMSTREAM stream, const BYTE* bytes, unsigned length, BYTE* output,
                      unsigned room) {
    if (av_new_packet(stream->packet, static_cast<int>(length)) < 0)
        return 0;
    std::memcpy(stream->packet->data, bytes, length);
    const int sent = avcodec_send_packet(stream->context, stream->packet);
    av_packet_unref(stream->packet);
    if (sent < 0)
        return 0;
    unsigned written = 0;
    auto* out = reinterpret_cast<std::int16_t*>(output);
    while (avcodec_receive_frame(stream->context, stream->frame) == 0) {
        const AVFrame* frame = stream->frame;
        const unsigned frames =
            std::min<unsigned>(frame->nb_samples, (room - written) / (2 * stream->channels));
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
    if (filter || callback || !(flags & ACM_STREAMOPENF_NONREALTIME) ||
        DecoderFor(source->wFormatTag) == AV_CODEC_ID_NONE || !Matches(source, destination) ||
        source->nBlockAlign == 0 || BlockFrames(source) == 0)
        return ACMERR_NOTPOSSIBLE;
    if (flags & ACM_STREAMOPENF_QUERY)
        return MMSYSERR_NOERROR;
    auto* opened = new HACMSTREAM__;
    opened->channels = source->nChannels;
    opened->blockBytes = source->nBlockAlign;
    opened->blockFrames = BlockFrames(source);
    if (!OpenDecoder(opened, source)) {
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
    const std::uint64_t blockOutput = std::uint64_t(stream->blockFrames) * stream->channels * 2;
    std::uint64_t answer;
    if (flags & ACM_STREAMSIZEF_DESTINATION)
        answer = (input + blockOutput - 1) / blockOutput * stream->blockBytes;
    else
        answer = (std::uint64_t(input) + stream->blockBytes - 1) / stream->blockBytes * blockOutput;
    if (answer > 0xFFFFFFFFu)
        return ACMERR_NOTPOSSIBLE;
    *output = static_cast<DWORD>(answer);
    return MMSYSERR_NOERROR;
}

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
    header->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags) {
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (!header || !(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    if (flags & ACM_STREAMCONVERTF_START)
        avcodec_flush_buffers(stream->context);
    const unsigned blockOutput = stream->blockFrames * stream->channels * 2;
    unsigned used = 0, written = 0;
    while (used < header->cbSrcLength && header->cbDstLength - written >= blockOutput) {
        unsigned length = std::min(stream->blockBytes, header->cbSrcLength - used);
        if (length < stream->blockBytes && !(flags & ACM_STREAMCONVERTF_END))
            break;
        // The G.711 laws take every whole frame in one packet.
        if (stream->blockFrames == 1)
            length = std::min((header->cbSrcLength - used) / stream->blockBytes,
                              (header->cbDstLength - written) / blockOutput) *
                     stream->blockBytes;
        if (length == 0)
            break;
        written += DecodePacket(stream, header->pbSrc + used, length, header->pbDst + written,
                                header->cbDstLength - written);
        used += length;
    }
    header->cbSrcLengthUsed = used;
    header->cbDstLengthUsed = written;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}
