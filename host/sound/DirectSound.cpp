// DirectSound on SDL's audio subsystem. An initialised object owns one SDL output in its
// primary buffer's format; SDL's audio thread mixes every playing secondary buffer into it
// at the buffer's volume and pan, moving each buffer's cursor by what it took. The object
// and its buffers share a Device, whose lock guards every buffer's state. A buffer hands
// out a copy of its bytes to Lock and takes them back at Unlock, so a caller writing while
// the buffer plays never races SDL's thread.
#include "DirectSound.h"

#include "../com/ComObject.h"
#include "Sdl.h"
#include "SoundShared.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The size callers write into DSBUFFERDESC, from its 32-bit layout; its size here is taken too.
constexpr DWORD kDescriptionTag = 36;
constexpr DWORD kLargestBuffer = 0x0FFFFFFF;
// The primary's format until SetFormat.
constexpr WAVEFORMATEX kDefaultFormat = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};

class Secondary;

struct Device {
    // Held while the output is reopened in another format and while a secondary buffer is
    // made in the format; never by SDL's thread, so closing SDL's output may wait under it.
    std::mutex formatLock;
    SDL_AudioDeviceID sdl = 0;

    // Guards everything below; SDL's audio thread takes it in Fill.
    std::mutex lock;
    WAVEFORMATEX format = kDefaultFormat;
    DWORD level = 0;     // cooperative level
    bool running = true; // the primary plays
    bool gone = false;   // the DirectSound object went: every buffer is lost
    std::vector<Secondary*> secondaries;
    std::vector<int> sums;
};

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// A volume in hundredths of a decibel as a factor of 0..0xFFFF.
DWORD Gain(LONG hundredths) {
    if (hundredths <= DSBVOLUME_MIN)
        return 0;
    return static_cast<DWORD>(std::lround(65535.0 * std::pow(10.0, hundredths / 2000.0)));
}

// What a buffer of one kind answers to the calls only the other kind takes.
class Buffer : public host::ComObject<IDirectSoundBuffer> {
public:
    explicit Buffer(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    HRESULT GetCurrentPosition(LPDWORD, LPDWORD) override { return DSERR_INVALIDCALL; }
    HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
        return DSERR_INVALIDCALL;
    }
    HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
    HRESULT SetVolume(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
    // A buffer of an object that has gone cannot come back.
    HRESULT Restore() override {
        std::lock_guard guard(device_->lock);
        return device_->gone ? DSERR_BUFFERLOST : DS_OK;
    }

protected:
    void* InterfaceFor(REFIID iid) override {
        return iid == IID_IUnknown || iid == IID_IDirectSoundBuffer
                   ? static_cast<IDirectSoundBuffer*>(this)
                   : nullptr;
    }

    std::shared_ptr<Device> device_;
};

// The primary buffer: the output's format, and whether it plays at all.
class Primary : public Buffer {
public:
    using Buffer::Buffer;

    HRESULT GetStatus(LPDWORD status) override {
        if (!status)
            return DSERR_INVALIDPARAM;
        std::lock_guard guard(device_->lock);
        *status = (device_->running ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0) |
                  (device_->gone ? DSBSTATUS_BUFFERLOST : 0);
        return DS_OK;
    }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        if (flags != DSBPLAY_LOOPING)
            return DSERR_INVALIDPARAM;
        return SetRunning(true);
    }
    HRESULT Stop() override { return SetRunning(false); }
    HRESULT SetFormat(LPCWAVEFORMATEX format) override;

private:
    HRESULT SetRunning(bool running) {
        std::lock_guard guard(device_->lock);
        if (device_->gone)
            return DSERR_BUFFERLOST;
        device_->running = running;
        return DS_OK;
    }
    HRESULT CheckFormatChange(const WAVEFORMATEX& format);
    HRESULT Reopen(const WAVEFORMATEX& format);
};

} // namespace

namespace {

// A looping or one-shot buffer that SDL's thread mixes while it plays.
class Secondary : public Buffer {
public:
    Secondary(std::shared_ptr<Device> device, DWORD flags, const WAVEFORMATEX& format,
              std::unique_ptr<BYTE[]> memory, DWORD size)
        : Buffer(std::move(device)), flags_(flags), format_(format), memory_(std::move(memory)),
          size_(size) {
        std::memset(memory_.get(), host::SilenceByte(format_), size_);
    }
    ~Secondary() override {
        std::lock_guard guard(device_->lock);
        std::erase(device_->secondaries, this);
    }

    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
    HRESULT GetStatus(LPDWORD status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                 LPDWORD secondBytes, DWORD flags) override;
    HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) override;
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD position) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT Stop() override;

    // Adds what plays next to the sums, under the device lock.
    void MixInto(int* sums, DWORD frames);

private:
    HRESULT SetLevels(DWORD control, LONG value, LONG lowest, LONG highest, LONG& level);

    const DWORD flags_;
    const WAVEFORMATEX format_;
    const std::unique_ptr<BYTE[]> memory_;
    const DWORD size_; // whole frames

    // Under the device lock.
    DWORD cursor_ = 0;
    bool playing_ = false;
    bool looping_ = false;
    LONG volume_ = DSBVOLUME_MAX;
    LONG pan_ = 0;
    DWORD volumes_[2] = {0xFFFF, 0xFFFF};
    std::unique_ptr<BYTE[]> staging_; // while locked
    DWORD lockedOffset_ = 0;
    DWORD lockedFirst_ = 0;
    DWORD lockedSecond_ = 0;
};

void Secondary::MixInto(int* sums, DWORD frames) {
    const DWORD align = format_.nBlockAlign;
    while (playing_ && frames > 0) {
        const DWORD run = std::min(frames, (size_ - cursor_) / align);
        host::AddScaledFrames(format_, memory_.get() + cursor_, run, volumes_, sums);
        sums += run * format_.nChannels;
        frames -= run;
        cursor_ += run * align;
        if (cursor_ == size_) {
            cursor_ = 0;
            playing_ = looping_;
        }
    }
}

HRESULT Secondary::GetCurrentPosition(LPDWORD play, LPDWORD write) {
    std::lock_guard guard(device_->lock);
    // Everything before the cursor has been taken; from it on, anything may be written.
    if (play)
        *play = cursor_;
    if (write)
        *write = cursor_;
    return DS_OK;
}

HRESULT Secondary::GetStatus(LPDWORD status) {
    if (!status)
        return DSERR_INVALIDPARAM;
    std::lock_guard guard(device_->lock);
    *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0) |
              (device_->gone ? DSBSTATUS_BUFFERLOST : 0);
    return DS_OK;
}

// The region from `offset` runs on from the buffer's start when it passes the end.
HRESULT Secondary::Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes,
                        LPVOID* second, LPDWORD secondBytes, DWORD flags) {
    if (!first || !firstBytes || flags != 0 || offset >= size_ || bytes == 0 || bytes > size_)
        return DSERR_INVALIDPARAM;
    const DWORD head = std::min(bytes, size_ - offset);
    const DWORD tail = bytes - head;
    if (tail && (!second || !secondBytes))
        return DSERR_INVALIDPARAM;
    std::lock_guard guard(device_->lock);
    if (device_->gone)
        return DSERR_BUFFERLOST;
    if (staging_)
        return DSERR_INVALIDCALL;
    staging_.reset(new (std::nothrow) BYTE[bytes]);
    if (!staging_)
        return DSERR_OUTOFMEMORY;
    std::memcpy(staging_.get(), memory_.get() + offset, head);
    std::memcpy(staging_.get() + head, memory_.get(), tail);
    lockedOffset_ = offset;
    lockedFirst_ = head;
    lockedSecond_ = tail;
    *first = staging_.get();
    *firstBytes = head;
    if (second)
        *second = tail ? staging_.get() + head : nullptr;
    if (secondBytes)
        *secondBytes = tail;
    return DS_OK;
}

HRESULT Secondary::Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) {
    std::lock_guard guard(device_->lock);
    BYTE* const staging = staging_.get();
    if (!staging || first != staging || firstBytes > lockedFirst_ || secondBytes > lockedSecond_ ||
        (secondBytes && second != staging + lockedFirst_))
        return DSERR_INVALIDPARAM;
    std::memcpy(memory_.get() + lockedOffset_, staging, firstBytes);
    std::memcpy(memory_.get(), staging + lockedFirst_, secondBytes);
    staging_.reset();
    return DS_OK;
}

HRESULT Secondary::Play(DWORD, DWORD, DWORD flags) {
    if (flags & ~DSBPLAY_LOOPING)
        return DSERR_INVALIDPARAM;
    std::lock_guard guard(device_->lock);
    if (device_->gone)
        return DSERR_BUFFERLOST;
    playing_ = true;
    looping_ = flags & DSBPLAY_LOOPING;
    return DS_OK;
}

HRESULT Secondary::SetCurrentPosition(DWORD position) {
    if (position >= size_)
        return DSERR_INVALIDPARAM;
    std::lock_guard guard(device_->lock);
    cursor_ = position - position % format_.nBlockAlign;
    return DS_OK;
}

HRESULT Secondary::Stop() {
    std::lock_guard guard(device_->lock);
    playing_ = false;
    return DS_OK;
}

HRESULT Secondary::SetVolume(LONG volume) {
    return SetLevels(DSBCAPS_CTRLVOLUME, volume, DSBVOLUME_MIN, DSBVOLUME_MAX, volume_);
}

HRESULT Secondary::SetPan(LONG pan) {
    return SetLevels(DSBCAPS_CTRLPAN, pan, DSBPAN_LEFT, DSBPAN_RIGHT, pan_);
}

// A pan towards one side attenuates the other by as many hundredths of a decibel.
HRESULT Secondary::SetLevels(DWORD control, LONG value, LONG lowest, LONG highest, LONG& level) {
    if (!(flags_ & control))
        return DSERR_CONTROLUNAVAIL;
    if (value < lowest || value > highest)
        return DSERR_INVALIDPARAM;
    std::lock_guard guard(device_->lock);
    level = value;
    if (format_.nChannels == 1) {
        volumes_[0] = Gain(volume_);
    } else {
        volumes_[0] = Gain(volume_ + std::min<LONG>(0, -pan_));
        volumes_[1] = Gain(volume_ + std::min<LONG>(0, pan_));
    }
    return DS_OK;
}

void SDLCALL Fill(void* user, Uint8* stream, int length) {
    auto& device = *static_cast<Device*>(user);
    std::lock_guard guard(device.lock);
    const DWORD frames = DWORD(length) / device.format.nBlockAlign;
    const DWORD samples = frames * device.format.nChannels;
    device.sums.assign(samples, 0);
    if (device.running) {
        for (Secondary* buffer : device.secondaries)
            buffer->MixInto(device.sums.data(), frames);
    }
    host::StoreSums(device.format, device.sums.data(), samples, stream);
}

// Starts SDL's output in the format; false when it cannot be opened.
bool OpenOutput(Device& device) {
    device.sdl = host::OpenSdlOutput(device.format, nullptr, Fill, &device);
    if (device.sdl)
        SDL_PauseAudioDevice(device.sdl, 0);
    return device.sdl != 0;
}

// Under the format lock: SDL's close waits for a running Fill, which takes the device lock.
void CloseOutput(Device& device) {
    if (device.sdl)
        SDL_CloseAudioDevice(device.sdl);
    device.sdl = 0;
}

HRESULT Primary::CheckFormatChange(const WAVEFORMATEX& format) {
    std::lock_guard guard(device_->lock);
    if (device_->gone)
        return DSERR_BUFFERLOST;
    if (device_->level < DSSCL_PRIORITY)
        return DSERR_PRIOLEVELNEEDED;
    if (SameFormat(device_->format, format))
        return S_FALSE;
    // The output mixes secondaries only in its own format.
    return device_->secondaries.empty() ? DS_OK : DSERR_INVALIDCALL;
}

HRESULT Primary::Reopen(const WAVEFORMATEX& format) {
    const WAVEFORMATEX before = device_->format;
    CloseOutput(*device_);
    {
        std::lock_guard guard(device_->lock);
        device_->format = format;
        device_->format.cbSize = 0;
    }
    if (OpenOutput(*device_))
        return DS_OK;
    {
        std::lock_guard guard(device_->lock);
        device_->format = before;
    }
    OpenOutput(*device_);
    return DSERR_NODRIVER;
}

HRESULT Primary::SetFormat(LPCWAVEFORMATEX format) {
    if (!format)
        return DSERR_INVALIDPARAM;
    if (!host::PlayablePcm(format))
        return DSERR_BADFORMAT;
    std::lock_guard output(device_->formatLock);
    const HRESULT checked = CheckFormatChange(*format);
    if (checked != DS_OK)
        return checked == S_FALSE ? DS_OK : checked;
    return Reopen(*format);
}

} // namespace

namespace {

class DirectSound : public host::ComObject<IDirectSound> {
public:
    ~DirectSound() override;

    HRESULT Initialize(const GUID* deviceId) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                              IUnknown* outer) override;

protected:
    void* InterfaceFor(REFIID iid) override {
        return iid == IID_IUnknown || iid == IID_IDirectSound ? static_cast<IDirectSound*>(this)
                                                              : nullptr;
    }

private:
    std::shared_ptr<Device> Initialised();
    HRESULT CreateSecondary(const std::shared_ptr<Device>& device, const DSBUFFERDESC& description,
                            IDirectSoundBuffer** buffer);

    std::mutex lock_;
    std::shared_ptr<Device> device_; // from Initialize on
};

// Its buffers stay as long as their callers hold them, lost and silent.
DirectSound::~DirectSound() {
    if (!device_)
        return;
    std::lock_guard output(device_->formatLock);
    {
        std::lock_guard guard(device_->lock);
        device_->gone = true;
    }
    CloseOutput(*device_);
}

std::shared_ptr<Device> DirectSound::Initialised() {
    std::lock_guard guard(lock_);
    return device_;
}

// Only the default device exists; without one the object stays uninitialised.
HRESULT DirectSound::Initialize(const GUID* deviceId) {
    if (deviceId)
        return DSERR_NODRIVER;
    std::lock_guard guard(lock_);
    if (device_)
        return DSERR_ALREADYINITIALIZED;
    auto device = std::make_shared<Device>();
    std::lock_guard output(device->formatLock);
    if (!OpenOutput(*device))
        return DSERR_NODRIVER;
    device_ = device;
    return DS_OK;
}

// The window is not needed: nothing takes the device away from the level's holder.
HRESULT DirectSound::SetCooperativeLevel(HWND, DWORD level) {
    const auto device = Initialised();
    if (!device)
        return DSERR_UNINITIALIZED;
    if (level != DSSCL_NORMAL && level != DSSCL_PRIORITY)
        return DSERR_INVALIDPARAM;
    std::lock_guard guard(device->lock);
    device->level = level;
    return DS_OK;
}

HRESULT DirectSound::CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                                       IUnknown* outer) {
    if (!buffer || !description)
        return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    const auto device = Initialised();
    if (!device)
        return DSERR_UNINITIALIZED;
    if (description->dwSize != kDescriptionTag && description->dwSize != sizeof(DSBUFFERDESC))
        return DSERR_INVALIDPARAM;
    if (!(description->dwFlags & DSBCAPS_PRIMARYBUFFER))
        return CreateSecondary(device, *description, buffer);
    if (description->dwBufferBytes != 0 || description->lpwfxFormat)
        return DSERR_INVALIDPARAM;
    auto* primary = new (std::nothrow) Primary(device);
    if (!primary)
        return DSERR_OUTOFMEMORY;
    *buffer = primary;
    return DS_OK;
}

// A secondary plays in the output's format, in whole frames.
HRESULT DirectSound::CreateSecondary(const std::shared_ptr<Device>& device,
                                     const DSBUFFERDESC& description, IDirectSoundBuffer** buffer) {
    const WAVEFORMATEX* format = description.lpwfxFormat;
    if (!host::PlayablePcm(format))
        return DSERR_BADFORMAT;
    const DWORD size = description.dwBufferBytes;
    if (size < format->nBlockAlign || size > kLargestBuffer || size % format->nBlockAlign)
        return DSERR_INVALIDPARAM;
    std::lock_guard output(device->formatLock);
    {
        std::lock_guard guard(device->lock);
        if (!SameFormat(device->format, *format))
            return DSERR_BADFORMAT;
    }
    std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[size]);
    auto* made = memory
                     ? new (std::nothrow)
                           Secondary(device, description.dwFlags, *format, std::move(memory), size)
                     : nullptr;
    if (!made)
        return DSERR_OUTOFMEMORY;
    std::lock_guard guard(device->lock);
    device->secondaries.push_back(made);
    *buffer = made;
    return DS_OK;
}

} // namespace

namespace host {

HRESULT CreateDirectSoundInstance(REFIID iid, void** out) {
    auto* made = new (std::nothrow) DirectSound;
    if (!made)
        return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(iid, out);
    made->Release();
    return result;
}

} // namespace host
