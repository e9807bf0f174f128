/*
 * Keeps one image record with its ownership mark, and an animation built on top whose list owns
 * its images. Replacing operations in the base go through ReplaceImage, which releases the old
 * record unless it was only attached. The animation attaches a listed image as the base's record,
 * so the list keeps the reference and must outlive that alias. Frames hold indices into the image
 * list, and SetCurrentFrame goes from frame to index to image.
 */
#include "image/DAVImage.h"
#include "image/DAVImageFormat.h"

#include <algorithm>
#include <cstring>

DAVImage::~DAVImage() {
    DeleteImage();
}

void DAVImage::ReplaceImage(DAVImageInfo* image, std::uint32_t ownership) {
    DAVImageInfo* old = image_;
    const std::uint32_t oldOwnership = ownership_;
    image_ = image;
    ownership_ = image ? ownership : DAVImageAttached;
    // Taking the same record again changes only its mark; releasing it would leave image_
    // dangling.
    if (old && old != image && oldOwnership != DAVImageAttached)
        ReleaseImageBuffer(old);
}

QORRESULT DAVImage::AttachImage(DAVImageInfo* image) {
    ReplaceImage(image, DAVImageAttached);
    return QOR_SUCCESS;
}

// The new record is made before the old one goes: the source may be the image this
// object holds.
QORRESULT DAVImage::DuplicateImage(DAVImageInfo* source, const RECT* edges) {
    DAVImageBuffer* copy = DuplicateImageBuffer(source, edges, DuplicateSharePixels);
    ReplaceImage(copy, DAVImageDuplicated);
    return copy ? QOR_SUCCESS : QOR_FAILURE;
}

DAVImageInfo* DAVImage::CreateImage(std::uint32_t format, std::int32_t width, std::int32_t height,
                                    std::uint32_t bitsPerPixel, std::uint32_t flags) {
    DAVImageBuffer* buffer = CreateImageBuffer(format, width, height, bitsPerPixel, flags);
    ReplaceImage(buffer, DAVImageCreated);
    return buffer;
}

DAVImageInfo* DAVImage::CreateImageLike(const DAVImageInfo* source, std::uint32_t flags) {
    DAVImageBuffer* buffer = CreateImageBufferLike(const_cast<DAVImageInfo*>(source), flags);
    ReplaceImage(buffer, DAVImageCreated);
    return buffer;
}

QORRESULT DAVImage::DeleteImage() {
    DAVImageInfo* old = image_;
    const std::uint32_t oldOwnership = ownership_;
    image_ = nullptr;
    ownership_ = DAVImageAttached;
    if (old && oldOwnership != DAVImageAttached)
        return ReleaseImageBuffer(old);
    return QOR_SUCCESS;
}

DAVAnimation::~DAVAnimation() {
    // The base destructor can no longer reach this override, so the lists are emptied here.
    DeleteImage();
}

DAVImageInfo* DAVAnimation::MakeOnlyImage(DAVImageBuffer* buffer) {
    DeleteImage();
    if (!buffer)
        return nullptr;
    // A failed add leaves the reference with this method, which releases it; once the buffer is
    // listed, DeleteImage does so instead.
    if (AddImage(buffer) != QOR_SUCCESS) {
        ReleaseImageBuffer(buffer);
        return nullptr;
    }
    if (AddFrame(0) != QOR_SUCCESS) {
        DeleteImage();
        return nullptr;
    }
    // Marked as attached because the list holds the reference; an owning mark would release the
    // buffer twice.
    DAVImage::AttachImage(buffer);
    return buffer;
}

QORRESULT DAVAnimation::DuplicateImage(DAVImageInfo* source, const RECT* edges) {
    // The duplicate belongs to the base alone here and is not listed; the next SetCurrentFrame
    // that finds an image releases it.
    if (images_.GetCount() != 0)
        return DAVImage::DuplicateImage(source, edges);
    return MakeOnlyImage(DuplicateImageBuffer(source, edges, DuplicateSharePixels)) ? QOR_SUCCESS
                                                                                    : QOR_FAILURE;
}

DAVImageInfo* DAVAnimation::CreateImage(std::uint32_t format, std::int32_t width,
                                        std::int32_t height, std::uint32_t bitsPerPixel,
                                        std::uint32_t flags) {
    return MakeOnlyImage(CreateImageBuffer(format, width, height, bitsPerPixel, flags));
}

DAVImageInfo* DAVAnimation::CreateImageLike(const DAVImageInfo* source, std::uint32_t flags) {
    return MakeOnlyImage(CreateImageBufferLike(const_cast<DAVImageInfo*>(source), flags));
}

QORRESULT DAVAnimation::DeleteImage() {
    // The base's record is an alias of a listed image (or its own duplicate): it goes
    // first so that nothing points at a released image.
    const QORRESULT result = DAVImage::DeleteImage();
    while (images_.GetCount() != 0) {
        const unsigned last = images_.GetCount() - 1;
        auto* image = static_cast<DAVImageInfo*>(images_.GetAt(last));
        images_.RemoveAt(last);
        if (image)
            ReleaseImageBuffer(image);
    }
    images_.FreeBuffer();
    frames_.FreeBuffer();
    totalTime_ = 0;
    currentFrame_ = 0;
    hotSpot_ = POINT{0, 0};
    resolution_ = 0;
    referenceFile_ = u"";
    return result;
}

QORRESULT DAVAnimation::AddImage(DAVImageInfo* image) {
    return images_.Add(image) < 0 ? QOR_FAILURE : QOR_SUCCESS;
}

QORRESULT DAVAnimation::SetImage(std::uint32_t index, DAVImageInfo* image) {
    DAVImageInfo* old = GetImage(index);
    if (!old || !image)
        return QOR_FAILURE;
    // List first, then the base's alias, then the release: neither may still point at the old
    // image when it goes.
    images_.SetAt(index, image);
    if (image_ == old)
        AttachImage(image);
    if (old != image)
        ReleaseImageBuffer(old);
    return QOR_SUCCESS;
}

QORRESULT DAVAnimation::AddFrame(std::uint32_t imageIndex) {
    // The index itself is stored in the pointer slot, which is never dereferenced.
    return frames_.Add(reinterpret_cast<void*>(static_cast<std::uintptr_t>(imageIndex))) < 0
               ? QOR_FAILURE
               : QOR_SUCCESS;
}

std::uint32_t DAVAnimation::GetFrameImageIndex(std::uint32_t frame) const {
    const unsigned count = frames_.GetCount();
    if (count == 0)
        return 0;
    return static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(frames_.GetAt(frame % count)));
}

QORRESULT DAVAnimation::SetCurrentFrame(std::uint32_t frame) {
    // Stored unwrapped: with 4 frames, frame 9 stays 9 here while GetFrameImageIndex reads entry
    // 1.
    currentFrame_ = frame;
    DAVImageInfo* image = GetImage(GetFrameImageIndex(frame));
    if (!image)
        return QOR_FAILURE;
    return AttachImage(image);
}

std::uint32_t DAVAnimation::TimeToFrame(std::uint32_t milliseconds) const {
    if (totalTime_ == 0)
        return 0;
    // The 64-bit product cannot overflow. With 5 frames over 1000 ms, 450 ms gives 2250 / 1000 =
    // 2; a time at or past the end gives a number outside the sequence, which GetFrameImageIndex
    // wraps.
    return static_cast<std::uint32_t>(std::uint64_t{milliseconds} * frames_.GetCount() /
                                      totalTime_);
}

std::uint32_t DAVAnimation::FrameToTime(std::uint32_t frame) const {
    const unsigned count = frames_.GetCount();
    if (count == 0)
        return 0;
    // Rounded down, so the way back can land one frame early: with 3 frames over 100 ms, frame 1
    // gives 33 ms and TimeToFrame(33) gives 0.
    return static_cast<std::uint32_t>(std::uint64_t{frame} * totalTime_ / count);
}
