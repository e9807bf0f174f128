// The sound source of the maker's coded audio: decodes a sound file block by block while
// it plays (from the caller's file object, or from a memory copy of the file), or decodes
// it whole into the sound's data first. Decoded blocks are lent to the device one at a
// time and freed as they come back.
#pragma once

#include "codec/EWaveSound.h"
#include "codec/KFADynamicPlayer.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EPtrArray.h"
#include "runtime/EStreamBuffer.h"

#include <cstdint>

// Open modes.
constexpr int KFA_STREAM_FROM_FILE = 0;
constexpr int KFA_STREAM_FROM_MEMORY = 1;
constexpr int KFA_STREAM_WHOLE = 2; // also: nothing streaming

// The decoded bytes of a whole sound held at most.
constexpr std::uint64_t KFA_MOST_WHOLE_SOUND_BYTES = std::uint64_t(1) << 30;

extern const char* const kKFAStreamCannotOpen;
extern const char* const kKFAStreamNoData;

class KFASoundStream : public EWaveSound {
    QOR_DECLARE_CLASS(KFASoundStream, EWaveSound)

public:
    // The blocks lent to the device, sorted by the address of their bytes.
    class BlockList : public EPtrArray {
    public:
        struct Entry {
            const void* data;
            EStreamBuffer* stream;
        };
        // The entry's index, or -1.
        int Find(const void* data) const;
        // Inserts at its sorted place; false when memory runs out.
        bool Insert(Entry* entry);
        Entry* GetEntry(unsigned index) const { return static_cast<Entry*>(GetAt(index)); }
        void DeleteAll();

    private:
        unsigned LowerBound(const void* data) const;
    };

    KFASoundStream();
    ~KFASoundStream() override;

    // 0, or kKFAStreamCannotOpen.
    QORRESULT Open(QORFileObject* file, int mode);
    void Close();

    QORRESULT CopyFrom(EWaveSound* other) override;
    QORRESULT PlayFrom(LONG loopStart, int loop, HANDLE endEvent, DWORD leadMs,
                       DWORD start) override;
    QORRESULT PlayRange(DWORD start, LONG end, int loop, LONG loopStart) override;
    QORRESULT Stop() override;
    WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
    void OnBufferDone(WAVEHDR* buffer, void* data, DWORD length) override;

    KFADynamicPlayer* GetPlayer() { return &player_; }
    int GetMode() const { return mode_; }
    DWORD GetRewindPoint() const { return rewindPoint_; }
    bool IsStreaming() const { return mode_ != KFA_STREAM_WHOLE; }

private:
    // The owned memory copy of the file, its bytes held so that copies can share them.
    QORRESULT CopyIntoMemory(QORFileObject* file);
    QORRESULT OpenOnMemory(std::uint8_t* bytes, DWORD length);
    void ReadRewindPoint();
    void SetPcmFormat();
    QORRESULT DecodeWhole();
    void ReleaseOwnedFile();
    // Lends the device the decoded bytes [offset, offset + length) of a block and frees
    // the block; null when the device takes no record.
    WAVEHDR* LendPiece(EWaveOutDevice* device, void* block, DWORD offset, DWORD length);
    // The bytes of up to `limit` samples after `offset` in a block of `bytes`.
    DWORD PieceLength(DWORD bytes, DWORD offset, DWORD limit) const;

    KFADynamicPlayer player_;
    QORFileObject* ownedFile_ = nullptr;
    // The memory copy's bytes (shared sound bytes) in mode 1.
    std::uint8_t* memoryBytes_ = nullptr;
    DWORD memoryLength_ = 0;
    DWORD rewindPoint_ = 0;
    HANDLE allReturned_;
    BlockList blocks_;
    int mode_ = KFA_STREAM_WHOLE;
};

// The object as that class, or null; safe on any pointer a caller hands over.
EMemoryFile* CastToMemoryFile(QORObject* object);
KFASoundStream* CastToKFASoundStream(QORObject* object);
