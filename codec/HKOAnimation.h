// The animation reader: plays the maker's animation files frame by frame. The records of
// "Stream  " are read into a queue of frame records (on a decode-ahead thread of its own,
// or on the caller's thread), key and difference frames are decoded into a few frame
// buffers, and key frames and key sound blocks are indexed as they pass, for seeking.
// Lossy files hold back the frames predicted from two anchors until the later anchor has
// been decoded, so the newest anchor is always decoded ahead of the frames before it.
#pragma once

#include "codec/DAVImageRecord.h"
#include "codec/HKOAnimationRecords.h"
#include "codec/HKOFile.h"
#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMADecoder.h"
#include "codec/KFADecoder.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EPtrArray.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QOREventObject.h"
#include "runtime/QORThread.h"

#include <atomic>
#include <cstdint>
#include <vector>

extern const char* const kHKOAnimationCannotOpenHeader;
extern const char* const kHKOAnimationDecoderFailed;

// Flags of Open: every frame is decoded with the decoder's orientation flag.
constexpr std::uint32_t HKO_ANIMATION_ORIENTATION = 0x1;
// Queue limits of Open: 0 reads on the caller's thread with the default limit, a negative
// limit on the caller's thread with its magnitude, a positive one on a decode-ahead thread.
constexpr int HKO_ANIMATION_DEFAULT_QUEUE = 30;
// Thread messages of the decode-ahead thread: reposition at frame wParam, sound from frame
// wParam (each answered by setting the event in lParam), end.
constexpr UINT HKO_ANIMATION_SEEK_MESSAGE = 1024;
constexpr UINT HKO_ANIMATION_SOUND_MESSAGE = 1025;
constexpr UINT HKO_ANIMATION_END_MESSAGE = 1026;

// One record of "Stream  " read whole: a coded frame or a palette.
class HKOFrameRecord : public QORObject {
    QOR_DECLARE_CLASS(HKOFrameRecord, QORObject)

public:
    HKOFrameRecord() = default;
    ~HKOFrameRecord() override;
    HKOFrameRecord(const HKOFrameRecord&) = delete;
    HKOFrameRecord& operator=(const HKOFrameRecord&) = delete;

    bool IsFrame() const { return kind != HKOFrameKind::Palette; }

    EMemoryFile file;
    std::uint8_t* bytes = nullptr;
    unsigned size = 0;
    HKOFrameKind kind = HKOFrameKind::Palette;
    // The frame it is (or, for a palette, the frame it comes before).
    std::uint32_t frame = 0;
    // Where its record starts, and the reader's sound position there.
    std::uint64_t position = 0;
};

// Where reading can start: {frame, sound sample, position} for a key frame,
// {sound sample, frame, position} for a key sound block.
struct HKOIndexEntry {
    std::uint32_t number;
    std::uint32_t second;
    std::uint64_t position;
};

class HKOAnimation : public QORObject {
    QOR_DECLARE_CLASS(HKOAnimation, QORObject)

public:
    HKOAnimation() = default;
    ~HKOAnimation() override;
    HKOAnimation(const HKOAnimation&) = delete;
    HKOAnimation& operator=(const HKOAnimation&) = delete;

    // A 48-byte view followed by its palette and pixels on the library heap (the width
    // halved for a stereo pair, rows rounded up to 4 bytes, positive pitch), or null.
    virtual DAVImageInfo* CreateImageBuffer(std::uint32_t format, std::int32_t width,
                                            std::int32_t height, std::uint32_t bits);
    virtual void DeleteImageBuffer(DAVImageInfo* buffer);
    virtual HKOMADecoder* CreateImageDecoder();
    virtual KFADecoder* CreateSoundDecoder();
    // True when decoded sound can be played; the base has no output.
    virtual bool OpenSoundOutput(std::uint32_t channels, std::uint32_t samplesPerSecond,
                                 std::uint32_t bitsPerSample);
    virtual void CloseSoundOutput();
    // Takes the buffer over; the base frees it at once.
    virtual void PushSoundBuffer(void* buffer, std::uint32_t bytes);
    virtual void* AllocateSoundBuffer(std::uint32_t bytes);
    virtual void FreeSoundBuffer(void* buffer);
    // Sound from the current frame on, when there is an output.
    virtual void StartSoundAtCurrentFrame();
    virtual void StopSound();

    // `file` (not owned) must outlive the reader. Null, 1, or a message.
    QORRESULT Open(QORFileObject* file, int queueLimit, std::uint32_t flags);
    void Close();
    // Back to frame 0, decoded. 0 or 1.
    int Rewind();
    // Skips `count` frames and decodes the next: 0, or the decoder's failure for it.
    int AdvanceFrames(std::uint32_t count);
    // 0, or 1 when the frame could not be decoded.
    int SeekToFrame(std::uint32_t frame);
    // How many frames can be skipped on the way to the time cheaply.
    std::uint32_t SkipFramesToTime(std::uint32_t milliseconds);

    std::int32_t GetCurrentFrameIndex() const { return currentFrame_; }
    // A smoothed copy of an anchor is preferred to the anchor.
    DAVImageInfo* GetCurrentFrameImage() const;
    std::uint32_t GetFrameCount() const { return file_.FileHeader.FrameCount; }
    std::uint32_t GetTotalTime() const { return file_.FileHeader.PlayTime; }
    std::uint32_t GetKeyFrameInterval() const { return file_.FileHeader.KeyFrameInterval; }
    bool IsKeyFrameNumber(std::uint32_t frame) const;
    std::uint32_t FrameIndexToTime(std::uint32_t frame) const;
    std::uint32_t TimeToFrameIndex(std::uint32_t milliseconds) const;

    HKOFile& GetFile() { return file_; }
    bool IsOpen() const { return decoder_ != nullptr; }
    bool IsLossless() const { return lossless_; }
    // Decoded sound goes to the output (from StartSoundAtCurrentFrame until StopSound).
    bool IsSoundPlaying() const { return soundPlaying_; }
    // The number of the record the current image was decoded from (-1 for none): at the
    // stream's end the current frame is renumbered, and this tells a repeat from a new one.
    std::int32_t GetCurrentFrameRecord() const;

protected:
    static constexpr int kAnchors = 2;
    int CurrentBuffer() const;
    static constexpr int kTwoReferenceBuffer = 2;
    static constexpr int kLossyBuffers = 5;

private:
    // ---- opening ----
    QORRESULT CreateDecoders();
    void OpenSound();
    bool CreateFrameBuffers();
    bool CreateQueue();
    QORRESULT StartThread();

    // ---- reading records (HKOAnimationReader.cpp) ----
    HKOFrameRecord* ReadRecord();
    HKOFrameRecord* ReadFrameRecord(const std::uint8_t* identifier);
    HKOFrameKind KindOf(const std::uint8_t* identifier, const std::uint8_t* data,
                        unsigned size) const;
    void ReadSoundBlock(std::uint64_t start);
    void AddIndexEntry(std::vector<HKOIndexEntry>& index, const HKOIndexEntry& entry);
    // The entry of the number (or, when asked, the last one before it).
    bool FindIndexEntry(const std::vector<HKOIndexEntry>& index, std::uint32_t number,
                        bool orBefore, HKOIndexEntry& entry) const;
    void Enqueue(HKOFrameRecord* record);
    // Reads until the queue holds its limit or the stream ends; false when nothing came.
    bool Refill();
    bool ReadAndEnqueue();
    HKOFrameRecord* PopFrameRecord();
    HKOFrameRecord* TakeAt(unsigned index);
    int FirstAnchorInQueue() const;
    bool WaitForMoreRecords();
    void AfterTaking();
    void DeleteQueue();
    bool OnThread() const;
    void Reposition(std::uint32_t frame);
    bool RepositionInQueue(std::uint32_t frame);
    void ScanToFrame(std::uint32_t frame);
    bool RequestOfThread(UINT message, std::uint32_t frame);
    static unsigned ThreadProc(QORThread* thread, std::uintptr_t animation);
    void DecodeAheadLoop();
    bool ServeMessages(HKOFrameRecord*& inHand);
    void DropRecordInHand(HKOFrameRecord*& inHand);

    // ---- decoding (HKOAnimationDecode.cpp) ----
    int DecodeFrameRecord(HKOFrameRecord* record, std::uint32_t flags);
    void ApplyPalette(const HKOFrameRecord* record);
    int DecodeInto(HKOFrameRecord* record, int buffer, int smoothing, std::uint32_t flags);
    void DecodeFirstAnchor();
    HKOFrameRecord* TakeNextFrame();
    void SettleSkippedFrames(std::vector<HKOFrameRecord*>& skipped, const HKOFrameRecord* next);
    void FinishAtStreamEnd();
    static void DeleteRecords(std::vector<HKOFrameRecord*>& records, std::size_t from = 0);

    // ---- sound (HKOAnimationSound.cpp) ----
    bool DecodeSoundBlock(const HKOSoundBlockHeader& header, std::uint32_t skipSamples);
    void SeekSound(std::uint32_t frame);

    HKOFile file_;
    QORFileObject* source_ = nullptr;
    // Set before the decode-ahead thread starts, read by both threads.
    bool lossless_ = true;
    bool orientation_ = false;
    bool soundOpen_ = false;
    // Cleared by the caller's thread while the decode-ahead thread reads it.
    std::atomic<bool> soundPlaying_{false};
    std::uint32_t decodeFlags_ = 0;
    HKOMADecodeContext* context_ = nullptr;
    HKOMADecoder* decoder_ = nullptr;
    HKOMADecodeContext* soundContext_ = nullptr;
    KFADecoder* soundDecoder_ = nullptr;

    // Written by the playing thread, read by any (a script asks for it while a movie plays).
    std::atomic<std::int32_t> currentFrame_{-1};
    int newest_ = 0;
    // -1 for lossless files; else the held frames still to take in queue order.
    std::int32_t lookAhead_ = -1;
    int bufferCount_ = 0;
    DAVImageInfo* buffers_[kLossyBuffers] = {};
    std::int32_t bufferFrame_[kLossyBuffers] = {-1, -1, -1, -1, -1};
    // The record each buffer was last decoded from.
    std::int32_t bufferRecord_[kLossyBuffers] = {-1, -1, -1, -1, -1};

    QORThread* thread_ = nullptr;
    std::uint32_t nextFrame_ = 0;
    std::uint32_t soundPosition_ = 0;
    unsigned queueLimit_ = HKO_ANIMATION_DEFAULT_QUEUE;
    ETypedPtrArray<HKOFrameRecord> queue_;
    QOREventObject notEmpty_;
    QOREventObject room_;
    // Set while the decode-ahead thread has met the stream's end.
    QOREventObject atEnd_;
    std::vector<HKOIndexEntry> keyFrames_;
    std::vector<HKOIndexEntry> keySounds_;
    mutable QORCriticalSection lock_;
};
