// waveOut on SDL's audio subsystem. SDL's audio thread pulls samples from the queue of
// written headers; finished headers go to a notice queue that a thread of each device
// hands to the caller's callback, so that the callback never runs under the device lock
// or under SDL's.
#include "host/mmsystem.h"

#include "../kernel/RecordTable.h"
#include "../kernel/SessionBus.h"
#include "Sdl.h"
#include "SoundShared.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a caller told of a played header may take beyond the time the device's frames play.
constexpr std::chrono::milliseconds kRefillSlack{250};

struct Notice {
    UINT message;
    WAVEHDR* header;
};

struct WaveOut {
    HWAVEOUT handle = nullptr;
    SDL_AudioDeviceID sdl = 0;
    WAVEFORMATEX format{};
    WAVEOUTPROC callback = nullptr;
    DWORD_PTR instance = 0;

    // Guards everything below; SDL's audio thread takes it in Fill.
    std::mutex lock;
    std::deque<WAVEHDR*> queue;
    DWORD playedBytes = 0; // of the header at the front of the queue
    ULONGLONG playedFrames = 0;
    DWORD volume = 0xFFFFFFFF;
    std::vector<int> sums; // of a scaled copy
    // Told of every write, reset and close, for a fill that waits for the next header.
    std::condition_variable written;
    unsigned resets = 0;
    bool closing = false;

    std::deque<Notice> notices;
    std::condition_variable noticeReady;
    bool ending = false;
    std::thread notifier;
};

host::RecordTable<std::shared_ptr<WaveOut>>& Devices() {
    // Never destroyed: a device left open at exit keeps its threads to the end.
    static auto* table = new host::RecordTable<std::shared_ptr<WaveOut>>(0x5A0000);
    return *table;
}

std::mutex audioLock; // SDL's audio subsystem start and the test settings
bool devicesHidden = false;
std::atomic<unsigned> failVolumeReads{0};

std::shared_ptr<WaveOut> Find(HWAVEOUT handle) {
    return Devices().Find(handle).value_or(nullptr);
}

template <class Body> MMRESULT WithDevice(HWAVEOUT handle, Body&& body) {
    const auto device = Find(handle);
    return device ? body(*device) : MMSYSERR_INVALHANDLE;
}
template <class Body> MMRESULT WithLockedDevice(HWAVEOUT handle, Body&& body) {
    return WithDevice(handle, [&](WaveOut& device) {
        std::lock_guard guard(device.lock);
        return body(device);
    });
}

// Under the device lock.
void Notify(WaveOut& device, UINT message, WAVEHDR* header) {
    if (!device.callback)
        return;
    device.notices.push_back({message, header});
    device.noticeReady.notify_one();
}

void RunNotifier(WaveOut* device) {
    std::unique_lock guard(device->lock);
    for (;;) {
        device->noticeReady.wait(guard, [&] { return device->ending || !device->notices.empty(); });
        if (device->notices.empty())
            return;
        const Notice notice = device->notices.front();
        device->notices.pop_front();
        guard.unlock();
        device->callback(device->handle, notice.message, device->instance,
                         reinterpret_cast<DWORD_PTR>(notice.header), 0);
        guard.lock();
    }
}

// Copies bytes of PCM, applying the device volume per channel.
void CopyScaled(WaveOut& device, const BYTE* from, BYTE* to, DWORD bytes) {
    const DWORD left = device.volume & 0xFFFF;
    const DWORD right = device.format.nChannels == 2 ? device.volume >> 16 : left;
    if (device.volume == 0xFFFFFFFF || (device.format.nChannels == 1 && left == 0xFFFF)) {
        std::memcpy(to, from, bytes);
        return;
    }
    const DWORD volumes[2] = {left, right};
    const DWORD frames = bytes / device.format.nBlockAlign;
    const DWORD samples = frames * device.format.nChannels;
    device.sums.assign(samples, 0);
    host::AddScaledFrames(device.format, from, frames, volumes, device.sums.data());
    host::StoreSums(device.format, device.sums.data(), samples, to);
}

// Retires the front header: done, out of the queue, and its notice on the way.
void FinishFront(WaveOut& device) {
    WAVEHDR* header = device.queue.front();
    device.queue.pop_front();
    device.playedBytes = 0;
    host::SetHeaderFlags(header, WHDR_DONE, WHDR_INQUEUE);
    Notify(device, WOM_DONE, header);
}

// SDL asks for a whole period at once, which may be longer than what a caller keeps queued.
// A device that plays as it goes gives the caller the time of the frames already taken to
// queue the next header after a done notice: the fill waits that long, and a little more for
// a loaded machine, before it pads the period with silence, so that silence only ever stands
// where the caller had nothing more (at a sound's end, where the wait costs nothing heard).
void SDLCALL Fill(void* user, Uint8* stream, int length) {
    auto& device = *static_cast<WaveOut*>(user);
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock guard(device.lock);
    DWORD done = 0;
    bool finished = false;
    for (;;) {
        while (done < DWORD(length) && !device.queue.empty()) {
            WAVEHDR* header = device.queue.front();
            // Whole frames only: a torn last frame would shift every channel after it.
            const DWORD whole =
                header->dwBufferLength - header->dwBufferLength % device.format.nBlockAlign;
            const DWORD n = std::min(DWORD(length) - done, whole - device.playedBytes);
            CopyScaled(device, reinterpret_cast<const BYTE*>(header->lpData) + device.playedBytes,
                       stream + done, n);
            done += n;
            device.playedBytes += n;
            device.playedFrames += n / device.format.nBlockAlign;
            if (device.playedBytes >= whole) {
                FinishFront(device);
                finished = true;
            }
        }
        if (done >= DWORD(length) || !finished || device.closing)
            break;
        const auto played =
            std::chrono::microseconds(std::uint64_t(done / device.format.nBlockAlign) * 1000000 /
                                      device.format.nSamplesPerSec) +
            kRefillSlack;
        const unsigned resets = device.resets;
        device.written.wait_until(guard, start + played, [&] {
            return !device.queue.empty() || device.resets != resets || device.closing;
        });
        if (device.queue.empty())
            break;
    }
    std::memset(stream + done, host::SilenceByte(device.format), length - done);
}

MMRESULT OpenSdlDevice(WaveOut& device, UINT deviceId) {
    std::string name;
    if (deviceId != WAVE_MAPPER) {
        const char* listed = SDL_GetAudioDeviceName(int(deviceId), 0);
        if (listed)
            name = listed;
    }
    device.sdl =
        host::OpenSdlOutput(device.format, name.empty() ? nullptr : name.c_str(), Fill, &device);
    return device.sdl ? MMSYSERR_NOERROR : MMSYSERR_ALLOCATED;
}

MMRESULT CheckOpen(UINT deviceId, LPCWAVEFORMATEX format, DWORD flags) {
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION)
        return MMSYSERR_NOTSUPPORTED;
    if (!format)
        return MMSYSERR_INVALPARAM;
    const UINT count = waveOutGetNumDevs();
    if (count == 0)
        return MMSYSERR_NODRIVER;
    if (deviceId != WAVE_MAPPER && deviceId >= count)
        return MMSYSERR_BADDEVICEID;
    return host::PlayablePcm(format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

} // namespace

bool host::StartAudio() {
    std::lock_guard guard(audioLock);
    if (devicesHidden)
        return false;
    host::SettleSessionBus();
    std::lock_guard sdl(host::SdlSubsystemLock());
    return SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

UINT waveOutGetNumDevs() {
    if (!host::StartAudio())
        return 0;
    // Drivers that only know their default device answer 1; a failed listing says nothing.
    const int count = SDL_GetNumAudioDevices(0);
    return count < 0 ? 1u : static_cast<UINT>(count);
}

MMRESULT waveOutOpen(LPHWAVEOUT result, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
    if (const MMRESULT checked = CheckOpen(deviceId, format, flags); checked != MMSYSERR_NOERROR)
        return checked;
    if (flags & WAVE_FORMAT_QUERY)
        return MMSYSERR_NOERROR;
    if (!result)
        return MMSYSERR_INVALPARAM;
    auto device = std::make_shared<WaveOut>();
    std::memcpy(&device->format, format, sizeof(WAVEFORMATEX));
    device->format.cbSize = 0;
    if ((flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION)
        device->callback = reinterpret_cast<WAVEOUTPROC>(callback);
    device->instance = instance;
    if (const MMRESULT opened = OpenSdlDevice(*device, deviceId); opened != MMSYSERR_NOERROR)
        return opened;
    device->handle = Devices().Add<HWAVEOUT>(device);
    if (device->callback) {
        device->notifier = std::thread(RunNotifier, device.get());
        std::lock_guard guard(device->lock);
        Notify(*device, WOM_OPEN, nullptr);
    }
    SDL_PauseAudioDevice(device->sdl, 0);
    *result = device->handle;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    const auto device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard guard(device->lock);
        if (!device->queue.empty())
            return WAVERR_STILLPLAYING;
    }
    if (!Devices().Remove(handle))
        return MMSYSERR_INVALHANDLE; // closed meanwhile by another thread
    {
        std::lock_guard guard(device->lock);
        device->closing = true;
        device->written.notify_all();
    }
    SDL_CloseAudioDevice(device->sdl);
    {
        std::lock_guard guard(device->lock);
        Notify(*device, WOM_CLOSE, nullptr);
        device->ending = true;
        device->noticeReady.notify_one();
    }
    host::EndNoticeThread(device->notifier);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
    return WithDevice(handle,
                      [&](WaveOut&) { return host::PrepareHeader(header, size, WHDR_PREPARED); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
    return WithDevice(handle, [&](WaveOut&) {
        return host::UnprepareHeader(header, size, WHDR_PREPARED, WHDR_INQUEUE,
                                     WAVERR_STILLPLAYING);
    });
}

MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
    return WithLockedDevice(handle, [&](WaveOut& device) {
        if (!header || size < sizeof(WAVEHDR))
            return MMSYSERR_INVALPARAM;
        const DWORD flags = host::HeaderFlags(header);
        if (!(flags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        host::SetHeaderFlags(header, WHDR_INQUEUE, WHDR_DONE);
        device.queue.push_back(header);
        device.written.notify_all();
        return MMSYSERR_NOERROR;
    });
}

// SDL's pause waits for a running fill, which takes the device lock: never under it.
MMRESULT waveOutPause(HWAVEOUT handle) {
    return WithDevice(handle, [](WaveOut& device) {
        SDL_PauseAudioDevice(device.sdl, 1);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutRestart(HWAVEOUT handle) {
    return WithDevice(handle, [](WaveOut& device) {
        SDL_PauseAudioDevice(device.sdl, 0);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutReset(HWAVEOUT handle) {
    return WithLockedDevice(handle, [](WaveOut& device) {
        while (!device.queue.empty())
            FinishFront(device);
        device.playedFrames = 0;
        ++device.resets;
        device.written.notify_all();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT size) {
    return WithLockedDevice(handle, [&](WaveOut& device) {
        if (!time || size < sizeof(MMTIME))
            return MMSYSERR_INVALPARAM;
        const ULONGLONG frames = device.playedFrames;
        if (time->wType == TIME_SAMPLES) {
            time->u.sample = DWORD(frames);
        } else if (time->wType == TIME_MS) {
            time->u.ms = DWORD(frames * 1000 / device.format.nSamplesPerSec);
        } else {
            time->wType = TIME_BYTES;
            time->u.cb = DWORD(frames * device.format.nBlockAlign);
        }
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutGetVolume(HWAVEOUT handle, LPDWORD volume) {
    return WithLockedDevice(handle, [&](WaveOut& device) {
        if (!volume)
            return MMSYSERR_INVALPARAM;
        unsigned failing = failVolumeReads.load();
        while (failing && !failVolumeReads.compare_exchange_weak(failing, failing - 1)) {
        }
        if (failing)
            return MMSYSERR_NOTSUPPORTED;
        *volume = device.volume;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
    return WithLockedDevice(handle, [&](WaveOut& device) {
        device.volume = volume;
        return MMSYSERR_NOERROR;
    });
}

void HostSetAudioDriver(const char* driver, const char* diskFile) {
    std::lock_guard guard(audioLock);
    if (diskFile)
        setenv("SDL_DISKAUDIOFILE", diskFile, 1);
    SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    std::lock_guard sdl(host::SdlSubsystemLock());
    if (SDL_WasInit(SDL_INIT_AUDIO))
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void HostHideWaveOutDevices(bool hidden) {
    std::lock_guard guard(audioLock);
    devicesHidden = hidden;
}

void HostFailWaveOutGetVolume(unsigned count) {
    failVolumeReads.store(count);
}
