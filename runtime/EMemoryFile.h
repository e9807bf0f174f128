// A file over a block of memory: its own buffer on the global heap, which grows as it
// is written, or an attached buffer that stays the caller's and never grows.
#pragma once

#include "runtime/QORFileObject.h"

class EMemoryFile : public QORFileObject {
public:
    EMemoryFile() = default;
    ~EMemoryFile() override;

    QOR_DECLARE_CLASS(EMemoryFile, QORFileObject)

    // An empty, writable file with room for `size` bytes. 0, or 1 when the room cannot
    // be allocated.
    QORRESULT Create(unsigned size);
    // Reads `data` in place; the file never frees it and never writes past its end.
    QORRESULT Attach(void* data, unsigned size);
    // Frees the buffer if the file owns it; the file is then empty and closed.
    void Release();

    QORFileObject* Duplicate() override;
    unsigned Read(void* buffer, unsigned bytes) override;
    // Past the end of an owned buffer the buffer grows; past the end of an attached one
    // the write fails (0) and writes nothing.
    unsigned Write(const void* data, unsigned bytes) override;
    unsigned GetLength() override;
    // A position past the end of a writable file extends it with zero bytes.
    unsigned Seek(int offset, int method) override;
    unsigned GetPosition() override;
    // 0, or 1 when the position lies beyond what the buffer can hold.
    QORRESULT SetEndOfFile() override;

    // The bytes of the file; valid until the next write, seek or release.
    void* GetBuffer() const { return buffer_; }
    unsigned GetAllocatedSize() const { return allocated_; }

private:
    bool OwnsBuffer() const { return attributes_ & QOR_FILE_WRITE; }
    // Makes the length `end`, growing an owned buffer and zeroing new bytes.
    bool ExtendTo(std::uint64_t end, std::uint64_t room);
    void ReleaseLocked();

    unsigned char* buffer_ = nullptr;
    unsigned length_ = 0;
    unsigned position_ = 0;
    unsigned allocated_ = 0;
};
