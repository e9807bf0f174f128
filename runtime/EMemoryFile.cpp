/*
 * Keeps a file's contents in one heap block, or reads memory that a caller attached, behind the
 * usual file calls. Length, position and allocated size are kept apart: reads stop at the length,
 * while writes and seeks let ExtendTo raise it and, when the block is too small, reallocate. The
 * calls take lock_, and ReleaseLocked and ExtendTo rely on it being held already.
 */
#include "runtime/EMemoryFile.h"

#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kGrowStep = 4096;
constexpr std::uint64_t kMaxSize = 0xFFFFF000u;

} // namespace

EMemoryFile::~EMemoryFile() {
    Release();
}

QORRESULT EMemoryFile::Create(unsigned size) {
    QORScopedLock guard(lock_);
    ReleaseLocked();
    if (size) {
        buffer_ = static_cast<unsigned char*>(qorHeapAllocate(nullptr, size, 0));
        if (!buffer_)
            return QOR_FAILURE;
    }
    // Only room is set aside: the length stays 0 until something is written or a seek extends it.
    allocated_ = size;
    attributes_ = QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE;
    return QOR_SUCCESS;
}

QORRESULT EMemoryFile::Attach(void* data, unsigned size) {
    QORScopedLock guard(lock_);
    ReleaseLocked();
    buffer_ = static_cast<unsigned char*>(data);
    length_ = allocated_ = data ? size : 0;
    attributes_ = QOR_FILE_READ;
    return QOR_SUCCESS;
}

void EMemoryFile::Release() {
    QORScopedLock guard(lock_);
    ReleaseLocked();
}

void EMemoryFile::ReleaseLocked() {
    if (buffer_ && OwnsBuffer())
        qorHeapFree(nullptr, buffer_, 0);
    buffer_ = nullptr;
    length_ = position_ = allocated_ = 0;
    attributes_ = 0;
}

bool EMemoryFile::ExtendTo(std::uint64_t end, std::uint64_t room) {
    if (end <= length_)
        return true;
    if (end > allocated_) {
        if (!OwnsBuffer() || room > kMaxSize)
            return false;
        // Rounds up to whole steps: 3000 bytes written at position 3000 of a 4096-byte block ask
        // for room 9000 and get 12288. kMaxSize is itself a multiple of the step, so the rounded
        // size still fits in 32 bits.
        const unsigned size = unsigned((room + kGrowStep - 1) / kGrowStep * kGrowStep);
        void* grown = buffer_ ? qorHeapReallocate(nullptr, buffer_, size, 0)
                              : qorHeapAllocate(nullptr, size, 0);
        if (!grown)
            return false;
        buffer_ = static_cast<unsigned char*>(grown);
        allocated_ = size;
    }
    // A shortened file leaves its old bytes in the block, and new heap memory may hold anything,
    // so the added range is cleared before it counts as content.
    std::memset(buffer_ + length_, 0, std::size_t(end - length_));
    length_ = unsigned(end);
    return true;
}

QORFileObject* EMemoryFile::Duplicate() {
    QORScopedLock guard(lock_);
    auto* copy = new EMemoryFile;
    if (!copy)
        return nullptr;
    // The copy is created at exactly this length, so the write needs no reallocation; for an empty
    // file both sides of the comparison are 0.
    if (copy->Create(length_) != QOR_SUCCESS || copy->Write(buffer_, length_) != length_) {
        delete copy;
        return nullptr;
    }
    copy->Seek(0, QOR_SEEK_BEGIN);
    return copy;
}

unsigned EMemoryFile::Read(void* buffer, unsigned bytes) {
    QORScopedLock guard(lock_);
    if (position_ >= length_ || !buffer)
        return 0;
    const unsigned count = std::min(bytes, length_ - position_);
    std::memmove(buffer, buffer_ + position_, count);
    position_ += count;
    return count;
}

unsigned EMemoryFile::Write(const void* data, unsigned bytes) {
    QORScopedLock guard(lock_);
    if (!data || bytes == 0)
        return 0;
    const std::uint64_t end = std::uint64_t(position_) + bytes;
    if (end > allocated_ && !OwnsBuffer())
        return 0;
    // Room for as much again as this write, so that a run of writes reallocates rarely.
    if (!ExtendTo(end, end + bytes))
        return 0;
    std::memmove(buffer_ + position_, data, bytes);
    position_ = unsigned(end);
    return bytes;
}

unsigned EMemoryFile::GetLength() {
    QORScopedLock guard(lock_);
    return length_;
}

unsigned EMemoryFile::Seek(int offset, int method) {
    QORScopedLock guard(lock_);
    std::int64_t base = 0;
    if (method == QOR_SEEK_CURRENT)
        base = position_;
    else if (method == QOR_SEEK_END)
        base = length_;
    // Worked in 64 bits: offset -20 from position 10 gives 0 instead of wrapping to a huge
    // position.
    const std::int64_t target = std::clamp<std::int64_t>(base + offset, 0, 0xFFFFFFFF);
    // A writable file grows to the new position; one that cannot keeps its length.
    if (attributes_ & QOR_FILE_WRITE)
        ExtendTo(std::uint64_t(target), std::uint64_t(target));
    position_ = unsigned(target);
    return position_;
}

unsigned EMemoryFile::GetPosition() {
    QORScopedLock guard(lock_);
    return position_;
}

QORRESULT EMemoryFile::SetEndOfFile() {
    QORScopedLock guard(lock_);
    if (position_ > length_ && !ExtendTo(position_, position_))
        return QOR_FAILURE;
    // Shortening changes only the length; the block keeps its size for later writes.
    length_ = position_;
    return QOR_SUCCESS;
}
