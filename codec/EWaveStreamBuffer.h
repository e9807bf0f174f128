// The base of every sound source: what a device calls on the object whose samples it
// plays, the format of those samples with conversions between samples, bytes and
// milliseconds, and the paused flag, volume factors and mixing channel it keeps for the
// device.
#pragma once

#include "host/mmsystem.h"
#include "runtime/QORObject.h"
#include "runtime/QORResult.h"

class EWaveOutDevice;
class EWaveMixingChannel;

class EWaveStreamBuffer : public QORObject {
    QOR_DECLARE_CLASS(EWaveStreamBuffer, QORObject)

public:
    EWaveStreamBuffer() = default;
    ~EWaveStreamBuffer() override;
    EWaveStreamBuffer(const EWaveStreamBuffer&) = delete;
    EWaveStreamBuffer& operator=(const EWaveStreamBuffer&) = delete;

    // A buffer of this source has played. Called on the device thread under the device lock.
    virtual void OnBufferDone(WAVEHDR* buffer, void* data, DWORD length) {}
    // The next prepared buffer of this source, or null when it has nothing more. Called
    // under the device lock.
    virtual WAVEHDR* GetNextBuffer(EWaveOutDevice* device) { return nullptr; }

    // Copies the format (18 + cbSize bytes unless PCM) and drops the mixing channel, which
    // was made for the old one. Null clears it.
    QORRESULT SetFormat(const WAVEFORMATEX* format);
    const WAVEFORMATEX* GetFormat() const { return format_; }
    // The bytes of the last format set: 18, or 18 + cbSize for a compressed one.
    DWORD GetFormatLength() const { return formatLength_; }

    // 0 without a format, or for a format that cannot be converted. Compressed formats are
    // measured through an ACM stream to 16-bit PCM.
    DWORD SamplesToBytes(DWORD samples) const;
    DWORD BytesToSamples(DWORD bytes) const;
    LONGLONG SamplesToMilliseconds(LONGLONG samples) const;

    // Written by the device's PauseSource and RestartSource, under the device lock.
    int GetPausedFlag() const { return paused_; }
    void SetPausedFlag(int paused) { paused_ = paused; }
    // Left and right factors.
    void GetVolumeFactors(float* factors) const {
        factors[0] = volume_[0];
        factors[1] = volume_[1];
    }
    void SetVolumeFactors(const float* factors) {
        volume_[0] = factors[0];
        volume_[1] = factors[1];
    }

    // The channel a mixing server made for this source. The source owns it; deleting it
    // first takes it off its server, whose thread may be on it.
    EWaveMixingChannel* GetMixingChannel() const { return channel_; }
    void SetMixingChannel(EWaveMixingChannel* channel) { channel_ = channel; }
    void DeleteMixingChannel();

private:
    WAVEFORMATEX* format_ = nullptr;
    DWORD formatLength_ = 0;
    int paused_ = 0;
    float volume_[2] = {1.0f, 1.0f};
    EWaveMixingChannel* channel_ = nullptr;
};
