// Plays the coded audio of a sound file block by block without reading it whole: a
// read-ahead thread keeps a queue of coded blocks while the caller decodes them, in order
// or from any sample. Seeks start at the last key block before the target, found in an
// index of key blocks that grows as the file is read. The stream loops: after its last
// block the reader goes on with the first.
#pragma once

#include "codec/HKOFile.h"
#include "codec/HKOMADecodeContext.h"
#include "codec/KFADecoder.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EPtrArray.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QOREventObject.h"
#include "runtime/QORThread.h"

#include <cstdint>

// Queue lengths of Open.
constexpr int KFA_QUEUE_DEFAULT = 0;
constexpr int KFA_QUEUE_SYNCHRONOUS = -1;

extern const char* const kKFAPlayerCannotOpenFile;
extern const char* const kKFAPlayerNoSoundInfo;
extern const char* const kKFAPlayerDecoderFailed;

// One coded block, read out of its record: the decode context's input while it decodes.
class KFASoundBlock : public QORObject {
    QOR_DECLARE_CLASS(KFASoundBlock, QORObject)

public:
    KFASoundBlock() = default;
    ~KFASoundBlock() override;
    KFASoundBlock(const KFASoundBlock&) = delete;
    KFASoundBlock& operator=(const KFASoundBlock&) = delete;

    bool Contains(std::uint32_t sample) const {
        return sample >= start && sample - start < header.Samples;
    }
    bool IsKey() const { return header.Flags & HKO_SOUND_BLOCK_KEY; }

    EMemoryFile file;
    std::uint8_t* bytes = nullptr;
    std::uint32_t start = 0;
    HKOSoundBlockHeader header{};
};

// A key block: where decoding can start.
struct KFASeekEntry {
    std::uint32_t sample;
    std::uint64_t position; // of its record inside "Stream  "
};

class KFADynamicPlayer : public QORObject {
    QOR_DECLARE_CLASS(KFADynamicPlayer, QORObject)

public:
    KFADynamicPlayer() = default;
    ~KFADynamicPlayer() override;
    KFADynamicPlayer(const KFADynamicPlayer&) = delete;
    KFADynamicPlayer& operator=(const KFADynamicPlayer&) = delete;

    // Opens on `file` (not owned; it must outlive the player). Queue length 0 means 8,
    // -1 the synchronous mode (a queue of 2, no thread). 0; 1 when the thread or an event
    // cannot be made or the thread ends before filling its queue; or a message.
    QORRESULT Open(QORFileObject* file, int queueLength);
    void Close();

    // The decoded block holding `sample`, its size and the sample's byte offset in it;
    // null when no block holds it, the reader has ended or decoding fails.
    virtual void* DecodeAt(std::uint32_t sample, std::uint32_t* bytes, std::uint32_t* offset);
    // True when the next block starts the stream again; false once the reader has ended.
    virtual bool IsEndOfStream();
    virtual void* DecodeNext(std::uint32_t* bytes);
    virtual void* AllocateBuffer(std::uint32_t bytes);
    virtual void FreeBuffer(void* buffer);
    virtual KFADecoder* CreateDecoder();

    std::uint32_t GetChannelCount() const { return file_.SoundInfo.Channels; }
    std::uint32_t GetSampleRate() const { return file_.SoundInfo.SamplesPerSecond; }
    std::uint32_t GetSampleCount() const { return file_.SoundInfo.TotalSamples; }
    std::uint32_t GetBitsPerSample() const { return file_.SoundInfo.BitsPerSample; }
    HKOFile* GetHKOFile() { return &file_; }
    bool IsOpen() const { return decoder_ != nullptr; }
    bool IsThreaded() const { return thread_ != nullptr; }

private:
    bool CreateParts(int queueLength);
    QORRESULT StartReader();
    // The next block from `position` on, wrapping to the stream's start after its end;
    // `wrap` false stops there instead. Null when there is none.
    KFASoundBlock* ReadNextBlock(std::uint32_t& position, bool wrap = true);
    // Enters the next "SoundStm" record of at least a block header; false when none is left.
    bool DescendBlock();
    void AddSeekEntry(std::uint32_t sample, std::uint64_t position);
    const KFASeekEntry* FindSeekEntry(std::uint32_t target) const;
    bool Enqueue(KFASoundBlock* block);
    // Synchronous mode: the next block read and queued; false when none was.
    bool ReadAndEnqueue();
    // The queue's head taken out, or null; the events follow the queue.
    KFASoundBlock* TakeHead();
    KFASoundBlock* Dequeue();
    // In threaded mode: false once the reader has ended without a block queued.
    bool WaitForBlock();
    void DeleteQueue();
    void* Decode(KFASoundBlock* block, std::uint32_t* bytes);
    void DecodeAndDiscard(KFASoundBlock* block);
    std::uint64_t BlockBytes(const KFASoundBlock& block) const;

    void SeekToSample(std::uint32_t sample, std::uint32_t& position);
    bool SeekInQueue(std::uint32_t sample);
    // The key block to decode from, scanning block headers past the index's end; false
    // when no key block leads to the target.
    bool ScanForKeyBlock(std::uint32_t sample, KFASeekEntry& entry);
    void DecodeFromKeyBlock(const KFASeekEntry& entry, std::uint32_t sample,
                            std::uint32_t& position);

    static unsigned ThreadProc(QORThread* thread, std::uintptr_t player);
    void ReadAheadLoop();
    // Handles the thread's messages; false when it is told to end.
    bool ServeMessages(KFASoundBlock*& pending, std::uint32_t& position, std::uint32_t pendingStart,
                       std::uint64_t pendingRecord);

    HKOFile file_;
    HKOMADecodeContext* context_ = nullptr;
    KFADecoder* decoder_ = nullptr;
    QORThread* thread_ = nullptr;
    ETypedPtrArray<KFASoundBlock> queue_;
    unsigned queueLength_ = 0;
    QOREventObject full_;
    QOREventObject notEmpty_;
    QOREventObject room_;
    std::uint32_t nextSample_ = 0;
    ETypedPtrArray<KFASeekEntry> index_;
    QORCriticalSection lock_;
};
