// Image objects written as the maker's raster image and animation files.
#include "codec/HKOAnimationWriter.h"
#include "codec/HKOTagInfo.h"
#include "image/DAVImage.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <climits>

namespace {

// Writes a still image or an animation through an HKOAnimationWriter, in a fixed order.
// PictureInfo describes the picture, BeginFile opens the writer and starts the header, an
// animation adds its description and sequence table, and StartStream closes the header and begins
// the stream. The frames follow, and FinishFile ends the stream. An error before the stream has
// begun closes the writer at once, while a later one still goes through FinishFile.
constexpr int kModeGamma = 0, kModeHuffman = 1;
constexpr std::uint32_t kBlockDegree = 3;
// Every n-th sound block is a key block; these files carry no sound yet.
constexpr std::uint32_t kSoundKeyInterval = 3;
constexpr std::uint32_t kStillKeyInterval = 1, kAnimationKeyInterval = 0;
constexpr std::uint32_t kGroupLength = 1;
constexpr double kResolutionScale = 100.0;

// Flags bit 0 stores the top row first; image objects always hold it in row 0.
constexpr std::uint32_t kStoreTopRowFirst = 0x1;

// Expects an image that FitsPicture has accepted, which keeps the doubled width of a pair within
// 32 bits. A mode other than 0 or 1 selects arithmetic coding.
HKOImageInfoHeader PictureInfo(const DAVImageInfo& image, int mode, std::uint32_t flags) {
    HKOImageInfoHeader info{};
    info.Version = mode == kModeGamma ? HKO_CODEC_VERSION : HKO_CODEC_VERSION_ENTROPY;
    info.Transformation = HKO_TRANSFORM_LOSSLESS;
    info.Architecture = mode == kModeGamma     ? HKO_ARCHITECTURE_GAMMA
                        : mode == kModeHuffman ? HKO_ARCHITECTURE_HUFFMAN
                                               : HKO_ARCHITECTURE_ARITHMETIC;
    info.Format = image.Format;
    // A pair's picture is its whole rows.
    info.Width = (image.Format & ImageFlagStereoPair) ? image.Width * 2 : image.Width;
    // The sign carries the row order: 480 rows are recorded as -480 when the top row is stored
    // first.
    info.Height = (flags & kStoreTopRowFirst) ? -image.Height : image.Height;
    info.BitsPerPixel = image.BitsPerPixel;
    info.KeyColor = image.KeyColor;
    info.BlockDegree = kBlockDegree;
    return info;
}

// Must run after PictureInfo, whose lossless transformation and mode-dependent architecture it
// replaces. Stills pass the lapped transformation and animations the block one.
void MakeLossy(HKOImageInfoHeader& info, std::uint32_t transformation) {
    info.Transformation = transformation;
    info.Architecture = HKO_ARCHITECTURE_GAMMA;
    info.Sampling = HKO_SAMPLING_QUARTER;
}

// The width is doubled in 64 bits before the comparison, so a pair of 1073741824 columns is
// refused at 2147483648 instead of wrapping to a negative number.
bool FitsPicture(const DAVImageInfo& image) {
    const std::int64_t width =
        std::int64_t{image.Width} * ((image.Format & ImageFlagStereoPair) ? 2 : 1);
    return image.Pixels && image.Width > 0 && image.Height > 0 && width <= INT32_MAX;
}

// An image without the indexed flag, a palette or any entries counts as success with nothing
// written, so WriteFrameOf can call this for every image. Larger palettes are cut to
// HKO_PALETTE_ENTRIES.
QORRESULT WritePaletteOf(HKOAnimationWriter& writer, const DAVImageInfo& image) {
    if (!(image.Format & ImageFlagIndexed) || !image.Palette || image.PaletteEntries == 0)
        return QOR_SUCCESS;
    const unsigned entries = std::min<unsigned>(image.PaletteEntries, HKO_PALETTE_ENTRIES);
    return writer.WritePalette(image.Palette, entries);
}

// The palette goes out ahead of the pixels that use it, and again for each indexed image of an
// animation. The top-row flag is added whatever the caller passed, because image objects hold the
// top row in row 0.
QORRESULT WriteFrameOf(HKOAnimationWriter& writer, const DAVImageInfo& image, std::uint32_t flags) {
    if (const QORRESULT result = WritePaletteOf(writer, image))
        return result;
    return writer.WriteImageFrame(&image, flags | HKO_WRITE_TOP_ROW_FIRST);
}

// Header, stream and the end; the first error is the answer, and the writer is closed.
QORRESULT BeginFile(HKOAnimationWriter& writer, QORFileObject* file, std::uint32_t keyInterval,
                    const HKOImageInfoHeader& info) {
    // A failure here leaves the writer as it is; the Save functions close it.
    if (const QORRESULT result = writer.Open(file, HKO_KIND_IMAGE))
        return result;
    if (const QORRESULT result =
            writer.BeginFileHeader(keyInterval, kSoundKeyInterval, kGroupLength))
        return result;
    return writer.WriteImageInfo(&info);
}

// Takes the result of writing the frames, and ends and closes even when that failed. The frame
// error wins over one from EndStream, being the earlier cause.
QORRESULT FinishFile(HKOAnimationWriter& writer, QORRESULT result, std::uint32_t totalTime) {
    const QORRESULT ended = writer.EndStream(totalTime);
    writer.Close();
    return result ? result : ended;
}

// What belongs in the header must be written before this call. Null parameters, the lossless case,
// are handed on unchanged.
QORRESULT StartStream(HKOAnimationWriter& writer, const HKOMAEncodeParameters* parameters) {
    if (const QORRESULT result = writer.EndFileHeader())
        return result;
    writer.SetImageEncodeParameter(parameters);
    return writer.BeginStream();
}

} // namespace

// The parameters do two jobs: their presence makes the header lossy, and StartStream gives them to
// the writer. An unfit image is refused before the file is touched.
QORRESULT DAVImage::SaveImageFile(QORFileObject* file, int mode, std::uint32_t flags,
                                  const HKOMAEncodeParameters* parameters) {
    if (!image_ || !FitsPicture(*image_))
        return QOR_FAILURE;
    HKOImageInfoHeader info = PictureInfo(*image_, mode, flags);
    if (parameters)
        MakeLossy(info, HKO_TRANSFORM_LAPPED);
    HKOAnimationWriter writer;
    QORRESULT result = BeginFile(writer, file, kStillKeyInterval, info);
    if (result == QOR_SUCCESS)
        result = StartStream(writer, parameters);
    if (result != QOR_SUCCESS) {
        writer.Close();
        return result;
    }
    return FinishFile(writer, WriteFrameOf(writer, *image_, flags), 0);
}

// The single picture header is taken from the current image, which need not be the first in the
// list.
QORRESULT DAVAnimation::SaveAnimationFile(QORFileObject* file, int mode, std::uint32_t flags,
                                          const HKOMAEncodeParameters* parameters) {
    if (GetImageCount() == 0 || !image_ || !FitsPicture(*image_))
        return QOR_FAILURE;
    HKOImageInfoHeader info = PictureInfo(*image_, mode, flags);
    if (parameters)
        MakeLossy(info, HKO_TRANSFORM_BLOCK);
    HKOAnimationWriter writer;
    QORRESULT result = BeginFile(writer, file, kAnimationKeyInterval, info);
    if (result == QOR_SUCCESS)
        result = WriteDescription(writer);
    if (result == QOR_SUCCESS)
        result = WriteSequence(writer);
    if (result == QOR_SUCCESS)
        result = StartStream(writer, parameters);
    if (result != QOR_SUCCESS) {
        writer.Close();
        return result;
    }
    return FinishFile(writer, WriteImages(writer, flags), totalTime_);
}

QORRESULT DAVAnimation::WriteDescription(HKOAnimationWriter& writer) const {
    HKOTagInfo tags;
    // A hot spot at x = 12, y = 34 becomes the text "12,34".
    const EWideString hotSpot =
        EWideString::FromInteger(hotSpot_.x) + u"," + EWideString::FromInteger(hotSpot_.y);
    // The member counts hundredths, so 35000 is written as 350.
    const EWideString resolution = EWideString::FromReal(resolution_ / kResolutionScale);
    if (tags.SetTagContents(HKO_TAG_HOT_SPOT, hotSpot.GetBuffer()) ||
        tags.SetTagContents(HKO_TAG_RESOLUTION, resolution.GetBuffer()))
        return QOR_FAILURE;
    if (referenceFile_.GetLength() &&
        tags.SetTagContents(HKO_TAG_REFERENCE_FILE, referenceFile_.GetBuffer()))
        return QOR_FAILURE;
    EWideString text;
    tags.FormatTagText(text);
    // Led by U+FEFF, which little-endian is the FF FE that marks UTF-16 text.
    return writer.WriteDescription(text.GetBuffer(), text.GetLength() * sizeof(char16_t));
}

// The frame sequence as runs of one image. An empty sequence writes no table, so that the
// file's frame count stays the number of images.
QORRESULT DAVAnimation::WriteSequence(HKOAnimationWriter& writer) const {
    const unsigned frames = GetFrameCount();
    if (frames == 0)
        return QOR_SUCCESS;
    // Room for the worst case, in which no two neighbouring frames share an image. The product is
    // made in 64 bits because the allocation size is only an unsigned.
    const std::uint64_t bytes = std::uint64_t(frames) * sizeof(HKOSequenceEntry);
    if (bytes > UINT32_MAX)
        return QOR_FAILURE;
    auto* entries = static_cast<HKOSequenceEntry*>(qorHeapAllocate(nullptr, unsigned(bytes), 0));
    if (!entries)
        return QOR_FAILURE;
    unsigned count = 0;
    for (unsigned frame = 0; frame < frames; ++frame) {
        const std::uint32_t index = GetFrameImageIndex(frame);
        // Extends the last run or starts a new one: images 0, 0, 1, 0 become (0, 2), (1, 1), (0,
        // 1). The count test keeps the first frame from looking at an entry before the array.
        if (count && entries[count - 1].FrameIndex == index)
            ++entries[count - 1].RepeatCount;
        else
            entries[count++] = HKOSequenceEntry{index, 1};
    }
    // The result is held until the table is freed, so a failed write does not leak it.
    const QORRESULT result = writer.WriteSequenceTable(entries, count);
    qorHeapFree(nullptr, entries, 0);
    return result;
}

// Images go out once each in list order, since the sequence table refers to them by that index.
// The first missing image or failed write ends the loop.
QORRESULT DAVAnimation::WriteImages(HKOAnimationWriter& writer, std::uint32_t flags) const {
    for (unsigned i = 0; i < GetImageCount(); ++i) {
        const DAVImageInfo* image = GetImage(i);
        if (!image)
            return QOR_FAILURE;
        if (const QORRESULT result = WriteFrameOf(writer, *image, flags))
            return result;
    }
    return QOR_SUCCESS;
}
