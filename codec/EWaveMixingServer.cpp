/*
 * Mixes the playing sources into two output buffers that take turns, and passes them to a wave
 * device slice by slice or to a memory stream; in DirectSound mode the channels play their own
 * buffers and are topped up from here. AddSource gives a source its channel and mixes it into what
 * is already filled; later passes extend the fill and report records that have been heard.
 * Positions count from the start of the playing buffer, and samplesCompleted_ holds the frames
 * before it. Source calls and passes run on different threads and share this state, so they take
 * lock_, often nested.
 */
#include "codec/EWaveMixingServer.h"

#include "codec/PcmSamples.h"
#include "host/exceptions.h"
#include "host/user.h"
#include "runtime/KMWLibrary.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

const char* const kMixingBadChannels = "無効なチャネル数を指定しています。";
const char* const kMixingBadBits = "無効なビット分解能を指定しています。";
const char* const kMixingCannotCreateDirectSound = "DirectSound の生成に失敗しました。";
const char* const kMixingBadRecord = "無効な音声バッファハンドルが指定されています。";
const char* const kMixingBadBufferHandle = "不正な音声バッファハンドルです。";

namespace {

// Milliseconds by which timer passes, volume changes and pauses look ahead of the estimated play
// position, to work on frames that are not being played yet.
constexpr DWORD kTimerLead = 33;
constexpr DWORD kWriteLead = 66;
constexpr DWORD kSizeStep = 4096;
// A memory pass waits until this many samples are due; until then the elapsed time adds up.
constexpr DWORD kMinimumAdvance = 128;
constexpr DWORD kDrainPiece = 0x4000;
constexpr DWORD kMemoryPassMilliseconds = 30;
constexpr float kSilent[2] = {0.0f, 0.0f};

WAVEHDR* AsHeader(WaveBufferRecord* record) {
    return reinterpret_cast<WAVEHDR*>(record);
}

// Next multiple of 8: 1 gives 8, 8 stays 8, 9 gives 16.
DWORD RoundUp8(DWORD value) {
    return (value + 7) & ~DWORD(7);
}

// Where a pass that starts `from` frames after the playing buffer's start begins in the
// playing buffer (k = 0) or the one after it (k = 1).
DWORD BufferStart(int k, DWORD from, DWORD bufferLength) {
    // With buffers of 4096 frames and a start of 5000, the playing buffer yields 4096, so nothing
    // is left to do there, and the next one yields 904.
    if (k == 0)
        return std::min(from, bufferLength);
    return from > bufferLength ? from - bufferLength : 0;
}

// Moves everything from `from` onto the end of `to`.
void Append(EStreamBuffer* to, EStreamBuffer* from) {
    while (from->GetLength() > 0) {
        const EStreamBuffer::EView view = from->GetBuffer(0);
        if (to->Write(view.pointer, view.length) != view.length)
            return;
        from->Release(view.length);
    }
}

} // namespace

// The event resets itself after a wait and starts out signalled; opening a wave device clears it.
EWaveMixingServer::EWaveMixingServer() : idle_(CreateEventA(nullptr, FALSE, TRUE, nullptr)) {}

EWaveMixingServer::~EWaveMixingServer() {
    EWaveMixingServer::Close();
    QORScopedLock guard(lock_);
    // Channels belong to their sources and may outlive the server. With the pointer cleared, a
    // later Reopen refuses them instead of reaching into a deleted server.
    for (unsigned i = 0; i < made_.GetCount(); ++i)
        made_.GetAt(i)->server = nullptr;
    made_.RemoveAll();
    CloseHandle(idle_);
}

// ---- opening ------------------------------------------------------------------------------

QORRESULT EWaveMixingServer::PrepareFormat(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                           WORD channels, WORD bits) {
    if (channels != 1 && channels != 2)
        return QORMessageResult(kMixingBadChannels);
    if (bits != 8 && bits != 16)
        return QORMessageResult(kMixingBadBits);
    mixFormat_ = {};
    mixFormat_.wFormatTag = WAVE_FORMAT_PCM;
    mixFormat_.nChannels = channels;
    mixFormat_.nSamplesPerSec = rate;
    mixFormat_.wBitsPerSample = bits;
    mixFormat_.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    mixFormat_.nAvgBytesPerSec = rate * mixFormat_.nBlockAlign;
    // Buffers are rounded up to steps of 4096 frames and slices to a multiple of 8. At 44100 Hz,
    // 200 ms are 8820 frames and become 12288; a period of 50 ms is 2205 frames and becomes a
    // slice of 2208. The products are formed in 64 bits because milliseconds times rate can
    // overflow a DWORD.
    period_ = std::min(bufferMs, periodMs);
    const std::uint64_t samples = std::uint64_t(bufferMs) * rate / 1000;
    bufferLength_ = static_cast<DWORD>((samples + kSizeStep - 1) / kSizeStep * kSizeStep);
    const DWORD periodSamples = static_cast<DWORD>(std::uint64_t(period_) * rate / 1000);
    sliceLength_ = std::min(bufferLength_, RoundUp8(std::max<DWORD>(periodSamples, 8)));
    return QOR_SUCCESS;
}

void EWaveMixingServer::ResetCounters() {
    samplesCompleted_ = 0;
    idleFlags_[0] = idleFlags_[1] = false;
    playing_ = 0;
    pauseTime_ = 0;
    closing_ = false;
    submitted_[0] = submitted_[1] = 0;
    queued_.clear();
}

// Both buffers start as completed silence, so there is something to submit before a source
// arrives. With 12288 frames and slices of 2208 there are six headers, the last covering the
// remaining 1248 frames.
bool EWaveMixingServer::AllocateOutputBuffers() {
    const DWORD bytes = bufferLength_ * mixFormat_.nBlockAlign;
    for (int i = 0; i < 2; ++i) {
        output_[i] = static_cast<BYTE*>(qorHeapAllocate(nullptr, bytes, 0));
        if (!output_[i])
            return false;
        FillSilence(&mixFormat_, output_[i], bufferLength_);
        filled_[i] = bufferLength_;
        // The device keeps pointers to these headers, and CollectPlayed knows a buffer's end by
        // the address of its last one, so the vectors must not be resized while slices are queued.
        slices_[i].assign((bufferLength_ + sliceLength_ - 1) / sliceLength_, WAVEHDR{});
        for (std::size_t k = 0; k < slices_[i].size(); ++k) {
            const DWORD start = static_cast<DWORD>(k) * sliceLength_;
            const DWORD length =
                std::min(sliceLength_, bufferLength_ - start) * mixFormat_.nBlockAlign;
            WAVEHDR& slice = slices_[i][k];
            slice.lpData = reinterpret_cast<LPSTR>(output_[i] + start * mixFormat_.nBlockAlign);
            slice.dwBufferLength = slice.dwBytesRecorded = length;
        }
    }
    return true;
}

void EWaveMixingServer::FreeOutputBuffers() {
    for (int i = 0; i < 2; ++i) {
        qorHeapFree(nullptr, output_[i], 0);
        output_[i] = nullptr;
        filled_[i] = 0;
        slices_[i].clear();
        submitted_[i] = 0;
    }
    queued_.clear();
}

// Sets format_ for the modes that do not go through EWaveOutDevice::Open.
bool EWaveMixingServer::CopyDeviceFormat() {
    format_ = static_cast<WAVEFORMATEX*>(qorHeapAllocate(nullptr, sizeof(WAVEFORMATEX), 0));
    if (format_)
        std::memcpy(format_, &mixFormat_, sizeof(WAVEFORMATEX));
    return format_ != nullptr;
}

// Close waits for the device thread, which may be waiting for the lock: failures unlock
// before they close.
QORRESULT EWaveMixingServer::OpenWaveOutDevice(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                               WORD channels, WORD bits) {
    if (IsOpen())
        Close();
    if (const QORRESULT checked = PrepareFormat(bufferMs, periodMs, rate, channels, bits);
        checked != QOR_SUCCESS)
        return checked;
    lock_.Lock();
    QORRESULT opened = EWaveOutDevice::Open(&mixFormat_);
    if (opened == QOR_SUCCESS && !AllocateOutputBuffers())
        opened = QORMessageResult(kWaveOutCannotOpen);
    if (opened != QOR_SUCCESS) {
        lock_.Unlock();
        Close();
        return opened;
    }
    ResetCounters();
    ResetEvent(idle_);
    // The device is held while its first slices are queued, so playback begins with a supply
    // behind it. mode_ must be set before SubmitAhead, which does nothing in other modes.
    waveOutPause(m_hWaveOut);
    mode_ = Mode::WaveOut;
    for (std::vector<WAVEHDR>& slices : slices_) {
        for (WAVEHDR& slice : slices)
            waveOutPrepareHeader(m_hWaveOut, &slice, sizeof slice);
    }
    // SubmitAhead needs a start time to work out the play position. It is taken again after the
    // restart, when the sound really begins.
    bufferStart_ = timeGetTime();
    SubmitAhead();
    waveOutRestart(m_hWaveOut);
    bufferStart_ = timeGetTime();
    lock_.Unlock();
    return QOR_SUCCESS;
}

QORRESULT EWaveMixingServer::OpenDirectSound(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                             WORD channels, WORD bits) {
    if (IsOpen())
        Close();
    if (const QORRESULT checked = PrepareFormat(bufferMs, periodMs, rate, channels, bits);
        checked != QOR_SUCCESS)
        return checked;
    ResetCounters();
    ResetEvent(idle_);
    StartThread();
    // Remembered so that Close balances this call with CoUninitialize if it succeeded.
    comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
    if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                reinterpret_cast<LPVOID*>(&directSound_)))) {
        directSound_ = nullptr;
        Close();
        return QORMessageResult(kMixingCannotCreateDirectSound);
    }
    directSound_->Initialize(nullptr);
    directSound_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
    DSBUFFERDESC description{};
    description.dwSize = 36;
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (FAILED(directSound_->CreateSoundBuffer(&description, &primary_, nullptr))) {
        primary_ = nullptr;
        Close();
        return QORMessageResult(kMixingCannotCreateBuffer);
    }
    primary_->SetFormat(&mixFormat_);
    // The mode is switched last, once the DirectSound objects exist; until then Mix sees a closed
    // server and does nothing.
    lock_.Lock();
    volume_[0] = volume_[1] = 0xFFFF;
    const bool copied = CopyDeviceFormat();
    if (copied)
        mode_ = Mode::DirectSound;
    lock_.Unlock();
    if (!copied) {
        Close();
        return QORMessageResult(kMixingCannotCreateDirectSound);
    }
    return QOR_SUCCESS;
}

// The stream stays the caller's property, and no thread is started: the caller moves time on
// through AdvanceMemoryStream.
QORRESULT EWaveMixingServer::OpenOnStream(EStreamBuffer* stream, DWORD bufferMs, DWORD periodMs,
                                          DWORD rate, WORD channels, WORD bits) {
    if (IsOpen())
        Close();
    if (const QORRESULT checked = PrepareFormat(bufferMs, periodMs, rate, channels, bits);
        checked != QOR_SUCCESS)
        return checked;
    QORScopedLock guard(lock_);
    ResetCounters();
    if (!CopyDeviceFormat() || !AllocateOutputBuffers()) {
        Close();
        return QOR_FAILURE;
    }
    bufferStart_ = timeGetTime();
    volume_[0] = volume_[1] = 0xFFFF;
    stream_ = stream;
    streamPosition_ = 0;
    ownsStream_ = false;
    mode_ = Mode::Memory;
    return QOR_SUCCESS;
}

// Opens on a stream of its own and plays it from a thread. Until the open has succeeded, a failure
// deletes the stream here; once ownsStream_ is set, CloseMemory does it.
QORRESULT EWaveMixingServer::OpenMemoryStream(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                              WORD channels, WORD bits) {
    auto* stream = new EStreamBuffer;
    if (const QORRESULT opened = OpenOnStream(stream, bufferMs, periodMs, rate, channels, bits);
        opened != QOR_SUCCESS) {
        delete stream;
        return opened;
    }
    ownsStream_ = true;
    memoryStarted_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    memoryThread_ = CreateThread(nullptr, 0, &MemoryThreadProc, this, 0, &memoryThreadId_);
    // Waits until the thread has its message queue, since the WM_QUIT that CloseMemory posts could
    // not be delivered without one.
    if (memoryThread_)
        WaitForSingleObject(memoryStarted_, INFINITE);
    return QOR_SUCCESS;
}

// ---- positions and filling --------------------------------------------------------------

DWORD EWaveMixingServer::GetPlayPosition(DWORD leadMs) const {
    // The memory stream knows its exact position, so the lead is ignored.
    if (mode_ == Mode::Memory)
        return streamPosition_;
    // The signed difference survives the wrap of timeGetTime and makes a start in the future
    // negative, which gives 0. With 100 ms elapsed and a lead of 33 at 44100 Hz the result is 5865
    // frames, rounded up to 5872.
    const auto elapsed = static_cast<std::int32_t>(timeGetTime() + leadMs - bufferStart_);
    if (elapsed <= 0)
        return 0;
    return RoundUp8(static_cast<DWORD>(std::uint64_t(elapsed) * mixFormat_.nSamplesPerSec / 1000));
}

// The clock may pass the buffer's end before the device has given its last slice back; the cap
// keeps callers within the playing buffer until it is switched.
DWORD EWaveMixingServer::PlayPositionWithin(DWORD leadMs) const {
    return std::min(GetPlayPosition(leadMs), bufferLength_);
}

// The channel's copy sits at the same place in its store as the mix does in the output buffer.
// RemoveMixed and RemixChannel rely on that match to find the samples again.
void EWaveMixingServer::FetchAndMix(EWaveMixingChannel* channel, int index, DWORD position,
                                    DWORD count) {
    DWORD produced = count;
    const BYTE* samples = channel->Fetch(index, position, &produced, &mixFormat_);
    if (!samples || produced == 0)
        return;
    float factors[2];
    channel->source->GetVolumeFactors(factors);
    MixPcmSamples(&mixFormat_, output_[index] + position * mixFormat_.nBlockAlign, samples, factors,
                  produced);
}

// Extends the filled part by up to count frames: silence first, then the channels that are not
// paused on top. A full or unallocated buffer is left alone.
void EWaveMixingServer::FillBuffer(int index, DWORD count) {
    QORScopedLock guard(lock_);
    if (!output_[index] || filled_[index] >= bufferLength_)
        return;
    count = std::min(count, bufferLength_ - filled_[index]);
    if (count == 0)
        return;
    const DWORD at = filled_[index];
    FillSilence(&mixFormat_, output_[index] + at * mixFormat_.nBlockAlign, count);
    // Runs backwards and checks the index again, because retiring records calls the sources and
    // can take channels off the list.
    for (unsigned i = channels_.GetCount(); i-- > 0;) {
        if (i >= channels_.GetCount())
            continue;
        EWaveMixingChannel* channel = channels_.GetAt(i);
        if (!channel)
            continue;
        if (!channel->paused)
            FetchAndMix(channel, index, at, count);
        RetireRecords(channel, GetPosition(channel->source), 0);
    }
    filled_[index] = at + count;
}

// target is a fill end, not a count; a buffer already filled that far stays as it is.
void EWaveMixingServer::FillBufferTo(int index, DWORD target) {
    if (target > filled_[index])
        FillBuffer(index, target - filled_[index]);
}

// First frame not yet handed to the device; what lies before it can no longer be remixed. With
// buffers of 12288, 4416 submitted gives 4416, and a fully submitted buffer followed by 2208
// frames of the next gives 14496. In memory mode nothing is submitted, so the result is 0 and the
// play position decides.
DWORD EWaveMixingServer::FirstOwned() const {
    if (submitted_[playing_] < bufferLength_)
        return submitted_[playing_];
    return bufferLength_ + submitted_[1 - playing_];
}

// Hands over slices in play order until they reach two slices past the play position and at least
// two are queued. From position 0 with slices of 2208, those at 0 and 2208 go out, and 4416 then
// meets the target. The second condition keeps the device supplied when the clock estimate lags
// behind.
void EWaveMixingServer::SubmitAhead() {
    if (mode_ != Mode::WaveOut || closing_ || sliceLength_ == 0)
        return;
    const DWORD target = PlayPositionWithin(0) + 2 * sliceLength_;
    for (;;) {
        const int index = submitted_[playing_] < bufferLength_ ? playing_ : 1 - playing_;
        const DWORD at = submitted_[index];
        if (at >= bufferLength_)
            return;
        const DWORD position = index == playing_ ? at : bufferLength_ + at;
        if (position >= target && queued_.size() >= 2)
            return;
        const DWORD count = std::min(sliceLength_, bufferLength_ - at);
        // The slice must be mixed up to its end before the device gets it, because sources are not
        // added to that part afterwards.
        FillBufferTo(index, at + count);
        WAVEHDR& slice = slices_[index][at / sliceLength_];
        if (waveOutWrite(m_hWaveOut, &slice, sizeof slice) != MMSYSERR_NOERROR)
            return;
        queued_.push_back(&slice);
        // Moves on after a successful write, so a refused slice is tried again by the next pass.
        submitted_[index] = at + count;
    }
}

void EWaveMixingServer::CollectPlayed() {
    // The driver sets WHDR_DONE from outside this thread, hence the atomic read. Slices come back
    // in the order they were queued, so the loop can stop at the first one still out.
    while (!queued_.empty() &&
           (std::atomic_ref<DWORD>(queued_.front()->dwFlags).load() & WHDR_DONE)) {
        WAVEHDR* slice = queued_.front();
        queued_.pop_front();
        for (int i = 0; i < 2; ++i) {
            // A buffer counts as played once its last slice is back.
            if (!slices_[i].empty() && slice == &slices_[i].back())
                BufferPlayed(i);
        }
    }
    SubmitAhead();
}

// UnprepareBuffer frees the record, so it has to be off the channel's lists before this call and
// must not be touched afterwards.
void EWaveMixingServer::ReportRecord(EWaveStreamBuffer* source, WaveBufferRecord* record) {
    source->OnBufferDone(AsHeader(record), record->data, record->length);
    UnprepareBuffer(AsHeader(record));
}

// A record is marked once the position has reached its end (plus the margin) and reported
// on the pass after; a channel left with nothing is closed and unlisted, its source keeps it.
bool EWaveMixingServer::RetireRecords(EWaveMixingChannel* channel, ULONGLONG position,
                                      ULONGLONG margin) {
    // j stays put after a removal, because the next record has moved into its place.
    for (unsigned j = 0; j < channel->consumed.GetCount();) {
        WaveBufferRecord* record = channel->consumed.GetAt(j);
        if (record->owner) {
            channel->consumed.RemoveAt(j);
            ReportRecord(channel->source, record);
            continue;
        }
        if (record->endPosition + margin <= position)
            record->owner = 1;
        ++j;
    }
    // Tested after the reports, since a source can queue a new record from its callback and so
    // keep the channel going.
    if (channel->current || channel->consumed.GetCount() > 0)
        return false;
    channel->Close();
    if (const int index = channels_.Find(channel); index >= 0)
        channels_.RemoveAt(static_cast<unsigned>(index));
    return true;
}

// Looks among the listed channels; one that was closed but is still kept by its source gives -1.
int EWaveMixingServer::FindChannel(const EWaveStreamBuffer* source) const {
    for (unsigned i = 0; i < channels_.GetCount(); ++i) {
        const EWaveMixingChannel* channel = channels_.GetAt(i);
        if (channel && channel->source == source)
            return static_cast<int>(i);
    }
    return -1;
}

// ---- sources ----------------------------------------------------------------------------

WAVEHDR* EWaveMixingServer::PrepareBuffer(EWaveStreamBuffer* source, void* data, DWORD length) {
    QORScopedLock guard(lock_);
    if (!IsOpen() || IsBadReadPtr(data, length))
        return nullptr;
    auto* record = static_cast<WaveBufferRecord*>(
        qorHeapAllocate(nullptr, sizeof(WaveBufferRecord), QOR_HEAP_ZERO_FILL));
    if (!record)
        return nullptr;
    // The samples are not copied, so data must stay valid until the record is reported. owner
    // holds the source for now, and FinishRecord turns it into the played flag.
    record->data = static_cast<LPSTR>(data);
    record->length = record->lengthAgain = length;
    record->owner = reinterpret_cast<DWORD_PTR>(source);
    if (EWaveOutDevice::headers_.Add(AsHeader(record)) < 0) {
        qorHeapFree(nullptr, record, 0);
        return nullptr;
    }
    return AsHeader(record);
}

QORRESULT EWaveMixingServer::UnprepareBuffer(WAVEHDR* buffer) {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return QORMessageResult(kWaveOutNotOpen);
    // A header that is not listed, such as one already given back, gets a message instead of being
    // freed a second time.
    const int index = buffer ? EWaveOutDevice::headers_.Find(buffer) : -1;
    if (index < 0)
        return QORMessageResult(kMixingBadBufferHandle);
    EWaveOutDevice::headers_.RemoveAt(static_cast<unsigned>(index));
    qorHeapFree(nullptr, buffer, 0);
    return QOR_SUCCESS;
}

QORRESULT EWaveMixingServer::WriteBuffer(EWaveStreamBuffer* source, WAVEHDR* buffer) {
    return AddSource(source, buffer, kWriteLead);
}

// A source keeps its channel between plays, so Reopen is tried on that first. A new channel also
// enters made_, which lets the destructor cut its tie to the server. One that fails to open has
// not been handed to anyone and is deleted here.
QORRESULT EWaveMixingServer::AttachChannel(EWaveStreamBuffer* source, WaveBufferRecord* record) {
    EWaveMixingChannel* channel = source->GetMixingChannel();
    if (channel && channel->Reopen(this, source, record) != QOR_SUCCESS) {
        source->DeleteMixingChannel();
        channel = nullptr;
    }
    if (!channel) {
        channel = new EWaveMixingChannel;
        if (const QORRESULT opened = channel->Open(this, source, record); opened != QOR_SUCCESS) {
            delete channel;
            return opened;
        }
        made_.Add(channel);
        source->SetMixingChannel(channel);
    }
    channels_.Add(channel);
    return QOR_SUCCESS;
}

// Mixes a new source into frames that are filled but not yet submitted, so that it is heard
// without waiting for the next buffer; FillBuffer carries on from the fill end.
void EWaveMixingServer::StartChannel(EWaveMixingChannel* channel, DWORD leadMs) {
    if (mode_ == Mode::DirectSound) {
        channel->StartDirectSound();
        return;
    }
    // One buffer length is converted in advance. The start is worked out afterwards, so the time
    // this takes does not eat into the lead.
    DWORD ahead = bufferLength_;
    channel->Fetch(-1, 0, &ahead, &mixFormat_);
    DWORD at = std::max(PlayPositionWithin(leadMs), FirstOwned());
    channel->startPosition = static_cast<LONGLONG>(samplesCompleted_ + at);
    // With 4096 frames filled in the playing buffer and a start of 5000, nothing is mixed there
    // and 904 remains as the start in the other buffer; if that is filled to 2000, it receives
    // 1096 frames.
    if (filled_[playing_] > at) {
        FetchAndMix(channel, playing_, at, filled_[playing_] - at);
        at = 0;
    } else {
        at -= filled_[playing_];
    }
    const int other = 1 - playing_;
    if (filled_[other] > at)
        FetchAndMix(channel, other, at, filled_[other] - at);
}

// A listed source just gets the record queued. Otherwise a channel is attached and started, or, if
// the source is paused, left waiting for RestartSource.
QORRESULT EWaveMixingServer::AddSource(EWaveStreamBuffer* source, WAVEHDR* buffer, DWORD leadMs) {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return QORMessageResult(kWaveOutNotOpen);
    if (!buffer)
        return QORMessageResult(kMixingBadRecord);
    auto* record = reinterpret_cast<WaveBufferRecord*>(buffer);
    if (const int index = FindChannel(source); index >= 0) {
        EWaveMixingChannel* channel = channels_.GetAt(static_cast<unsigned>(index));
        // The channel has run dry but is still listed while its last records play out. It takes
        // the record at once, and moving startPosition on by a buffer length lowers the position
        // GetPosition works out by as many frames.
        if (!channel->current) {
            channel->current = record;
            channel->bytePosition = 0;
            channel->startPosition += bufferLength_;
        } else {
            channel->pending.Add(record);
        }
        return QOR_SUCCESS;
    }
    if (const QORRESULT attached = AttachChannel(source, record); attached != QOR_SUCCESS)
        return attached;
    EWaveMixingChannel* channel = source->GetMixingChannel();
    if (!channel->paused)
        StartChannel(channel, leadMs);
    return QOR_SUCCESS;
}

QORRESULT EWaveMixingServer::ResetSource(EWaveStreamBuffer* source) {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return QOR_SUCCESS;
    // Silencing the source takes its samples out of frames already mixed but not submitted. This
    // must happen while the channel is listed, because SetSourceVolume looks it up there. The
    // source's own factors are then put back for its next play.
    if (mode_ != Mode::DirectSound && FindChannel(source) >= 0) {
        float factors[2];
        source->GetVolumeFactors(factors);
        SetSourceVolume(source, kSilent);
        source->SetVolumeFactors(factors);
    }
    const int index = FindChannel(source);
    if (index < 0)
        return QOR_SUCCESS;
    DropChannel(channels_.GetAt(static_cast<unsigned>(index)));
    return QOR_SUCCESS;
}

// Gives the records back in play order: those read, the current one, those waiting. A record is
// unhooked from the channel before its report, which frees it.
void EWaveMixingServer::DropChannel(EWaveMixingChannel* channel) {
    EWaveStreamBuffer* source = channel->source;
    while (channel->consumed.GetCount() > 0) {
        WaveBufferRecord* record = channel->consumed.GetAt(0);
        channel->consumed.RemoveAt(0);
        ReportRecord(source, record);
    }
    if (WaveBufferRecord* record = channel->current) {
        channel->current = nullptr;
        ReportRecord(source, record);
    }
    while (channel->pending.GetCount() > 0) {
        WaveBufferRecord* record = channel->pending.GetAt(0);
        channel->pending.RemoveAt(0);
        ReportRecord(source, record);
    }
    channel->Close();
    if (const int listed = channels_.Find(channel); listed >= 0)
        channels_.RemoveAt(static_cast<unsigned>(listed));
}

// The passes reach a channel only through the list and only under the lock, so once it is
// off the list here its source may free it.
void EWaveMixingServer::ReleaseChannel(EWaveMixingChannel* channel) {
    QORScopedLock guard(lock_);
    // Done even when the server is closed, so that the destructor does not write to a freed
    // channel.
    if (const int made = made_.Find(channel); made >= 0)
        made_.RemoveAt(static_cast<unsigned>(made));
    if (channels_.Find(channel) < 0 || !IsOpen())
        return;
    if (mode_ != Mode::DirectSound) {
        // What is already mixed ahead goes out with it.
        float factors[2];
        channel->source->GetVolumeFactors(factors);
        SetSourceVolume(channel->source, kSilent);
        channel->source->SetVolumeFactors(factors);
    }
    DropChannel(channel);
}

// Takes the channel out of the mix from the given frame on and gathers its samples in play order.
// With a start of 1000, 4096 frames in the playing buffer and 500 in the other, 3096 and then 500
// are taken back.
DWORD EWaveMixingServer::RemoveMixed(EWaveMixingChannel* channel, DWORD from,
                                     const float* oldFactors, EStreamBuffer* collected) {
    const DWORD align = mixFormat_.nBlockAlign;
    DWORD removed = 0;
    const int order[2] = {playing_, 1 - playing_};
    for (int k = 0; k < 2; ++k) {
        const int index = order[k];
        const DWORD start = BufferStart(k, from, bufferLength_);
        if (channel->positions[index] <= start)
            continue;
        const DWORD count = channel->positions[index] - start;
        RemixPcmSamples(&mixFormat_, output_[index] + start * align,
                        channel->stores[index] + start * align, kSilent, oldFactors, count);
        collected->Write(channel->stores[index] + start * align, count * align);
        channel->positions[index] = 0;
        removed += count;
    }
    // These samples will be handed out again, so they come off the count from which FinishRecord
    // works out end positions.
    channel->handedOut -= removed;
    return removed;
}

// Collects the rest of the cursor's half and then the other store. With halves of 16384 bytes and
// 4-byte frames, a cursor at byte 20000 lies in half 1 at frame 904.
void EWaveMixingServer::PauseDirectSound(EWaveMixingChannel* channel, EStreamBuffer* collected) {
    const DWORD align = mixFormat_.nBlockAlign;
    const DWORD halfBytes = bufferLength_ * align;
    DWORD play = 0, write = 0;
    channel->secondary->GetCurrentPosition(&play, &write);
    channel->secondary->Stop();
    const int cursorHalf = play / halfBytes < 1 ? 0 : 1;
    channel->pausedPosition = channel->written + play / align +
                              (channel->half == 1 && cursorHalf == 0 ? 2ull * bufferLength_ : 0);
    const DWORD cursor = play % halfBytes / align;
    DWORD removed = 0;
    if (channel->positions[cursorHalf] > cursor) {
        const DWORD count = channel->positions[cursorHalf] - cursor;
        collected->Write(channel->stores[cursorHalf] + cursor * align, count * align);
        removed += count;
    }
    const int other = 1 - cursorHalf;
    collected->Write(channel->stores[other], channel->positions[other] * align);
    removed += channel->positions[other];
    channel->positions[0] = channel->positions[1] = 0;
    channel->handedOut -= removed;
}

QORRESULT EWaveMixingServer::PauseSource(EWaveStreamBuffer* source) {
    // Set even when the server is closed, because Reset copies the flag into the channel when the
    // source is next played.
    source->SetPausedFlag(1);
    if (!IsOpen())
        return QOR_SUCCESS;
    QORScopedLock guard(lock_);
    const int index = FindChannel(source);
    if (index < 0 || channels_.GetAt(static_cast<unsigned>(index))->paused)
        return QOR_SUCCESS;
    EWaveMixingChannel* channel = channels_.GetAt(static_cast<unsigned>(index));
    EStreamBuffer collected;
    if (mode_ == Mode::DirectSound) {
        if (channel->secondary)
            PauseDirectSound(channel, &collected);
    } else {
        const DWORD at = std::max(PlayPositionWithin(kTimerLead), FirstOwned());
        // Mixer frames between the channel's start and the cut; RestartSource and GetPosition go
        // by this number.
        channel->pausedPosition = static_cast<ULONGLONG>(
            static_cast<LONGLONG>(samplesCompleted_ + at) - channel->startPosition);
        float factors[2];
        source->GetVolumeFactors(factors);
        RemoveMixed(channel, at, factors, &collected);
    }
    // The FIFO is written at its end, yet the samples taken back belong before those read ahead.
    // So the old content is put behind the collected samples, and the whole then moves back.
    Append(&collected, &channel->readAhead);
    Append(&channel->readAhead, &collected);
    channel->paused = 1;
    return QOR_SUCCESS;
}

QORRESULT EWaveMixingServer::RestartSource(EWaveStreamBuffer* source) {
    source->SetPausedFlag(0);
    if (!IsOpen())
        return QOR_SUCCESS;
    QORScopedLock guard(lock_);
    const int index = FindChannel(source);
    if (index < 0 || !channels_.GetAt(static_cast<unsigned>(index))->paused)
        return QOR_SUCCESS;
    EWaveMixingChannel* channel = channels_.GetAt(static_cast<unsigned>(index));
    if (mode_ == Mode::DirectSound) {
        channel->StartDirectSound();
    } else {
        const DWORD at = std::max(PlayPositionWithin(kTimerLead), FirstOwned());
        // Shifts the start so that the position carries on: resuming at server frame 20000 with
        // 5000 played sets it to 15000.
        channel->startPosition = static_cast<LONGLONG>(samplesCompleted_ + at) -
                                 static_cast<LONGLONG>(channel->pausedPosition);
        // These frames were filled without the paused channel, so it is added to them now,
        // beginning with the samples in its read-ahead FIFO.
        if (filled_[playing_] > at)
            FetchAndMix(channel, playing_, at, filled_[playing_] - at);
        const DWORD other = BufferStart(1, at, bufferLength_);
        if (filled_[1 - playing_] > other)
            FetchAndMix(channel, 1 - playing_, other, filled_[1 - playing_] - other);
    }
    channel->paused = 0;
    return QOR_SUCCESS;
}

// Answers in source samples, and 0 for a source that is not listed. The mixer frames are scaled at
// the end: 44100 frames of a 44100 Hz mixer are 22050 samples of a 22050 Hz source.
ULONGLONG EWaveMixingServer::GetPosition(EWaveStreamBuffer* source) {
    QORScopedLock guard(lock_);
    const int index = IsOpen() ? FindChannel(source) : -1;
    if (index < 0 || mixFormat_.nSamplesPerSec == 0)
        return 0;
    EWaveMixingChannel* channel = channels_.GetAt(static_cast<unsigned>(index));
    ULONGLONG played;
    if (channel->paused) {
        played = channel->pausedPosition;
    } else if (mode_ == Mode::DirectSound) {
        played = channel->GetDirectSoundPosition();
    } else {
        std::uint64_t into = streamPosition_;
        if (mode_ != Mode::Memory) {
            // While the device is paused, the clock stands at the moment of the pause.
            const DWORD now = pauseTime_ ? pauseTime_ : timeGetTime();
            into = std::uint64_t(DWORD(now - bufferStart_)) * mixFormat_.nSamplesPerSec / 1000;
        }
        const LONGLONG at =
            static_cast<LONGLONG>(into + samplesCompleted_) - channel->startPosition;
        // A channel that is mixed but not yet heard starts ahead of the clock and reports 0.
        played = at < 0 ? 0 : static_cast<ULONGLONG>(at);
    }
    return played * channel->decodeFormat.nSamplesPerSec / mixFormat_.nSamplesPerSec;
}

// Changes the channel's share of the mix from the old factors to the new ones, using the copy in
// its stores, from the given frame to the end of its samples.
void EWaveMixingServer::RemixChannel(EWaveMixingChannel* channel, DWORD from,
                                     const float* newFactors, const float* oldFactors) {
    const DWORD align = mixFormat_.nBlockAlign;
    const int order[2] = {playing_, 1 - playing_};
    for (int k = 0; k < 2; ++k) {
        const int index = order[k];
        const DWORD start = BufferStart(k, from, bufferLength_);
        if (channel->positions[index] > start)
            RemixPcmSamples(&mixFormat_, output_[index] + start * align,
                            channel->stores[index] + start * align, newFactors, oldFactors,
                            channel->positions[index] - start);
    }
}

QORRESULT EWaveMixingServer::SetSourceVolume(EWaveStreamBuffer* source, const float* factors) {
    QORScopedLock guard(lock_);
    if (!IsOpen()) {
        source->SetVolumeFactors(factors);
        return QORMessageResult(kWaveOutNotOpen);
    }
    const int index = FindChannel(source);
    EWaveMixingChannel* channel =
        index < 0 ? nullptr : channels_.GetAt(static_cast<unsigned>(index));
    if (channel && mode_ != Mode::DirectSound) {
        float old[2];
        // The mix has to be corrected with the factors it was made with, so this comes before the
        // new ones are stored. DirectSound needs the opposite order, as ApplyDirectSoundVolume
        // reads the factors from the source.
        source->GetVolumeFactors(old);
        RemixChannel(channel, std::max(PlayPositionWithin(kTimerLead), FirstOwned()), factors, old);
    }
    source->SetVolumeFactors(factors);
    if (channel && mode_ == Mode::DirectSound)
        channel->ApplyDirectSoundVolume();
    return QOR_SUCCESS;
}

QORRESULT EWaveMixingServer::SetVolume(const DWORD* volume) {
    QORScopedLock guard(lock_);
    volume_[0] = std::min<DWORD>(volume[0], 0xFFFF);
    volume_[1] = std::min<DWORD>(volume[1], 0xFFFF);
    if (mode_ == Mode::DirectSound) {
        for (unsigned i = 0; i < channels_.GetCount(); ++i) {
            if (EWaveMixingChannel* channel = channels_.GetAt(i))
                channel->ApplyDirectSoundVolume();
        }
    } else if (mode_ == Mode::WaveOut) {
        // Left goes into the low word and right into the high one: 0x8000 and 0xFFFF become
        // 0xFFFF8000.
        waveOutSetVolume(m_hWaveOut, volume_[0] | (volume_[1] << 16));
    }
    return QOR_SUCCESS;
}

QORRESULT EWaveMixingServer::Pause() {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return QORMessageResult(kWaveOutNotOpen);
    if (mode_ == Mode::DirectSound && primary_) {
        primary_->Stop();
    } else if (mode_ == Mode::WaveOut && !pauseTime_) {
        EWaveOutDevice::Pause();
        // 0 stands for not paused, so a clock reading of 0 is stored as 1.
        pauseTime_ = std::max<DWORD>(timeGetTime(), 1);
    }
    return QOR_SUCCESS;
}

QORRESULT EWaveMixingServer::Restart() {
    QORScopedLock guard(lock_);
    if (!IsOpen())
        return QORMessageResult(kWaveOutNotOpen);
    if (mode_ == Mode::DirectSound && primary_) {
        primary_->Play(0, 0, DSBPLAY_LOOPING);
    } else if (mode_ == Mode::WaveOut && pauseTime_) {
        EWaveOutDevice::Restart();
        // Moves the buffer's start by the length of the pause: started at 1000, paused at 1500 and
        // resumed at 4500 gives 4000, so the elapsed time is still 500.
        bufferStart_ += timeGetTime() - pauseTime_;
        pauseTime_ = 0;
    }
    return QOR_SUCCESS;
}

// ---- the passes -------------------------------------------------------------------------

void EWaveMixingServer::MixDirectSound() {
    DWORD status = 0;
    if (primary_ && SUCCEEDED(primary_->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST))
        primary_->Restore();
    for (unsigned i = channels_.GetCount(); i-- > 0;) {
        if (i >= channels_.GetCount())
            continue;
        EWaveMixingChannel* channel = channels_.GetAt(i);
        if (!channel) {
            channels_.RemoveAt(i);
            continue;
        }
        channel->RefillDirectSound();
        const ULONGLONG position = channel->GetDirectSoundPosition() *
                                   channel->decodeFormat.nSamplesPerSec / mixFormat_.nSamplesPerSec;
        // The margin holds reports back by a further buffer length after the computed end.
        RetireRecords(channel, position, bufferLength_);
    }
}

void EWaveMixingServer::Mix() {
    QORScopedLock guard(lock_);
    if (mode_ == Mode::DirectSound) {
        MixDirectSound();
    } else if (mode_ != Mode::Closed && !closing_) {
        // The playing buffer is completed and the next one filled as far as playing has come,
        // which keeps the mix about one buffer length ahead of the sound.
        FillBuffer(playing_, bufferLength_);
        FillBufferTo(1 - playing_, PlayPositionWithin(kTimerLead));
    }
}

// The notice is a wake-up; CollectPlayed finds finished slices by their flags, so the header
// passed in is not needed.
void EWaveMixingServer::OnBufferDone(WAVEHDR*) {
    QORScopedLock guard(lock_);
    CollectPlayed();
}

// Switches to the other buffer and frees the played one for new samples. While closing, nothing
// more is filled; once both idle flags are set, the wait in CloseWaveOut ends.
void EWaveMixingServer::BufferPlayed(int done) {
    playing_ = 1 - done;
    filled_[done] = 0;
    submitted_[done] = 0;
    for (unsigned i = 0; i < channels_.GetCount(); ++i) {
        if (EWaveMixingChannel* channel = channels_.GetAt(i))
            channel->positions[done] = 0;
    }
    if (mode_ != Mode::WaveOut || closing_) {
        idleFlags_[done] = true;
        if (idleFlags_[0] && idleFlags_[1])
            SetEvent(idle_);
        return;
    }
    FillBuffer(playing_, bufferLength_);
    // The count and the clock move together and after the fill, so that GetPosition, called from
    // within FillBuffer, still works with a matching pair.
    samplesCompleted_ += bufferLength_;
    bufferStart_ = timeGetTime();
    FillBufferTo(done, PlayPositionWithin(kTimerLead));
}

// The pass also takes back what a device that sends no notices has played.
void EWaveMixingServer::OnTimer() {
    Mix();
    QORScopedLock guard(lock_);
    if (mode_ == Mode::WaveOut && !closing_)
        CollectPlayed();
}

void EWaveMixingServer::MessageLoop() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    // A timer without a window posts WM_TIMER to the thread's own queue, which is why the loop
    // looks for it among messages that have no hwnd.
    timer_ = SetTimer(nullptr, 0, period_, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else if (message.message == WM_TIMER) {
            OnTimer();
        } else if (message.message == WM_WAVEOUT_DONE) {
            OnBufferDone(reinterpret_cast<WAVEHDR*>(message.wParam));
        }
    }
    KillTimer(nullptr, timer_);
    timer_ = 0;
}

// ---- memory mode ------------------------------------------------------------------------

void EWaveMixingServer::FlipMemoryStream() {
    // The buffer is written whole, so the caller must have filled it to its end. The rest does for
    // the stream what BufferPlayed does for the device.
    stream_->Write(output_[playing_], bufferLength_ * mixFormat_.nBlockAlign);
    const int old = playing_;
    playing_ = 1 - old;
    filled_[old] = 0;
    for (unsigned i = 0; i < channels_.GetCount(); ++i) {
        if (EWaveMixingChannel* channel = channels_.GetAt(i))
            channel->positions[old] = 0;
    }
    samplesCompleted_ += bufferLength_;
    streamPosition_ = 0;
    bufferStart_ = timeGetTime();
}

QORRESULT EWaveMixingServer::AdvanceMemoryStream(DWORD samples) {
    QORScopedLock guard(lock_);
    if (!stream_ || mode_ != Mode::Memory)
        return QOR_FAILURE;
    while (samples > 0) {
        // A step stops at the buffer's end: with buffers of 4096, position 4000 and 300 samples to
        // go, 96 complete the buffer, it is flipped, and 204 follow in the next one.
        const DWORD step = std::min(samples, bufferLength_ - streamPosition_);
        streamPosition_ += step;
        samples -= step;
        FillBuffer(playing_, bufferLength_);
        FillBufferTo(1 - playing_, streamPosition_);
        if (streamPosition_ >= bufferLength_)
            FlipMemoryStream();
    }
    return QOR_SUCCESS;
}

DWORD EWaveMixingServer::MemoryThreadProc(LPVOID parameter) {
    auto* server = static_cast<EWaveMixingServer*>(parameter);
    kmwInitializeTask();
    MSG message;
    // Peeking makes Windows create the thread's message queue, which has to exist before the event
    // is set.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(server->memoryStarted_);
    server->MemoryMixLoop();
    kmwCloseTask();
    return 0;
}

// Plays on the clock and throws the output away, so that sounds end on time unheard.
void EWaveMixingServer::MemoryMixLoop() {
    DWORD reference = timeGetTime();
    std::uint64_t remainder = 0;
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!message.hwnd && message.message == WM_QUIT)
                return;
        }
        {
            QORScopedLock guard(lock_);
            const DWORD now = timeGetTime();
            // Carries fractions of a sample in thousandths: 31 ms at 22050 Hz give 683550, so 683
            // samples are played and 550 is kept. When too few are due, reference stays where it
            // is and the time counts in the next round.
            const std::uint64_t total =
                std::uint64_t(mixFormat_.nSamplesPerSec) * DWORD(now - reference) + remainder;
            if (IsOpen() && total / 1000 >= kMinimumAdvance) {
                remainder = total % 1000;
                AdvanceMemoryStream(static_cast<DWORD>(total / 1000));
                while (stream_->GetLength() > 0) {
                    const EStreamBuffer::EView piece = stream_->GetBuffer(kDrainPiece);
                    stream_->Release(piece.length);
                }
                reference = now;
            }
        }
        // The lock is given up before the sleep, so callers are not held off in the meantime.
        Sleep(kMemoryPassMilliseconds);
    }
}

// ---- closing ----------------------------------------------------------------------------

void EWaveMixingServer::ResetAllSources() {
    while (channels_.GetCount() > 0) {
        const unsigned last = channels_.GetCount() - 1;
        EWaveMixingChannel* channel = channels_.GetAt(last);
        if (!channel) {
            channels_.RemoveAt(last);
            continue;
        }
        ResetSource(channel->source);
        // A channel still in last place after its reset is removed by hand; otherwise the loop
        // would not end.
        if (channels_.GetCount() > last && channels_.GetAt(last) == channel)
            channels_.RemoveAt(last);
    }
}

// The sources are told of their records, as in the other modes, and the buffers that the
// reset returns are not queued again, so the wait ends when both are back.
void EWaveMixingServer::CloseWaveOut() {
    {
        QORScopedLock guard(lock_);
        // Set first, so that SubmitAhead queues nothing more and returning buffers raise their
        // idle flags.
        closing_ = true;
        ResetAllSources();
        waveOutReset(m_hWaveOut);
        // A buffer whose last slice was never handed over sends no notice.
        for (int i = 0; i < 2; ++i) {
            if (submitted_[i] < bufferLength_)
                idleFlags_[i] = true;
        }
        if (idleFlags_[0] && idleFlags_[1])
            SetEvent(idle_);
        for (std::vector<WAVEHDR>& slices : slices_) {
            for (WAVEHDR& slice : slices)
                waveOutUnprepareHeader(m_hWaveOut, &slice, sizeof slice);
        }
    }
    // The wait runs without the lock, which the device thread needs to take the slices back. Its
    // bound is the playing time of both buffers, 557 ms for 12288 frames at 44100 Hz, in case a
    // notice does not come.
    const DWORD bound = static_cast<DWORD>(2ull * bufferLength_ * 1000 /
                                           std::max<DWORD>(mixFormat_.nSamplesPerSec, 1));
    WaitForSingleObject(idle_, bound);
    ResetEvent(idle_);
    QORScopedLock guard(lock_);
    idleFlags_[0] = idleFlags_[1] = false;
}

// Both buffers are completed before they are written, so nothing of an earlier pass is
// left in them.
void EWaveMixingServer::CloseMemory() {
    if (memoryThread_) {
        // The thread is stopped before the lock is taken: its loop needs that lock to get round to
        // the quit message, so waiting with it held could block both.
        PostThreadMessageA(memoryThreadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(memoryThread_, INFINITE);
        CloseHandle(memoryThread_);
        CloseHandle(memoryStarted_);
        memoryThread_ = memoryStarted_ = nullptr;
        memoryThreadId_ = 0;
    }
    QORScopedLock guard(lock_);
    ResetAllSources();
    // Two flips push both buffers into the stream, so a stream that belongs to the caller still
    // receives them.
    for (int flip = 0; flip < 2; ++flip) {
        FillBuffer(playing_, bufferLength_);
        FlipMemoryStream();
    }
    idleFlags_[0] = idleFlags_[1] = false;
    if (ownsStream_)
        delete stream_;
    stream_ = nullptr;
    ownsStream_ = false;
}

// Also cleans up after an open that failed halfway: the mode is still Closed then, so the branches
// for a running mode are skipped and the common release below does the work.
void EWaveMixingServer::Close() {
    if (mode_ == Mode::WaveOut) {
        CloseWaveOut();
    } else if (mode_ == Mode::Memory) {
        CloseMemory();
    } else if (mode_ == Mode::DirectSound) {
        QORScopedLock guard(lock_);
        ResetAllSources();
    }
    {
        QORScopedLock guard(lock_);
        mode_ = Mode::Closed;
        closing_ = false;
        FreeOutputBuffers();
        if (primary_)
            primary_->Release();
        if (directSound_)
            directSound_->Release();
        primary_ = nullptr;
        directSound_ = nullptr;
    }
    // Comes after the releases above, because the DirectSound interfaces must be gone before COM
    // is shut down.
    if (comInitialized_)
        CoUninitialize();
    comInitialized_ = false;
    EWaveOutDevice::Close();
}

// ---- the process's server ---------------------------------------------------------------

namespace {

// Guards both pointers below. It is held while a server is opened or destroyed, so other threads
// do not get one that is half made.
QORCriticalSection g_serverLock;
EWaveMixingServer* g_server = nullptr;
EWaveMixingServer* g_published = nullptr;

} // namespace

// Made under a lock, so that two threads asking at once share one server.
EWaveMixingServer* CreateWaveOutSoundServer(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                            WORD channels, WORD bits) {
    QORScopedLock guard(g_serverLock);
    if (g_server)
        return g_server;
    g_server = new EWaveMixingServer;
    // Without a usable wave device the server runs on a memory stream, so sounds still advance and
    // their records are reported.
    if (g_server->OpenWaveOutDevice(bufferMs, periodMs, rate, channels, bits) != QOR_SUCCESS)
        g_server->OpenMemoryStream(bufferMs, periodMs, rate, channels, bits);
    g_published = g_server;
    return g_server;
}

// Returns an existing server whatever its mode or format. There is no fallback here: a failed open
// deletes the server, and a later call can try again.
EWaveMixingServer* CreateDirectSoundServer(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                           WORD channels, WORD bits) {
    QORScopedLock guard(g_serverLock);
    if (g_server)
        return g_server;
    g_server = new EWaveMixingServer;
    if (g_server->OpenDirectSound(bufferMs, periodMs, rate, channels, bits) != QOR_SUCCESS) {
        delete g_server;
        g_server = nullptr;
        return nullptr;
    }
    g_published = g_server;
    return g_server;
}

EWaveMixingServer* GetGlobalSoundServer() {
    QORScopedLock guard(g_serverLock);
    return g_server;
}

EWaveMixingServer* GetPublishedSoundServer() {
    QORScopedLock guard(g_serverLock);
    return g_published;
}

// Deleting closes the server, so pointers handed out earlier are invalid after this.
void DestroyGlobalSoundServer() {
    QORScopedLock guard(g_serverLock);
    delete g_server;
    g_server = nullptr;
    g_published = nullptr;
}

// On true the server belongs to this module, and DestroyGlobalSoundServer will delete it; on false
// it stays with the caller.
bool InstallGlobalSoundServer(EWaveMixingServer* server) {
    QORScopedLock guard(g_serverLock);
    if (g_server || !server)
        return false;
    g_server = server;
    g_published = server;
    return true;
}
