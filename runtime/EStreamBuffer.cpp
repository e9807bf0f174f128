/*
 * Queues bytes in a linked chain of heap blocks. They enter at the tail, through PutBuffer
 * followed by Flush or through Write, and leave at the head, through GetBuffer followed by Release
 * or through Read. Each block's live bytes are the valid_ bytes from start_, and length_ is kept
 * equal to their sum over the chain. GetBuffer and GetPointer join blocks when a requested run
 * crosses a boundary.
 */
#include "runtime/EStreamBuffer.h"

#include "runtime/QORFileObject.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t kBlockStep = 4096;
// The largest multiple of 4096 that a 32-bit size can hold.
constexpr std::uint64_t kMaxBlock = 0xFFFFF000u;
constexpr unsigned kFileChunk = 8192;

} // namespace

EStreamBuffer::EBlock::~EBlock() {
    if (data_)
        qorHeapFree(nullptr, data_, 0);
}

unsigned char* EStreamBuffer::EBlock::Reserve(unsigned n) {
    // Summed in 64 bits so that it cannot wrap. With 5000 valid bytes and n = 4000, the 9000
    // needed round up to 12288.
    const std::uint64_t needed = std::uint64_t(valid_) + n;
    if (capacity_ < needed || capacity_ == 0) {
        const std::uint64_t size = std::max<std::uint64_t>(
            (needed + kBlockStep - 1) / kBlockStep * kBlockStep, kBlockStep);
        if (size > kMaxBlock)
            return nullptr;
        auto* data = static_cast<unsigned char*>(qorHeapAllocate(nullptr, unsigned(size), 0));
        // Returning here leaves the block as it was; the old data is freed only after its bytes
        // are copied.
        if (!data)
            return nullptr;
        if (valid_)
            std::memcpy(data, data_ + start_, valid_);
        if (data_)
            qorHeapFree(nullptr, data_, 0);
        data_ = data;
        capacity_ = unsigned(size);
    } else if (start_) {
        // The room is there but partly in front of the valid bytes, so they slide down; memmove
        // because the ranges may overlap.
        std::memmove(data_, data_ + start_, valid_);
    }
    start_ = 0;
    return data_ + valid_;
}

unsigned EStreamBuffer::EBlock::Commit(unsigned n) {
    n = std::min(n, capacity_ - start_ - valid_);
    valid_ += n;
    return n;
}

unsigned EStreamBuffer::EBlock::Consume(unsigned n) {
    n = std::min(n, valid_);
    start_ += n;
    valid_ -= n;
    return n;
}

EStreamBuffer::~EStreamBuffer() {
    Delete();
}

void EStreamBuffer::Delete() {
    while (head_)
        DropHead();
    length_ = 0;
}

// Needs a head, and leaves length_ alone: callers have already subtracted the block's bytes, or
// reset the total as Delete does.
void EStreamBuffer::DropHead() {
    EBlock* block = head_;
    head_ = block->next_;
    if (!head_)
        tail_ = nullptr;
    delete block;
}

EStreamBuffer::EView EStreamBuffer::GetBuffer(unsigned count) {
    if (!head_)
        return {nullptr, 0};
    if (count == 0 || count > length_)
        count = length_;
    // Joins by reading `count` bytes into a new block put at the front. With blocks of 3000 and
    // 2000 and a count of 4000, the new head holds 4000 and 1000 stay behind it. Room is reserved
    // first, so a failure loses nothing.
    if (head_->valid_ < count) {
        auto* block = new EBlock;
        unsigned char* room = block ? block->Reserve(count) : nullptr;
        if (!room) {
            delete block;
            return {nullptr, 0};
        }
        const unsigned length = length_;
        Read(room, count);
        // Read subtracted the bytes, but they are still buffered in the new head.
        length_ = length;
        block->Commit(count);
        block->next_ = head_;
        head_ = block;
        // Read emptied the whole chain, so the new block is the tail too.
        if (!tail_)
            tail_ = block;
    }
    return {head_->data_ + head_->start_, count};
}

void EStreamBuffer::Release(unsigned count) {
    if (head_ && count) {
        // Reaches only the head block, which is why GetBuffer must come first.
        length_ -= head_->Consume(count);
        // An emptied head would make the next view join the blocks behind it.
        if (head_->valid_ == 0)
            DropHead();
    }
}

unsigned EStreamBuffer::Read(void* destination, unsigned count) {
    if (!destination)
        return 0;
    unsigned copied = 0;
    while (copied < count && head_) {
        const unsigned take = std::min(head_->valid_, count - copied);
        std::memcpy(static_cast<unsigned char*>(destination) + copied, head_->data_ + head_->start_,
                    take);
        head_->Consume(take);
        length_ -= take;
        copied += take;
        // Also removes a block that PutBuffer added but that never received bytes.
        if (head_->valid_ == 0)
            DropHead();
    }
    return copied;
}

unsigned char* EStreamBuffer::PutBuffer(unsigned count) {
    if (std::uint64_t(length_) + count > 0xFFFFFFFFu)
        return nullptr;
    // Space in front of the valid bytes counts as free, since Reserve slides them down: capacity
    // 4096 with 1000 valid leaves 3096, wherever they start.
    if (tail_ && tail_->capacity_ - tail_->valid_ >= count && tail_->capacity_)
        return tail_->Reserve(count);
    auto* block = new EBlock;
    unsigned char* room = block ? block->Reserve(count) : nullptr;
    if (!room) {
        delete block;
        return nullptr;
    }
    if (tail_)
        tail_->next_ = block;
    else
        head_ = block;
    tail_ = block;
    return room;
}

void EStreamBuffer::Flush(unsigned count) {
    // Only what fits the tail's room counts, so the length always matches the blocks.
    if (tail_)
        length_ += tail_->Commit(count);
}

unsigned EStreamBuffer::Write(const void* source, unsigned count) {
    if (!source || count == 0)
        return 0;
    unsigned char* room = PutBuffer(count);
    if (!room)
        return 0;
    std::memcpy(room, source, count);
    Flush(count);
    return count;
}

unsigned char* EStreamBuffer::GetPointer(unsigned offset, unsigned count) {
    if (std::uint64_t(offset) + count > length_)
        return nullptr;
    EBlock* block = head_;
    // Makes offset relative to the block it falls in: with blocks of 100, 50 and 60, offset 120
    // becomes 20 in the second.
    while (block && offset >= block->valid_) {
        offset -= block->valid_;
        block = block->next_;
    }
    if (!block)
        return nullptr;
    if (std::uint64_t(offset) + count > block->valid_) {
        // In that example a count of 40 needs 60 bytes where 50 are valid, so 10 move over from
        // the third block. length_ stays the same, as bytes only change blocks.
        const unsigned missing = offset + count - block->valid_;
        unsigned char* room = block->Reserve(missing);
        if (!room)
            return nullptr;
        unsigned joined = 0;
        while (joined < missing && block->next_) {
            EBlock* next = block->next_;
            const unsigned take = std::min(next->valid_, missing - joined);
            std::memcpy(room + joined, next->data_ + next->start_, take);
            next->Consume(take);
            joined += take;
            if (next->valid_ == 0) {
                block->next_ = next->next_;
                if (tail_ == next)
                    tail_ = block;
                delete next;
            }
        }
        block->Commit(joined);
    }
    if (std::uint64_t(offset) + count > block->valid_)
        return nullptr;
    return block->data_ + block->start_ + offset;
}

int EStreamBuffer::ReadFromFile(QORFileObject* file) {
    if (!file)
        return 1;
    for (;;) {
        unsigned char* room = PutBuffer(kFileChunk);
        if (!room)
            return 1;
        const unsigned got = file->Read(room, kFileChunk);
        Flush(got);
        // A short read is taken as the end of the file: 20000 bytes arrive as 8192, 8192 and 3616.
        if (got < kFileChunk)
            return 0;
    }
}

int EStreamBuffer::WriteToFile(QORFileObject* file) {
    if (!file)
        return 1;
    for (;;) {
        const EView view = GetBuffer(kFileChunk);
        // An empty view with bytes still buffered means the blocks could not be joined for lack of
        // memory.
        if (view.length == 0)
            return length_ ? 1 : 0;
        if (file->Write(view.pointer, view.length) < view.length)
            return 1;
        Release(view.length);
    }
}
