// The animation's record reader, its queue and its decode-ahead thread. The file beneath is
// read only by the thread when there is one, else only by the caller; the queue and both
// indexes are shared under the lock.
#include "codec/HKOAnimation.h"

#include "runtime/ProcessorSupport.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>

namespace {

// The reader gives up after this many records without a frame among them.
constexpr int kMostRecordsWithoutFrame = 1024;
// A frame record larger than this is not read.
constexpr std::uint64_t kMostRecordBytes = 0x7FFFFFFF;

bool IsRecord(const std::uint8_t* identifier, const char* name) {
    return std::memcmp(identifier, name, 8) == 0;
}

} // namespace

// ---- records -----------------------------------------------------------------------------

HKOFrameKind HKOAnimation::KindOf(const std::uint8_t* identifier, const std::uint8_t* data,
                                  unsigned size) const {
    if (IsRecord(identifier, HKO_RECORD_IMAGE_FRAME))
        return HKOFrameKind::Key;
    if (!IsRecord(identifier, HKO_RECORD_DIFFERENCE_FRAME))
        return HKOFrameKind::Palette;
    // Only a lossy file can yield TwoReference; a record too short to have the flags byte counts
    // as Difference.
    if (!IsLossless() && size > HKO_STREAM_FLAGS_OFFSET &&
        (data[HKO_STREAM_FLAGS_OFFSET] & HKOMA_STREAM_TWO_REFERENCES))
        return HKOFrameKind::TwoReference;
    return HKOFrameKind::Difference;
}

// The current record read whole; null when it is too large or memory runs out.
HKOFrameRecord* HKOAnimation::ReadFrameRecord(const std::uint8_t* identifier) {
    const std::uint64_t length = file_.GetLargeLength();
    if (length > kMostRecordBytes)
        return nullptr;
    auto* record = new HKOFrameRecord;
    if (!record)
        return nullptr;
    record->size = unsigned(length);
    record->bytes = static_cast<std::uint8_t*>(qorHeapAllocate(nullptr, record->size + 1, 0));
    if (!record->bytes || file_.Read(record->bytes, record->size) != record->size) {
        delete record;
        return nullptr;
    }
    record->file.Attach(record->bytes, record->size);
    record->kind = KindOf(identifier, record->bytes, record->size);
    // nextFrame_ goes up only after a frame is read, so a palette carries the number of the frame
    // that follows it. RepositionInQueue relies on this.
    record->frame = nextFrame_;
    return record;
}

// The next frame or palette record; null at the stream's end, when a frame record cannot be
// read, or after too many records of other kinds.
HKOFrameRecord* HKOAnimation::ReadRecord() {
    for (int skipped = 0; skipped < kMostRecordsWithoutFrame; ++skipped) {
        const std::uint64_t start = file_.GetLargePosition();
        if (file_.DescendRecord(nullptr) != QOR_SUCCESS)
            return nullptr;
        const std::uint8_t* identifier = file_.GetRecordIdentifier();
        const bool frame = IsRecord(identifier, HKO_RECORD_IMAGE_FRAME) ||
                           IsRecord(identifier, HKO_RECORD_DIFFERENCE_FRAME);
        if (frame || IsRecord(identifier, HKO_RECORD_PALETTE)) {
            HKOFrameRecord* record = ReadFrameRecord(identifier);
            file_.AscendRecord();
            if (!record)
                return nullptr;
            record->position = start;
            // Once frame 29 is read, nextFrame_ is 30; if that is a key frame number, the entry
            // points just past 29's record, so a seek to 30 also meets the palettes and sound
            // before it.
            if (frame && ++nextFrame_ != 0 && IsKeyFrameNumber(nextFrame_))
                AddIndexEntry(keyFrames_,
                              HKOIndexEntry{nextFrame_, soundPosition_, file_.GetLargePosition()});
            return record;
        }
        if (IsRecord(identifier, HKO_RECORD_SOUND_STREAM))
            ReadSoundBlock(start);
        file_.AscendRecord();
    }
    return nullptr;
}

// Keeps the index sorted, which FindIndexEntry's search needs; a number met again after a seek is
// ignored. Reposition can get here through ScanToFrame with lock_ already held, so the lock must
// let its owner enter again.
void HKOAnimation::AddIndexEntry(std::vector<HKOIndexEntry>& index, const HKOIndexEntry& entry) {
    QORScopedLock guard(lock_);
    auto at =
        std::lower_bound(index.begin(), index.end(), entry.number,
                         [](const HKOIndexEntry& e, std::uint32_t n) { return e.number < n; });
    if (at == index.end() || at->number != entry.number)
        index.insert(at, entry);
}

// Finds the last entry not above `number`. With entries 0, 30 and 60, asking for 45 steps back
// from 60 to 30, which is accepted only with orBefore; on failure `entry` is untouched.
bool HKOAnimation::FindIndexEntry(const std::vector<HKOIndexEntry>& index, std::uint32_t number,
                                  bool orBefore, HKOIndexEntry& entry) const {
    QORScopedLock guard(lock_);
    auto at =
        std::upper_bound(index.begin(), index.end(), number,
                         [](std::uint32_t n, const HKOIndexEntry& e) { return n < e.number; });
    if (at == index.begin())
        return false;
    --at;
    if (at->number != number && !orBefore)
        return false;
    entry = *at;
    return true;
}

// ---- the queue ---------------------------------------------------------------------------

void HKOAnimation::Enqueue(HKOFrameRecord* record) {
    QORScopedLock guard(lock_);
    // The queue owns the record from here, and a failed Add deletes it.
    if (queue_.Add(record) < 0) {
        delete record;
        return;
    }
    notEmpty_.Set();
    if (queue_.GetCount() >= queueLimit_)
        room_.Reset();
}

bool HKOAnimation::ReadAndEnqueue() {
    HKOFrameRecord* record = ReadRecord();
    if (!record)
        return false;
    Enqueue(record);
    return true;
}

bool HKOAnimation::Refill() {
    bool read = false;
    while (queue_.GetCount() < queueLimit_ && ReadAndEnqueue())
        read = true;
    return read;
}

HKOFrameRecord* HKOAnimation::TakeAt(unsigned index) {
    HKOFrameRecord* record = queue_.GetAt(index);
    queue_.RemoveAt(index);
    return record;
}

// Palettes count as anchors here, so they too are taken ahead of held frames; -1 means
// two-reference frames only, or an empty queue.
int HKOAnimation::FirstAnchorInQueue() const {
    for (unsigned i = 0; i < queue_.GetCount(); ++i)
        if (queue_.GetAt(i)->kind != HKOFrameKind::TwoReference)
            return int(i);
    return -1;
}

bool HKOAnimation::OnThread() const {
    return thread_ && GetCurrentThreadId() == thread_->GetThreadId();
}

// Called under the lock once: false when no further record will come. The caller's thread
// waits for the decode-ahead thread to queue one, or to meet the stream's end.
bool HKOAnimation::WaitForMoreRecords() {
    // The decode-ahead thread would wait for itself here, so it reads a record directly instead.
    if (!thread_ || OnThread())
        return ReadAndEnqueue();
    const unsigned before = queue_.GetCount();
    // Held two-reference frames may have left notEmpty_ set and room_ reset. Resetting the first
    // makes the wait catch a new record only; setting the second lets the thread queue past
    // queueLimit_, or both sides would block.
    notEmpty_.Reset();
    room_.Set();
    // Enqueue needs the lock, so a second hold by the caller would keep the thread out for good.
    lock_.Unlock();
    const HANDLE events[3] = {notEmpty_.GetHandle(), atEnd_.GetHandle(), thread_->GetHandle()};
    const DWORD waited = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    lock_.Lock();
    return waited == WAIT_OBJECT_0 || queue_.GetCount() != before;
}

void HKOAnimation::AfterTaking() {
    if (queue_.GetCount() == 0)
        notEmpty_.Reset();
    if (queue_.GetCount() < queueLimit_)
        room_.Set();
}

// Lossy files take each anchor ahead of the frames held before it.
HKOFrameRecord* HKOAnimation::PopFrameRecord() {
    if (!thread_)
        Refill();
    QORScopedLock guard(lock_);
    HKOFrameRecord* taken = nullptr;
    if (IsLossless() || lookAhead_ != 0) {
        while (queue_.GetCount() == 0)
            if (!WaitForMoreRecords()) {
                notEmpty_.Reset();
                return nullptr;
            }
        taken = TakeAt(0);
        if (lookAhead_ > 0)
            --lookAhead_;
    } else {
        // With two-reference frames B1 and B2 queued before anchor A, `at` is 2: A is taken first
        // and lookAhead_ becomes 2, so the next two calls take B1 and B2 from the front before the
        // search starts again.
        int at;
        while ((at = FirstAnchorInQueue()) < 0)
            if (!WaitForMoreRecords())
                return nullptr;
        taken = TakeAt(unsigned(at));
        lookAhead_ = at;
    }
    AfterTaking();
    return taken;
}

void HKOAnimation::DeleteQueue() {
    QORScopedLock guard(lock_);
    for (unsigned i = 0; i < queue_.GetCount(); ++i)
        delete queue_.GetAt(i);
    queue_.RemoveAll();
}

// ---- repositioning -----------------------------------------------------------------------

// Drops queued records up to the key frame of `frame`; true when it was queued.
bool HKOAnimation::RepositionInQueue(std::uint32_t frame) {
    while (queue_.GetCount() != 0) {
        HKOFrameRecord* head = queue_.GetAt(0);
        if (head->kind == HKOFrameKind::Key && head->frame == frame)
            return true;
        TakeAt(0);
        // A palette belonging to the target is applied before it is dropped; the key frame itself
        // stays queued for PopFrameRecord.
        if (!head->IsFrame() && head->frame == frame)
            ApplyPalette(head);
        delete head;
    }
    return false;
}

// Reads on from where the reader stands, discarding records but gathering index entries. If the
// stream ends first, the reader goes back to position 0 with both counters at 0.
void HKOAnimation::ScanToFrame(std::uint32_t frame) {
    while (nextFrame_ != frame) {
        HKOFrameRecord* record = ReadRecord();
        if (!record) {
            nextFrame_ = soundPosition_ = 0;
            file_.SeekLarge(0, QOR_SEEK_BEGIN);
            return;
        }
        delete record;
    }
}

void HKOAnimation::Reposition(std::uint32_t frame) {
    {
        QORScopedLock guard(lock_);
        if (!RepositionInQueue(frame)) {
            HKOIndexEntry entry{};
            if (FindIndexEntry(keyFrames_, frame, false, entry)) {
                file_.SeekLarge(std::int64_t(entry.position), QOR_SEEK_BEGIN);
                nextFrame_ = entry.number;
                soundPosition_ = entry.second;
            } else {
                ScanToFrame(frame);
            }
        }
        atEnd_.Reset();
        AfterTaking();
    }
    // lookAhead_ counted frames of the old position. AdvanceFrames shows the older anchor of a
    // lossy file, so one must be decoded before the next advance brings a second.
    if (!IsLossless()) {
        lookAhead_ = 0;
        DecodeFirstAnchor();
    }
}

// ---- the decode-ahead thread -------------------------------------------------------------

QORRESULT HKOAnimation::StartThread() {
    // The event must exist before the thread runs. On failure thread_ is null, which sends the
    // other methods down the path without a thread.
    if (atEnd_.CreateManualReset(false) != 0)
        return QOR_FAILURE;
    thread_ = new QORThread;
    if (!thread_ || thread_->Begin(0, 0, &ThreadProc, std::uintptr_t(this)) != 0) {
        delete thread_;
        thread_ = nullptr;
        return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

unsigned HKOAnimation::ThreadProc(QORThread*, std::uintptr_t animation) {
    PrepareThreadProcessor();
    reinterpret_cast<HKOAnimation*>(animation)->DecodeAheadLoop();
    return 0;
}

// After the stream's end the thread stays, serving requests, so that a rewind or a seek
// still finds it.
void HKOAnimation::DecodeAheadLoop() {
    room_.Set();
    // ReadRecord indexes a key frame only after reading the frame before it, so frame 0 needs its
    // entry made here.
    AddIndexEntry(keyFrames_, HKOIndexEntry{0, 0, file_.GetLargePosition()});
    HKOFrameRecord* inHand = ReadRecord();
    if (!inHand)
        atEnd_.Set();
    for (;;) {
        const HANDLE room = room_.GetHandle();
        MsgWaitForMultipleObjects(inHand ? 1 : 0, &room, FALSE, INFINITE, QS_ALLINPUT);
        if (!ServeMessages(inHand))
            break;
        if (inHand && WaitForSingleObject(room, 0) == WAIT_OBJECT_0) {
            Enqueue(inHand);
            inHand = nullptr;
        }
        // A seek drops the record in hand and resets atEnd_, which starts the reading again here.
        if (!inHand && WaitForSingleObject(atEnd_.GetHandle(), 0) != WAIT_OBJECT_0) {
            inHand = ReadRecord();
            if (!inHand)
                atEnd_.Set();
        }
    }
    delete inHand;
}

// The record in hand was read but never queued. For a frame 12, nextFrame_ goes back from 13 to 12
// and the file to its start, so that Reposition counts from the right place.
void HKOAnimation::DropRecordInHand(HKOFrameRecord*& inHand) {
    if (!inHand)
        return;
    file_.SeekLarge(std::int64_t(inHand->position), QOR_SEEK_BEGIN);
    nextFrame_ = inHand->frame;
    delete inHand;
    inHand = nullptr;
}

// Seek and sound requests are answered by setting the event in lParam once the work is done. A
// sound request can leave the record in hand, because SeekSound restores the file position and
// counters.
bool HKOAnimation::ServeMessages(HKOFrameRecord*& inHand) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.hwnd)
            continue;
        if (message.message == HKO_ANIMATION_END_MESSAGE || message.message == WM_QUIT)
            return false;
        if (message.message == HKO_ANIMATION_SEEK_MESSAGE) {
            DropRecordInHand(inHand);
            Reposition(std::uint32_t(message.wParam));
        } else if (message.message == HKO_ANIMATION_SOUND_MESSAGE) {
            SeekSound(std::uint32_t(message.wParam));
        } else {
            continue;
        }
        SetEvent(reinterpret_cast<HANDLE>(message.lParam));
    }
    return true;
}

// The caller must not hold lock_, which the thread needs to serve the request. The wait has no
// time limit because `done` lives on this stack; the thread's own handle ends it, with false, if
// the thread exits without answering.
bool HKOAnimation::RequestOfThread(UINT message, std::uint32_t frame) {
    QOREventObject done;
    if (done.CreateManualReset(false) != 0 ||
        !PostThreadMessageA(thread_->GetThreadId(), message, frame, LPARAM(done.GetHandle())))
        return false;
    const HANDLE doneOrEnded[2] = {done.GetHandle(), thread_->GetHandle()};
    return WaitForMultipleObjects(2, doneOrEnded, FALSE, INFINITE) == WAIT_OBJECT_0;
}
