// The stream of the animation writer: frames, the key or difference choice, held-back
// frames and the end of the stream.
#include "codec/FrameOperations.h"
#include "codec/HKOAnimationWriter.h"
#include "runtime/EMemoryFile.h"

#include <climits>
#include <cstdint>
#include <utility>

namespace {

// Runs an animation's stream from the setup of encoders and buffers, through each frame, to the
// final rewrite of the file header. A frame is cut to the picture's size and then either held back
// or coded at once, as a key frame and usually as a difference frame too, with one of the two
// streams going to the container. The difference path needs the picture the reader will have, so
// lossy frames are decoded again after coding, and that result becomes the next reference.
// Held-back frames wait in a list until an anchor has been decoded, and their records go out ahead
// of the anchor's own. BeginStream must come before the frames, and EndStream settles what is
// still held.
constexpr const char kEncoderNotInitialized[] = "画像エンコーダの初期化に失敗しました";

// Lossy difference frames weigh more the longer the run since the last key frame, so that
// a key frame of about their size comes back now and then: size x (groups + 7) / 8.
constexpr unsigned kRunWeightBase = 7, kRunWeightShift = 3;

std::int32_t Magnitude(std::int32_t height) {
    return height < 0 ? -height : height;
}

} // namespace

// The creation of the decoder, the frame buffers and the reference update in WriteFrame all hang
// on this answer, so it must not change while a stream is open.
bool HKOAnimationWriter::KeyFramesOnly() const {
    // A still image, or a depth the whole-frame routines refuse.
    return keyInterval_ == 1 || (imageInfo_.BitsPerPixel != 24 && imageInfo_.BitsPerPixel != 32);
}

// Frame numbers count from 0: with an interval of 10, frames 0, 10 and 20 are key frames.
bool HKOAnimationWriter::IsKeyFrameNumber(std::uint32_t frame) const {
    return frame == 0 || (keyInterval_ > 0 && frame % keyInterval_ == 0);
}

// A failure may leave some of the three objects made; BeginStream then deletes them.
QORRESULT HKOAnimationWriter::CreateImageEncoders() {
    keyEncoder_ = CreateImageEncoder();
    differenceEncoder_ = CreateImageEncoder();
    if (!keyEncoder_ || !differenceEncoder_ || keyEncoder_->Initialize(&imageInfo_) ||
        differenceEncoder_->Initialize(&imageInfo_))
        return QORMessageResult(kEncoderNotInitialized);
    keyEncoder_->SetEncodeParameters(&keyParameters_);
    differenceEncoder_->SetEncodeParameters(&differenceParameters_);
    // Lossless frames need no decoder, since the source itself is what a reader gets back, and a
    // stream of key frames has no references.
    if (!IsLossy() || KeyFramesOnly())
        return QOR_SUCCESS;
    decoder_ = new HKOMADecoder;
    if (!decoder_ || decoder_->Initialize(&imageInfo_))
        return QOR_FAILURE;
    // The writer works on its caller's thread alone.
    decoder_->AllowDecodeAhead(false);
    return QOR_SUCCESS;
}

void HKOAnimationWriter::DeleteEncoders() {
    delete keyEncoder_;
    delete differenceEncoder_;
    delete decoder_;
    // WriteImageFrame takes a null keyEncoder_ as a sign that there is no picture stream, and a
    // repeated call must find nothing to delete.
    keyEncoder_ = differenceEncoder_ = nullptr;
    decoder_ = nullptr;
}

bool HKOAnimationWriter::MakeFrameBuffers() {
    if (KeyFramesOnly())
        return true;
    // Lossless coding needs the last frame and a work copy; lossy coding also needs a place to
    // decode into while previous_ still holds the older anchor.
    return previous_.Make(imageInfo_) && work_.Make(imageInfo_) &&
           (!IsLossy() || reconstruction_.Make(imageInfo_));
}

void HKOAnimationWriter::FreeFrameBuffers() {
    previous_.Free();
    reconstruction_.Free();
    work_.Free();
}

void HKOAnimationWriter::ClearHeldBack() {
    heldBack_.DeleteAll();
}

QORRESULT HKOAnimationWriter::BeginStream() {
    if (state_ != HKO_WRITER_STATE_OPEN)
        return QOR_FAILURE;
    keyStream_.Empty();
    differenceStream_.Empty();
    // Without picture information no encoder is made, and WriteImageFrame refuses frames.
    if (fileHeader_.ContentFlags & HKO_CONTENT_IMAGE_INFO) {
        QORRESULT result = CreateImageEncoders();
        if (result == QOR_SUCCESS && !MakeFrameBuffers())
            result = QOR_FAILURE;
        if (result != QOR_SUCCESS) {
            DeleteEncoders();
            FreeFrameBuffers();
            return result;
        }
    }
    if (HasSound()) {
        if (const QORRESULT started = StartSound(); started != QOR_SUCCESS) {
            DeleteEncoders();
            FreeFrameBuffers();
            return started;
        }
    }
    // The record is opened last, so that a failure in the setup above leaves no stream record
    // begun. The state stays open in each failure case.
    if (container_.DescendRecord(HKO_RECORD_STREAM) != QOR_SUCCESS) {
        DeleteEncoders();
        DeleteSound();
        FreeFrameBuffers();
        return QOR_FAILURE;
    }
    state_ = HKO_WRITER_STATE_STREAM;
    return QOR_SUCCESS;
}

// Copies no pixels: the view points into the caller's image and lasts only as long as that does.
// An image larger than the picture is accepted and cut to its first rows and columns; a smaller
// one is refused.
bool HKOAnimationWriter::CodedView(const HKOImageInfoHeader& picture, const DAVImageInfo* image,
                                   std::uint32_t flags, DAVImageInfo& view) {
    if (!image || !image->Pixels || image->Height < 1 || image->Width < 1)
        return false;
    view = *image;
    view.InfoSize = DAVImageViewInfoSize;
    std::int64_t width = image->Width;
    // A pair counts as one image of double width, so a pair 320 wide fills a picture 640 wide.
    if (view.Format & ImageFlagStereoPair) {
        width *= 2;
        view.Format &= ~ImageFlagStereoPair;
    }
    const std::int32_t rows = Magnitude(picture.Height);
    if (width < picture.Width || image->Height < rows)
        return false;
    view.Width = picture.Width;
    view.Height = rows;
    // Starts at the last row used and steps backwards. With 240 rows and a pitch of 960, Pixels
    // moves on by 239 x 960 = 229440 and the pitch becomes -960. It counts from the picture's
    // rows, not the image's, so that the same rows are taken either way up.
    if (flags & HKO_WRITE_TOP_ROW_FIRST) {
        view.Pixels += std::ptrdiff_t(view.Pitch) * (rows - 1);
        view.Pitch = -view.Pitch;
        view.ImageSize = -view.ImageSize;
    }
    return true;
}

QORRESULT HKOAnimationWriter::WriteImageFrame(const DAVImageInfo* image, std::uint32_t flags) {
    DAVImageInfo view;
    if (state_ != HKO_WRITER_STATE_STREAM || !keyEncoder_ ||
        !CodedView(imageInfo_, image, flags, view))
        return QOR_FAILURE;
    // Counted before coding, because WriteFrame takes its number from the count and a held-back
    // frame must count as well.
    ++framesWritten_;
    // The view has already been turned over, so the flag must not travel on to the encoder.
    return WriteFrame(&view, flags & ~HKO_WRITE_TOP_ROW_FIRST, false);
}

QORRESULT HKOAnimationWriter::WritePreview(const DAVImageInfo* image, std::uint32_t flags) {
    DAVImageInfo view;
    if (state_ != HKO_WRITER_STATE_STREAM || !hasPreviewInfo_ ||
        !CodedView(previewInfo_, image, flags, view))
        return QOR_FAILURE;
    // An encoder of its own leaves the stream's encoders, references and frame count untouched.
    HKOMAEncoder* encoder = CreateImageEncoder();
    if (!encoder || encoder->Initialize(&previewInfo_) != QOR_SUCCESS) {
        delete encoder;
        return QORMessageResult(kEncoderNotInitialized);
    }
    encoder->SetEncodeParameters(&keyParameters_);
    EFrameStream stream;
    QORRESULT result = encoder->EncodeImage(
        &view, &stream,
        flags & ~(HKO_WRITE_TOP_ROW_FIRST | HKO_WRITE_MEASURE_PIXELS | HKOMA_ENCODE_DIFFERENCE));
    delete encoder;
    if (result == QOR_SUCCESS)
        result = WriteStreamRecord(HKO_RECORD_PREVIEW, stream);
    return result;
}

// Takes a copy of the pixels, since the frame is coded only in a later call, when the caller's
// image may be gone.
QORRESULT HKOAnimationWriter::HoldBack(const DAVImageInfo* source, std::uint32_t flags) {
    auto* held = new EHeldFrame;
    if (!held)
        return QOR_FAILURE;
    held->Flags = flags;
    if (!held->Frame.Make(imageInfo_) || CopyFrame(&held->Frame.Info, source) != 0 ||
        heldBack_.Add(held) < 0) {
        // Reached only while the list does not own the frame; the destructor frees its pixels.
        delete held;
        return QOR_FAILURE;
    }
    // Choose does not see this frame now, so the run since the last key frame is counted here.
    ++framesSinceKey_;
    return QOR_SUCCESS;
}

// The frame about to be written is the `framesWritten_`-th.
QORRESULT HKOAnimationWriter::WriteFrame(const DAVImageInfo* source, std::uint32_t flags,
                                         bool forceKey) {
    const std::uint32_t number = framesWritten_ - 1;
    bool key = forceKey || IsKeyFrameNumber(number) || KeyFramesOnly();
    // With a group length of 3, the first two frames after a key frame are held (1 and 2 modulo 3)
    // and the third is coded as the anchor. A length of 1 holds none. A key frame falling due
    // inside a group is not held and becomes the anchor early.
    if (!key && IsLossy() && (framesSinceKey_ + 1) % groupLength_ != 0)
        return HoldBack(source, flags);
    QORRESULT differenceResult = QOR_FAILURE;
    if (!key)
        differenceResult = CodeDifference(source, flags, key);
    // The key version is coded even when a difference exists, because Choose compares the two
    // lengths.
    keyEncoder_->SetEncodeParameters(&keyParameters_);
    const QORRESULT keyResult = keyEncoder_->EncodeImage(
        source, &keyStream_, flags & ~(HKOMA_ENCODE_DIFFERENCE | HKO_WRITE_MEASURE_PIXELS));
    const Choice choice = Choose(key, keyResult, differenceResult);
    QORRESULT result = choice.result;
    // The reference is brought up to date before the record is written, as Reconstruct also writes
    // the held-back frames, which must precede this one.
    if (result == QOR_SUCCESS && !KeyFramesOnly()) {
        if (!IsLossy())
            result = CopyFrame(&previous_.Info, source) ? QOR_FAILURE : QOR_SUCCESS;
        else
            result = Reconstruct(choice.key);
    }
    // The sound held since the last frame goes before this frame's record; it is a key
    // block when a key frame came since the last block, so that seeks find sound there.
    keySinceSound_ = keySinceSound_ || choice.key;
    if (result == QOR_SUCCESS)
        result = WritePendingSound();
    if (result == QOR_SUCCESS)
        result =
            WriteStreamRecord(choice.key ? HKO_RECORD_IMAGE_FRAME : HKO_RECORD_DIFFERENCE_FRAME,
                              choice.key ? keyStream_ : differenceStream_);
    // After a successful Reconstruct the list is already empty; on the other paths this drops
    // frames that have no anchor.
    ClearHeldBack();
    keyStream_.Empty();
    differenceStream_.Empty();
    return result;
}

QORRESULT HKOAnimationWriter::CodeDifference(const DAVImageInfo* source, std::uint32_t flags,
                                             bool& key) {
    // Works on a copy because the source is still needed whole for the key version.
    if (CopyFrame(&work_.Info, source) != 0) {
        key = true;
        return QOR_FAILURE;
    }
    if (!IsLossy()) {
        MakeImageDifference(&work_.Info, &previous_.Info);
    } else {
        // INT_MAX also stands for a failed estimate, so that the frame reaches the limit and
        // becomes a key frame.
        int measure = INT_MAX;
        if (flags & HKO_WRITE_MEASURE_PIXELS)
            measure = MeasureImageDifference(&work_.Info, &previous_.Info);
        else if (differenceEncoder_->EstimateMotion(&work_.Info, &previous_.Info, nullptr,
                                                    &measure) != QOR_SUCCESS)
            measure = INT_MAX;
        if (measure >= keyParameters_.KeyFrameLimit) {
            // No encoding follows to use the motion just estimated, so it is dropped before the
            // next frame.
            differenceEncoder_->ClearMotion();
            key = true;
            return QOR_FAILURE;
        }
    }
    differenceEncoder_->SetEncodeParameters(&differenceParameters_);
    return differenceEncoder_->EncodeImage(&work_.Info, &differenceStream_,
                                           (flags & ~HKO_WRITE_MEASURE_PIXELS) |
                                               HKOMA_ENCODE_DIFFERENCE);
}

// Equal sizes go to the difference frame. If neither version was coded, the answer is a key frame
// with the key encoder's failure as its result.
HKOAnimationWriter::Choice HKOAnimationWriter::Choose(bool key, QORRESULT keyResult,
                                                      QORRESULT differenceResult) {
    if (!key) {
        // Counted before weighing, so the first difference frame has the plain weight (1 + 7) / 8
        // = 1. With groups of one, the ninth has (9 + 7) / 8 = 2: a difference of 600 bytes counts
        // as 1200 and loses to a key frame of 1000.
        ++framesSinceKey_;
        if (keyResult != QOR_SUCCESS && differenceResult == QOR_SUCCESS)
            return {false, QOR_SUCCESS};
        std::uint64_t differenceSize = differenceStream_.GetLength();
        if (IsLossy())
            differenceSize = (differenceSize * (framesSinceKey_ / groupLength_ + kRunWeightBase)) >>
                             kRunWeightShift;
        key = differenceResult != QOR_SUCCESS || keyStream_.GetLength() < differenceSize;
        if (!key)
            return {false, QOR_SUCCESS};
    }
    // This also starts a new group, as WriteFrame counts group positions from here.
    framesSinceKey_ = 0;
    return {true, keyResult};
}

// Decodes the chosen stream as a reader will: the reference of the next difference frame
// is what the reader has, not the source. Frames held back before this anchor are coded
// between the last reconstruction and this one.
QORRESULT HKOAnimationWriter::Reconstruct(bool key) {
    EFrameStream& stream = key ? keyStream_ : differenceStream_;
    // The file reads the stream's own buffer, so the stream may be emptied only after decoding.
    const EStreamBuffer::EView bytes = stream.Bytes().GetBuffer();
    EMemoryFile file;
    if (!bytes.pointer || file.Attach(bytes.pointer, bytes.length) != QOR_SUCCESS)
        return QOR_FAILURE;
    HKOMADecodeContext context;
    context.AttachInputFile(&file);
    decoder_->SetReferenceImages(key ? nullptr : &previous_.Info, nullptr);
    const QORRESULT result =
        decoder_->DecodeImage(&reconstruction_.Info, &context, key ? 0 : HKOMA_DECODE_DIFFERENCE);
    if (result != QOR_SUCCESS)
        return QOR_FAILURE;
    WriteHeldBackFrames();
    // Must follow the held-back frames, which need the older anchor in previous_ and the new one
    // in reconstruction_. The old buffer is reused for the next decode.
    std::swap(previous_, reconstruction_);
    return QOR_SUCCESS;
}

// Always against both anchors, so that a reader tells them from one-reference frames by
// their stream flags.
void HKOAnimationWriter::WriteHeldBackFrames() {
    for (unsigned i = 0; i < heldBack_.GetCount(); ++i) {
        EHeldFrame* held = heldBack_.GetAt(i);
        // The encoder is shared with CodeDifference, so each of the two sets its own parameters
        // before coding.
        differenceEncoder_->SetEncodeParameters(&heldParameters_);
        if (differenceEncoder_->EstimateMotion(&held->Frame.Info, &previous_.Info,
                                               &reconstruction_.Info, nullptr) != QOR_SUCCESS)
            continue;
        EFrameStream stream;
        if (differenceEncoder_->EncodeImage(&held->Frame.Info, &stream,
                                            (held->Flags & ~HKO_WRITE_MEASURE_PIXELS) |
                                                HKOMA_ENCODE_DIFFERENCE) == QOR_SUCCESS)
            WriteStreamRecord(HKO_RECORD_DIFFERENCE_FRAME, stream);
    }
    ClearHeldBack();
}

QORRESULT HKOAnimationWriter::EndStream(std::uint32_t totalTime) {
    if (state_ != HKO_WRITER_STATE_STREAM)
        return QOR_FAILURE;
    QORRESULT result = QOR_SUCCESS;
    // The last frame held back becomes a key anchor, and the others are coded against it.
    // It was counted when it was held.
    if (const unsigned held = heldBack_.GetCount()) {
        EHeldFrame* last = heldBack_.GetAt(held - 1);
        // Taken off the list first, since WriteFrame clears the list and would delete the very
        // frame it is coding.
        heldBack_.RemoveAt(held - 1);
        result = WriteFrame(&last->Frame.Info, last->Flags, true);
        delete last;
    }
    // Sound given after the last frame has no later frame to carry it out.
    if (WritePendingSound() != QOR_SUCCESS)
        result = QOR_FAILURE;
    keyStream_.Empty();
    differenceStream_.Empty();
    DeleteEncoders();
    DeleteSound();
    FreeFrameBuffers();
    state_ = HKO_WRITER_STATE_OPEN;
    if (container_.AscendRecord() != QOR_SUCCESS)
        result = QOR_FAILURE;
    fileHeader_.PlayTime = totalTime;
    // With a sequence table, the count set from its entries stays.
    if (!sequenceWritten_)
        fileHeader_.FrameCount = framesWritten_;
    if (RewriteFileHeader() != QOR_SUCCESS)
        result = QOR_FAILURE;
    return result;
}

// The file header learns the frame count and time only now: back to it, and then to where
// the header records end, so that "Header  " keeps its length.
QORRESULT HKOAnimationWriter::RewriteFileHeader() {
    if (headerEnd_ == 0)
        return QOR_SUCCESS;
    container_.SeekLarge(0, QOR_SEEK_BEGIN);
    if (container_.DescendRecord(HKO_RECORD_HEADER) != QOR_SUCCESS)
        return QOR_FAILURE;
    // Relies on the file header being the first record inside "Header  "; it overwrites the
    // earlier one with the same size.
    QORRESULT result = WriteRecord(HKO_RECORD_FILE_HEADER, &fileHeader_, sizeof fileHeader_);
    if (HasSound() && soundInfoPosition_ != 0) {
        soundInfo_.TotalSamples = samplesWritten_;
        container_.SeekLarge(std::int64_t(soundInfoPosition_), QOR_SEEK_BEGIN);
        if (WriteRecord(HKO_RECORD_SOUND_INFO, &soundInfo_, sizeof soundInfo_) != QOR_SUCCESS)
            result = QOR_FAILURE;
    }
    container_.SeekLarge(std::int64_t(headerEnd_), QOR_SEEK_BEGIN);
    if (container_.AscendRecord() != QOR_SUCCESS)
        result = QOR_FAILURE;
    return result;
}
