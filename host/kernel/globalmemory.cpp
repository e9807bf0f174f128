// Global memory blocks: kernel objects in the handle table, so a freed or forged handle
// is refused rather than followed.
#include "host/kernel.h"
#include "KernelObject.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The data pointer, size and lock count change only under the block's own mutex. The memory is
// freed by the destructor, so a call still holding a reference keeps it valid while another thread
// frees the handle.
class GlobalBlock final : public host::KernelObject {
public:
    ~GlobalBlock() override { std::free(data); }

    std::mutex lock;
    void* data = nullptr;
    SIZE_T size = 0;
    unsigned locks = 0;
};

// A one-byte allocation for empty blocks keeps GlobalLock's answer non-null.
void* Allocate(SIZE_T bytes, bool zero) {
    return zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
}

// The block behind a handle, held while the holder lives.
class Held {
public:
    // Success leaves a reference for the destructor to drop; failure sets the error here, so
    // callers only return their own failure value.
    explicit Held(HGLOBAL memory) : block_(host::AcquireObjectAs<GlobalBlock>(memory)) {
        if (!block_)
            SetLastError(ERROR_INVALID_HANDLE);
    }
    ~Held() {
        if (block_)
            block_->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    explicit operator bool() const { return block_ != nullptr; }
    GlobalBlock* operator->() const { return block_; }

private:
    GlobalBlock* block_;
};

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    auto* block = new GlobalBlock;
    block->data = Allocate(bytes, flags & GMEM_ZEROINIT);
    if (!block->data) {
        block->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->size = bytes;
    return host::RegisterObject(block);
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
    Held block(memory);
    if (!block)
        return nullptr;
    std::lock_guard guard(block->lock);
    // A locked block is never resized, because realloc may move the memory under a pointer
    // GlobalLock handed out. When realloc fails, the old memory and size stay as they were.
    void* grown = block->locks ? nullptr : std::realloc(block->data, bytes ? bytes : 1);
    if (!grown) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the grown tail is cleared: going from 10 to 16 bytes zeroes bytes 10 to 15.
    if ((flags & GMEM_ZEROINIT) && bytes > block->size)
        std::memset(static_cast<char*>(grown) + block->size, 0, bytes - block->size);
    block->data = grown;
    block->size = bytes;
    return memory;
}

// Each successful call adds one to the count, and the pointer stays put until GlobalUnlock has
// brought it back to zero.
LPVOID GlobalLock(HGLOBAL memory) {
    Held block(memory);
    if (!block)
        return nullptr;
    std::lock_guard guard(block->lock);
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    Held block(memory);
    if (!block)
        return FALSE;
    std::lock_guard guard(block->lock);
    if (block->locks)
        --block->locks;
    // FALSE also means the count has reached zero, so the cleared error tells that apart from a
    // bad handle.
    SetLastError(ERROR_SUCCESS);
    return block->locks != 0;
}

SIZE_T GlobalSize(HGLOBAL memory) {
    Held block(memory);
    if (!block)
        return 0;
    std::lock_guard guard(block->lock);
    // This is the size asked for, so an empty block gives 0 although one byte is allocated.
    return block->size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    // The type check comes first, so a handle to another kind of object is not closed here.
    // Success returns null, failure the handle itself.
    if (!Held(memory))
        return memory;
    return CloseHandle(memory) ? nullptr : memory;
}
