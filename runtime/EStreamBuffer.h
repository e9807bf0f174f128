// A first-in first-out byte buffer kept as a chain of heap blocks: appending never moves
// what is already buffered, and reading frees blocks as they empty. Not locked: its
// owner serialises it.
#pragma once

#include "runtime/QORObject.h"

class QORFileObject;

class EStreamBuffer : public QORObject {
public:
    // One link of the chain; its capacity is a multiple of 4096 bytes.
    class EBlock : public QORObject {
    public:
        EBlock() = default;
        ~EBlock() override;
        EBlock(const EBlock&) = delete;
        EBlock& operator=(const EBlock&) = delete;

        QOR_DECLARE_CLASS(EBlock, QORObject)

        // Room for n more bytes after the valid ones, which move to the front of the
        // data (into a larger allocation when needed); null when it cannot be had.
        unsigned char* Reserve(unsigned n);
        // Adds n bytes written after the valid ones, never past the data's end.
        unsigned Commit(unsigned n);
        // Drops up to n bytes from the front; returns how many.
        unsigned Consume(unsigned n);

        EBlock* GetNext() const { return next_; }
        const unsigned char* GetValidBytes() const { return data_ + start_; }
        unsigned GetValidLength() const { return valid_; }
        unsigned GetStart() const { return start_; }
        unsigned GetCapacity() const { return capacity_; }

    private:
        friend class EStreamBuffer;
        EBlock* next_ = nullptr;
        unsigned char* data_ = nullptr;
        unsigned start_ = 0;
        unsigned valid_ = 0;
        unsigned capacity_ = 0;
    };

    // A contiguous run of buffered bytes.
    struct EView {
        unsigned char* pointer;
        unsigned length;
    };

    EStreamBuffer() = default;
    ~EStreamBuffer() override;
    EStreamBuffer(const EStreamBuffer&) = delete;
    EStreamBuffer& operator=(const EStreamBuffer&) = delete;

    QOR_DECLARE_CLASS(EStreamBuffer, QORObject)

    // Frees every block; the buffer is empty afterwards.
    void Delete();
    unsigned GetLength() const { return length_; }
    const EBlock* GetHeadBlock() const { return head_; }

    // The next `count` bytes (0 or more than buffered: all) made contiguous, without
    // consuming them. {null, 0} when empty.
    EView GetBuffer(unsigned count = 0);
    // Consumes bytes of the view last given by GetBuffer, at most its length.
    void Release(unsigned count);
    // Copies out and consumes up to `count` bytes; returns how many.
    unsigned Read(void* destination, unsigned count);
    // Room for at least `count` bytes at the tail, or null when it cannot be had;
    // Flush then adds the bytes written there.
    unsigned char* PutBuffer(unsigned count);
    void Flush(unsigned count);
    // count, or 0 when the room cannot be had.
    unsigned Write(const void* source, unsigned count);
    // The buffered bytes [offset, offset + count) made contiguous, or null when fewer
    // bytes are buffered.
    unsigned char* GetPointer(unsigned offset, unsigned count);
    // Appends the rest of the file; 0, or 1 when memory runs out.
    int ReadFromFile(QORFileObject* file);
    // Writes everything out, consuming what the file took; 1 when the file takes fewer
    // bytes than offered (the rest stays buffered).
    int WriteToFile(QORFileObject* file);

    // Pointers given by GetBuffer, PutBuffer and GetPointer stay valid only until the
    // next operation that adds, joins or frees blocks.

private:
    // Frees and unlinks the emptied head.
    void DropHead();

    EBlock* head_ = nullptr;
    EBlock* tail_ = nullptr;
    unsigned length_ = 0;
};
