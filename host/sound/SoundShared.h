// What wave output, DirectSound and MIDI streams share: SDL's audio subsystem, the PCM
// formats the devices play and the scaling of their samples, the header flags that callers
// poll while a thread of the layer writes them, and the notice threads' end.
#pragma once

#include "host/mmsystem.h"

#include <atomic>
#include <thread>

namespace host {

// Starts SDL's audio subsystem on first use; false while the devices are hidden or when
// SDL cannot start it.
bool StartAudio();

// PCM of 8 or 16 bits and 1 or 2 channels in whole frames, at a rate SDL can open.
bool PlayablePcm(const WAVEFORMATEX* format);

inline BYTE SilenceByte(const WAVEFORMATEX& format) {
    return format.wBitsPerSample == 8 ? 0x80 : 0;
}

// Adds `frames` frames of PCM to the sums (one int a sample, 8-bit samples centred on 0),
// each channel scaled by its volume: 0 silent, 0xFFFF unchanged. A mono frame takes
// volumes[0].
void AddScaledFrames(const WAVEFORMATEX& format, const BYTE* from, DWORD frames,
                     const DWORD* volumes, int* sums);
// Writes the sums back as PCM samples, clamped to the sample's range.
void StoreSums(const WAVEFORMATEX& format, const int* sums, DWORD samples, BYTE* to);

template <class Header> DWORD HeaderFlags(const Header* header) {
    return std::atomic_ref<const DWORD>(header->dwFlags).load(std::memory_order_acquire);
}
template <class Header> void SetHeaderFlags(Header* header, DWORD set, DWORD clear) {
    std::atomic_ref<DWORD> flags(header->dwFlags);
    flags.store((flags.load(std::memory_order_relaxed) & ~clear) | set, std::memory_order_release);
}

template <class Header> MMRESULT PrepareHeader(Header* header, UINT size, DWORD prepared) {
    if (!header || size < sizeof(Header) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    SetHeaderFlags(header, prepared, 0);
    return MMSYSERR_NOERROR;
}
template <class Header>
MMRESULT UnprepareHeader(Header* header, UINT size, DWORD prepared, DWORD queued,
                         MMRESULT stillPlaying) {
    if (!header || size < sizeof(Header))
        return MMSYSERR_INVALPARAM;
    if (HeaderFlags(header) & queued)
        return stillPlaying;
    SetHeaderFlags(header, 0, prepared);
    return MMSYSERR_NOERROR;
}

// Waits for a notice thread that has been told to end; a callback that closes its own
// device cannot wait for itself, so there the thread is let go.
inline void EndNoticeThread(std::thread& thread) {
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

} // namespace host
