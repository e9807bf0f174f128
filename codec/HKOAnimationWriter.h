// The writer of the maker's raster image and animation files. Callers drive it in a fixed
// order: Open, BeginFileHeader, the header records, EndFileHeader, BeginStream, one frame
// call per image (a palette before it when needed), EndStream, Close. Each frame after the
// first is coded both as a key frame and as a difference frame and the smaller is kept;
// lossy pictures may hold frames back and code them afterwards against two anchors.
#pragma once

#include "codec/DAVImageRecord.h"
#include "codec/HKOFileHeader.h"
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncodeContext.h"
#include "codec/HKOMAEncoder.h"
#include "codec/KFAEncoder.h"
#include "codec/LBTFile.h"
#include "runtime/EObjArray.h"
#include "runtime/EStreamBuffer.h"

#include <cstdint>

// Flags of WriteImageFrame and WritePreview beside the encoder's own.
// The image's row 0 is the picture's top row: stored top row first, with a negative height.
constexpr std::uint32_t HKO_WRITE_TOP_ROW_FIRST = 0x1;
// Lossy difference frames are measured and coded against the previous frame pixel by
// pixel instead of through motion estimation.
constexpr std::uint32_t HKO_WRITE_MEASURE_PIXELS = 0x4;

// What Open writes.
constexpr std::uint32_t HKO_WRITER_STATE_CLOSED = 0;
constexpr std::uint32_t HKO_WRITER_STATE_OPEN = 1;
constexpr std::uint32_t HKO_WRITER_STATE_HEADER = 2;
constexpr std::uint32_t HKO_WRITER_STATE_STREAM = 3;

// The sink of an animation's frames and sound.
class QORAnimationOutputInterface : public QORObject {
public:
    QOR_DECLARE_CLASS(QORAnimationOutputInterface, QORObject)

    // The sound information, or null when the file carries no sound.
    virtual const HKOSoundInfoHeader* GetSoundRecord() = 0;
    virtual QORRESULT BeginStream() = 0;
    virtual QORRESULT WritePalette(const std::uint32_t* entries, unsigned count) = 0;
    virtual QORRESULT WriteSoundData(const void* samples, unsigned count) = 0;
    virtual QORRESULT WriteImage(const DAVImageInfo* image) = 0;
    virtual QORRESULT EndStream(std::uint32_t totalTime) = 0;
};

class HKOAnimationWriter : public QORAnimationOutputInterface {
public:
    // An encode context that collects what it codes in memory.
    class EFrameStream : public HKOMAEncodeContext {
    public:
        QOR_DECLARE_CLASS(EFrameStream, HKOMAEncodeContext)

        unsigned WriteNextData(const void* data, unsigned size) override;
        unsigned GetLength() const { return bytes_.GetLength(); }
        EStreamBuffer& Bytes() { return bytes_; }
        // Drops the coded bytes and whatever a failed picture left half written.
        void Empty();

    private:
        EStreamBuffer bytes_;
    };

    // A frame the writer keeps: a view of its own zero-filled pixels.
    struct FrameBuffer {
        DAVImageInfo Info{};
        // The picture's size and depth, rows rounded up to 4 bytes. False without memory.
        bool Make(const HKOImageInfoHeader& picture);
        void Free();
    };

    HKOAnimationWriter();
    ~HKOAnimationWriter() override;
    HKOAnimationWriter(const HKOAnimationWriter&) = delete;
    HKOAnimationWriter& operator=(const HKOAnimationWriter&) = delete;

    QOR_DECLARE_CLASS(HKOAnimationWriter, QORAnimationOutputInterface)

    // Starts a container on `file` (which must be open for creating) titled by the kind
    // (HKO_KIND_...). 0, or the failure message.
    QORRESULT Open(QORFileObject* file, int kind);
    // Ends whatever is open and closes the container; the file stays the caller's.
    void Close();

    // `keyInterval`: every n-th frame is a key frame, 0 only the first; `groupLength`:
    // lossy frames come in groups of that many, the anchor last (0 is taken as 1).
    QORRESULT BeginFileHeader(std::uint32_t keyInterval, std::uint32_t soundKeyInterval,
                              std::uint32_t groupLength);
    QORRESULT WriteImageInfo(const HKOImageInfoHeader* info);
    QORRESULT WriteDescription(const void* bytes, unsigned length);
    // The frame count of the file becomes the entry count.
    QORRESULT WriteSequenceTable(const HKOSequenceEntry* entries, unsigned count);
    // The picture information of the preview WritePreview codes.
    QORRESULT WritePreviewInfo(const HKOImageInfoHeader* info);
    // The sound the stream carries: its blocks go with the frames (or, without pictures,
    // one block per WriteSoundData); the total samples are filled in when the stream ends.
    QORRESULT WriteSoundInfo(const HKOSoundInfoHeader* info);
    QORRESULT EndFileHeader();

    // The lossy parameters of key frames; difference and held-back frames get scaled
    // copies (quality factors and the key threshold ride in the record's last words).
    void SetImageEncodeParameter(const HKOMAEncodeParameters* parameters);

    const HKOSoundInfoHeader* GetSoundRecord() override;
    QORRESULT BeginStream() override;
    QORRESULT WritePalette(const std::uint32_t* entries, unsigned count) override;
    void SetSoundEncodeParameter(const KFAEncodeParameters* parameters);

    // `count` samples per channel, interleaved, in the sound information's format. With
    // pictures they are held and written as one block before the next frame's record.
    QORRESULT WriteSoundData(const void* samples, unsigned count) override;
    QORRESULT WriteImage(const DAVImageInfo* image) override { return WriteImageFrame(image, 0); }
    QORRESULT WriteImageFrame(const DAVImageInfo* image, std::uint32_t flags);
    QORRESULT EndStream(std::uint32_t totalTime) override;
    // Codes the image with an encoder of its own, set up from the preview information, into
    // a "Preview " record.
    virtual QORRESULT WritePreview(const DAVImageInfo* image, std::uint32_t flags);

    virtual HKOMAEncoder* CreateImageEncoder();
    virtual KFAEncoder* CreateSoundEncoder();

    std::uint32_t GetState() const { return state_; }
    std::uint32_t GetFramesWritten() const { return framesWritten_; }
    std::uint32_t GetSamplesWritten() const { return samplesWritten_; }
    const HKOFileHeader& GetFileHeader() const { return fileHeader_; }
    const HKOMAEncodeParameters& GetKeyParameters() const { return keyParameters_; }
    const HKOMAEncodeParameters& GetDifferenceParameters() const { return differenceParameters_; }
    const HKOMAEncodeParameters& GetHeldBackParameters() const { return heldParameters_; }

private:
    // A lossy frame waiting for the anchor after it.
    class EHeldFrame : public QORObject {
    public:
        QOR_DECLARE_CLASS(EHeldFrame, QORObject)
        ~EHeldFrame() override { Frame.Free(); }
        FrameBuffer Frame;
        std::uint32_t Flags = 0;
    };
    // The two streams' choice for one frame.
    struct Choice {
        bool key;
        QORRESULT result;
    };

    bool IsLossy() const { return imageInfo_.Transformation != HKO_TRANSFORM_LOSSLESS; }
    // Difference frames need frames the whole-frame routines take.
    bool KeyFramesOnly() const;
    bool IsKeyFrameNumber(std::uint32_t frame) const;
    QORRESULT WriteRecord(const char* identifier, const void* data, unsigned length);
    QORRESULT WriteStreamRecord(const char* identifier, EFrameStream& stream);
    QORRESULT CreateImageEncoders();
    bool MakeFrameBuffers();
    void FreeFrameBuffers();
    void DeleteEncoders();
    // The caller's image as the encoder reads it: the picture's size, whole rows of a pair,
    // and turned over when its row 0 is to be stored first.
    static bool CodedView(const HKOImageInfoHeader& picture, const DAVImageInfo* image,
                          std::uint32_t flags, DAVImageInfo& view);
    bool HasSound() const { return (fileHeader_.ContentFlags & HKO_CONTENT_SOUND) != 0; }
    QORRESULT StartSound();
    void DeleteSound();
    // One "SoundStm" block of the samples given.
    QORRESULT WriteSoundBlock(const void* samples, std::uint32_t count, bool key);
    // The samples held for the next frame, as one block.
    QORRESULT WritePendingSound();
    // The frame is counted already.
    QORRESULT WriteFrame(const DAVImageInfo* source, std::uint32_t flags, bool forceKey);
    QORRESULT HoldBack(const DAVImageInfo* source, std::uint32_t flags);
    // Codes the difference stream, or turns the frame into a key frame.
    QORRESULT CodeDifference(const DAVImageInfo* source, std::uint32_t flags, bool& key);
    Choice Choose(bool key, QORRESULT keyResult, QORRESULT differenceResult);
    QORRESULT Reconstruct(bool key);
    void WriteHeldBackFrames();
    QORRESULT RewriteFileHeader();
    void ClearHeldBack();

    std::uint32_t state_ = HKO_WRITER_STATE_CLOSED;
    LBTFile container_;
    // Where, inside "Header  ", the header records end.
    std::uint64_t headerEnd_ = 0;
    HKOFileHeader fileHeader_{};
    HKOImageInfoHeader previewInfo_{};
    bool hasPreviewInfo_ = false;
    HKOImageInfoHeader imageInfo_{};
    HKOSoundInfoHeader soundInfo_{};
    // Where, inside "Header  ", the "SoundInf" record starts.
    std::uint64_t soundInfoPosition_ = 0;
    std::uint32_t keyInterval_ = 0;
    std::uint32_t groupLength_ = 1;
    std::uint32_t soundKeyInterval_ = 0;
    bool sequenceWritten_ = false;
    std::uint32_t framesWritten_ = 0;
    std::uint32_t framesSinceKey_ = 0;
    std::uint32_t samplesWritten_ = 0;
    std::uint32_t soundBlocksWritten_ = 0;
    // A key frame has been written since the last sound block.
    bool keySinceSound_ = true;
    EStreamBuffer pendingSound_;
    std::uint32_t pendingSamples_ = 0;
    EFrameStream soundStream_;
    KFAEncoder* soundEncoder_ = nullptr;
    KFAEncodeParameters soundParameters_ = KFA_DEFAULT_PARAMETERS;

    EFrameStream keyStream_;
    EFrameStream differenceStream_;
    HKOMAEncoder* keyEncoder_ = nullptr;
    HKOMAEncoder* differenceEncoder_ = nullptr;
    // Decodes lossy frames as a reader will, for the next frame's reference.
    HKOMADecoder* decoder_ = nullptr;
    // The reference of the next difference frame, the newest reconstruction, and work.
    FrameBuffer previous_;
    FrameBuffer reconstruction_;
    FrameBuffer work_;
    EObjArray<EHeldFrame> heldBack_;

    HKOMAEncodeParameters keyParameters_{};
    HKOMAEncodeParameters differenceParameters_{};
    HKOMAEncodeParameters heldParameters_{};
};
