#include "codec/EWaveStreamBuffer.h"

#include "codec/EWaveMixingChannel.h"
#include "runtime/QORHeap.h"

#include <cstring>

EWaveStreamBuffer::~EWaveStreamBuffer() {
    SetFormat(nullptr);
}

void EWaveStreamBuffer::DeleteMixingChannel() {
    delete channel_;
    channel_ = nullptr;
}

QORRESULT EWaveStreamBuffer::SetFormat(const WAVEFORMATEX* format) {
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
