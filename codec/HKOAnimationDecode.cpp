// Decoding frame records into the animation's frame buffers: buffers 0 and 1 are the two
// anchors (key and difference frames alternate between them), buffer 2 takes the frames
// predicted from both anchors, and buffers 3 and 4 the smoothed copies of anchors 0 and 1.
#include "codec/HKOAnimation.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kSmoothingOfAnchor = 3;

} // namespace

void HKOAnimation::DeleteRecords(std::vector<HKOFrameRecord*>& records, std::size_t from) {
    for (std::size_t i = from; i < records.size(); ++i)
        delete records[i];
    records.resize(std::min(from, records.size()));
}

void HKOAnimation::ApplyPalette(const HKOFrameRecord* record) {
    DAVImageInfo* first = buffers_[0];
    if (!first || !first->Palette)
        return;
    const unsigned bytes = std::min<unsigned>(record->size, first->PaletteEntries * 4);
    std::memcpy(first->Palette, record->bytes, bytes);
    for (int i = 1; i < bufferCount_; ++i)
        if (buffers_[i]->Palette)
            std::memcpy(buffers_[i]->Palette, first->Palette, first->PaletteEntries * 4);
}

int HKOAnimation::DecodeInto(HKOFrameRecord* record, int buffer, int smoothing,
                             std::uint32_t flags) {
    record->file.Seek(0, QOR_SEEK_BEGIN);
    context_->AttachInputFile(&record->file);
    DAVImageInfo* filter = smoothing >= 0 ? buffers_[smoothing] : nullptr;
    decoder_->SetFilterSource(filter);
    const QORRESULT result = decoder_->DecodeImage(buffers_[buffer], context_, flags);
    context_->AttachInputFile(nullptr);
    bufferFrame_[buffer] = std::int32_t(record->frame);
    bufferRecord_[buffer] = std::int32_t(record->frame);
    if (filter && decoder_->GetFilterSource()) {
        bufferFrame_[smoothing] = std::int32_t(record->frame);
        bufferRecord_[smoothing] = std::int32_t(record->frame);
    }
    decoder_->SetFilterSource(nullptr);
    return result == QOR_SUCCESS ? 0 : 1;
}

int HKOAnimation::DecodeFrameRecord(HKOFrameRecord* record, std::uint32_t flags) {
    if (!record->IsFrame()) {
        ApplyPalette(record);
        return 0;
    }
    if (orientation_)
        flags = HKOMA_DECODE_ORIENTATION;
    const bool lossy = !IsLossless();
    const int older = 1 - newest_;
    switch (record->kind) {
    case HKOFrameKind::Key: {
        decodeFlags_ &= ~HKOMA_DECODE_DIFFERENCE;
        const std::uint32_t used = (flags & ~HKOMA_DECODE_DIFFERENCE) | decodeFlags_;
        decodeFlags_ &= ~HKOMA_DECODE_FAST;
        decoder_->SetReferenceImages(nullptr, nullptr);
        newest_ = older;
        return DecodeInto(record, older, lossy ? kSmoothingOfAnchor + older : -1, used);
    }
    case HKOFrameKind::Difference:
        decoder_->SetReferenceImages(buffers_[newest_], nullptr);
        newest_ = older;
        return DecodeInto(record, older, lossy ? kSmoothingOfAnchor + older : -1,
                          flags | decodeFlags_ | HKOMA_DECODE_DIFFERENCE);
    case HKOFrameKind::TwoReference:
    default:
        decoder_->SetReferenceImages(buffers_[older], buffers_[newest_]);
        return DecodeInto(record, kTwoReferenceBuffer, kTwoReferenceBuffer,
                          flags | decodeFlags_ | HKOMA_DECODE_DIFFERENCE);
    }
}

// The first anchor after a reposition of a lossy file, with the palettes before it.
void HKOAnimation::DecodeFirstAnchor() {
    while (HKOFrameRecord* record = PopFrameRecord()) {
        const bool frame = record->IsFrame();
        DecodeFrameRecord(record, 0);
        delete record;
        if (frame)
            return;
    }
}

// The next frame record, with the palettes before it applied; null at the stream's end.
HKOFrameRecord* HKOAnimation::TakeNextFrame() {
    while (HKOFrameRecord* record = PopFrameRecord()) {
        if (record->IsFrame())
            return record;
        ApplyPalette(record);
        delete record;
    }
    return nullptr;
}

// What of the skipped frames still needs decoding before `next`: from the last key frame
// on (a lossy key frame is decoded at once, as an anchor of its own).
void HKOAnimation::SettleSkippedFrames(std::vector<HKOFrameRecord*>& skipped,
                                       const HKOFrameRecord* next) {
    if (IsLossless() && next->kind == HKOFrameKind::Key) {
        DeleteRecords(skipped);
        return;
    }
    std::size_t key = skipped.size();
    while (key-- > 0 && skipped[key]->kind != HKOFrameKind::Key) {
    }
    if (key == std::size_t(-1))
        return;
    if (IsLossless()) {
        std::for_each(skipped.begin(), skipped.begin() + key, [](HKOFrameRecord* r) { delete r; });
        skipped.erase(skipped.begin(), skipped.begin() + key);
        return;
    }
    if (key + 1 == skipped.size() && next->kind == HKOFrameKind::TwoReference)
        return;
    DecodeFrameRecord(skipped[key], HKOMA_DECODE_FAST);
    std::for_each(skipped.begin(), skipped.begin() + key + 1, [](HKOFrameRecord* r) { delete r; });
    skipped.erase(skipped.begin(), skipped.begin() + key + 1);
}

void HKOAnimation::FinishAtStreamEnd() {
    // The header's count is the file's word; a count past the signed range ends at the largest
    // frame number the buffers can name.
    const std::int64_t count = GetFrameCount();
    const std::int32_t last =
        std::int32_t(std::min<std::int64_t>(count - 1, std::numeric_limits<std::int32_t>::max()));
    bufferFrame_[newest_] = last;
    currentFrame_ = last;
}

int HKOAnimation::AdvanceFrames(std::uint32_t count) {
    if (!IsOpen())
        return 1;
    std::vector<HKOFrameRecord*> skipped;
    HKOFrameRecord* next = nullptr;
    for (std::uint32_t taken = 0; taken < count; ++taken) {
        HKOFrameRecord* record = TakeNextFrame();
        if (!record)
            break;
        if (record->kind == HKOFrameKind::TwoReference)
            delete record;
        else
            skipped.push_back(record);
    }
    next = TakeNextFrame();
    if (!next) {
        DeleteRecords(skipped);
        FinishAtStreamEnd();
        return 0;
    }
    SettleSkippedFrames(skipped, next);
    if (!skipped.empty() || count > 0)
        decodeFlags_ |= HKOMA_DECODE_FAST;
    for (HKOFrameRecord* record : skipped)
        DecodeFrameRecord(record, 0);
    DeleteRecords(skipped);
    const int result = DecodeFrameRecord(next, 0);
    const bool twoReference = next->kind == HKOFrameKind::TwoReference;
    delete next;
    if (IsLossless())
        currentFrame_ = bufferFrame_[newest_];
    else
        currentFrame_ =
            twoReference ? bufferFrame_[kTwoReferenceBuffer] : bufferFrame_[1 - newest_];
    return result;
}
