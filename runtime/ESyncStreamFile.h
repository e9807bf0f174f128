// A file that one thread fills while others read it, waiting until data arrive or the
// producer finishes. Everything written is kept (readers may seek back) in 16 KB chunks,
// which full leave memory for a backing file once neither the producer nor a reader is
// inside them.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/QOREventObject.h"
#include "runtime/QORFileObject.h"

// One 16 KB piece of the stream; the buffer is null while the chunk is spilled.
struct ESyncStreamChunk {
    ESyncStreamChunk() = default;
    ~ESyncStreamChunk();
    ESyncStreamChunk(const ESyncStreamChunk&) = delete;
    ESyncStreamChunk& operator=(const ESyncStreamChunk&) = delete;

    unsigned char* buffer = nullptr;
    unsigned used = 0;
    unsigned offset = 0;
    QORFileObject* backingFile = nullptr;
    // 1 for the producer while it fills the chunk, and 1 for a reader inside it.
    int users = 1;
};

class ESyncStreamFile : public QORFileObject {
public:
    static constexpr unsigned kChunkSize = 16384;
    static constexpr unsigned kUnknownLength = 0xFFFFFFFF;
    // The most a stream holds: one byte less than the unknown length's mark.
    static constexpr unsigned kMaxLength = 0xFFFFFFFE;

    ESyncStreamFile();
    ~ESyncStreamFile() override;

    QOR_DECLARE_CLASS(ESyncStreamFile, QORFileObject)

    // Starts a new, empty stream; full chunks go to backingFile (not owned) when given.
    void Reset(unsigned totalLength, QORFileObject* backingFile);
    // The most this stream holds (kMaxLength at most); Reset keeps it.
    void SetLengthLimit(unsigned bytes);
    // The producer's end: reads return what came, then 0 without waiting.
    void Finish();
    // As Finish, for a producer that could not deliver the whole stream.
    void FinishFailed();
    bool HasFailed();
    // Whether the producer has finished.
    bool IsFinished();
    // Finish; 0.
    QORRESULT SetEndOfFile() override;

    // All bytes, except beyond the most the stream holds (its length limit): then what
    // fits, and the stream finishes as failed.
    unsigned Write(const void* data, unsigned bytes) override;
    // Waits without limit.
    unsigned Read(void* buffer, unsigned bytes) override;
    // Fewer bytes than asked when the producer finished, the time ran out (0xFFFFFFFF:
    // none), noWait found no more data, or a spilled chunk could not be read back.
    unsigned ReadWithTimeout(void* buffer, unsigned bytes, bool noWait, unsigned timeoutMs);
    unsigned GetLength() override;
    // The bytes the producer has written so far.
    unsigned GetWrittenLength();
    // Waits while the target lies beyond what is written; a target the finished stream
    // never reaches, or below 0, leaves the position as it was.
    unsigned Seek(int offset, int method) override;
    unsigned GetPosition() override;
    // A memory file holding everything written, at this file's read position.
    QORFileObject* Duplicate() override;

    unsigned GetChunkCount();
    // Whether chunk `index` has left memory for the backing file.
    bool IsChunkSpilled(unsigned index);

private:
    void DeleteChunks();
    // Finds or makes the chunk the next written byte goes to; null without memory.
    ESyncStreamChunk* WriteChunk();
    void FinishLocked(bool failed);
    // Writes a full chunk to its backing file and frees its buffer; a chunk the file
    // refuses stays in memory.
    static void Spill(ESyncStreamChunk* chunk);
    // Reads a spilled chunk back; false when the file gives less than was spilled.
    static bool Reload(ESyncStreamChunk* chunk);
    static bool ReadBack(const ESyncStreamChunk* chunk, unsigned char* destination);
    void LeaveReadChunk();
    bool EnterReadChunk(ESyncStreamChunk* chunk);
    // Waits with the lock released until data or the finish come or the time runs out;
    // false when nothing more can come.
    bool WaitForData(unsigned startTick, unsigned timeoutMs);

    EPlainObjArray<ESyncStreamChunk> chunks_;
    ESyncStreamChunk* readChunk_ = nullptr;
    QORFileObject* backingFile_ = nullptr;
    QOREventObject finishEvent_;
    QOREventObject dataEvent_;
    unsigned totalLength_ = kUnknownLength;
    unsigned readPosition_ = 0;
    unsigned writtenBytes_ = 0;
    unsigned lengthLimit_ = kMaxLength;
    bool failed_ = false;
};
