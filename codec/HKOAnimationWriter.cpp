/*
 * Builds a container of records: a header describing pictures, sound and play sequence, then a
 * stream of encoded sound, palettes and frames. state_ enforces the order: Open, BeginFileHeader,
 * the description calls, EndFileHeader, with sound data and palettes accepted only in the stream
 * state. Sound is encoded into memory before its record is opened, so a failed encoding leaves no
 * record behind. In a file with pictures, sound is held and written later as one block; without
 * pictures each call writes its own block.
 */
#include "codec/HKOAnimationWriter.h"

#include "codec/HKOMAPictureLayout.h"

#include <cstring>

namespace {

constexpr const char kHeaderNotWritten[] = "ファイルヘッダの書き出しに失敗しました。";
constexpr const char kSoundEncoderNotInitialized[] = "音声エンコーダの初期化に失敗しました";

// Difference frames cost fewer bytes at a coarser quantiser; held-back frames, predicted
// from both sides, coarser still.
constexpr float kDifferenceStepRatio1 = 0.75f, kDifferenceStepRatio2 = 0.5f;
constexpr float kDifferenceMostShare = 0.65f, kDifferenceLeastShare = 0.4f;
constexpr float kHeldMostShare = 0.5f, kHeldLeastShare = 0.333f;
constexpr std::int32_t kAllCoefficients = 64;

// P1 and P2 are derived from the scaled P0, so what the caller put there is overwritten: LumaP0
// 2.0 at scale 1.5 becomes 3.0, with LumaP1 2.25 and LumaP2 1.5.
void ScaleQuantisers(HKOMAEncodeParameters& record, float scale) {
    record.LumaP0 *= scale;
    record.ChromaP0 *= scale;
    record.LumaP1 = kDifferenceStepRatio1 * record.LumaP0;
    record.ChromaP1 = kDifferenceStepRatio1 * record.ChromaP0;
    record.LumaP2 = kDifferenceStepRatio2 * record.LumaP0;
    record.ChromaP2 = kDifferenceStepRatio2 * record.ChromaP0;
}

std::uint32_t ScaledBytes(std::uint32_t bytes, float scale, float share) {
    return std::uint32_t(float(bytes) * scale * share);
}

} // namespace

unsigned HKOAnimationWriter::EFrameStream::WriteNextData(const void* data, unsigned size) {
    return bytes_.Write(data, size);
}

void HKOAnimationWriter::EFrameStream::Empty() {
    // Flushing first moves what the stream still holds into bytes_, to be deleted with the rest
    // instead of turning up in the next record.
    Flush();
    bytes_.Delete();
}

bool HKOAnimationWriter::FrameBuffer::Make(const HKOImageInfoHeader& picture) {
    Free();
    // The height is negated in 64 bits, as the lowest 32-bit value has no positive counterpart.
    // Rows are rounded up to a multiple of 4 bytes: 5 pixels at 24 bits take 15, stored as 16.
    const std::int64_t height = picture.Height < 0 ? -std::int64_t{picture.Height} : picture.Height;
    const std::uint64_t rowBytes =
        (std::uint64_t(std::uint32_t(picture.Width)) * picture.BitsPerPixel / 8 + 3) & ~3ull;
    Info.InfoSize = DAVImageViewInfoSize;
    // Pairs are kept as whole rows, so that the frame routines see every pixel.
    Info.Format = picture.Format & ~ImageFlagStereoPair;
    Info.Width = picture.Width;
    Info.Height = std::int32_t(height);
    Info.BitsPerPixel = picture.BitsPerPixel;
    Info.Pitch = std::int32_t(rowBytes);
    Info.ImageSize = std::int32_t(rowBytes * std::uint64_t(height));
    Info.Pixels = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(rowBytes * std::uint64_t(height)));
    return Info.Pixels != nullptr;
}

void HKOAnimationWriter::FrameBuffer::Free() {
    HKOMAFree(Info.Pixels);
    // Clearing Info drops the stale pointer, so that a second Free, or the one at the start of
    // Make, does not release the pixels twice.
    Info = {};
}

HKOAnimationWriter::HKOAnimationWriter() {
    const HKOMAEncodeParameters defaults;
    SetImageEncodeParameter(&defaults);
}

HKOAnimationWriter::~HKOAnimationWriter() {
    Close();
}

QORRESULT HKOAnimationWriter::Open(QORFileObject* file, int kind) {
    // An earlier file is finished even when the arguments are then refused. The range check on
    // `kind` keeps the lookup in HKO_KIND_TITLES inside the table.
    Close();
    if (!file || kind < HKO_KIND_IMAGE || kind > HKO_KIND_ANIMATION)
        return QOR_FAILURE;
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, LBT_FILE_TYPE_RASTER_IMAGE, HKO_KIND_TITLES[kind]);
    if (container_.Open(file, &header) != QOR_SUCCESS)
        return QORMessageResult(kHeaderNotWritten);
    state_ = HKO_WRITER_STATE_OPEN;
    return QOR_SUCCESS;
}

void HKOAnimationWriter::Close() {
    // Whatever is still open is ended before the container closes. The results are dropped, so a
    // caller who needs them must end the stream or header first.
    if (state_ == HKO_WRITER_STATE_STREAM)
        EndStream(0);
    if (state_ == HKO_WRITER_STATE_HEADER)
        EndFileHeader();
    ClearHeldBack();
    DeleteEncoders();
    DeleteSound();
    FreeFrameBuffers();
    container_.Close();
    state_ = HKO_WRITER_STATE_CLOSED;
}

QORRESULT HKOAnimationWriter::BeginFileHeader(std::uint32_t keyInterval,
                                              std::uint32_t soundKeyInterval,
                                              std::uint32_t groupLength) {
    if (state_ != HKO_WRITER_STATE_OPEN)
        return QOR_FAILURE;
    keyInterval_ = keyInterval;
    soundKeyInterval_ = soundKeyInterval;
    groupLength_ = groupLength ? groupLength : 1;
    fileHeader_ = HKOFileHeader{HKO_FILE_VERSION, 0, keyInterval, 0, 0};
    imageInfo_ = {};
    previewInfo_ = {};
    hasPreviewInfo_ = false;
    soundInfo_ = {};
    soundInfoPosition_ = 0;
    sequenceWritten_ = false;
    framesWritten_ = 0;
    framesSinceKey_ = 0;
    samplesWritten_ = 0;
    soundBlocksWritten_ = 0;
    // Makes the first block of held sound a key block, as nothing comes before it to build on.
    keySinceSound_ = true;
    pendingSound_.Delete();
    pendingSamples_ = 0;
    headerEnd_ = 0;
    if (container_.DescendRecord(HKO_RECORD_HEADER) != QOR_SUCCESS)
        return QOR_FAILURE;
    // Set before the first record is written: should that fail, Close still ends the header record
    // just opened.
    state_ = HKO_WRITER_STATE_HEADER;
    return WriteRecord(HKO_RECORD_FILE_HEADER, &fileHeader_, sizeof fileHeader_);
}

QORRESULT HKOAnimationWriter::WriteRecord(const char* identifier, const void* data,
                                          unsigned length) {
    if (container_.DescendRecord(identifier) != QOR_SUCCESS)
        return QOR_FAILURE;
    const bool whole = length == 0 || container_.Write(data, length) == length;
    // Ascending comes even after a short write, so that the record is closed and the next one does
    // not end up inside it.
    const QORRESULT ascended = container_.AscendRecord();
    return whole && ascended == QOR_SUCCESS ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT HKOAnimationWriter::WriteImageInfo(const HKOImageInfoHeader* info) {
    if (state_ != HKO_WRITER_STATE_HEADER || !info)
        return QOR_FAILURE;
    imageInfo_ = *info;
    // WriteSoundData looks at this flag to decide whether sound is held for the pictures or
    // written at once.
    fileHeader_.ContentFlags |= HKO_CONTENT_IMAGE_INFO;
    return WriteRecord(HKO_RECORD_IMAGE_INFO, info, sizeof *info);
}

QORRESULT HKOAnimationWriter::WritePreviewInfo(const HKOImageInfoHeader* info) {
    if (state_ != HKO_WRITER_STATE_HEADER || !info)
        return QOR_FAILURE;
    previewInfo_ = *info;
    hasPreviewInfo_ = true;
    return WriteRecord(HKO_RECORD_PREVIEW_INFO, info, sizeof *info);
}

QORRESULT HKOAnimationWriter::WriteSoundInfo(const HKOSoundInfoHeader* info) {
    if (state_ != HKO_WRITER_STATE_HEADER || !info || info->Channels == 0 ||
        (info->BitsPerSample != 8 && info->BitsPerSample != 16))
        return QOR_FAILURE;
    soundInfo_ = *info;
    // The caller's total is not taken over. The position noted next is the start of the record,
    // before the descent.
    soundInfo_.TotalSamples = 0;
    soundInfoPosition_ = container_.GetLargePosition();
    fileHeader_.ContentFlags |= HKO_CONTENT_SOUND;
    return WriteRecord(HKO_RECORD_SOUND_INFO, &soundInfo_, sizeof soundInfo_);
}

QORRESULT HKOAnimationWriter::WriteDescription(const void* bytes, unsigned length) {
    if (state_ != HKO_WRITER_STATE_HEADER || (!bytes && length))
        return QOR_FAILURE;
    return WriteRecord(HKO_RECORD_DESCRIPTION, bytes, length);
}

QORRESULT HKOAnimationWriter::WriteSequenceTable(const HKOSequenceEntry* entries, unsigned count) {
    // Up to this count the table's size in bytes fits an unsigned.
    constexpr unsigned kMostEntries = ~0u / sizeof(HKOSequenceEntry);
    if (state_ != HKO_WRITER_STATE_HEADER || (!entries && count) || count > kMostEntries)
        return QOR_FAILURE;
    fileHeader_.FrameCount = count;
    sequenceWritten_ = true;
    return WriteRecord(HKO_RECORD_SEQUENCE, entries, unsigned(count * sizeof *entries));
}

QORRESULT HKOAnimationWriter::EndFileHeader() {
    if (state_ != HKO_WRITER_STATE_HEADER)
        return QOR_FAILURE;
    // Taken before ascending, so it marks the end of the header's contents.
    headerEnd_ = container_.GetLargePosition();
    state_ = HKO_WRITER_STATE_OPEN;
    return container_.AscendRecord();
}

// The key set is the caller's as given; Quality scales the difference set and DifferenceQuality
// the held-back one. Cut-offs move towards 64: from 16, the difference set gets 64 - 48 / 3 = 48
// and the held-back set (48 + 64) / 2 = 56, while 64 stays 64.
void HKOAnimationWriter::SetImageEncodeParameter(const HKOMAEncodeParameters* parameters) {
    if (!parameters)
        return;
    keyParameters_ = differenceParameters_ = heldParameters_ = *parameters;
    const float sd = parameters->Quality, sb = parameters->DifferenceQuality;

    HKOMAEncodeParameters& difference = differenceParameters_;
    ScaleQuantisers(difference, sd);
    difference.LumaCutOff = kAllCoefficients - (kAllCoefficients - parameters->LumaCutOff) / 3;
    difference.ChromaCutOff = kAllCoefficients - (kAllCoefficients - parameters->ChromaCutOff) / 3;
    difference.MostBytes = ScaledBytes(parameters->MostBytes, sd, kDifferenceMostShare);
    difference.LeastBytes = ScaledBytes(parameters->LeastBytes, sd, kDifferenceLeastShare);

    HKOMAEncodeParameters& held = heldParameters_;
    ScaleQuantisers(held, sb);
    held.LumaCutOff = (difference.LumaCutOff + kAllCoefficients) / 2;
    held.ChromaCutOff = (difference.ChromaCutOff + kAllCoefficients) / 2;
    held.MostBytes = ScaledBytes(parameters->MostBytes, sb, kHeldMostShare);
    held.LeastBytes = ScaledBytes(parameters->LeastBytes, sb, kHeldLeastShare);

    if (keyEncoder_)
        keyEncoder_->SetEncodeParameters(&keyParameters_);
    if (differenceEncoder_)
        differenceEncoder_->SetEncodeParameters(&differenceParameters_);
}

void HKOAnimationWriter::SetSoundEncodeParameter(const KFAEncodeParameters* parameters) {
    if (!parameters)
        return;
    soundParameters_ = *parameters;
    if (soundEncoder_)
        soundEncoder_->SetParameters(&soundParameters_);
}

const HKOSoundInfoHeader* HKOAnimationWriter::GetSoundRecord() {
    return HasSound() ? &soundInfo_ : nullptr;
}

KFAEncoder* HKOAnimationWriter::CreateSoundEncoder() {
    return new KFAEncoder;
}

QORRESULT HKOAnimationWriter::StartSound() {
    soundStream_.Empty();
    soundEncoder_ = CreateSoundEncoder();
    if (!soundEncoder_ || soundEncoder_->Initialize(&soundInfo_) != QOR_SUCCESS) {
        DeleteSound();
        return QORMessageResult(kSoundEncoderNotInitialized);
    }
    soundEncoder_->SetParameters(&soundParameters_);
    return QOR_SUCCESS;
}

void HKOAnimationWriter::DeleteSound() {
    delete soundEncoder_;
    soundEncoder_ = nullptr;
    soundStream_.Empty();
    // Sound still held is dropped, not written; WritePendingSound has to come first if it is to be
    // kept.
    pendingSound_.Delete();
    pendingSamples_ = 0;
}

QORRESULT HKOAnimationWriter::WriteSoundBlock(const void* samples, std::uint32_t count, bool key) {
    const HKOSoundBlockHeader header = {
        HKO_SOUND_BLOCK_VERSION, std::uint8_t(key ? HKO_SOUND_BLOCK_KEY : 0), {}, count};
    soundStream_.Empty();
    if (soundEncoder_->EncodeSoundData(&soundStream_, &header, samples) != QOR_SUCCESS ||
        container_.DescendRecord(HKO_RECORD_SOUND_STREAM) != QOR_SUCCESS) {
        soundStream_.Empty();
        return QOR_FAILURE;
    }
    const bool whole = container_.Write(&header, sizeof header) == sizeof header &&
                       soundStream_.Bytes().WriteToFile(&container_) == 0;
    soundStream_.Empty();
    if (container_.AscendRecord() != QOR_SUCCESS || !whole)
        return QOR_FAILURE;
    // Only a block written whole counts, since soundBlocksWritten_ sets the distance between key
    // blocks.
    samplesWritten_ += count;
    ++soundBlocksWritten_;
    return QOR_SUCCESS;
}

QORRESULT HKOAnimationWriter::WritePendingSound() {
    if (!soundEncoder_ || pendingSamples_ == 0)
        return QOR_SUCCESS;
    // The view points into pendingSound_, so the buffer is deleted only after the block is
    // written. Held sound is given up even when that fails.
    const EStreamBuffer::EView held = pendingSound_.GetBuffer();
    const QORRESULT result = WriteSoundBlock(held.pointer, pendingSamples_, keySinceSound_);
    keySinceSound_ = false;
    pendingSound_.Delete();
    pendingSamples_ = 0;
    return result;
}

QORRESULT HKOAnimationWriter::WriteSoundData(const void* samples, unsigned count) {
    if (state_ != HKO_WRITER_STATE_STREAM || !soundEncoder_ || (!samples && count))
        return QOR_FAILURE;
    if (count == 0)
        return QOR_SUCCESS;
    const std::uint64_t bytes =
        std::uint64_t(count) * soundInfo_.Channels * (soundInfo_.BitsPerSample / 8);
    if (fileHeader_.ContentFlags & HKO_CONTENT_IMAGE_INFO) {
        // Byte length and sample count must both stay within 32 bits, and the count goes up only
        // once the samples are stored, so the two agree: 1000 stereo samples of 16 bits add 4000
        // bytes.
        if (bytes > ~0u - pendingSound_.GetLength() ||
            std::uint64_t(pendingSamples_) + count > ~0u ||
            pendingSound_.Write(samples, unsigned(bytes)) != bytes)
            return QOR_FAILURE;
        pendingSamples_ += count;
        return QOR_SUCCESS;
    }
    // With an interval of 4, blocks 0, 4 and 8 are key blocks; with 0 only the first is, and the
    // modulo is not reached.
    const bool key = soundBlocksWritten_ == 0 ||
                     (soundKeyInterval_ > 0 && soundBlocksWritten_ % soundKeyInterval_ == 0);
    return WriteSoundBlock(samples, count, key);
}

QORRESULT HKOAnimationWriter::WritePalette(const std::uint32_t* entries, unsigned count) {
    if (state_ != HKO_WRITER_STATE_STREAM || (!entries && count) || count > HKO_PALETTE_ENTRIES)
        return QOR_FAILURE;
    // A palette goes straight into the stream, so it must be written before the frame it is meant
    // for; the reader gives it that frame's number.
    fileHeader_.ContentFlags |= HKO_CONTENT_PALETTE;
    return WriteRecord(HKO_RECORD_PALETTE, entries, count * 4);
}

HKOMAEncoder* HKOAnimationWriter::CreateImageEncoder() {
    return new HKOMAEncoder;
}

// The stream is emptied on both paths, so the next frame does not carry these bytes along.
// WriteToFile must return 0 for the record to count as whole, and the ascent runs either way.
QORRESULT HKOAnimationWriter::WriteStreamRecord(const char* identifier, EFrameStream& stream) {
    if (container_.DescendRecord(identifier) != QOR_SUCCESS) {
        stream.Empty();
        return QOR_FAILURE;
    }
    const int left = stream.Bytes().WriteToFile(&container_);
    stream.Empty();
    const QORRESULT ascended = container_.AscendRecord();
    return left == 0 && ascended == QOR_SUCCESS ? QOR_SUCCESS : QOR_FAILURE;
}
