/*
 * Holds a source's wave format and converts between its samples, bytes and milliseconds. PCM is
 * worked out directly, while other formats are put to the Windows audio compression manager
 * through AcmSize, so their sizes are its estimates for 16-bit output. Changing the format also
 * drops the mixing channel.
 */
#include "codec/EWaveStreamBuffer.h"

#include "codec/EWaveMixingChannel.h"
#include "codec/EWaveMixingServer.h"
#include "host/msacm.h"
#include "runtime/QORHeap.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr WORD kPcmBits = 16;

// The stream's size answer for `input`, or 0 when the format has no decoder.
DWORD AcmSize(const WAVEFORMATEX* format, DWORD input, DWORD flags) {
    // Describes 16-bit output with the same channels and rate: 44100 Hz stereo gives 4 bytes a
    // frame and 176400 bytes a second.
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM,
                        format->nChannels,
                        format->nSamplesPerSec,
                        format->nSamplesPerSec * format->nChannels * (kPcmBits / 8),
                        WORD(format->nChannels * (kPcmBits / 8)),
                        kPcmBits,
                        0};
    HACMSTREAM stream = nullptr;
    // Opened just for the size question, with no data converted. The flag lets the system choose a
    // converter that can't keep up with real time.
    if (acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(format), &pcm, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        return 0;
    DWORD output = 0;
    if (acmStreamSize(stream, input, &output, flags) != MMSYSERR_NOERROR)
        output = 0;
    acmStreamClose(stream, 0);
    return output;
}

// Bytes of one PCM frame; 0 for a format below a byte a frame.
DWORD PcmFrameBytes(const WAVEFORMATEX* format) {
    return DWORD(format->wBitsPerSample) * format->nChannels / 8;
}

} // namespace

EWaveStreamBuffer::~EWaveStreamBuffer() {
    SetFormat(nullptr);
}

// The server's passes may be on the channel at this moment: it leaves the server first.
void EWaveStreamBuffer::DeleteMixingChannel() {
    EWaveMixingChannel* channel = channel_;
    if (!channel)
        return;
    // Cleared before the release, so a further call finds no channel to delete again.
    channel_ = nullptr;
    if (channel->server)
        channel->server->ReleaseChannel(channel);
    delete channel;
}

QORRESULT EWaveStreamBuffer::SetFormat(const WAVEFORMATEX* format) {
    // The channel goes before the format is freed. The argument must not be this object's own
    // format_, which is freed before the copy.
    DeleteMixingChannel();
    qorHeapFree(nullptr, format_, 0);
    format_ = nullptr;
    if (!format)
        return QOR_SUCCESS;
    formatLength_ =
        sizeof(WAVEFORMATEX) + (format->wFormatTag == WAVE_FORMAT_PCM ? 0 : format->cbSize);
    format_ = static_cast<WAVEFORMATEX*>(qorHeapAllocate(nullptr, formatLength_, 0));
    if (format_)
        std::memcpy(format_, format, formatLength_);
    return QOR_SUCCESS;
}

DWORD EWaveStreamBuffer::SamplesToBytes(DWORD samples) const {
    if (!format_)
        return 0;
    if (format_->wFormatTag == WAVE_FORMAT_PCM)
        return DWORD(std::uint64_t(samples) * format_->wBitsPerSample * format_->nChannels / 8);
    const std::uint64_t pcmBytes = std::uint64_t(samples) * format_->nChannels * (kPcmBits / 8);
    // The system takes a 32-bit size, so a longer request gives 0 instead of a wrapped length.
    if (pcmBytes > 0xFFFFFFFF)
        return 0;
    return AcmSize(format_, DWORD(pcmBytes), ACM_STREAMSIZEF_DESTINATION);
}

DWORD EWaveStreamBuffer::BytesToSamples(DWORD bytes) const {
    if (!format_)
        return 0;
    if (format_->wFormatTag == WAVE_FORMAT_PCM) {
        const DWORD frame = PcmFrameBytes(format_);
        // An incomplete frame at the end isn't counted: 1001 bytes of 4-byte frames give 250.
        // Four-bit mono has a frame of 0 bytes and gives 0 instead of dividing by it.
        return frame ? bytes / frame : 0;
    }
    const DWORD frame = DWORD(format_->nChannels) * (kPcmBits / 8);
    return frame ? AcmSize(format_, bytes, ACM_STREAMSIZEF_SOURCE) / frame : 0;
}

LONGLONG EWaveStreamBuffer::SamplesToMilliseconds(LONGLONG samples) const {
    if (!format_ || format_->nSamplesPerSec == 0)
        return 0;
    // Multiplying first keeps the fraction: 22050 samples at 44100 Hz give 500, where dividing
    // first would give 0.
    return samples * 1000 / LONGLONG(format_->nSamplesPerSec);
}
