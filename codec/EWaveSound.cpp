/*
 * Plays sample data from memory by cutting it into pieces on request. A play first passes
 * ReadyToPlay and BeginPlay, then hands its first record to the device or mixer; after that the
 * device calls GetNextBuffer for more, and current_, end_ and loopStart_ decide what it gets.
 * OnBufferDone ends the play once the last record has come back and no more will follow. Both
 * locks are needed for this, and the device's must be taken before the sound's. Sample bytes may
 * be shared between sounds, with ownsData_ telling whether this one holds a reference.
 */
#include "codec/EWaveSound.h"

#include "codec/EWaveMixingServer.h"
#include "codec/RiffWaveFile.h"
#include "codec/SharedSoundBytes.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>

namespace {

// At 44100 samples a second a piece lasts about 93 ms.
constexpr DWORD kLoopPieceSamples = 4096;
constexpr DWORD kDefaultLeadMs = 33;
// PlayRange hands over an eighth of a second a piece.
constexpr DWORD kRangePiecesPerSecond = 8;

} // namespace

DeviceThenSoundLock::DeviceThenSoundLock(EWaveOutDevice* device, QORCriticalSection& sound)
    : device_(device), sound_(sound) {
    if (device_)
        device_->Lock();
    sound_.Lock();
}

DeviceThenSoundLock::~DeviceThenSoundLock() {
    // Unlocks in reverse order. The device pointer was copied at construction, so the same device
    // is unlocked even if the sound has since been given another.
    sound_.Unlock();
    if (device_)
        device_->Unlock();
}

EWaveSound::EWaveSound(EWaveOutDevice* device) : device_(device) {}

EWaveSound::~EWaveSound() {
    EWaveSound::FreeData();
}

void EWaveSound::SetMixingServer(EWaveOutDevice* device) {
    if (device != device_)
        DeleteMixingChannel();
    device_ = device;
}

bool EWaveSound::IsMixingServer() const {
    // PlayFrom casts the device to EWaveMixingServer on the strength of this answer.
    return device_ && device_->IsKindOf("EWaveMixingServer");
}

DWORD EWaveSound::TotalSamples() const {
    return BytesToSamples(dataLength_);
}

// Ends past the data would have pieces read past it.
DWORD EWaveSound::ClampEnd(LONG end) const {
    const DWORD total = TotalSamples();
    // Negative ends other than -1 turn into huge unsigned values and so also come out as the
    // total.
    return end == WAVE_SOUND_WHOLE ? total : std::min(DWORD(end), total);
}

bool EWaveSound::AllocateData(DWORD length) {
    // Overwrites data_ without releasing it, so FreeData must have run before.
    data_ = AllocateSharedSoundBytes(length, true);
    if (!data_)
        return false;
    dataLength_ = length;
    ownsData_ = true;
    return true;
}

void EWaveSound::FreeData() {
    // The device may still be reading the samples, so it is reset before they are released. This
    // also happens before lock_ is taken, since ResetSource takes the device's lock.
    if (playing_ && device_)
        device_->ResetSource(this);
    // Before the sound's lock: the mixer reports records under its own lock and then takes
    // the sound's.
    DeleteMixingChannel();
    QORScopedLock guard(lock_);
    playing_ = false;
    SetFormat(nullptr);
    // Borrowed bytes are only forgotten; releasing them would drop a reference this sound never
    // took.
    if (ownsData_)
        ReleaseSharedSoundBytes(data_);
    data_ = nullptr;
    dataLength_ = 0;
    ownsData_ = false;
}

QORRESULT EWaveSound::ReadFormat(QORFileObject* file, const RiffWaveLayout& layout) {
    // The extra bytes follow the fixed 18. With a cbSize of 32, 50 bytes are allocated and 32 are
    // read from formatOffset + 18.
    const WORD extra = layout.format.wFormatTag == WAVE_FORMAT_PCM ? 0 : layout.format.cbSize;
    auto* format = static_cast<WAVEFORMATEX*>(
        qorHeapAllocate(nullptr, sizeof(WAVEFORMATEX) + extra, QOR_HEAP_ZERO_FILL));
    if (!format)
        return QORMessageResult(kWaveFormatReadFailed);
    *format = layout.format;
    file->SeekLarge(std::int64_t(layout.formatOffset + sizeof(WAVEFORMATEX)), QOR_SEEK_BEGIN);
    const bool read = file->Read(format + 1, extra) == extra;
    if (read)
        SetFormat(format);
    // SetFormat has made its own copy, so the temporary is freed on success and failure alike.
    qorHeapFree(nullptr, format, 0);
    return read ? QOR_SUCCESS : QORMessageResult(kWaveFormatReadFailed);
}

QORRESULT EWaveSound::ReadWaveFile(QORFileObject* file) {
    // Runs before lock_ is taken, because it may need the device's lock first.
    FreeData();
    QORScopedLock guard(lock_);
    RiffWaveLayout layout;
    if (const QORRESULT located = LocateRiffWave(file, &layout); located != QOR_SUCCESS)
        return located;
    if (const QORRESULT format = ReadFormat(file, layout); format != QOR_SUCCESS)
        return format;
    file->SeekLarge(std::int64_t(layout.dataOffset), QOR_SEEK_BEGIN);
    if (!AllocateData(layout.dataLength) ||
        file->Read(data_, layout.dataLength) != layout.dataLength) {
        // The format read above stays, but ReadyToPlay refuses to play while data_ is null.
        ReleaseSharedSoundBytes(data_);
        data_ = nullptr;
        dataLength_ = 0;
        ownsData_ = false;
        return QORMessageResult(kWaveDataReadFailed);
    }
    return QOR_SUCCESS;
}

// The two sounds' locks are held one after the other and not together, so two sounds copying from
// each other can't block one another.
QORRESULT EWaveSound::CopyFrom(EWaveSound* other) {
    FreeData();
    std::uint8_t* data = nullptr;
    DWORD length = 0;
    bool holds = false;
    {
        // Bytes the other only borrows cannot be held: they stay borrowed here too.
        QORScopedLock otherGuard(other->lock_);
        data = other->data_;
        length = other->dataLength_;
        holds = other->ownsData_;
        // The reference is taken under the other's lock, so the bytes survive if the other sound
        // frees its data before they are stored here.
        if (holds)
            RetainSharedSoundBytes(data);
    }
    QORScopedLock guard(lock_);
    if (const QORRESULT set = SetFormat(other->GetFormat()); set != QOR_SUCCESS) {
        if (holds)
            ReleaseSharedSoundBytes(data);
        return set;
    }
    data_ = data;
    dataLength_ = length;
    ownsData_ = holds;
    return QOR_SUCCESS;
}

QORRESULT EWaveSound::Play(int loop, HANDLE endEvent) {
    // BeginPlay turns the negative loop start into sample 0.
    return PlayFrom(WAVE_SOUND_WHOLE, loop, endEvent, kDefaultLeadMs, 0);
}

QORRESULT EWaveSound::PlayLoop(LONG loopStart, int loop, HANDLE endEvent) {
    return PlayFrom(loopStart, loop, endEvent, kDefaultLeadMs, 0);
}

void EWaveSound::PieceBytes(DWORD from, DWORD to, DWORD& offset, DWORD& length) const {
    // Both ends are cut to the data. With 1000 bytes of 16-bit stereo, samples 200 to 300 give
    // offset 800 and length 200, while 300 to 400 give length 0.
    offset = std::min(SamplesToBytes(from), dataLength_);
    const DWORD end = std::min(SamplesToBytes(to), dataLength_);
    length = end > offset ? end - offset : 0;
}

bool EWaveSound::ReadyToPlay() {
    if (!device_ || !data_ || !GetFormat())
        return false;
    // Must be called without the sound's lock, because ResetSource takes the device's.
    if (playing_)
        device_->ResetSource(this);
    return true;
}

void EWaveSound::BeginPlay(DWORD start, int loop, LONG loopStart) {
    const WORD align = GetFormat()->nBlockAlign;
    // Needs a format, which ReadyToPlay has checked, and the caller's locks. A block size of 0
    // gives a total of 0, so that any start falls back to 0.
    const DWORD total = align ? dataLength_ / align : 0;
    loop_ = loop != 0;
    allSubmitted_ = false;
    loopStart_ = loopStart < 0 ? 0 : DWORD(loopStart);
    startPosition_ = start > total ? 0 : start;
    lastRecord_ = nullptr;
    loopCount_ = 0;
}

QORRESULT EWaveSound::PlayFrom(LONG loopStart, int loop, HANDLE endEvent, DWORD leadMs,
                               DWORD start) {
    if (!ReadyToPlay())
        return QOR_FAILURE;
    WAVEHDR* record = nullptr;
    {
        DeviceThenSoundLock guard(device_, lock_);
        BeginPlay(start, loop, loopStart);
        endEvent_ = endEvent;
        // The first record takes all the data, so the position already stands at the end. The next
        // GetNextBuffer then either finishes or jumps to the loop start.
        end_ = current_ = TotalSamples();
        step_ = kLoopPieceSamples;
        DWORD offset = SamplesToBytes(startPosition_);
        // A start equal to the sample count passes BeginPlay: with 1000 bytes in 4-byte frames,
        // start 250 gives offset 1000, and the play begins at 0 instead of with an empty record.
        if (offset >= dataLength_)
            offset = 0;
        record = device_->PrepareBuffer(this, data_ + offset, dataLength_ - offset);
        lastRecord_ = record;
        playing_ = true;
    }
    // Set before the device has the record: a short sound may end before the call returns.
    const QORRESULT result =
        IsMixingServer() ? static_cast<EWaveMixingServer*>(device_)->AddSource(this, record, leadMs)
                         : device_->WriteBuffer(this, record);
    // A null record also ends up here on a plain device, as its WriteBuffer answers with a
    // message.
    if (result != QOR_SUCCESS)
        playing_ = false;
    return result;
}

QORRESULT EWaveSound::PlayRange(DWORD start, LONG end, int loop, LONG loopStart) {
    if (!ReadyToPlay())
        return QOR_FAILURE;
    WAVEHDR* record = nullptr;
    {
        DeviceThenSoundLock guard(device_, lock_);
        BeginPlay(start, loop, loopStart);
        end_ = ClampEnd(end);
        current_ = startPosition_;
        // At 44100 samples a second a piece is 5512 samples.
        step_ = GetFormat()->nSamplesPerSec / kRangePiecesPerSecond;
        // GetNextBuffer calls PrepareBuffer, which takes the device's lock; the guard already
        // holds it, so the order is kept.
        record = GetNextBuffer(device_);
        playing_ = true;
    }
    const QORRESULT result = record ? device_->WriteBuffer(this, record) : QOR_SUCCESS;
    if (result != QOR_SUCCESS)
        playing_ = false;
    return result;
}

// Pieces never leave the data, whatever range or loop the caller set.
WAVEHDR* EWaveSound::GetNextBuffer(EWaveOutDevice* device) {
    QORScopedLock guard(lock_);
    if (current_ >= end_) {
        if (!loop_) {
            allSubmitted_ = true;
            return nullptr;
        }
        // The test also keeps the unsigned subtraction from wrapping. Playing 1000 to 5000 with a
        // loop start of 2000 adds 4000 for the first pass and 3000 for each later one.
        if (end_ > loopStart_ && end_ > startPosition_)
            loopCount_ += end_ - startPosition_;
        current_ = startPosition_ = loopStart_;
    }
    if (!GetFormat())
        return nullptr;
    const DWORD from = current_;
    DWORD to = from;
    // A loop start at or past the end leaves an empty piece, which ends the play below. PCM is cut
    // by step_: 10000 samples in steps of 4096 give 4096, 4096 and 1808. Other formats go out in
    // one piece up to the end, as a sample position need not fall on a block boundary.
    if (from < end_)
        to =
            GetFormat()->wFormatTag == WAVE_FORMAT_PCM ? from + std::min(step_, end_ - from) : end_;
    current_ = to;
    DWORD offset = 0, length = 0;
    PieceBytes(from, to, offset, length);
    WAVEHDR* record = length ? device->PrepareBuffer(this, data_ + offset, length) : nullptr;
    // An empty piece or a refused buffer counts as the end. lastRecord_ keeps the previous record,
    // whose return then finishes the play.
    if (!record) {
        allSubmitted_ = true;
        return nullptr;
    }
    lastRecord_ = record;
    return record;
}

void EWaveSound::EndPlay() {
    // Cleared before the event is set, so a thread woken by it no longer sees the ended play as
    // running.
    playing_ = false;
    allSubmitted_ = false;
    lastRecord_ = nullptr;
    if (endEvent_)
        SetEvent(endEvent_);
    // Posted rather than sent, so the device thread doesn't wait for the window while it holds the
    // locks.
    if (NotifyWindow)
        PostMessageA(NotifyWindow, NotifyMessage, reinterpret_cast<WPARAM>(this), NotifyLParam);
}

void EWaveSound::OnBufferDone(WAVEHDR* buffer, void*, DWORD) {
    QORScopedLock guard(lock_);
    // With pieces A, B and C, the device asks for a fourth when C comes back and gets null, which
    // sets allSubmitted_; C is then both last and final. A and B fail the first test.
    if (buffer == lastRecord_ && allSubmitted_)
        EndPlay();
}

QORRESULT EWaveSound::Stop() {
    if (!device_)
        return QOR_FAILURE;
    {
        // The lock is let go before ResetSource takes the device's lock, as holding it would
        // reverse the lock order.
        QORScopedLock guard(lock_);
        playing_ = false;
    }
    const QORRESULT result = device_->ResetSource(this);
    SetPausedFlag(0);
    return result;
}

QORRESULT EWaveSound::Pause() {
    if (!device_)
        return QOR_FAILURE;
    // A sound that isn't playing leaves the device alone, so other sounds on it aren't paused.
    return playing_ ? device_->PauseSource(this) : QOR_SUCCESS;
}

QORRESULT EWaveSound::Restart() {
    if (!device_)
        return QOR_FAILURE;
    return playing_ ? device_->RestartSource(this) : QOR_SUCCESS;
}

QORRESULT EWaveSound::SetLoopRange(LONG loopStart, LONG end, int loop) {
    QORScopedLock guard(lock_);
    loopStart_ = DWORD(loopStart);
    // Applies from the next GetNextBuffer on; pieces already queued play out. If the position is
    // 8000 and the end becomes 5000, that call loops or finishes at once.
    end_ = ClampEnd(end);
    loop_ = loop != 0;
    return QOR_SUCCESS;
}

QORRESULT EWaveSound::GetVolume(float* left, float* right) {
    float factors[2];
    GetVolumeFactors(factors);
    *left = factors[0];
    *right = factors[1];
    return QOR_SUCCESS;
}

QORRESULT EWaveSound::SetVolume(float left, float right) {
    const float factors[2] = {left, right};
    if (device_)
        device_->SetSourceVolume(this, factors);
    return QOR_SUCCESS;
}
