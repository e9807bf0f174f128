// Plays an animation file of the maker's format into a window, keeping its pictures in step
// with its sound: the animation reader, a sound source fed with the reader's decoded sound
// blocks, and a blocking loop that draws each due frame (through the draw device or GDI)
// and skips the frames that are already late.
#pragma once

#include "codec/EWaveOutDevice.h"
#include "codec/HKOAnimation.h"
#include "display/DAVDrawImage.h"

#include <atomic>
#include <cstdint>

// Play flag: messages are dispatched between frames (PumpMessages).
constexpr std::uint32_t HKO_PLAY_PUMP_MESSAGES = 0x1;
// Results of Play beside PumpMessages' own.
constexpr int HKO_PLAY_ENDED = 0;
constexpr int HKO_PLAY_NO_FRAME = 1;
constexpr int HKO_PLAY_STOPPED = 4;

class HKOAnimationPlayer : public HKOAnimation, public EWaveStreamBuffer {
    QOR_DECLARE_CLASS_OF_TWO(HKOAnimationPlayer, HKOAnimation, EWaveStreamBuffer)

public:
    HKOAnimationPlayer();
    ~HKOAnimationPlayer() override;
    using HKOAnimation::operator new;
    using HKOAnimation::operator delete;

    // `device` (not owned; a wave device or a mixing server, or null for no sound) must
    // outlive the player. The reader opens with the orientation bit set. The reader's result.
    virtual QORRESULT Open(QORFileObject* file, EWaveOutDevice* device, int queueLimit,
                           std::uint32_t flags);
    // Blocks until the last frame is shown, Stop is called or PumpMessages answers
    // non-zero: HKO_PLAY_ENDED, HKO_PLAY_NO_FRAME, HKO_PLAY_STOPPED or that answer.
    virtual int Play(HWND window, int x, int y, const SIZE* size, std::uint32_t flags,
                     DAVDrawImage* drawDevice);
    // From any thread; Play ends at its next check.
    virtual void Stop();
    // Forgets a Stop that came while nothing played, before the next Play.
    void ResetStop() { stopRequested_ = false; }
    // Waits `frameTime` ms (until the frame is due), then draws the image. 0 or Wait's answer.
    virtual int DrawFrame(HWND window, int x, int y, const SIZE* size, DAVDrawImage* drawDevice,
                          const DAVImageInfo* image, std::uint32_t frameTime);
    virtual int PumpMessages();
    virtual int Wait(std::uint32_t milliseconds);

    // The reader's frame buffers and sound output, answered by the player's own.
    virtual DAVImageInfo* CreateFrameImage(std::uint32_t format, std::int32_t width,
                                           std::int32_t height, std::uint32_t bits);
    virtual void DeleteFrameImage(DAVImageInfo* image);
    virtual bool SetSoundFormat(std::uint32_t channels, std::uint32_t samplesPerSecond,
                                std::uint32_t bitsPerSample);
    virtual void ForgetSoundDevice();
    virtual void QueueSoundData(void* data, std::uint32_t length);
    virtual void StartSound();

    DAVImageInfo* CreateImageBuffer(std::uint32_t format, std::int32_t width, std::int32_t height,
                                    std::uint32_t bits) final {
        return CreateFrameImage(format, width, height, bits);
    }
    void DeleteImageBuffer(DAVImageInfo* buffer) final { DeleteFrameImage(buffer); }
    bool OpenSoundOutput(std::uint32_t channels, std::uint32_t samplesPerSecond,
                         std::uint32_t bitsPerSample) final {
        return SetSoundFormat(channels, samplesPerSecond, bitsPerSample);
    }
    void CloseSoundOutput() final { ForgetSoundDevice(); }
    void PushSoundBuffer(void* buffer, std::uint32_t bytes) final { QueueSoundData(buffer, bytes); }
    void StartSoundAtCurrentFrame() final { StartSound(); }
    void StopSound() override;

    void OnBufferDone(WAVEHDR* buffer, void* data, DWORD length) override;
    WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;

    // Milliseconds since sound (or, without it, Play) started.
    std::uint32_t GetPlayTime();
    EWaveOutDevice* GetSoundDevice() const { return device_; }
    // Buffers prepared on the device and not yet handed back to the reader.
    unsigned GetBuffersOut();

private:
    void FlushSoundBuffers();
    // Waits (Wait) until the device has played every buffer it was handed, a stop comes or
    // `limit` ms of Wait have passed.
    void AwaitSoundEnd(std::uint32_t limit);
    // Submits the oldest queued buffer; under the device lock.
    void SubmitOldest();
    void ReleaseSurface();
    void ReturnBuffer(WAVEHDR* buffer, void* data);
    int PlayLoop(HWND window, int x, int y, const SIZE* size, std::uint32_t flags,
                 DAVDrawImage* drawDevice);

    EWaveOutDevice* device_ = nullptr;
    ETypedPtrArray<WAVEHDR> queued_;
    DWORD startTime_ = 0;
    ULONGLONG soundStartOffset_ = 0;
    ULONGLONG samplesQueued_ = 0;
    bool playing_ = false;
    // Prepared buffers the device still holds (submitted and not yet back).
    unsigned buffersOut_ = 0;
    HANDLE allReturned_ = nullptr;
    std::atomic<bool> stopRequested_{false};
    IDirectDrawSurface* surface_ = nullptr;
};
