/*
 * Feeds a wave-out device with audio decoded on demand, or decodes a sound completely into the
 * base class's data and leaves playback to that class. Open chooses the source and sets mode_,
 * which the playing methods test through IsStreaming to pick streaming or the base behaviour.
 * PlayRange decodes and lends the first piece, GetNextBuffer supplies the following ones, and
 * OnBufferDone finds a returned piece in blocks_ by its address and frees it. lock_ covers blocks_
 * and the play position during these hand-overs, and allReturned_ is signalled when no piece is
 * out, which Stop waits for.
 */
#include "codec/KFASoundStream.h"

#include "codec/EWaveOutDevice.h"
#include "codec/HKOTagInfo.h"
#include "codec/SharedSoundBytes.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>

// Open gives this one message for a failed player open, a failed memory copy and a failed whole
// decode alike.
const char* const kKFAStreamCannotOpen = "KFA ファイルを開けませんでした。";
const char* const kKFAStreamNoData = "音声データを取得できませんでした。";

namespace {

// Bounds the wait in Stop, so a block that never comes back cannot hang the caller.
constexpr DWORD kStopWaitMilliseconds = 1000;
} // namespace

// ---- the block list ----------------------------------------------------------------------

unsigned KFASoundStream::BlockList::LowerBound(const void* data) const {
    // Binary search for the first entry not below `data`. With addresses 100, 200, 300 and data
    // 200, middle 1 sets high to 1, middle 0 sets low to 1, and the result is 1. An address above
    // all entries gives GetCount().
    unsigned low = 0, high = GetCount();
    while (low < high) {
        const unsigned middle = (low + high) / 2;
        // std::less orders pointers into unrelated allocations, which a plain < does not
        // guarantee.
        if (std::less<const void*>()(GetEntry(middle)->data, data))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

int KFASoundStream::BlockList::Find(const void* data) const {
    const unsigned at = LowerBound(data);
    return at < GetCount() && GetEntry(at)->data == data ? int(at) : -1;
}

bool KFASoundStream::BlockList::Insert(Entry* entry) {
    return InsertAt(LowerBound(entry->data), entry) == 0;
}

void KFASoundStream::BlockList::DeleteAll() {
    // The loop ends when GetEntry(0) yields null, so each entry must leave the list before it is
    // freed.
    while (Entry* entry = GetEntry(0)) {
        RemoveAt(0);
        delete entry->stream;
        qorHeapFree(nullptr, entry, 0);
    }
}

// ---- opening -----------------------------------------------------------------------------

KFASoundStream::KFASoundStream() : allReturned_(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}

// Close comes first because it may stop playback, and Stop waits on the event that is closed next.
KFASoundStream::~KFASoundStream() {
    Close();
    CloseHandle(allReturned_);
    blocks_.DeleteAll();
}

// Starts from a closed stream, so mode_ is KFA_STREAM_WHOLE until the last step and a failure on
// the way leaves nothing streaming. Whole mode also goes through the memory copy, which is dropped
// again once decoded.
QORRESULT KFASoundStream::Open(QORFileObject* file, int mode) {
    Close();
    const QORRESULT opened =
        mode == KFA_STREAM_FROM_FILE ? player_.Open(file, KFA_QUEUE_DEFAULT) : CopyIntoMemory(file);
    if (opened != QOR_SUCCESS) {
        Close();
        return QORMessageResult(kKFAStreamCannotOpen);
    }
    ReadRewindPoint();
    SetPcmFormat();
    if (mode == KFA_STREAM_WHOLE) {
        const QORRESULT decoded = DecodeWhole();
        player_.Close();
        ReleaseOwnedFile();
        if (decoded != QOR_SUCCESS) {
            Close();
            return QORMessageResult(kKFAStreamCannotOpen);
        }
    }
    // Any mode other than the file and whole ones ends up as the memory mode, matching the choice
    // made when opening above.
    mode_ =
        mode == KFA_STREAM_FROM_FILE || mode == KFA_STREAM_WHOLE ? mode : KFA_STREAM_FROM_MEMORY;
    return QOR_SUCCESS;
}

// The rest of the file from its position, in bytes that copies of this stream can share.
QORRESULT KFASoundStream::CopyIntoMemory(QORFileObject* file) {
    const std::uint64_t length = file->GetLargeLength(), at = file->GetLargePosition();
    // A position at or past the end counts as an empty rest: length 1000 at position 200 leaves
    // 800, at position 1200 leaves 0.
    const std::uint64_t rest = length > at ? length - at : 0;
    if (rest > 0xFFFFFFFFu)
        return QOR_FAILURE;
    std::uint8_t* bytes = AllocateSharedSoundBytes(std::uint32_t(rest), false);
    if (!bytes)
        return QOR_FAILURE;
    if (file->Read(bytes, unsigned(rest)) != rest) {
        ReleaseSharedSoundBytes(bytes);
        return QOR_FAILURE;
    }
    const QORRESULT opened = OpenOnMemory(bytes, DWORD(rest));
    // Drops this method's own hold. The one taken in OpenOnMemory keeps the bytes alive; if it
    // failed before taking it, nothing else needs them.
    ReleaseSharedSoundBytes(bytes);
    return opened;
}

// Holds the bytes and opens the player on a file over them.
QORRESULT KFASoundStream::OpenOnMemory(std::uint8_t* bytes, DWORD length) {
    auto* memory = new EMemoryFile;
    if (!memory)
        return QOR_FAILURE;
    memory->Attach(bytes, length);
    // The hold and the fields are set before the player opens, so after a failed open the Close in
    // Open still finds the file and bytes to release.
    RetainSharedSoundBytes(bytes);
    memoryBytes_ = bytes;
    memoryLength_ = length;
    ownedFile_ = memory;
    return player_.Open(memory, KFA_QUEUE_SYNCHRONOUS);
}

// Stays 0 when the file has no description. PlayRange loops back to this sample when its caller
// passes a negative loop start.
void KFASoundStream::ReadRewindPoint() {
    rewindPoint_ = 0;
    HKOFile* file = player_.GetHKOFile();
    if (!(file->PresenceFlags & HKO_HAS_DESCRIPTION))
        return;
    HKOTagInfo tags;
    tags.ParseTagText(file->Description.GetBuffer());
    rewindPoint_ = DWORD(tags.GetRewindPoint());
}

void KFASoundStream::SetPcmFormat() {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = WORD(player_.GetChannelCount());
    format.nSamplesPerSec = player_.GetSampleRate();
    format.wBitsPerSample = WORD(player_.GetBitsPerSample());
    // Bytes for one sample across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at
    // 44100 samples per second 176400 bytes per second.
    format.nBlockAlign = WORD(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    SetFormat(&format);
}

// Every block in turn into the sound's own data; a block that fails to decode stays silent.
QORRESULT KFASoundStream::DecodeWhole() {
    // Multiplied in 64 bits, so the size limit is tested on the true product before it is narrowed
    // to a DWORD.
    const std::uint64_t total = std::uint64_t(player_.GetSampleCount()) * GetFormat()->nBlockAlign;
    if (total > KFA_MOST_WHOLE_SOUND_BYTES || !AllocateData(DWORD(total)))
        return QOR_FAILURE;
    std::uint32_t bytes = 0, offset = 0;
    void* block = player_.DecodeAt(0, &bytes, &offset);
    DWORD filled = 0;
    for (;;) {
        // Clamps the last block to the room left: with 10000 bytes in all and 8192 filled, a
        // 4096-byte block gives 1808.
        const DWORD taken = std::min<DWORD>(bytes, dataLength_ - filled);
        if (block)
            std::memcpy(data_ + filled, block, taken);
        player_.FreeBuffer(block);
        // Advances for a failed block too, so that later blocks keep their place in time.
        filled += taken;
        if ((!block && bytes == 0) || filled >= dataLength_ || player_.IsEndOfStream())
            break;
        // Cleared so that a null block for which the player reports no size ends the loop.
        bytes = 0;
        block = player_.DecodeNext(&bytes);
    }
    return QOR_SUCCESS;
}

// The file object goes before the bytes it is attached to. ownedFile_ is null when the caller
// supplied the file, so that file is left alone.
void KFASoundStream::ReleaseOwnedFile() {
    delete ownedFile_;
    ownedFile_ = nullptr;
    ReleaseSharedSoundBytes(memoryBytes_);
    memoryBytes_ = nullptr;
    memoryLength_ = 0;
}

void KFASoundStream::Close() {
    // Must run while mode_ still says streaming, since Stop would otherwise take the base class's
    // path. The player is then closed before the file it reads is deleted.
    if (IsStreaming())
        Stop();
    player_.Close();
    ReleaseOwnedFile();
    mode_ = KFA_STREAM_WHOLE;
    FreeData();
}

QORRESULT KFASoundStream::CopyFrom(EWaveSound* other) {
    KFASoundStream* stream = CastToKFASoundStream(other);
    if (!stream || !stream->IsStreaming()) {
        Close();
        return EWaveSound::CopyFrom(other);
    }
    // Everything needed from the source is taken before Close below, so a failure up to there
    // leaves this stream as it was.
    QORFileObject* copy = nullptr;
    std::uint8_t* shared = stream->memoryBytes_;
    if (stream->mode_ == KFA_STREAM_FROM_MEMORY) {
        if (!shared || !CastToMemoryFile(stream->ownedFile_))
            return QOR_FAILURE;
        // Held before Close, which might otherwise release the last hold when a stream is copied
        // from itself or from one sharing its bytes.
        RetainSharedSoundBytes(shared);
    } else {
        LBTFile* beneath = stream->player_.GetHKOFile();
        QORFileObject* original = beneath->GetFile();
        copy = original ? original->Duplicate() : nullptr;
        if (!copy)
            return QOR_FAILURE;
        // Opening reads from the current position, so the duplicate is moved back to where the
        // container's header begins.
        copy->SeekLarge(std::int64_t(beneath->GetFileStart()), QOR_SEEK_BEGIN);
    }
    const DWORD sharedLength = stream->memoryLength_;
    const int mode = stream->mode_;
    Close();
    QORRESULT opened;
    if (shared) {
        auto* memory = new EMemoryFile;
        if (memory)
            memory->Attach(shared, sharedLength);
        // Opened as a plain file to avoid copying the bytes again; the source's real mode is
        // restored at the end.
        opened = memory ? Open(memory, KFA_STREAM_FROM_FILE) : QOR_FAILURE;
        memoryBytes_ = shared;
        memoryLength_ = sharedLength;
        copy = memory;
    } else {
        opened = Open(copy, KFA_STREAM_FROM_FILE);
    }
    // Ownership is recorded only after Open, because Open begins with Close and would delete the
    // file it is about to read. After a failure, the Close below frees the file and the shared
    // bytes.
    ownedFile_ = copy;
    if (opened != QOR_SUCCESS) {
        Close();
        return opened;
    }
    mode_ = mode;
    return QOR_SUCCESS;
}

// ---- playing -----------------------------------------------------------------------------

DWORD KFASoundStream::PieceLength(DWORD bytes, DWORD offset, DWORD limit) const {
    // With 4096 bytes, offset 1024 and a limit of 500 samples of 4 bytes, 3072 are available and
    // 2000 are returned. An offset past the block gives 0.
    const DWORD available = bytes > offset ? bytes - offset : 0;
    return std::min(available, SamplesToBytes(limit));
}

WAVEHDR* KFASoundStream::LendPiece(EWaveOutDevice* device, void* block, DWORD offset,
                                   DWORD length) {
    auto* stream = new EStreamBuffer;
    auto* entry =
        static_cast<BlockList::Entry*>(qorHeapAllocate(nullptr, sizeof(BlockList::Entry), 0));
    const bool copied = stream && entry && length &&
                        stream->Write(static_cast<std::uint8_t*>(block) + offset, length) == length;
    // The player's block is freed on success and failure alike, as the device gets the copy.
    // Callers must not touch it afterwards.
    player_.FreeBuffer(block);
    if (!copied) {
        delete stream;
        qorHeapFree(nullptr, entry, 0);
        return nullptr;
    }
    entry->stream = stream;
    // The address of the copy is the key by which OnBufferDone recognises the piece.
    entry->data = stream->GetBuffer(0).pointer;
    if (!blocks_.Insert(entry)) {
        delete stream;
        qorHeapFree(nullptr, entry, 0);
        return nullptr;
    }
    // Reset once the entry is listed and before the device gets the piece, so a wait in Stop
    // covers it.
    ResetEvent(allReturned_);
    WAVEHDR* record = device->PrepareBuffer(this, const_cast<void*>(entry->data), length);
    if (!record) {
        blocks_.RemoveAt(unsigned(blocks_.Find(entry->data)));
        delete stream;
        qorHeapFree(nullptr, entry, 0);
        // Other pieces may still be out, so the event is signalled only if this failed one was the
        // last in the list.
        if (blocks_.GetCount() == 0)
            SetEvent(allReturned_);
    }
    return record;
}

WAVEHDR* KFASoundStream::GetNextBuffer(EWaveOutDevice* device) {
    if (!IsStreaming())
        return EWaveSound::GetNextBuffer(device);
    QORScopedLock guard(lock_);
    // Stop clears playing_ under the same lock, so no new piece is lent after that.
    if (!playing_)
        return nullptr;
    std::uint32_t bytes = 0, offset = 0;
    if (current_ < end_) {
        void* block = player_.DecodeNext(&bytes);
        if (!block)
            return nullptr;
        // Cuts the last block at the end of the range: with end_ 10000 and current_ 9000, at most
        // 1000 samples are lent and current_ becomes 10000.
        const DWORD length = PieceLength(bytes, 0, end_ - current_);
        current_ += BytesToSamples(length);
        return LendPiece(device, block, 0, length);
    }
    if (!loop_ || loopStart_ >= end_)
        return nullptr;
    // The block holding the loop start may begin before it; `offset` skips those leading bytes.
    void* block = player_.DecodeAt(loopStart_, &bytes, &offset);
    if (!block)
        return nullptr;
    const DWORD length = PieceLength(bytes, offset, end_ - loopStart_);
    current_ = loopStart_ + BytesToSamples(length);
    // Grows by the samples in the looped span: a loop from 2000 to 10000 adds 8000.
    loopCount_ += end_ - loopStart_;
    return LendPiece(device, block, offset, length);
}

void KFASoundStream::OnBufferDone(WAVEHDR* buffer, void* data, DWORD length) {
    if (!IsStreaming()) {
        EWaveSound::OnBufferDone(buffer, data, length);
        return;
    }
    QORScopedLock guard(lock_);
    const int index = blocks_.Find(data);
    // A block that was not lent from here is left to the base class.
    if (index < 0) {
        EWaveSound::OnBufferDone(buffer, data, length);
        return;
    }
    // Unprepared before its memory is deleted, since the device's record still refers to those
    // bytes.
    if (device_)
        device_->UnprepareBuffer(buffer);
    BlockList::Entry* entry = blocks_.GetEntry(unsigned(index));
    blocks_.RemoveAt(unsigned(index));
    delete entry->stream;
    qorHeapFree(nullptr, entry, 0);
    // Play ends only with the last piece out, and a looping sound does not end here.
    if (blocks_.GetCount() > 0)
        return;
    SetEvent(allReturned_);
    if (!loop_)
        EndPlay();
}

QORRESULT KFASoundStream::PlayFrom(LONG loopStart, int loop, HANDLE endEvent, DWORD leadMs,
                                   DWORD start) {
    if (!IsStreaming())
        return EWaveSound::PlayFrom(loopStart, loop, endEvent, leadMs, start);
    if (!device_)
        return QOR_FAILURE;
    // Stored before playing starts, so it is in place when the first piece comes back.
    endEvent_ = endEvent;
    return PlayRange(0, WAVE_SOUND_WHOLE, loop, loopStart);
}

// The first piece runs from the start to its block's end; current moves past it, so that
// the next block follows on.
QORRESULT KFASoundStream::PlayRange(DWORD start, LONG end, int loop, LONG loopStart) {
    if (!IsStreaming())
        return EWaveSound::PlayRange(start, end, loop, loopStart);
    if (!device_)
        return QOR_FAILURE;
    if (playing_)
        device_->ResetSource(this);
    {
        QORScopedLock guard(lock_);
        const DWORD total = player_.GetSampleCount();
        // A negative end means the whole sound, and a larger one is cut to it: 50000 on a sound of
        // 48000 samples becomes 48000.
        end_ = end < 0 ? total : std::min(DWORD(end), total);
        loopStart_ = loopStart < 0 ? rewindPoint_ : DWORD(loopStart);
        loop_ = loop != 0;
        current_ = startPosition_ = start;
        allSubmitted_ = false;
        loopCount_ = 0;
    }
    std::uint32_t bytes = 0, offset = 0;
    void* block = player_.DecodeAt(start, &bytes, &offset);
    if (!block)
        return QORMessageResult(kKFAStreamNoData);
    WAVEHDR* record = nullptr;
    {
        DeviceThenSoundLock guard(device_, lock_);
        const DWORD length = PieceLength(bytes, offset, end_ > start ? end_ - start : 0);
        // For start 5000 in a block covering samples 4096 to 8191, at 4 bytes each, offset is
        // 3616; the piece is 16384 - 3616 = 12768 bytes or 3192 samples, and current_ becomes
        // 8192, the next block's first sample.
        current_ = start + BytesToSamples(length);
        playing_ = true;
        record = LendPiece(device_, block, offset, length);
    }
    const QORRESULT result = device_->WriteBuffer(this, record);
    if (result != QOR_SUCCESS)
        playing_ = false;
    return result;
}

QORRESULT KFASoundStream::Stop() {
    if (!IsStreaming())
        return EWaveSound::Stop();
    if (!playing_ || !device_)
        return QOR_SUCCESS;
    {
        QORScopedLock guard(lock_);
        // Cleared before the reset so that GetNextBuffer refuses further pieces while the device
        // hands back the old ones.
        playing_ = false;
    }
    const QORRESULT result = device_->ResetSource(this);
    // Waits without holding lock_, which OnBufferDone needs to remove the pieces and signal the
    // event.
    WaitForSingleObject(allReturned_, kStopWaitMilliseconds);
    SetPausedFlag(0);
    return result;
}

// The class is checked by name at run time, which is what makes the static_cast valid.
EMemoryFile* CastToMemoryFile(QORObject* object) {
    return object ? static_cast<EMemoryFile*>(object->DynamicCast("EMemoryFile")) : nullptr;
}

KFASoundStream* CastToKFASoundStream(QORObject* object) {
    return object ? static_cast<KFASoundStream*>(object->DynamicCast("KFASoundStream")) : nullptr;
}
