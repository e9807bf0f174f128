// The image objects reading the maker's raster image and animation files: a still picture
// through the image decoder, an animation through the animation reader.
#include "codec/FrameOperations.h"
#include "codec/HKOAnimation.h"
#include "codec/HKOTagInfo.h"
#include "image/DAVImage.h"
#include "image/DAVImageFormat.h"
#include "image/DAVMediaLoader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

// Loads a still picture or an animation from an open file object into the image object. Both
// loaders drop the old image first, decode through helper classes that pass progress to the
// caller's callback, and finally turn the records upside down without moving pixels. The animation
// loader copies frames out of its reader, then takes hot spot, resolution and reference name from
// the description, builds the play sequence, and applies the reference picture. That order
// matters: the sequence needs the image count, and the reference step needs the name the
// description supplied.
const char* const kDAVImageCannotOpenFile = "画像ファイルを開けませんでした。";
const char* const kDAVImageNoBuffer = "展開する画像バッファを確保できませんでした。";
const char* const kDAVImageUnsupportedFormat = "未対応の画像フォーマットです。";
const char* const kDAVImageDecodeFailed = "画像の展開に失敗しました。";

namespace {

constexpr unsigned kContextBufferBytes = 0x10000;
constexpr std::uint32_t kTrueColourBits = 24;
constexpr std::uint32_t kLoadedBits = 32;
constexpr int kOpenRelatedForReading = QOR_FILE_READ | QOR_FILE_SHARE_READ;

// A 24-bit picture is loaded into a 32-bit buffer; other depths keep their own, so 8 stays 8 and
// an indexed picture keeps its palette.
std::uint32_t LoadedBits(std::uint32_t bits) {
    return bits == kTrueColourBits ? kLoadedBits : bits;
}

// A reference file must be a plain name in the source's folder.
bool IsPlainFileName(const char16_t* name) {
    // A null or empty name is refused before the view is built, since a string view may not be
    // made from null.
    if (!name || !*name)
        return false;
    const std::u16string_view text(name);
    if (text == u"." || text == u"..")
        return false;
    // The colon is refused with the slashes because on Windows it can name a drive, as in "C:x",
    // without any slash.
    return text.find_first_of(u"/\\:") == std::u16string_view::npos;
}

} // namespace

// Reports each decoded block to the loader's progress callback.
class DAVImage::EImageDecoder : public HKOMADecoder {
public:
    EImageDecoder(DAVImage* image, ImageProgressCallback callback, void* user)
        : image_(image), callback_(callback), user_(user) {}

    // Counts blocks from 1 in row order. With 4 blocks across and 3 down, row 1, column 2 reports
    // 1 * 4 + 2 + 1 = 7 of 12. The callback's answer becomes the result handed back to the
    // decoder; without a callback it is success.
    QORRESULT OnDecodedBlock(int row, int column, int*) override {
        if (!callback_)
            return QOR_SUCCESS;
        const int across = Layout().BlocksAcross;
        return QORRESULT(
            callback_(image_, user_, row * across + column + 1, across * Layout().BlocksDown));
    }

private:
    DAVImage* image_;
    ImageProgressCallback callback_;
    void* user_;
};

// The animation reader with decoders that report progress.
class DAVAnimation::EFrameReader : public HKOAnimation {
public:
    EFrameReader(DAVAnimation* animation, ImageProgressCallback callback, void* user)
        : animation_(animation), callback_(callback), user_(user) {}
    // Close has to run here, while the object is still an EFrameReader: once the base destructor
    // runs, virtual calls no longer reach the overrides below.
    ~EFrameReader() override { Close(); }

    HKOMADecoder* CreateImageDecoder() override {
        return new EImageDecoder(animation_, callback_, user_);
    }
    // Image buffers, so that the last frame is kept without a copy.
    DAVImageInfo* CreateImageBuffer(std::uint32_t format, std::int32_t width, std::int32_t height,
                                    std::uint32_t bits) override {
        // The width passed in spans both images of a stereo pair, while a buffer record holds the
        // width of one: 640 becomes 320.
        const std::int32_t one = (format & ImageFlagStereoPair) ? width / 2 : width;
        return ::CreateImageBuffer(format, one, height, bits, 0);
    }
    void DeleteImageBuffer(DAVImageInfo* buffer) override { ReleaseImageBuffer(buffer); }

private:
    DAVAnimation* animation_;
    ImageProgressCallback callback_;
    void* user_;
};

// The buffer is made from the header before the decoder is set up, and the palette is copied
// separately because decoding is only given the pixels to fill. The old image is gone even when
// opening fails.
QORRESULT DAVImage::LoadImageFile(QORFileObject* file, ImageProgressCallback callback, void* user) {
    DeleteImage();
    HKOFile hko;
    if (!file || hko.Open(file, HKO_OPEN_FRAME) != QOR_SUCCESS ||
        !(hko.PresenceFlags & HKO_HAS_IMAGE_INFO))
        return QORMessageResult(kDAVImageCannotOpenFile);
    const HKOImageInfoHeader& info = hko.ImageInfo;
    // A header height may be negative. Widening first keeps the absolute value defined for the
    // lowest 32-bit number: it gives 2147483648, which exceeds 0x7FFFFFFF and ends in the
    // no-buffer message.
    const std::int64_t height = std::llabs(std::int64_t{info.Height});
    const std::int32_t width = (info.Format & ImageFlagStereoPair) ? info.Width / 2 : info.Width;
    DAVImageInfo* image = height > 0x7FFFFFFF
                              ? nullptr
                              : DAVImage::CreateImage(info.Format, width, std::int32_t(height),
                                                      LoadedBits(info.BitsPerPixel), 0);
    if (!image)
        return QORMessageResult(kDAVImageNoBuffer);
    // The smaller of the two entry counts bounds the copy, at 4 bytes an entry, so neither palette
    // is overrun.
    if ((info.Format & ImageFlagIndexed) && image->Palette && (hko.PresenceFlags & HKO_HAS_PALETTE))
        std::memcpy(image->Palette, hko.Palette,
                    std::min<std::size_t>(image->PaletteEntries, HKO_PALETTE_ENTRIES) * 4);
    EImageDecoder decoder(this, callback, user);
    HKOMADecodeContext context(kContextBufferBytes);
    context.AttachInputFile(&hko);
    if (decoder.Initialize(&info) != QOR_SUCCESS)
        return QORMessageResult(kDAVImageUnsupportedFormat);
    // Announces the start with a total of 0, so a callback must not divide by the total. Its
    // answer is ignored here.
    if (callback)
        callback(this, user, 0, 0);
    if (decoder.DecodeImage(image, &context, 0) != QOR_SUCCESS)
        return QORMessageResult(kDAVImageDecodeFailed);
    FlipImageBufferVertically(image);
    return QOR_SUCCESS;
}

// A read error partway does not stop the load: the frames already added still get their
// description, sequence and reference, and the error is returned at the end. A sequence error, by
// contrast, discards everything.
QORRESULT DAVAnimation::LoadImageFile(QORFileObject* file, ImageProgressCallback callback,
                                      void* user) {
    DeleteImage();
    std::unique_ptr<EFrameReader> reader(new EFrameReader(this, callback, user));
    if (!reader || !file || reader->Open(file, 0, 0) != QOR_SUCCESS)
        return QORMessageResult(kDAVImageCannotOpenFile);
    const QORRESULT read = ReadFrames(*reader);
    // Flipping waits until reading is over, because the last image can be the reader's own buffer.
    for (std::uint32_t i = 0; i < GetImageCount(); ++i)
        FlipImageBufferVertically(GetImage(i));
    const HKOFile& hko = reader->GetFile();
    ReadDescription(hko);
    SetTotalTime(hko.FileHeader.PlayTime);
    if (ReadSequence(hko) != QOR_SUCCESS) {
        DeleteImage();
        return QOR_FAILURE;
    }
    if (referenceFile_.GetLength() != 0)
        ApplyReferenceFile(file);
    const QORRESULT current = SetCurrentFrame(0);
    // An error from reading outranks the result of selecting the first frame.
    return read != QOR_SUCCESS ? read : current;
}

// A copy of every frame the file holds, up to the count its header gives.
QORRESULT DAVAnimation::ReadFrames(EFrameReader& reader) {
    const std::uint32_t count = reader.GetFrameCount();
    std::int32_t lastRecord = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t record = reader.GetCurrentFrameRecord();
        // Record numbers must keep rising. If the header promises 5 frames but the records come as
        // 0, 1, 1, two frames are kept and the result is still success.
        if (reader.GetCurrentFrameIndex() < 0 || record <= lastRecord)
            break;
        lastRecord = record;
        DAVImageInfo* frame = reader.GetCurrentFrameImage();
        // When the budget runs out, the frames so far are kept as a shorter animation; only a
        // refusal of the very first frame is a failure.
        if (loadBudget_ && !loadBudget_->Take(std::uint64_t(frame->Width),
                                              std::uint64_t(frame->Height), frame->BitsPerPixel))
            return i == 0 ? QOR_FAILURE : QOR_SUCCESS;
        // The reader decodes nothing more into the last frame's buffer: it is shared.
        const bool last = i + 1 == count;
        DAVImageInfo* copy = last ? (AddRefImageBuffer(frame) == 0 ? frame : nullptr)
                                  : CreateImageBufferLike(frame, 0);
        // After a successful AddImage the reference belongs to the image list. On failure it is
        // given back here, which for the shared last frame drops only the extra reference.
        if (!copy || AddImage(copy) != QOR_SUCCESS) {
            if (copy)
                ReleaseImageBuffer(copy);
            return QORMessageResult(kDAVImageNoBuffer);
        }
        if (i + 1 < count && reader.AdvanceFrames(0) != 0)
            return QORMessageResult(kDAVImageDecodeFailed);
    }
    return QOR_SUCCESS;
}

void DAVAnimation::ReadDescription(const HKOFile& file) {
    if (!(file.PresenceFlags & HKO_HAS_DESCRIPTION))
        return;
    HKOTagInfo tags;
    tags.ParseTagText(file.Description.GetBuffer());
    const HKOTagInfo::Point hotSpot = tags.GetHotSpot();
    SetHotSpot(hotSpot.x, hotSpot.y);
    SetResolution(tags.GetResolution());
    if (const char16_t* name = tags.GetTagContents(HKO_TAG_REFERENCE_FILE))
        referenceFile_ = name;
}

// Turns the file's table into a list of image numbers, one per shown frame. Without a table each
// image is shown once, in order; with no images there is nothing to add and that counts as
// success.
QORRESULT DAVAnimation::ReadSequence(const HKOFile& file) {
    if (GetImageCount() == 0)
        return QOR_SUCCESS;
    std::uint32_t entries = 0;
    const HKOSequenceEntry* table = file.GetSequenceTable(&entries);
    if (!(file.PresenceFlags & HKO_HAS_SEQUENCE) || !table) {
        for (std::uint32_t i = 0; i < GetImageCount(); ++i)
            if (AddFrame(i) != QOR_SUCCESS)
                return QOR_FAILURE;
        return QOR_SUCCESS;
    }
    // The total is checked before any frame is added, and summed in 64 bits: two repeats of
    // 0x80000000 would wrap to 0 in 32 bits and pass the limit.
    std::uint64_t frames = 0;
    for (std::uint32_t i = 0; i < entries; ++i)
        frames += table[i].RepeatCount;
    if (frames > HKO_MOST_SEQUENCE_FRAMES)
        return QOR_FAILURE;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // An index past the last image falls back to image 0. With 3 images, an entry with index 7
        // and repeat 2 adds image 0 twice; a repeat of 0 adds nothing.
        const std::uint32_t index = table[i].FrameIndex < GetImageCount() ? table[i].FrameIndex : 0;
        for (std::uint32_t r = 0; r < table[i].RepeatCount; ++r)
            if (AddFrame(index) != QOR_SUCCESS)
                return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

// The reference is optional: if its name is refused, or it cannot be opened or decoded, the frames
// stay as they were and no error is reported.
void DAVAnimation::ApplyReferenceFile(QORFileObject* source) {
    if (!IsPlainFileName(referenceFile_.GetBuffer()))
        return;
    std::unique_ptr<QORFileObject> related(
        source->OpenRelativeFile(referenceFile_.GetBuffer(), kOpenRelatedForReading));
    if (!related)
        return;
    // The still-picture loader is used, so a reference named inside the reference file is not
    // followed. It also flips its result, which gives it the same row order as the frames flipped
    // earlier.
    DAVImage reference;
    if (reference.LoadImageFile(related.get(), nullptr, nullptr) != QOR_SUCCESS)
        return;
    for (std::uint32_t i = 0; i < GetImageCount(); ++i)
        ApplyImageDifference(GetImage(i), reference.GetImageInfo());
}
