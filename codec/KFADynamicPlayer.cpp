// The file is outside input: block records shorter than their header are skipped, every
// size is computed in 64 bits and bounded as the codec bounds a block before anything is
// allocated for it.
#include "codec/KFADynamicPlayer.h"

#include "codec/KFACommon.h"
#include "runtime/DebugTrace.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/QORHeap.h"

#include <cstring>

const char* const kKFAPlayerCannotOpenFile = "HKO ファイルを開けませんでした。";
const char* const kKFAPlayerNoSoundInfo = "ファイルに音声情報が含まれていません。";
const char* const kKFAPlayerDecoderFailed = "KFA デコーダの初期化に失敗しました。";

namespace {

constexpr unsigned kContextBufferBytes = 0x10000;
constexpr unsigned kDefaultQueueLength = 8;
constexpr unsigned kSynchronousQueueLength = 2;
// Thread messages of the read-ahead thread.
constexpr UINT kSeekMessage = WM_USER; // wParam: sample, lParam: event to set
constexpr UINT kEndMessage = WM_USER + 1;

} // namespace

KFASoundBlock::~KFASoundBlock() {
    // The file reads from bytes, so it has to let go before they are freed.
    file.Release();
    qorHeapFree(nullptr, bytes, 0);
}

KFADynamicPlayer::~KFADynamicPlayer() {
    Close();
}

// ---- opening and closing -------------------------------------------------------------------

QORRESULT KFADynamicPlayer::Open(QORFileObject* file, int queueLength) {
    Close();
    if (file_.Open(file, HKO_OPEN_STREAM) != QOR_SUCCESS) {
        DebugTrace("[KFADynamicPlayer::Open] ファイルを開けませんでした。\n");
        file_.Close();
        return QORMessageResult(kKFAPlayerCannotOpenFile);
    }
    if (!(file_.PresenceFlags & HKO_HAS_SOUND_INFO)) {
        DebugTrace("[KFADynamicPlayer::Open] 音声情報がありません。\n");
        file_.Close();
        return QORMessageResult(kKFAPlayerNoSoundInfo);
    }
    decoder_ = CreateDecoder();
    if (!decoder_ || decoder_->Initialize(&file_.SoundInfo) != QOR_SUCCESS) {
        DebugTrace("[KFADynamicPlayer::Open] KFA デコーダの初期化に失敗しました。\n");
        Close();
        return QORMessageResult(kKFAPlayerDecoderFailed);
    }
    if (!CreateParts(queueLength)) {
        Close();
        return QOR_FAILURE;
    }
    if (queueLength == KFA_QUEUE_SYNCHRONOUS) {
        nextSample_ = 0;
        // The result is not looked at: a stream without blocks still opens here, and DecodeNext
        // then returns null. With a thread, StartReader reports such a stream as a failure.
        ReadAndEnqueue();
        return QOR_SUCCESS;
    }
    return StartReader();
}

bool KFADynamicPlayer::CreateParts(int queueLength) {
    context_ = new HKOMADecodeContext(kContextBufferBytes);
    // The synchronous mark is tested first so that its own value is not taken for a default or a
    // length. Otherwise anything from 0 down means 8 blocks.
    queueLength_ = queueLength == KFA_QUEUE_SYNCHRONOUS ? kSynchronousQueueLength
                   : queueLength <= 0                   ? kDefaultQueueLength
                                                        : unsigned(queueLength);
    // Manual reset, because the events describe the state of the queue and a wait must not use
    // them up. They start as for an empty queue, with room_ set and the other two not.
    return context_ && queue_.Reserve(queueLength_) == 0 && full_.CreateManualReset(false) == 0 &&
           notEmpty_.CreateManualReset(false) == 0 && room_.CreateManualReset(true) == 0;
}

QORRESULT KFADynamicPlayer::StartReader() {
    thread_ = new QORThread;
    if (!thread_ || thread_->Begin(0, 0, &ThreadProc, std::uintptr_t(this)) != 0) {
        delete thread_;
        thread_ = nullptr;
        Close();
        return QOR_FAILURE;
    }
    const HANDLE fullOrEnded[2] = {full_.GetHandle(), thread_->GetHandle()};
    // Watching the thread's handle as well keeps this from hanging when the thread ends before the
    // queue has filled. With both signalled the lower index is reported, so a full queue counts as
    // success.
    if (WaitForMultipleObjects(2, fullOrEnded, FALSE, INFINITE) != WAIT_OBJECT_0)
        return QOR_FAILURE;
    return QOR_SUCCESS;
}

void KFADynamicPlayer::Close() {
    if (thread_) {
        // The thread uses the file, the queue, the events and the decoder, so it is ended first
        // and all of that is taken down after it. The message wakes it even while it waits for
        // room.
        PostThreadMessageA(thread_->GetThreadId(), kEndMessage, 0, 0);
        thread_->Wait(INFINITE);
        delete thread_;
        thread_ = nullptr;
    }
    full_.Close();
    notEmpty_.Close();
    room_.Close();
    DeleteQueue();
    for (unsigned i = 0; i < index_.GetCount(); ++i)
        qorHeapFree(nullptr, index_.GetAt(i), 0);
    index_.RemoveAll();
    if (decoder_) {
        decoder_->Delete();
        delete decoder_;
        decoder_ = nullptr;
    }
    delete context_;
    context_ = nullptr;
    file_.Close();
}

// ---- reading blocks ----------------------------------------------------------------------

bool KFADynamicPlayer::DescendBlock() {
    // On success the file stands inside the record, and the caller has to ascend again. The upper
    // bound makes the coded length fit the 32-bit size that ReadNextBlock allocates and reads.
    while (file_.DescendRecord(HKO_RECORD_SOUND_STREAM) == QOR_SUCCESS) {
        const std::uint64_t length = file_.GetLargeLength();
        if (length >= sizeof(HKOSoundBlockHeader) &&
            length - sizeof(HKOSoundBlockHeader) <= 0xFFFFFFFFu)
            return true;
        file_.AscendRecord();
    }
    return false;
}

KFASoundBlock* KFADynamicPlayer::ReadNextBlock(std::uint32_t& position, bool wrap) {
    // Taken before the descent, so that a seek back to it finds this same block again, past any
    // records skipped on the way.
    std::uint64_t record = file_.GetLargePosition();
    if (!DescendBlock()) {
        if (position == 0 || !wrap)
            return nullptr;
        // Enters the end of the stream as if a block began there. FindSeekEntry accepts the last
        // key block below a target when some later entry lies above it, and for the final key
        // block this is that entry.
        AddSeekEntry(position, record);
        position = 0;
        file_.SeekLarge(0, QOR_SEEK_BEGIN);
        record = 0;
        if (!DescendBlock())
            return nullptr;
    }
    const auto coded = unsigned(file_.GetLargeLength() - sizeof(HKOSoundBlockHeader));
    auto* block = new KFASoundBlock;
    if (block)
        block->bytes = static_cast<std::uint8_t*>(qorHeapAllocate(nullptr, coded ? coded : 1, 0));
    if (!block || !block->bytes ||
        file_.Read(&block->header, sizeof block->header) != sizeof block->header ||
        file_.Read(block->bytes, coded) != coded) {
        delete block;
        file_.AscendRecord();
        return nullptr;
    }
    file_.AscendRecord();
    block->start = position;
    block->file.Attach(block->bytes, coded);
    if (block->IsKey())
        AddSeekEntry(position, record);
    return block;
}

void KFADynamicPlayer::AddSeekEntry(std::uint32_t sample, std::uint64_t position) {
    QORScopedLock guard(lock_);
    // Finds the first entry not below the sample, which keeps the index ascending with one entry
    // per sample number. With entries 0, 4096 and 8192, 5000 goes in at place 2, while 4096 is
    // found at place 1 and left alone, as happens when a key block is read again after a wrap.
    unsigned low = 0, high = index_.GetCount();
    while (low < high) {
        const unsigned middle = (low + high) / 2;
        if (index_.GetAt(middle)->sample < sample)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < index_.GetCount() && index_.GetAt(low)->sample == sample)
        return;
    auto* entry = static_cast<KFASeekEntry*>(qorHeapAllocate(nullptr, sizeof(KFASeekEntry), 0));
    if (!entry)
        return;
    *entry = {sample, position};
    if (index_.InsertAt(low, entry) != 0)
        qorHeapFree(nullptr, entry, 0);
}

// The entry at the target, else the last one below it when a later one lies above it.
const KFASeekEntry* KFADynamicPlayer::FindSeekEntry(std::uint32_t target) const {
    unsigned low = 0, high = index_.GetCount();
    while (low < high) {
        const unsigned middle = (low + high) / 2;
        if (index_.GetAt(middle)->sample <= target)
            low = middle + 1;
        else
            high = middle;
    }
    // low: the first entry above the target.
    if (low == 0)
        return nullptr;
    // With entries 0, 4096 and 8192, target 5000 gives 4096. Target 9000 gives null, as a nearer
    // key block may follow that has not been seen yet, and ScanForKeyBlock then looks for it.
    const KFASeekEntry* below = index_.GetAt(low - 1);
    if (below->sample == target || low < index_.GetCount())
        return below;
    return nullptr;
}

// ---- the queue ---------------------------------------------------------------------------

bool KFADynamicPlayer::Enqueue(KFASoundBlock* block) {
    QORScopedLock guard(lock_);
    // On false the block still belongs to the caller. On true it belongs to the queue, and the
    // other side may take and delete it as soon as the lock is gone.
    if (queue_.GetCount() >= queueLength_ || queue_.Add(block) < 0)
        return false;
    notEmpty_.Set();
    if (queue_.GetCount() >= queueLength_) {
        room_.Reset();
        full_.Set();
    }
    return true;
}

bool KFADynamicPlayer::ReadAndEnqueue() {
    KFASoundBlock* block = ReadNextBlock(nextSample_);
    if (!block)
        return false;
    const std::uint32_t samples = block->header.Samples;
    if (!Enqueue(block)) {
        delete block;
        return false;
    }
    nextSample_ += samples;
    return true;
}

KFASoundBlock* KFADynamicPlayer::TakeHead() {
    QORScopedLock guard(lock_);
    KFASoundBlock* block = queue_.GetAt(0);
    if (block)
        queue_.RemoveAt(0);
    if (queue_.GetCount() == 0)
        notEmpty_.Reset();
    if (queue_.GetCount() < queueLength_) {
        room_.Set();
        full_.Reset();
    }
    return block;
}

bool KFADynamicPlayer::WaitForBlock() {
    const HANDLE blockOrEnded[2] = {notEmpty_.GetHandle(), thread_->GetHandle()};
    // The queue's event comes first in the array: if the thread has ended with blocks still
    // queued, these are handed out before null is returned.
    return WaitForMultipleObjects(2, blockOrEnded, FALSE, INFINITE) == WAIT_OBJECT_0;
}

KFASoundBlock* KFADynamicPlayer::Dequeue() {
    if (thread_) {
        if (!WaitForBlock())
            return nullptr;
    } else {
        bool read = true;
        while (read && queue_.GetCount() < kSynchronousQueueLength)
            read = ReadAndEnqueue();
    }
    return TakeHead();
}

void KFADynamicPlayer::DeleteQueue() {
    QORScopedLock guard(lock_);
    while (KFASoundBlock* block = queue_.GetAt(0)) {
        queue_.RemoveAt(0);
        delete block;
    }
    if (notEmpty_.GetHandle()) {
        notEmpty_.Reset();
        full_.Reset();
        room_.Set();
    }
}

// ---- decoding ----------------------------------------------------------------------------

std::uint64_t KFADynamicPlayer::BlockBytes(const KFASoundBlock& block) const {
    return std::uint64_t(block.header.Samples) * GetChannelCount() * GetBitsPerSample() / 8;
}

void* KFADynamicPlayer::AllocateBuffer(std::uint32_t bytes) {
    return qorHeapAllocate(nullptr, bytes ? bytes : 1, 0);
}

void KFADynamicPlayer::FreeBuffer(void* buffer) {
    qorHeapFree(nullptr, buffer, 0);
}

KFADecoder* KFADynamicPlayer::CreateDecoder() {
    return new KFADecoder;
}

// Deletes the block; null for a block larger than the codec decodes or one that fails.
void* KFADynamicPlayer::Decode(KFASoundBlock* block, std::uint32_t* bytes) {
    void* buffer = nullptr;
    if (block->header.Samples <= KFA_MOST_BLOCK_SAMPLES) {
        const auto size = std::uint32_t(BlockBytes(*block));
        buffer = AllocateBuffer(size);
        context_->AttachInputFile(&block->file);
        if (buffer && decoder_->DecodeSoundData(context_, &block->header, buffer) != QOR_SUCCESS) {
            FreeBuffer(buffer);
            buffer = nullptr;
        }
        // Detached before the block and its file are deleted, so the context is not left with a
        // dangling pointer.
        context_->AttachInputFile(nullptr);
        if (bytes)
            *bytes = size;
    }
    delete block;
    return buffer;
}

void KFADynamicPlayer::DecodeAndDiscard(KFASoundBlock* block) {
    // Decoded for its effect on the codes in the context alone: a later block without the key flag
    // continues from them.
    FreeBuffer(Decode(block, nullptr));
}

void* KFADynamicPlayer::DecodeNext(std::uint32_t* bytes) {
    if (!IsOpen())
        return nullptr;
    KFASoundBlock* block = Dequeue();
    return block ? Decode(block, bytes) : nullptr;
}

void* KFADynamicPlayer::DecodeAt(std::uint32_t sample, std::uint32_t* bytes,
                                 std::uint32_t* offset) {
    if (!IsOpen())
        return nullptr;
    if (thread_) {
        const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HANDLE doneOrEnded[2] = {done, thread_->GetHandle()};
        // The reading thread moves the file, so the seek runs there. It uses the decoder and the
        // context too, without a lock; this wait is what keeps the caller out of them meanwhile.
        // The thread's handle ends the wait if the thread stops before it sets the event.
        const bool sought =
            done &&
            PostThreadMessageA(thread_->GetThreadId(), kSeekMessage, sample, LPARAM(done)) &&
            WaitForMultipleObjects(2, doneOrEnded, FALSE, INFINITE) == WAIT_OBJECT_0;
        if (done)
            CloseHandle(done);
        if (!sought)
            return nullptr;
    } else {
        SeekToSample(sample, nextSample_);
    }
    KFASoundBlock* block = Dequeue();
    // A seek can fail, for instance for a sample past the end; the head is then some other block,
    // which is dropped here.
    if (!block || !block->Contains(sample)) {
        delete block;
        return nullptr;
    }
    if (offset)
        *offset = std::uint32_t(std::uint64_t(sample - block->start) * GetChannelCount() *
                                GetBitsPerSample() / 8);
    return Decode(block, bytes);
}

bool KFADynamicPlayer::IsEndOfStream() {
    if (!IsOpen())
        return false;
    if (thread_) {
        if (!WaitForBlock())
            return false;
    } else if (queue_.GetCount() == 0) {
        ReadAndEnqueue();
    }
    QORScopedLock guard(lock_);
    const KFASoundBlock* head = queue_.GetAt(0);
    // After a wrap the next block starts at sample 0 again. The same holds right after Open, so
    // true does not prove that anything was played.
    return head && head->start == 0;
}

// ---- seeking -----------------------------------------------------------------------------

void KFADynamicPlayer::SeekToSample(std::uint32_t sample, std::uint32_t& position) {
    // Tries the cheapest way first: the queue, then the index, then a scan of the block headers
    // beyond it.
    if (SeekInQueue(sample))
        return;
    DeleteQueue();
    KFASeekEntry entry;
    bool known = false;
    {
        QORScopedLock guard(lock_);
        if (const KFASeekEntry* found = FindSeekEntry(sample)) {
            entry = *found;
            known = true;
        }
    }
    if (!known && !ScanForKeyBlock(sample, entry))
        return;
    DecodeFromKeyBlock(entry, sample, position);
}

// Leaves the block holding the sample at the head, the decoder having seen every block
// from the last key block before it.
bool KFADynamicPlayer::SeekInQueue(std::uint32_t sample) {
    int found = -1, key = -1;
    {
        QORScopedLock guard(lock_);
        for (unsigned i = 0; i < queue_.GetCount() && found < 0; ++i) {
            const KFASoundBlock* block = queue_.GetAt(i);
            if (block->IsKey())
                key = int(i);
            if (block->Contains(sample))
                found = int(i);
        }
    }
    if (found < 0)
        return false;
    // No key block is queued up to the target, so decoding goes on from the head with the codes
    // that the blocks taken before it have left.
    if (key < 0)
        key = 0;
    // With key blocks at 0 and 3 and the sample in 5, blocks 0 to 2 are deleted undecoded, 3 and 4
    // are decoded, and 5 becomes the head. The numbers found above still hold without the lock,
    // because in threaded mode the caller waits in DecodeAt and this thread is the one that adds.
    for (int i = 0; i < key; ++i)
        delete TakeHead();
    for (int i = key; i < found; ++i)
        DecodeAndDiscard(TakeHead());
    return true;
}

bool KFADynamicPlayer::ScanForKeyBlock(std::uint32_t sample, KFASeekEntry& current) {
    std::uint32_t position = 0;
    {
        QORScopedLock guard(lock_);
        const KFASeekEntry* last = index_.GetAt(index_.GetCount() - 1);
        position = last ? last->sample : 0;
        file_.SeekLarge(last ? std::int64_t(last->position) : 0, QOR_SEEK_BEGIN);
    }
    bool haveKey = false;
    for (;;) {
        const std::uint64_t record = file_.GetLargePosition();
        if (!DescendBlock())
            return false;
        HKOSoundBlockHeader header;
        const bool read = file_.Read(&header, sizeof header) == sizeof header;
        file_.AscendRecord();
        if (!read)
            return false;
        if (header.Flags & HKO_SOUND_BLOCK_KEY) {
            AddSeekEntry(position, record);
            current = {position, record};
            haveKey = true;
        }
        // Written as a difference so that it cannot overflow: position 8192, 4096 samples and
        // sample 9000 give 808 < 4096.
        if (sample >= position && sample - position < header.Samples)
            return haveKey;
        // Stops when the count passes 32 bits: 0xFFFFF000 + 0x2000 wraps to 0x1000, after which
        // samples would be matched to wrong blocks.
        if (position + header.Samples < position)
            return false;
        position += header.Samples;
    }
}

void KFADynamicPlayer::DecodeFromKeyBlock(const KFASeekEntry& entry, std::uint32_t sample,
                                          std::uint32_t& position) {
    position = entry.sample;
    file_.SeekLarge(std::int64_t(entry.position), QOR_SEEK_BEGIN);
    while (KFASoundBlock* block = ReadNextBlock(position, false)) {
        const std::uint32_t next = position + block->header.Samples;
        if (block->Contains(sample)) {
            // The target is queued undecoded: the decoder has just been given the blocks before it
            // from the key block on, so DecodeAt can decode it next.
            Enqueue(block);
            position = next;
            return;
        }
        if (next < position || block->start > sample) {
            delete block;
            return;
        }
        position = next;
        DecodeAndDiscard(block);
    }
}

// ---- the read-ahead thread ---------------------------------------------------------------

unsigned KFADynamicPlayer::ThreadProc(QORThread*, std::uintptr_t player) {
    PrepareThreadProcessor();
    reinterpret_cast<KFADynamicPlayer*>(player)->ReadAheadLoop();
    return 0;
}

void KFADynamicPlayer::ReadAheadLoop() {
    std::uint32_t position = 0, pendingStart = 0;
    std::uint64_t pendingRecord = file_.GetLargePosition();
    KFASoundBlock* pending = ReadNextBlock(position);
    while (pending) {
        const HANDLE room = room_.GetHandle();
        // Wakes for room in the queue or for a message, so a seek or an end request is served even
        // when the queue is full. Enqueue then fails and pending is kept for the next round.
        MsgWaitForMultipleObjects(1, &room, FALSE, INFINITE, QS_ALLINPUT);
        // Read before the block is queued: the caller may take and delete it at once.
        const std::uint32_t after = pending->start + pending->header.Samples;
        if (Enqueue(pending)) {
            position = after;
            pending = nullptr;
        }
        if (!ServeMessages(pending, position, pendingStart, pendingRecord)) {
            delete pending;
            return;
        }
        if (!pending) {
            // Noted before the read, which may wrap position to 0 and moves the file.
            // ServeMessages goes back to this place when a seek drops the pending block.
            pendingStart = position;
            pendingRecord = file_.GetLargePosition();
            pending = ReadNextBlock(position);
        }
    }
}

bool KFADynamicPlayer::ServeMessages(KFASoundBlock*& pending, std::uint32_t& position,
                                     std::uint32_t pendingStart, std::uint64_t pendingRecord) {
    MSG message;
    // Empties the message queue, because MsgWaitForMultipleObjects does not wake again for
    // messages that an earlier peek has already seen.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.hwnd)
            continue;
        if (message.message == kEndMessage || message.message == WM_QUIT)
            return false;
        if (message.message != kSeekMessage)
            continue;
        // The block read ahead is not in the queue. Dropping it and going back to where it was
        // read makes the file and position follow the last queued block again, so a seek that
        // stays in the queue loses nothing.
        if (pending) {
            delete pending;
            pending = nullptr;
            position = pendingStart;
            file_.SeekLarge(std::int64_t(pendingRecord), QOR_SEEK_BEGIN);
        }
        SeekToSample(std::uint32_t(message.wParam), position);
        SetEvent(reinterpret_cast<HANDLE>(message.lParam));
    }
    return true;
}
