/*
 * Passes a byte stream from one producer to a reader through an array of chunks, with the counters
 * guarded by one lock. Write appends to the last chunk, raises the data event and gives full
 * chunks to Spill; ReadWithTimeout copies from the chunk at the read position and sleeps in
 * WaitForData once it has caught up. A use count in the chunk decides who spills it: whichever of
 * producer and reader leaves last. Reset starts a stream and Finish or FinishFailed ends it; the
 * finish event then stays set until the next Reset.
 */
#include "runtime/ESyncStreamFile.h"

#include "runtime/EMemoryFile.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

ESyncStreamChunk::~ESyncStreamChunk() {
    if (buffer)
        qorHeapFree(nullptr, buffer, 0);
}

ESyncStreamFile::ESyncStreamFile() {
    finishEvent_.CreateManualReset(false);
    dataEvent_.CreateManualReset(false);
}

// Takes no lock, so both threads must be done with the stream before it is destroyed.
ESyncStreamFile::~ESyncStreamFile() {
    finishEvent_.Close();
    dataEvent_.Close();
    DeleteChunks();
}

void ESyncStreamFile::DeleteChunks() {
    // readChunk_ points at an element of chunks_, so it is cleared before the elements go.
    readChunk_ = nullptr;
    chunks_.DeleteAll();
}

void ESyncStreamFile::Reset(unsigned totalLength, QORFileObject* backingFile) {
    QORScopedLock guard(lock_);
    finishEvent_.Reset();
    dataEvent_.Reset();
    DeleteChunks();
    attributes_ = QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE;
    totalLength_ = totalLength;
    backingFile_ = backingFile;
    readPosition_ = writtenBytes_ = 0;
    failed_ = false;
}

void ESyncStreamFile::SetLengthLimit(unsigned bytes) {
    QORScopedLock guard(lock_);
    lengthLimit_ = std::min(bytes, kMaxLength);
}

void ESyncStreamFile::FinishLocked(bool failed) {
    // A failure sticks: a plain Finish, or SetEndOfFile, after a Write that ran over the limit
    // does not clear it.
    failed_ = failed_ || failed;
    finishEvent_.Set();
    attributes_ = QOR_FILE_READ;
    // The length announced in Reset gives way to what really came, so a seek from the end no
    // longer counts bytes that will not arrive.
    totalLength_ = writtenBytes_;
}

void ESyncStreamFile::Finish() {
    QORScopedLock guard(lock_);
    FinishLocked(false);
}

void ESyncStreamFile::FinishFailed() {
    QORScopedLock guard(lock_);
    FinishLocked(true);
}

bool ESyncStreamFile::HasFailed() {
    QORScopedLock guard(lock_);
    return failed_;
}

QORRESULT ESyncStreamFile::SetEndOfFile() {
    Finish();
    return QOR_SUCCESS;
}

ESyncStreamChunk* ESyncStreamFile::WriteChunk() {
    // At 16384 written bytes the index is 1, which has no chunk yet, so a chunk found here still
    // has room.
    const unsigned index = writtenBytes_ / kChunkSize;
    if (ESyncStreamChunk* chunk = chunks_.GetAt(index))
        return chunk;
    auto* chunk = new (std::nothrow) ESyncStreamChunk;
    if (!chunk)
        return nullptr;
    chunk->buffer = static_cast<unsigned char*>(qorHeapAllocate(nullptr, kChunkSize, 0));
    chunk->offset = index * kChunkSize;
    chunk->backingFile = backingFile_;
    if (!chunk->buffer || chunks_.SetAt(index, chunk) != 0) {
        delete chunk;
        return nullptr;
    }
    return chunk;
}

void ESyncStreamFile::Spill(ESyncStreamChunk* chunk) {
    // Zero users even when the file refuses the data: the buffer then stays, and the next reader
    // to enter and leave the chunk tries the spill again.
    chunk->users = 0;
    QORFileObject* file = chunk->backingFile;
    // Seek and write share one hold of the file's lock, so another user of the file who takes it
    // cannot move the position between them.
    file->Lock();
    const bool written = file->SeekLarge(chunk->offset, QOR_SEEK_BEGIN) == chunk->offset &&
                         file->Write(chunk->buffer, chunk->used) == chunk->used;
    file->Unlock();
    if (written) {
        qorHeapFree(nullptr, chunk->buffer, 0);
        chunk->buffer = nullptr;
    }
}

bool ESyncStreamFile::ReadBack(const ESyncStreamChunk* chunk, unsigned char* destination) {
    QORFileObject* file = chunk->backingFile;
    file->Lock();
    const bool read = file->SeekLarge(chunk->offset, QOR_SEEK_BEGIN) == chunk->offset &&
                      file->Read(destination, chunk->used) == chunk->used;
    file->Unlock();
    return read;
}

bool ESyncStreamFile::Reload(ESyncStreamChunk* chunk) {
    auto* buffer = static_cast<unsigned char*>(qorHeapAllocate(nullptr, kChunkSize, 0));
    if (!buffer)
        return false;
    // The buffer is attached after a full read, so a failed reload leaves the chunk spilled and a
    // later read can try again.
    if (!ReadBack(chunk, buffer)) {
        qorHeapFree(nullptr, buffer, 0);
        return false;
    }
    chunk->buffer = buffer;
    return true;
}

unsigned ESyncStreamFile::Write(const void* data, unsigned bytes) {
    QORScopedLock guard(lock_);
    const auto* source = static_cast<const unsigned char*>(data);
    // With a limit of 10 and 8 bytes written, a write of 5 has room for 2: it places 2, finishes
    // the stream as failed and returns 2. A limit lowered below what is written gives no room
    // instead of wrapping round.
    const unsigned room = writtenBytes_ < lengthLimit_ ? lengthLimit_ - writtenBytes_ : 0;
    const unsigned wanted = source ? std::min(bytes, room) : 0;
    unsigned placed = 0;
    while (placed < wanted) {
        ESyncStreamChunk* chunk = WriteChunk();
        if (!chunk)
            break;
        const unsigned take = std::min(kChunkSize - chunk->used, wanted - placed);
        std::memcpy(chunk->buffer + chunk->used, source + placed, take);
        chunk->used += take;
        writtenBytes_ += take;
        placed += take;
        // The producer gives up its use of a full chunk. If a reader is inside, the buffer stays
        // and LeaveReadChunk spills it later.
        if (chunk->used == kChunkSize && chunk->backingFile) {
            if (chunk->users == 1)
                Spill(chunk);
            else
                --chunk->users;
        }
    }
    if (source && bytes > room)
        FinishLocked(true);
    dataEvent_.Set();
    return placed;
}

unsigned ESyncStreamFile::Read(void* buffer, unsigned bytes) {
    return ReadWithTimeout(buffer, bytes, false, INFINITE);
}

void ESyncStreamFile::LeaveReadChunk() {
    ESyncStreamChunk* chunk = readChunk_;
    readChunk_ = nullptr;
    if (!chunk || !chunk->backingFile)
        return;
    // A count above 1 means the producer is still filling the chunk, so the buffer has to stay.
    if (chunk->users == 1)
        Spill(chunk);
    else if (chunk->users > 1)
        --chunk->users;
}

bool ESyncStreamFile::EnterReadChunk(ESyncStreamChunk* chunk) {
    if (chunk->backingFile) {
        if (!chunk->buffer && !Reload(chunk))
            return false;
        ++chunk->users;
    }
    readChunk_ = chunk;
    return true;
}

bool ESyncStreamFile::IsFinished() {
    return finishEvent_.Wait(0) == QOR_WAIT_SIGNALLED;
}

bool ESyncStreamFile::WaitForData(unsigned startTick, unsigned timeoutMs) {
    DWORD wait = INFINITE;
    if (timeoutMs != INFINITE) {
        // Unsigned subtraction gives the right span even when the tick counter wraps between the
        // two readings.
        const unsigned elapsed = GetTickCount() - startTick;
        if (elapsed >= timeoutMs)
            return false;
        wait = timeoutMs - elapsed;
    }
    const HANDLE events[2] = {dataEvent_.GetHandle(), finishEvent_.GetHandle()};
    // The producer needs the lock to write. Whatever the caller read before this call may have
    // changed when it returns.
    lock_.Unlock();
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, wait);
    lock_.Lock();
    if (result != WAIT_OBJECT_0 && result != WAIT_OBJECT_0 + 1)
        return false;
    // Reset under the lock, so no Write comes between this and the caller's next look at
    // writtenBytes_.
    dataEvent_.Reset();
    return result == WAIT_OBJECT_0;
}

unsigned ESyncStreamFile::ReadWithTimeout(void* buffer, unsigned bytes, bool noWait,
                                          unsigned timeoutMs) {
    QORScopedLock guard(lock_);
    const unsigned startTick = GetTickCount();
    auto* destination = static_cast<unsigned char*>(buffer);
    unsigned copied = 0;
    while (destination && copied < bytes) {
        bool more = !noWait;
        // After a false result the byte count is tested once more, so bytes written just before
        // the finish are still read.
        while (writtenBytes_ <= readPosition_ && more)
            more = WaitForData(startTick, timeoutMs) && !IsFinished();
        if (writtenBytes_ <= readPosition_)
            break;
        ESyncStreamChunk* chunk = chunks_.GetAt(readPosition_ / kChunkSize);
        if (chunk != readChunk_) {
            // Leaving may spill the old chunk. If entering the new one fails, readChunk_ is null
            // and the bytes copied so far are returned.
            LeaveReadChunk();
            if (!EnterReadChunk(chunk))
                break;
        }
        const unsigned inside = readPosition_ % kChunkSize;
        const unsigned take =
            std::min({bytes - copied, writtenBytes_ - readPosition_, chunk->used - inside});
        std::memcpy(destination + copied, chunk->buffer + inside, take);
        copied += take;
        readPosition_ += take;
    }
    return copied;
}

unsigned ESyncStreamFile::GetLength() {
    QORScopedLock guard(lock_);
    return totalLength_ == kUnknownLength ? writtenBytes_ : std::max(totalLength_, writtenBytes_);
}

unsigned ESyncStreamFile::GetWrittenLength() {
    QORScopedLock guard(lock_);
    return writtenBytes_;
}

unsigned ESyncStreamFile::Seek(int offset, int method) {
    QORScopedLock guard(lock_);
    // 64 bits hold a signed offset plus any unsigned position without wrapping.
    std::int64_t target = offset;
    if (method == QOR_SEEK_CURRENT)
        target += readPosition_;
    else if (method == QOR_SEEK_END)
        target += totalLength_ == kUnknownLength ? writtenBytes_ : totalLength_;
    if (target < 0)
        return readPosition_;
    while (target > writtenBytes_) {
        // WaitForData also gives false for a finish; the loop then tests the final byte count
        // before giving up.
        if (IsFinished() || (!WaitForData(0, INFINITE) && !IsFinished()))
            return readPosition_;
    }
    readPosition_ = unsigned(target);
    return readPosition_;
}

unsigned ESyncStreamFile::GetPosition() {
    QORScopedLock guard(lock_);
    return readPosition_;
}

QORFileObject* ESyncStreamFile::Duplicate() {
    QORScopedLock guard(lock_);
    auto* copy = new EMemoryFile;
    if (!copy || copy->Create(writtenBytes_) != QOR_SUCCESS) {
        delete copy;
        return nullptr;
    }
    auto* scratch = static_cast<unsigned char*>(qorHeapAllocate(nullptr, kChunkSize, 0));
    bool complete = scratch != nullptr;
    for (unsigned i = 0; complete && i < chunks_.GetCount(); ++i) {
        const ESyncStreamChunk* chunk = chunks_.GetAt(i);
        const unsigned char* bytes = chunk->buffer;
        // Spilled chunks are read into the scratch buffer, not reloaded, so their state and use
        // counts stay as they are.
        if (!bytes && ReadBack(chunk, scratch))
            bytes = scratch;
        complete = bytes && copy->Write(bytes, chunk->used) == chunk->used;
    }
    if (scratch)
        qorHeapFree(nullptr, scratch, 0);
    if (!complete) {
        delete copy;
        return nullptr;
    }
    copy->Seek(int(readPosition_), QOR_SEEK_BEGIN);
    return copy;
}

unsigned ESyncStreamFile::GetChunkCount() {
    QORScopedLock guard(lock_);
    return chunks_.GetCount();
}

bool ESyncStreamFile::IsChunkSpilled(unsigned index) {
    QORScopedLock guard(lock_);
    const ESyncStreamChunk* chunk = chunks_.GetAt(index);
    return chunk && !chunk->buffer;
}
