// What wave output and MIDI streams share: SDL's audio subsystem, the header flags that
// callers poll while a thread of the layer writes them, and the notice threads' end.
#pragma once

#include "host/mmsystem.h"

#include <atomic>
#include <thread>

namespace host {

// Starts SDL's audio subsystem on first use; false while the devices are hidden or when
// SDL cannot start it.
bool StartAudio();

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
