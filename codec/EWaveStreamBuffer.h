// The source side of a wave device: what a device calls on the object whose samples it
// plays, and the paused flag and volume factors it keeps for the device.
#pragma once

#include "host/mmsystem.h"
#include "runtime/QORObject.h"

class EWaveOutDevice;

class EWaveStreamBuffer : public QORObject {
    QOR_DECLARE_CLASS(EWaveStreamBuffer, QORObject)

public:
    // A buffer of this source has played. Called on the device thread under the device lock.
    virtual void OnBufferDone(WAVEHDR* buffer, void* data, DWORD length) {}
    // The next prepared buffer of this source, or null when it has nothing more. Called
    // under the device lock.
    virtual WAVEHDR* GetNextBuffer(EWaveOutDevice* device) { return nullptr; }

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

private:
    int paused_ = 0;
    float volume_[2] = {1.0f, 1.0f};
};
