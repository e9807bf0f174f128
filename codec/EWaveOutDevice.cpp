/*
 * Plays sample buffers through the Windows waveOut functions and keeps a source supplied while it
 * plays. Open copies the format, starts a thread and then opens a handle whose callback posts
 * finished buffers to that thread. There OnBufferDone asks the source for its next piece, writes
 * it and reports the finished one, so playback carries itself on after the first WriteBuffer. A
 * non-null format_ marks the device as open, and lock_ guards the handle, the header list and the
 * volumes. Close goes through reset, volume, headers and handle before it ends the thread.
 */
#include "codec/EWaveOutDevice.h"

#include "runtime/DebugTrace.h"
#include "runtime/KMWLibrary.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const char* const kWaveOutCannotOpen = "音声出力デバイスを開けませんでした。";
const char* const kWaveOutNotOpen = "音声出力デバイスが開かれていません。";
const char* const kWaveOutBadBuffer = "不正な音声バッファハンドルが指定されました。";

namespace {

// Marks volume_ as not chosen yet; it lies above 0xFFFF, the highest level a channel can have.
constexpr DWORD kNotSet = 0xFFFFFFFF;
constexpr DWORD kStopWaitMilliseconds = 3000;

QORRESULT Message(const char* text) {
    return QORMessageResult(text);
}

DWORD ClampVolume(DWORD value) {
    return std::min<DWORD>(value, 0xFFFF);
}

// The bytes of a format: 18 for PCM, 18 + cbSize for any other tag.
unsigned FormatLength(const WAVEFORMATEX* format) {
    // cbSize is ignored for PCM because its value has no meaning under that tag.
    return sizeof(WAVEFORMATEX) + (format->wFormatTag == WAVE_FORMAT_PCM ? 0 : format->cbSize);
}

} // namespace

EWaveOutDevice::EWaveOutDevice() = default;

EWaveOutDevice::~EWaveOutDevice() {
    // The qualified name calls this class's own Close, since a derived part is already gone when a
    // base destructor runs.
    EWaveOutDevice::Close();
}

void EWaveOutDevice::FreeFormat() {
    qorHeapFree(nullptr, format_, 0);
    format_ = nullptr;
}

DWORD EWaveOutDevice::ThreadProc(LPVOID parameter) {
    auto* device = static_cast<EWaveOutDevice*>(parameter);
    kmwInitializeTask();
    MSG message;
    // Peeking makes Windows create the thread's message queue. It has to come before SetEvent,
    // because PostThreadMessageA fails for a thread that has no queue yet.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(device->started_);
    device->MessageLoop();
    kmwCloseTask();
    return 0;
}

void EWaveOutDevice::WaveOutProc(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                 DWORD_PTR param2) {
    // Runs inside the wave system's callback, where calling waveOut functions can deadlock, so it
    // only posts the header on. The instance value is the device thread's id, as given to
    // waveOutOpen.
    if (message == WOM_DONE)
        PostThreadMessageA(static_cast<DWORD>(instance), WM_WAVEOUT_DONE, param1,
                           static_cast<LPARAM>(param2));
}

void EWaveOutDevice::MessageLoop() {
    MSG message;
    // WM_QUIT from Close makes GetMessageA return 0 and an error gives -1; the comparison ends the
    // loop on both.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!message.hwnd && message.message == WM_WAVEOUT_DONE)
            OnBufferDone(reinterpret_cast<WAVEHDR*>(message.wParam));
    }
}

bool EWaveOutDevice::StartThread() {
    // A manual-reset event that starts unsignalled; ThreadProc sets it once its queue exists.
    started_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &ThreadProc, this, 0, &threadId_);
    if (!thread_)
        return false;
    WaitForSingleObject(started_, INFINITE);
    return true;
}

// Only a device with the callback: one opened without it would report success and then
// stop after the two buffers it was given.
QORRESULT EWaveOutDevice::OpenHandle() {
    const DWORD flags = CALLBACK_FUNCTION;
    const auto callback = reinterpret_cast<DWORD_PTR>(&WaveOutProc);
    // threadId_ goes along as the callback's instance value, so the thread must be running before
    // this call. The mapper is tried first, then each device by number until one accepts the
    // format.
    if (waveOutOpen(&m_hWaveOut, WAVE_MAPPER, format_, callback, threadId_, flags) ==
        MMSYSERR_NOERROR)
        return QOR_SUCCESS;
    DebugTrace("音声出力デバイスを開けませんでした。(WAVE_MAPPER)\n");
    const UINT count = waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        if (waveOutOpen(&m_hWaveOut, id, format_, callback, threadId_, flags) == MMSYSERR_NOERROR)
            return QOR_SUCCESS;
        DebugTrace("音声出力デバイスを開けませんでした。(%d)\n", static_cast<int>(id));
    }
    m_hWaveOut = nullptr;
    return Message(kWaveOutCannotOpen);
}

// A device whose volume cannot be read stays open; Close then leaves its volume alone.
void EWaveOutDevice::ReadVolume() {
    DWORD volume = 0;
    const MMRESULT read = waveOutGetVolume(m_hWaveOut, &volume);
    // Close writes savedVolume_ back only when this flag is set, so a failed read can't put a
    // made-up volume on the device.
    volumeRead_ = read == MMSYSERR_NOERROR;
    if (!volumeRead_) {
        DebugTrace("waveOutGetVolume 関数が失敗しました。(%d)\n", static_cast<int>(read));
        DebugTrace("m_hWaveOut = %08X\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hWaveOut)));
        return;
    }
    // The low word is the left channel and the high word the right: 0x8000FFFF gives left 0xFFFF
    // and right 0x8000.
    savedVolume_[0] = volume & 0xFFFF;
    savedVolume_[1] = volume >> 16;
    // With no volume chosen, the device's own becomes the stored one; a volume set before opening
    // is applied now instead. Testing the left value is enough because both are stored together.
    if (volume_[0] == kNotSet) {
        volume_[0] = savedVolume_[0];
        volume_[1] = savedVolume_[1];
    } else {
        SetDeviceVolume(volume_[0], volume_[1]);
    }
}

void EWaveOutDevice::SetDeviceVolume(DWORD left, DWORD right) {
    // Both values are clamped before packing: a left value of 0x10000 would otherwise spill into
    // the lowest bit of the right channel.
    waveOutSetVolume(m_hWaveOut, ClampVolume(left) | (ClampVolume(right) << 16));
}

QORRESULT EWaveOutDevice::Open(const WAVEFORMATEX* format) {
    // Closing first frees the old format and ends the old thread, so the steps below start from
    // empty members.
    Close();
    const unsigned length = FormatLength(format);
    format_ = static_cast<WAVEFORMATEX*>(qorHeapAllocate(nullptr, length, 0));
    if (!format_)
        return Message(kWaveOutCannotOpen);
    std::memcpy(format_, format, length);
    StartThread();
    QORScopedLock guard(lock_);
    // On failure the format is freed so that IsOpen turns false again. The thread stays until the
    // next Close, which stops it whether or not a handle is open.
    if (const QORRESULT opened = OpenHandle(); opened != QOR_SUCCESS) {
        FreeFormat();
        return opened;
    }
    ReadVolume();
    // A newly opened handle isn't paused, so a flag left from an earlier one must not make Restart
    // act.
    paused_ = false;
    return QOR_SUCCESS;
}

void EWaveOutDevice::Close() {
    if (IsOpen()) {
        QORScopedLock guard(lock_);
        // Reset hands back the queued buffers as done; without it UnprepareBuffer would find them
        // still playing and keep them listed, and waveOutClose would fail.
        waveOutReset(m_hWaveOut);
        if (volumeRead_)
            waveOutSetVolume(m_hWaveOut, savedVolume_[0] | (savedVolume_[1] << 16));
        // Walks from the end because UnprepareBuffer removes the entry from the list, which would
        // shift the entries still to be visited in a forward walk.
        for (unsigned i = headers_.GetCount(); i-- > 0;) {
            WAVEHDR* header = headers_.GetAt(i);
            DebugTrace("警告： 解放されていない音声出力バッファがあります。(%08XH)\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(header)));
            UnprepareBuffer(header);
        }
        if (waveOutClose(m_hWaveOut) != MMSYSERR_NOERROR)
            DebugTrace("音声出力デバイスを閉じられませんでした。\n");
        m_hWaveOut = nullptr;
        volumeRead_ = false;
        FreeFormat();
    }
    // The guard above has been released by now. The thread may be waiting for lock_ in
    // OnBufferDone, and holding it here would keep the thread from reaching WM_QUIT.
    if (thread_) {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, kStopWaitMilliseconds);
        CloseHandle(thread_);
        thread_ = nullptr;
        threadId_ = 0;
    }
    if (started_) {
        CloseHandle(started_);
        started_ = nullptr;
    }
}

int EWaveOutDevice::FindHeader(const WAVEHDR* header) const {
    for (unsigned i = headers_.GetCount(); i-- > 0;) {
        // Compares addresses without reading the header, so a pointer to a header already freed
        // can be looked up too.
        if (headers_.GetAt(i) == header)
            return static_cast<int>(i);
    }
    return -1;
}

WAVEHDR* EWaveOutDevice::PrepareBuffer(EWaveStreamBuffer* source, void* data, DWORD length) {
    QORScopedLock guard(lock_);
    if (!IsOpen()) {
        DebugTrace("音声出力デバイスが開かれていません。\n");
        return nullptr;
    }
    // The zero fill matters: waveOutPrepareHeader needs dwFlags to be 0 on entry.
    auto* header =
        static_cast<WAVEHDR*>(qorHeapAllocate(nullptr, sizeof(WAVEHDR), QOR_HEAP_ZERO_FILL));
    if (!header)
        return nullptr;
    header->lpData = static_cast<LPSTR>(data);
    header->dwBufferLength = header->dwBytesRecorded = length;
    // dwUser carries the source through the device, so that OnBufferDone knows whom to ask for
    // more data.
    header->dwUser = reinterpret_cast<DWORD_PTR>(source);
    if (waveOutPrepareHeader(m_hWaveOut, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        DebugTrace("waveOutPrepareHeader 関数が失敗しました。\n");
    // An unlisted header would be ignored by OnBufferDone and missed by Close, so a failed Add
    // undoes the preparation.
    if (headers_.Add(header) < 0) {
        waveOutUnprepareHeader(m_hWaveOut, header, sizeof(WAVEHDR));
        qorHeapFree(nullptr, header, 0);
        return nullptr;
    }
    return header;
}

// A buffer still queued on the device stays listed: freeing it would leave the device
// playing from freed memory.
QORRESULT EWaveOutDevice::UnprepareBuffer(WAVEHDR* buffer) {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return Message(kWaveOutNotOpen);
    const int index = FindHeader(buffer);
    if (index < 0)
        return Message(kWaveOutBadBuffer);
    // Only WAVERR_STILLPLAYING keeps the buffer; after any other result it is unlisted and freed,
    // and the caller's pointer is dead.
    if (waveOutUnprepareHeader(m_hWaveOut, buffer, sizeof(WAVEHDR)) == WAVERR_STILLPLAYING)
        return QOR_FAILURE;
    headers_.RemoveAt(static_cast<unsigned>(index));
    qorHeapFree(nullptr, buffer, 0);
    return QOR_SUCCESS;
}

QORRESULT EWaveOutDevice::WriteBuffer(EWaveStreamBuffer* source, WAVEHDR* buffer) {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return Message(kWaveOutNotOpen);
    if (!buffer)
        return Message(kWaveOutBadBuffer);
    // The buffer may have been prepared for another source; from here on its completion goes to
    // this one.
    buffer->dwUser = reinterpret_cast<DWORD_PTR>(source);
    waveOutWrite(m_hWaveOut, buffer, sizeof(WAVEHDR));
    // With two buffers queued, the second plays while the thread answers for the first. Each
    // completion then adds one more, which keeps the count at two until the source returns null.
    if (WAVEHDR* next = source->GetNextBuffer(this)) {
        next->dwUser = reinterpret_cast<DWORD_PTR>(source);
        waveOutWrite(m_hWaveOut, next, sizeof(WAVEHDR));
    }
    return QOR_SUCCESS;
}

QORRESULT EWaveOutDevice::ResetSource(EWaveStreamBuffer*) {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return Message(kWaveOutNotOpen);
    // The source plays no part, as a waveOut handle has a single queue. The done notices are only
    // posted here, so OnBufferDone runs later on the device thread.
    return waveOutReset(m_hWaveOut) == MMSYSERR_NOERROR ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT EWaveOutDevice::PauseSource(EWaveStreamBuffer* source) {
    QORScopedLock guard(lock_);
    // Pause takes lock_ again, which works because the lock is recursive.
    source->SetPausedFlag(1);
    return Pause();
}

QORRESULT EWaveOutDevice::RestartSource(EWaveStreamBuffer* source) {
    QORScopedLock guard(lock_);
    source->SetPausedFlag(0);
    return Restart();
}

QORRESULT EWaveOutDevice::Pause() {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return Message(kWaveOutNotOpen);
    if (waveOutPause(m_hWaveOut) != MMSYSERR_NOERROR)
        return QOR_FAILURE;
    paused_ = true;
    return QOR_SUCCESS;
}

QORRESULT EWaveOutDevice::Restart() {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return Message(kWaveOutNotOpen);
    // Without an earlier Pause there is nothing to resume, and the call succeeds without touching
    // the device.
    if (paused_) {
        if (waveOutRestart(m_hWaveOut) != MMSYSERR_NOERROR)
            return QOR_FAILURE;
        paused_ = false;
    }
    return QOR_SUCCESS;
}

ULONGLONG EWaveOutDevice::GetPosition(EWaveStreamBuffer*) {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return 0;
    MMTIME time{};
    // Asks for the position in samples; it counts from the opening of the handle or its last
    // reset.
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(m_hWaveOut, &time, sizeof(time)) != MMSYSERR_NOERROR)
        return 0;
    return time.u.sample;
}

void EWaveOutDevice::GetVolume(DWORD* volume) {
    QORScopedLock guard(lock_);
    volume[0] = volume_[0];
    volume[1] = volume_[1];
}

// While a source plays, the volume is the source's factors over these values.
QORRESULT EWaveOutDevice::SetVolume(const DWORD* volume) {
    QORScopedLock guard(lock_);
    // Stored as given, even above 0xFFFF; the limit is applied on the way to the device. On a
    // closed device the values wait for ReadVolume.
    volume_[0] = volume[0];
    volume_[1] = volume[1];
    if (!IsOpen())
        return QOR_SUCCESS;
    // The source of the first listed buffer stands for what is playing, and its factors are
    // applied again over the new base.
    if (WAVEHDR* first = headers_.GetAt(0); first && first->dwUser) {
        auto* source = reinterpret_cast<EWaveStreamBuffer*>(first->dwUser);
        float factors[2];
        source->GetVolumeFactors(factors);
        return SetSourceVolume(source, factors);
    }
    SetDeviceVolume(volume_[0], volume_[1]);
    return QOR_SUCCESS;
}

void EWaveOutDevice::GetSourceVolume(EWaveStreamBuffer* source, float* factors) {
    QORScopedLock guard(lock_);
    source->GetVolumeFactors(factors);
}

QORRESULT EWaveOutDevice::SetSourceVolume(EWaveStreamBuffer* source, const float* factors) {
    QORScopedLock guard(lock_);
    source->SetVolumeFactors(factors);
    if (!IsOpen())
        return QOR_SUCCESS;
    const auto scaled = [](DWORD stored, float factor) {
        // Drops the fraction and the sign: 32768 times 0.5 or -0.5 gives 16384, and 60000 times
        // 1.5 gives 90000, which is held to 65535.
        const double value = std::fabs(std::trunc(static_cast<float>(stored) * factor));
        return value >= 0xFFFF ? DWORD(0xFFFF) : static_cast<DWORD>(value);
    };
    SetDeviceVolume(scaled(volume_[0], factors[0]), scaled(volume_[1], factors[1]));
    return QOR_SUCCESS;
}

void EWaveOutDevice::OnBufferDone(WAVEHDR* header) {
    if (!header)
        return;
    QORScopedLock guard(lock_);
    // The notice may have waited in the queue while UnprepareBuffer freed the header, so the list
    // is searched before dwUser is read.
    if (FindHeader(header) < 0 || !header->dwUser)
        return;
    auto* source = reinterpret_cast<EWaveStreamBuffer*>(header->dwUser);
    // Asking for the next piece comes before reporting this one. When nothing is left, the source
    // notes that during the request, and its OnBufferDone relies on it to recognise the end.
    if (WAVEHDR* next = source->GetNextBuffer(this)) {
        next->dwUser = header->dwUser;
        waveOutWrite(m_hWaveOut, next, sizeof(WAVEHDR));
    }
    source->OnBufferDone(header, header->lpData, header->dwBufferLength);
}
