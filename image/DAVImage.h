// Image objects: one image record with a mark saying whether the object owns it, and
// the animation that holds a list of images, a frame sequence over them and a total time.
// Sprites, resources and the viewer hold their pictures through these two classes.
#pragma once

#include "codec/HKOFile.h"
#include "codec/HKOMAEncoder.h"
#include "image/DAVImageInfo.h"
#include "runtime/EPtrArray.h"
#include "runtime/EWideString.h"
#include "runtime/QORFileObject.h"
#include "runtime/QORObject.h"
#include "runtime/QORResult.h"

#include <cstdint>

class HKOAnimationWriter;

// Who owns an image object's record.
constexpr std::uint32_t DAVImageAttached = 0;   // somebody else's; never released here
constexpr std::uint32_t DAVImageDuplicated = 1; // a record over another image's pixels
constexpr std::uint32_t DAVImageCreated = 2;    // a buffer made here

class DAVImage;
class MediaByteBudget;
// Called on the loading thread once with (0, 0) before a picture is decoded and after each
// coded block; anything but 0 stops the decoding.
using ImageProgressCallback = int (*)(DAVImage* image, void* user, int blocksDone, int totalBlocks);

extern const char* const kDAVImageCannotOpenFile;
extern const char* const kDAVImageNoBuffer;
extern const char* const kDAVImageUnsupportedFormat;
extern const char* const kDAVImageDecodeFailed;

class DAVImage : public QORObject {
    QOR_DECLARE_CLASS(DAVImage, QORObject)

public:
    DAVImage() = default;
    ~DAVImage() override;
    DAVImage(const DAVImage&) = delete;
    DAVImage& operator=(const DAVImage&) = delete;

    // Every replacing operation releases what the object owned first.
    virtual QORRESULT AttachImage(DAVImageInfo* image);
    // A record over the source's pixels (the rectangle, inclusive edges, or all of it).
    // 1 when it cannot be made; the object is then empty.
    virtual QORRESULT DuplicateImage(DAVImageInfo* source, const RECT* edges);
    // The new buffer, or null (the object is then empty).
    virtual DAVImageInfo* CreateImage(std::uint32_t format, std::int32_t width, std::int32_t height,
                                      std::uint32_t bitsPerPixel, std::uint32_t flags);
    // A buffer of the source's format and size holding a copy of its pixels.
    virtual DAVImageInfo* CreateImageLike(const DAVImageInfo* source, std::uint32_t flags);
    // Reads the maker's raster image file (its first key frame) into a buffer of its own,
    // 24-bit pictures as 32 bits, row 0 the top row. Null or a message.
    virtual QORRESULT LoadImageFile(QORFileObject* file, ImageProgressCallback callback,
                                    void* user);
    // The release's answer, 0 when nothing was owned; the object is empty afterwards.
    virtual QORRESULT DeleteImage();

    DAVImageInfo* GetImageInfo() const { return image_; }
    std::uint32_t GetOwnership() const { return ownership_; }

    // Writes the image as the maker's raster image file: lossless in the entropy coder of
    // `mode` (0 gamma, 1 Huffman, else arithmetic), or lossy with `parameters`. Flags bit 0
    // stores the top row first (a negative height); the rest go to the encoder. 0, 1
    // without an image, or the writer's error.
    QORRESULT SaveImageFile(QORFileObject* file, int mode, std::uint32_t flags,
                            const HKOMAEncodeParameters* parameters);

protected:
    class EImageDecoder;

    // Releases the owned record and takes `image` with its mark.
    void ReplaceImage(DAVImageInfo* image, std::uint32_t ownership);

    DAVImageInfo* image_ = nullptr;
    std::uint32_t ownership_ = DAVImageAttached;
};

// The base's record is always an attached alias of the current frame's image, so that
// whatever takes a DAVImage sees the current frame; the list holds one reference to each
// image.
class DAVAnimation : public DAVImage {
    QOR_DECLARE_CLASS(DAVAnimation, DAVImage)

public:
    DAVAnimation() = default;
    ~DAVAnimation() override;

    // With images present only the current image is replaced, as in the base; otherwise
    // the duplicate becomes the only image and frame.
    QORRESULT DuplicateImage(DAVImageInfo* source, const RECT* edges) override;
    // Drop everything; the new buffer becomes the only image and frame.
    DAVImageInfo* CreateImage(std::uint32_t format, std::int32_t width, std::int32_t height,
                              std::uint32_t bitsPerPixel, std::uint32_t flags) override;
    DAVImageInfo* CreateImageLike(const DAVImageInfo* source, std::uint32_t flags) override;
    // Every frame of the maker's animation or raster image file (reading stops at the end
    // of its stream), with its play sequence, total time, hot spot, resolution and
    // reference file; a reference file (a plain name in the source's folder) that loads is
    // added to every image. Null, 1, or a message; what was read before a failure stays.
    QORRESULT LoadImageFile(QORFileObject* file, ImageProgressCallback callback,
                            void* user) override;
    // Releases every image and clears the sequence, times, hot spot, resolution and
    // reference file.
    QORRESULT DeleteImage() override;

    // Takes over the caller's reference; no frame entry is made. 1 without memory.
    QORRESULT AddImage(DAVImageInfo* image);
    // Null past the end.
    DAVImageInfo* GetImage(std::uint32_t index) const {
        return static_cast<DAVImageInfo*>(images_.GetAt(index));
    }
    std::uint32_t GetImageCount() const { return images_.GetCount(); }
    // Puts the image (taking over the caller's reference) in place of the one at the
    // index, which is released; the base's record follows when it showed that one. 1 past
    // the end.
    QORRESULT SetImage(std::uint32_t index, DAVImageInfo* image);

    // Appends a frame showing the image of that index. 1 without memory.
    QORRESULT AddFrame(std::uint32_t imageIndex);
    std::uint32_t GetFrameCount() const { return frames_.GetCount(); }
    // Frame numbers wrap by the sequence length; 0 for an empty sequence.
    std::uint32_t GetFrameImageIndex(std::uint32_t frame) const;
    // Stores the frame and attaches its image; 1 (keeping the image attached before)
    // when the frame's image is missing.
    QORRESULT SetCurrentFrame(std::uint32_t frame);
    std::uint32_t GetCurrentFrame() const { return currentFrame_; }

    std::uint32_t TimeToFrame(std::uint32_t milliseconds) const;
    std::uint32_t FrameToTime(std::uint32_t frame) const;
    std::uint32_t GetTotalTime() const { return totalTime_; }
    void SetTotalTime(std::uint32_t milliseconds) { totalTime_ = milliseconds; }

    POINT GetHotSpot() const { return hotSpot_; }
    void SetHotSpot(std::int32_t x, std::int32_t y) { hotSpot_ = POINT{x, y}; }
    // Hundredths of a dot per inch.
    std::int32_t GetResolution() const { return resolution_; }
    void SetResolution(std::int32_t resolution) { resolution_ = resolution; }
    // The file every frame is a difference from; empty for none.
    EWideString& GetReferenceFile() { return referenceFile_; }

    // What the images LoadImageFile keeps may take (not owned; null for no limit).
    void SetLoadBudget(MediaByteBudget* budget) { loadBudget_ = budget; }

    // Writes every image, the frame sequence, the total time and the description tags as
    // the maker's animation file; the picture information is the current image's, and
    // lossy parameters code difference frames. 0, 1 without images or with a missing one,
    // or the writer's error.
    QORRESULT SaveAnimationFile(QORFileObject* file, int mode, std::uint32_t flags,
                                const HKOMAEncodeParameters* parameters);

private:
    class EFrameReader;

    QORRESULT WriteDescription(HKOAnimationWriter& writer) const;
    QORRESULT WriteSequence(HKOAnimationWriter& writer) const;
    QORRESULT WriteImages(HKOAnimationWriter& writer, std::uint32_t flags) const;
    // The buffer (or null) becomes the only image and frame, everything else dropped.
    DAVImageInfo* MakeOnlyImage(DAVImageBuffer* buffer);
    QORRESULT ReadFrames(EFrameReader& reader);
    void ReadDescription(const HKOFile& file);
    QORRESULT ReadSequence(const HKOFile& file);
    void ApplyReferenceFile(QORFileObject* source);

    std::uint32_t totalTime_ = 0;
    std::uint32_t currentFrame_ = 0;
    EPtrArray frames_;
    EPtrArray images_;
    POINT hotSpot_{0, 0};
    std::int32_t resolution_ = 0;
    EWideString referenceFile_;
    MediaByteBudget* loadBudget_ = nullptr;
};
