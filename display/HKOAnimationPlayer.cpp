// The animation player: frame buffers in DIB sections, the reader's sound blocks queued on
// the sound device, and the play loop timed by the sound played (or the clock).
#include "display/HKOAnimationPlayer.h"

#include "host/messages.h"
#include "host/user.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kTrueColourBits = 24;
constexpr std::uint32_t kFrameBits = 32;
// Bit 0 is passed as the maker passes it; the device reads only the retrace bit.
constexpr std::uint32_t kFrameDrawFlags = 0x1 | DrawImageSynchronised;
constexpr int kMostMessagesPerFrame = 32;
// Buffers a device still plays come back through its thread; a device that never gives
// them back must not hold the player for ever.
constexpr DWORD kStopWaitMilliseconds = 3000;
// The last of the sound is looked for this often, for at least this long.
constexpr std::uint32_t kSoundEndSlice = 5;
constexpr std::uint32_t kSoundEndMinimumWait = 1000;

// The device's lock for as long as it lives; nothing without a device.
class DeviceLock {
public:
    explicit DeviceLock(EWaveOutDevice* device) : device_(device) {
        if (device_)
            device_->Lock();
    }
    ~DeviceLock() {
        if (device_)
            device_->Unlock();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    EWaveOutDevice* device_;
};

} // namespace

HKOAnimationPlayer::HKOAnimationPlayer()
    : allReturned_(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}

// The reader is closed here, while its frame buffers and sound still reach the player's own
// operations (its decode-ahead thread may be handing over sound until then).
HKOAnimationPlayer::~HKOAnimationPlayer() {
    StopSound();
    HKOAnimation::Close();
    CloseHandle(allReturned_);
}

QORRESULT HKOAnimationPlayer::Open(QORFileObject* file, EWaveOutDevice* device, int queueLimit,
                                   std::uint32_t flags) {
    StopSound();
    HKOAnimation::Close();
    device_ = device;
    stopRequested_ = false;
    return HKOAnimation::Open(file, queueLimit, flags | HKO_ANIMATION_ORIENTATION);
}

// ---- frames ------------------------------------------------------------------------------

DAVImageInfo* HKOAnimationPlayer::CreateFrameImage(std::uint32_t format, std::int32_t width,
                                                   std::int32_t height, std::uint32_t bits) {
    if (format & ImageFlagStereoPair)
        width /= 2;
    DAVImageBuffer* image = ::CreateImageBuffer(
        format, width, height, bits == kTrueColourBits ? kFrameBits : bits, ImageBufferDIBSection);
    if (image)
        FlipImageBufferVertically(image);
    return image;
}

void HKOAnimationPlayer::DeleteFrameImage(DAVImageInfo* image) {
    ReleaseImageBuffer(image);
}

// The frame on the screen stays until the new one is due: the wait comes before the draw.
int HKOAnimationPlayer::DrawFrame(HWND window, int x, int y, const SIZE* size,
                                  DAVDrawImage* drawDevice, const DAVImageInfo* image,
                                  std::uint32_t frameTime) {
    const int waited = frameTime ? Wait(frameTime) : 0;
    if (image && drawDevice) {
        drawDevice->DrawImage(window, image, x, y, size, nullptr, kFrameDrawFlags, surface_);
    } else if (image) {
        if (HDC dc = GetDC(window)) {
            DrawImageBufferToDC(dc, image, x, y, size, nullptr);
            ReleaseDC(window, dc);
        }
    }
    return waited;
}

int HKOAnimationPlayer::PumpMessages() {
    MSG message;
    for (int i = 0; i < kMostMessagesPerFrame && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
         ++i) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

int HKOAnimationPlayer::Wait(std::uint32_t milliseconds) {
    Sleep(milliseconds);
    return 0;
}

void HKOAnimationPlayer::ReleaseSurface() {
    if (surface_)
        surface_->Release();
    surface_ = nullptr;
}

// ---- playing -----------------------------------------------------------------------------

void HKOAnimationPlayer::Stop() {
    stopRequested_ = true;
}

int HKOAnimationPlayer::Play(HWND window, int x, int y, const SIZE* size, std::uint32_t flags,
                             DAVDrawImage* drawDevice) {
    const DAVImageInfo* image = GetCurrentFrameImage();
    if (!image)
        return HKO_PLAY_NO_FRAME;
    if (drawDevice) {
        ReleaseSurface();
        surface_ = drawDevice->CreateOffscreenSurface(image->Width, std::abs(image->Height));
    }
    StartSound();
    startTime_ = timeGetTime();
    const int pumped = PlayLoop(window, x, y, size, flags, drawDevice);
    StopSound();
    ReleaseSurface();
    const bool stopped = stopRequested_.exchange(false);
    return pumped ? pumped : stopped ? HKO_PLAY_STOPPED : HKO_PLAY_ENDED;
}

// Draws the current frame, skips what is late by half a frame ahead, decodes the next and
// waits until it is due (never longer than a frame) before drawing it; the last frame
// reached stays until the animation's end and its sound has played out. PumpMessages'
// non-zero answer, else 0.
int HKOAnimationPlayer::PlayLoop(HWND window, int x, int y, const SIZE* size, std::uint32_t flags,
                                 DAVDrawImage* drawDevice) {
    const std::int64_t count = GetFrameCount();
    const std::uint32_t total = GetTotalTime();
    const std::uint32_t frameTime = count ? total / std::uint32_t(count) : total;
    std::int64_t frame = GetCurrentFrameIndex();
    const std::uint32_t origin = FrameIndexToTime(std::uint32_t(frame));
    std::uint32_t wait = 0;
    bool advanced = false;
    while (!stopRequested_) {
        DrawFrame(window, x, y, size, drawDevice, GetCurrentFrameImage(), wait);
        std::int64_t skip = SkipFramesToTime(frameTime / 2 + origin + GetPlayTime());
        if (frame + skip + 1 >= count) {
            // With the last frame shown, nothing is left to advance to.
            if (skip == 0 || frame + 1 >= count) {
                const std::uint32_t now = origin + GetPlayTime();
                if (advanced && !stopRequested_ && total > now)
                    Wait(std::min(total - now, frameTime));
                AwaitSoundEnd(std::max<std::uint32_t>(total, kSoundEndMinimumWait));
                break;
            }
            skip = count - frame - 2;
        }
        advanced = true;
        if (AdvanceFrames(std::uint32_t(skip)) != 0)
            break;
        if (flags & HKO_PLAY_PUMP_MESSAGES)
            if (const int answer = PumpMessages())
                return answer;
        frame = GetCurrentFrameIndex();
        const std::uint32_t due =
            FrameIndexToTime(std::uint32_t(std::max<std::int64_t>(frame - skip, 0)));
        const std::uint32_t now = origin + GetPlayTime();
        wait = due > now ? std::min(due - now, frameTime) : 0;
    }
    return 0;
}

// The sound handed to the device plays out before the run ends: the frames follow what
// the device has played in whole periods, so their clock reaches the end before the last
// of the sound is heard. A stop cuts it short; a device that stands still is waited for
// `limit` ms (of Wait).
void HKOAnimationPlayer::AwaitSoundEnd(std::uint32_t limit) {
    for (std::uint32_t waited = 0; waited < limit && !stopRequested_; waited += kSoundEndSlice) {
        {
            DeviceLock guard(device_);
            // Submitted and not yet back; the ones still queued wait for a start.
            if (buffersOut_ <= queued_.GetCount())
                return;
        }
        if (Wait(kSoundEndSlice) != 0)
            return;
    }
}

// A file without sound follows the clock even on a device that plays other sources.
std::uint32_t HKOAnimationPlayer::GetPlayTime() {
    if (device_ && GetFormat()) {
        DeviceLock guard(device_);
        if (const ULONGLONG played = device_->GetPosition(this))
            return std::uint32_t(SamplesToMilliseconds(LONGLONG(played + soundStartOffset_)));
    }
    return timeGetTime() - startTime_;
}

// ---- sound -------------------------------------------------------------------------------

bool HKOAnimationPlayer::SetSoundFormat(std::uint32_t channels, std::uint32_t samplesPerSecond,
                                        std::uint32_t bitsPerSample) {
    if (!device_)
        return false;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = WORD(channels);
    format.nSamplesPerSec = samplesPerSecond;
    format.wBitsPerSample = WORD(bitsPerSample);
    format.nBlockAlign = WORD(bitsPerSample * channels / 8);
    format.nAvgBytesPerSec = samplesPerSecond * format.nBlockAlign;
    if (SetFormat(&format) != QOR_SUCCESS)
        return false;
    playing_ = true;
    return true;
}

void HKOAnimationPlayer::ForgetSoundDevice() {
    device_ = nullptr;
}

// The reader's decoded block: queued on the device, and the first two start the sound when
// none is being submitted. A block the device cannot take goes back to the reader.
void HKOAnimationPlayer::QueueSoundData(void* data, std::uint32_t length) {
    DeviceLock guard(device_);
    WAVEHDR* buffer =
        device_ && IsSoundPlaying() ? device_->PrepareBuffer(this, data, length) : nullptr;
    if (!buffer || queued_.Add(buffer) < 0) {
        if (buffer)
            device_->UnprepareBuffer(buffer);
        FreeSoundBuffer(data);
        return;
    }
    if (buffersOut_++ == 0)
        ResetEvent(allReturned_);
    if (playing_ || queued_.GetCount() < 2)
        return;
    playing_ = true;
    if (device_->GetPosition(this) == 0)
        soundStartOffset_ = samplesQueued_;
    SubmitOldest();
}

void HKOAnimationPlayer::SubmitOldest() {
    WAVEHDR* buffer = queued_.GetAt(0);
    queued_.RemoveAt(0);
    samplesQueued_ += BytesToSamples(buffer->dwBufferLength);
    device_->WriteBuffer(this, buffer);
}

WAVEHDR* HKOAnimationPlayer::GetNextBuffer(EWaveOutDevice*) {
    DeviceLock guard(device_);
    if (queued_.GetCount() == 0) {
        playing_ = false;
        return nullptr;
    }
    WAVEHDR* buffer = queued_.GetAt(0);
    queued_.RemoveAt(0);
    samplesQueued_ += BytesToSamples(buffer->dwBufferLength);
    return buffer;
}

void HKOAnimationPlayer::OnBufferDone(WAVEHDR* buffer, void* data, DWORD) {
    DeviceLock guard(device_);
    ReturnBuffer(buffer, data);
}

// Under the device's lock.
void HKOAnimationPlayer::ReturnBuffer(WAVEHDR* buffer, void* data) {
    if (device_)
        device_->UnprepareBuffer(buffer);
    FreeSoundBuffer(data);
    if (buffersOut_ > 0 && --buffersOut_ == 0)
        SetEvent(allReturned_);
}

void HKOAnimationPlayer::FlushSoundBuffers() {
    DeviceLock guard(device_);
    while (queued_.GetCount() > 0) {
        WAVEHDR* buffer = queued_.GetAt(0);
        queued_.RemoveAt(0);
        ReturnBuffer(buffer, buffer->lpData);
    }
}

// With nothing to submit the sound is left to start with the next two blocks that come.
void HKOAnimationPlayer::StartSound() {
    {
        DeviceLock guard(device_);
        playing_ = true;
        soundStartOffset_ = samplesQueued_ = 0;
    }
    FlushSoundBuffers();
    HKOAnimation::StartSoundAtCurrentFrame();
    DeviceLock guard(device_);
    if (device_ && queued_.GetCount() > 0)
        SubmitOldest();
    else
        playing_ = false;
}

// The reader stops handing over sound first; the queue is emptied before the device is
// reset, so that a device that asks for the next buffer as each comes back gets none.
void HKOAnimationPlayer::StopSound() {
    HKOAnimation::StopSound();
    FlushSoundBuffers();
    if (device_) {
        device_->ResetSource(this);
        WaitForSingleObject(allReturned_, kStopWaitMilliseconds);
    }
    ReleaseSurface();
}

unsigned HKOAnimationPlayer::GetBuffersOut() {
    DeviceLock guard(device_);
    return buffersOut_;
}
