// A stream over a global memory block. The block is locked only for the duration of one
// operation, so that it can grow between them.
#include "host/com.h"

#include "ComObject.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// lock_ guards size_ and position_: the methods that use them after construction take it, and
// ResizeLocked expects its caller to hold it already. size_ is the length of the stream and may be
// smaller than the block, since a shrink leaves the block as it is.
class HGlobalStream final : public host::ComObject<IStream> {
public:
    // The stream starts at position 0 and as long as GlobalSize reports, so what the block already
    // holds can be read at once.
    HGlobalStream(HGLOBAL memory, bool deleteOnRelease)
        : memory_(memory), deleteOnRelease_(deleteOnRelease), size_(GlobalSize(memory)) {}

    void* InterfaceFor(REFIID iid) override {
        const bool ours = iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream;
        return ours ? static_cast<IStream*>(this) : nullptr;
    }

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
        if (!buffer && bytes)
            return STG_E_INVALIDPOINTER;
        std::lock_guard guard(lock_);
        // A seek may leave position_ beyond size_, where the unsigned subtraction would wrap, so
        // that case counts as nothing available. With size_ 10 and position_ 8, a request for 5
        // bytes copies 2, moves position_ to 10 and returns S_FALSE.
        const ULONGLONG available = position_ < size_ ? size_ - position_ : 0;
        const ULONG count = available < bytes ? static_cast<ULONG>(available) : bytes;
        // With nothing to copy, neither the lock nor memcpy is reached, which is why a null buffer
        // is accepted for 0 bytes.
        if (count) {
            auto* data = static_cast<const unsigned char*>(GlobalLock(memory_));
            if (!data)
                return E_FAIL;
            std::memcpy(buffer, data + position_, count);
            GlobalUnlock(memory_);
            position_ += count;
        }
        if (read)
            *read = count;
        return count == bytes ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* source, ULONG bytes, ULONG* written) override {
        if (!source && bytes)
            return STG_E_INVALIDPOINTER;
        std::lock_guard guard(lock_);
        if (written)
            *written = 0;
        const ULONGLONG end = position_ + bytes;
        // Growth must come before GlobalLock, because a reallocation may move the bytes. With
        // size_ 10 and position_ 8, writing 5 bytes makes both 13.
        if (end > size_ && !ResizeLocked(end))
            return STG_E_MEDIUMFULL;
        if (bytes) {
            auto* data = static_cast<unsigned char*>(GlobalLock(memory_));
            if (!data)
                return E_FAIL;
            std::memcpy(data + position_, source, bytes);
            GlobalUnlock(memory_);
        }
        position_ = end;
        if (written)
            *written = bytes;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::lock_guard guard(lock_);
        LONGLONG base;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(size_);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target;
        // With size_ 10, STREAM_SEEK_END and -3 give 7, while -11 gives -1 and is refused with
        // position_ unchanged. A target beyond size_ is allowed: Read then finds nothing there.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(target);
        if (position)
            position->QuadPart = position_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        std::lock_guard guard(lock_);
        return ResizeLocked(size.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
    }

    HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override {
        if (!target)
            return STG_E_INVALIDPOINTER;
        ULONGLONG done = 0, stored = 0;
        unsigned char chunk[4096];
        // Read takes and drops lock_ for each chunk, so target->Write runs without it and may even
        // be this same stream without a deadlock. done counts what was read and stored what the
        // target reported taking, so the two can differ after a short or failed write.
        while (done < bytes.QuadPart) {
            const ULONGLONG left = bytes.QuadPart - done;
            ULONG got = 0;
            Read(chunk, left < sizeof chunk ? static_cast<ULONG>(left) : sizeof chunk, &got);
            if (got == 0)
                break;
            done += got;
            ULONG put = 0;
            const HRESULT result = target->Write(chunk, got, &put);
            stored += put;
            if (FAILED(result))
                break;
        }
        if (read)
            read->QuadPart = done;
        if (written)
            written->QuadPart = stored;
        return S_OK;
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT Stat(STATSTG* out, DWORD) override {
        if (!out)
            return STG_E_INVALIDPOINTER;
        std::lock_guard guard(lock_);
        *out = STATSTG{};
        out->type = STGTY_STREAM;
        out->cbSize.QuadPart = size_;
        return S_OK;
    }

    // A clone would share the block with its own position; nothing here needs one.
    HRESULT Clone(IStream** copy) override {
        if (copy)
            *copy = nullptr;
        return E_NOTIMPL;
    }

    HGLOBAL Memory() const { return memory_; }

private:
    ~HGlobalStream() override {
        // Without the flag the block outlives the stream and stays with its supplier.
        if (deleteOnRelease_)
            GlobalFree(memory_);
    }

    bool ResizeLocked(ULONGLONG size) {
        if (size > static_cast<ULONGLONG>(SIZE_MAX))
            return false;
        // Only a block that is too small is reallocated. A failed GlobalReAlloc leaves the old
        // block valid, and size_ is set after it, so the stream keeps its former state.
        if (size > GlobalSize(memory_) &&
            !GlobalReAlloc(memory_, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT))
            return false;
        size_ = size;
        return true;
    }

    std::mutex lock_;
    HGLOBAL memory_;
    bool deleteOnRelease_;
    ULONGLONG size_;
    ULONGLONG position_ = 0;
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (!memory) {
        memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!memory)
            return E_OUTOFMEMORY;
    } else if (!GlobalLock(memory)) {
        // The trial lock turns away a handle that can't be locked before a stream is built on it;
        // it is undone at once, as the block must stay unlocked between operations.
        return E_INVALIDARG;
    } else {
        GlobalUnlock(memory);
    }
    *stream = new HGlobalStream(memory, deleteOnRelease);
    return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
    if (!stream || !memory)
        return E_INVALIDARG;
    // The cast tells this class from other IStream implementations, which have no block to give.
    // The handle is only lent: a stream made with deleteOnRelease still frees it.
    auto* own = dynamic_cast<HGlobalStream*>(stream);
    if (!own)
        return E_INVALIDARG;
    *memory = own->Memory();
    return S_OK;
}
