// Opening, closing and moving through an animation; the record reader and its thread are
// in HKOAnimationReader.cpp, decoding in HKOAnimationDecode.cpp, sound in
// HKOAnimationSound.cpp.
#include "codec/HKOAnimation.h"

#include "runtime/DebugTrace.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstdlib>

const char* const kHKOAnimationCannotOpenHeader = "ファイルヘッダを開けませんでした。";
const char* const kHKOAnimationDecoderFailed = "デコーダーの初期化に失敗しました。";

namespace {

constexpr unsigned kContextBufferBytes = 0x10000;
constexpr std::uint32_t kTrueColourBits = 24;
constexpr std::uint32_t kFrameBufferBits = 32;
constexpr std::uint32_t kIndexedMostBits = 8;

} // namespace

HKOFrameRecord::~HKOFrameRecord() {
    file.Release();
    qorHeapFree(nullptr, bytes, 0);
}

HKOAnimation::~HKOAnimation() {
    // Virtual calls made from here reach this class's versions, not a derived one's. A class that
    // overrides DeleteImageBuffer or CloseSoundOutput has to call Close in its own destructor.
    Close();
}

// ---- the overridable parts ---------------------------------------------------------------

DAVImageInfo* HKOAnimation::CreateImageBuffer(std::uint32_t format, std::int32_t width,
                                              std::int32_t height, std::uint32_t bits) {
    if (width <= 0 || height <= 0 || bits == 0 || bits > kFrameBufferBits)
        return nullptr;
    // Rounded up to a multiple of 4: 5 pixels of 24 bits take 15 bytes and get 16. The sums are in
    // 64 bits so that the limits below see the true sizes.
    const std::uint64_t rowBytes = (std::uint64_t(width) * bits / 8 + 3) & ~std::uint64_t{3};
    const std::uint64_t pixelBytes = rowBytes * std::uint64_t(height);
    // Depths up to 8 bits get a full palette, 256 entries at 8 bits; deeper images get none.
    const std::uint64_t entries = bits <= kIndexedMostBits ? std::uint64_t{1} << bits : 0;
    const std::uint64_t header = (sizeof(DAVImageInfo) + entries * 4 + 15) & ~std::uint64_t{15};
    // The pixel size must fit the signed ImageSize, and the whole block the heap's unsigned size.
    if (pixelBytes > 0x7FFFFFFFu || header + pixelBytes > 0xFFFFFFFFu)
        return nullptr;
    auto* block = static_cast<std::uint8_t*>(
        qorHeapAllocate(nullptr, unsigned(header + pixelBytes), QOR_HEAP_ZERO_FILL));
    if (!block)
        return nullptr;
    auto* image = reinterpret_cast<DAVImageInfo*>(block);
    image->InfoSize = DAVImageViewInfoSize;
    image->Format = format;
    image->Palette =
        entries ? reinterpret_cast<std::uint32_t*>(block + sizeof(DAVImageInfo)) : nullptr;
    image->PaletteEntries = std::uint32_t(entries);
    image->Pixels = block + header;
    // Only the reported width is halved; the pitch still spans both halves. A 640-pixel pair at 32
    // bits has Width 320 and Pitch 2560.
    image->Width = (format & ImageFlagStereoPair) ? width / 2 : width;
    image->Height = height;
    image->BitsPerPixel = bits;
    image->Pitch = std::int32_t(rowBytes);
    image->ImageSize = std::int32_t(pixelBytes);
    return image;
}

void HKOAnimation::DeleteImageBuffer(DAVImageInfo* buffer) {
    // View, palette and pixels are one block, so one call frees them all.
    qorHeapFree(nullptr, buffer, 0);
}

HKOMADecoder* HKOAnimation::CreateImageDecoder() {
    return new HKOMADecoder;
}

KFADecoder* HKOAnimation::CreateSoundDecoder() {
    return new KFADecoder;
}

bool HKOAnimation::OpenSoundOutput(std::uint32_t, std::uint32_t, std::uint32_t) {
    // A false answer leaves soundOpen_ false, and Close then does not call CloseSoundOutput.
    return false;
}

void HKOAnimation::CloseSoundOutput() {}

void HKOAnimation::PushSoundBuffer(void* buffer, std::uint32_t) {
    FreeSoundBuffer(buffer);
}

void* HKOAnimation::AllocateSoundBuffer(std::uint32_t bytes) {
    return qorHeapAllocate(nullptr, bytes ? bytes : 1, 0);
}

void HKOAnimation::FreeSoundBuffer(void* buffer) {
    qorHeapFree(nullptr, buffer, 0);
}

void HKOAnimation::StopSound() {
    soundPlaying_ = false;
}

// ---- opening and closing -----------------------------------------------------------------

QORRESULT HKOAnimation::Open(QORFileObject* file, int queueLimit, std::uint32_t flags) {
    // Whatever was open is dropped first, even if the new file then fails to open.
    Close();
    if (!file || file_.Open(file, HKO_OPEN_STREAM) != QOR_SUCCESS ||
        !(file_.PresenceFlags & HKO_HAS_IMAGE_INFO)) {
        DebugTrace("[HKOAnimation::Open] HKO ファイルヘッダを開けませんでした。\n");
        file_.Close();
        return QORMessageResult(kHKOAnimationCannotOpenHeader);
    }
    source_ = file;
    if (QORRESULT result = CreateDecoders(); result != QOR_SUCCESS) {
        Close();
        return result;
    }
    // Answers nothing: if sound cannot be set up, the animation still opens, without it.
    OpenSound();
    orientation_ = flags & HKO_ANIMATION_ORIENTATION;
    decodeFlags_ = flags;
    // Widened before the sign is turned, since the lowest int has no positive counterpart. 0 gives
    // 30, -5 gives 5, 12 gives 12.
    queueLimit_ = queueLimit == 0  ? HKO_ANIMATION_DEFAULT_QUEUE
                  : queueLimit < 0 ? unsigned(-std::int64_t{queueLimit})
                                   : unsigned(queueLimit);
    // Must be set before CreateFrameBuffers, which takes the number of buffers from it, just as
    // queueLimit_ must be set before CreateQueue.
    lossless_ = file_.ImageInfo.Transformation == HKO_TRANSFORM_LOSSLESS;
    lookAhead_ = lossless_ ? -1 : 0;
    if (!CreateFrameBuffers() || !CreateQueue()) {
        Close();
        return QOR_FAILURE;
    }
    currentFrame_ = 0;
    newest_ = 0;
    if (queueLimit > 0) {
        if (StartThread() != QOR_SUCCESS) {
            Close();
            return QOR_FAILURE;
        }
    } else {
        // The position is noted as frame 0's start before Refill reads on from it.
        AddIndexEntry(keyFrames_, HKOIndexEntry{0, 0, file_.GetLargePosition()});
        Refill();
    }
    // Success therefore means that frame 0 has been decoded.
    return Rewind() == 0 ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT HKOAnimation::CreateDecoders() {
    decoder_ = CreateImageDecoder();
    if (!decoder_ || decoder_->Initialize(&file_.ImageInfo) != QOR_SUCCESS) {
        DebugTrace("[HKOAnimation::Open] デコーダーの初期化に失敗しました。\n");
        delete decoder_;
        // IsOpen tests this pointer, so it must not be left dangling after a failure.
        decoder_ = nullptr;
        return QORMessageResult(kHKOAnimationDecoderFailed);
    }
    context_ = new HKOMADecodeContext(kContextBufferBytes);
    return context_ ? QOR_SUCCESS : QOR_FAILURE;
}

void HKOAnimation::OpenSound() {
    if (!(file_.PresenceFlags & HKO_HAS_SOUND_INFO))
        return;
    soundDecoder_ = CreateSoundDecoder();
    if (!soundDecoder_ || soundDecoder_->Initialize(&file_.SoundInfo) != QOR_SUCCESS) {
        delete soundDecoder_;
        soundDecoder_ = nullptr;
        return;
    }
    soundContext_ = new HKOMADecodeContext(kContextBufferBytes);
    const HKOSoundInfoHeader& sound = file_.SoundInfo;
    // The decoder and its context stay even when there is no output; Close frees them.
    soundOpen_ = soundContext_ &&
                 OpenSoundOutput(sound.Channels, sound.SamplesPerSecond, sound.BitsPerSample);
}

bool HKOAnimation::CreateFrameBuffers() {
    const HKOImageInfoHeader& info = file_.ImageInfo;
    // 24-bit files are given 32-bit buffers; other depths keep their own.
    const std::uint32_t bits =
        info.BitsPerPixel == kTrueColourBits ? kFrameBufferBits : info.BitsPerPixel;
    // The sign is dropped after widening, so the lowest 32-bit value becomes 2147483648 and is
    // refused below instead of overflowing.
    const std::int64_t height = std::llabs(std::int64_t{info.Height});
    if (height > 0x7FFFFFFF)
        return false;
    bufferCount_ = IsLossless() ? kAnchors : kLossyBuffers;
    for (int i = 0; i < bufferCount_; ++i) {
        buffers_[i] = CreateImageBuffer(info.Format, info.Width, std::int32_t(height), bits);
        // Buffers already made stay in their slots, and Open frees them by calling Close.
        if (!buffers_[i])
            return false;
        bufferFrame_[i] = bufferRecord_[i] = -1;
    }
    return true;
}

bool HKOAnimation::CreateQueue() {
    // A file cannot hold more records than its bytes allow, whatever its header says.
    const std::uint64_t records = source_->GetLargeLength() / HKO_LEAST_RECORD_BYTES + 1;
    // An interval of 0 is taken as the whole length, giving room for 2 entries. 300 frames with an
    // interval of 15 give 21. The max below keeps a file of 0 frames from dividing by zero.
    const std::uint64_t interval = GetKeyFrameInterval() ? GetKeyFrameInterval() : GetFrameCount();
    const std::uint64_t keys = GetFrameCount() / std::max<std::uint64_t>(interval, 1) + 1;
    keyFrames_.reserve(std::size_t(std::min(keys, records)));
    return queue_.Reserve(std::min<std::uint64_t>(queueLimit_, records)) == 0 &&
           notEmpty_.CreateManualReset(false) == 0 && room_.CreateManualReset(false) == 0;
}

void HKOAnimation::Close() {
    // The thread must have ended before anything below goes, since it works with the events, the
    // queue and the file. Pointers are nulled along the way, so a second Close finds nothing to
    // free.
    if (thread_) {
        PostThreadMessageA(thread_->GetThreadId(), HKO_ANIMATION_END_MESSAGE, 0, 0);
        thread_->Wait(INFINITE);
        delete thread_;
        thread_ = nullptr;
    }
    notEmpty_.Close();
    room_.Close();
    DeleteQueue();
    keyFrames_.clear();
    keySounds_.clear();
    // Goes over all the slots whatever bufferCount_ says; those never filled are null.
    for (int i = 0; i < kLossyBuffers; ++i) {
        if (buffers_[i])
            DeleteImageBuffer(buffers_[i]);
        buffers_[i] = nullptr;
        bufferFrame_[i] = bufferRecord_[i] = -1;
    }
    bufferCount_ = 0;
    delete decoder_;
    decoder_ = nullptr;
    delete context_;
    context_ = nullptr;
    delete soundDecoder_;
    soundDecoder_ = nullptr;
    delete soundContext_;
    soundContext_ = nullptr;
    if (soundOpen_)
        CloseSoundOutput();
    soundOpen_ = false;
    soundPlaying_ = false;
    file_.Close();
    // The caller owns the file object, so it is only forgotten here.
    source_ = nullptr;
    currentFrame_ = -1;
    nextFrame_ = soundPosition_ = 0;
    lookAhead_ = -1;
}

// ---- queries -----------------------------------------------------------------------------

int HKOAnimation::CurrentBuffer() const {
    // Searches from the top, so when two buffers hold the current frame the higher one wins.
    // Buffer 0 is the answer when no other matches and is not itself checked.
    for (int i = bufferCount_ - 1; i >= 1; --i)
        if (bufferFrame_[i] == currentFrame_)
            return i;
    return 0;
}

DAVImageInfo* HKOAnimation::GetCurrentFrameImage() const {
    return bufferCount_ ? buffers_[CurrentBuffer()] : nullptr;
}

std::int32_t HKOAnimation::GetCurrentFrameRecord() const {
    return bufferCount_ ? bufferRecord_[CurrentBuffer()] : -1;
}

bool HKOAnimation::IsKeyFrameNumber(std::uint32_t frame) const {
    const std::uint32_t interval = GetKeyFrameInterval();
    // Zero is ruled out before the remainder is taken. An interval of 15 makes 0, 15 and 30 key
    // frames; an interval of 0 leaves only frame 0.
    return interval == 1 || frame == 0 || (interval != 0 && frame % interval == 0);
}

std::uint32_t HKOAnimation::FrameIndexToTime(std::uint32_t frame) const {
    const std::uint32_t count = GetFrameCount();
    // The product needs 64 bits. Frame 30 of 300 in 10000 ms gives 1000 ms.
    return count ? std::uint32_t(std::uint64_t{frame} * GetTotalTime() / count) : 0;
}

std::uint32_t HKOAnimation::TimeToFrameIndex(std::uint32_t milliseconds) const {
    const std::uint32_t total = GetTotalTime();
    // Rounds down like FrameIndexToTime, so a round trip can land a frame early: with 3 frames in
    // 100 ms, frame 1 gives 33 ms, and 33 ms gives frame 0.
    return total ? std::uint32_t(std::uint64_t{milliseconds} * GetFrameCount() / total) : 0;
}

// ---- moving ------------------------------------------------------------------------------

int HKOAnimation::Rewind() {
    if (!IsOpen())
        return 1;
    // With a decode-ahead thread the reading position is that thread's to move, so it is asked to
    // do so; otherwise it is moved here.
    if (thread_) {
        if (!RequestOfThread(HKO_ANIMATION_SEEK_MESSAGE, 0))
            return 1;
    } else {
        Reposition(0);
        Refill();
    }
    // Skips nothing and decodes the next frame, which is now frame 0.
    return AdvanceFrames(0) == 0 ? 0 : 1;
}

int HKOAnimation::SeekToFrame(std::uint32_t frame) {
    if (!IsOpen())
        return 1;
    const auto current = std::uint32_t(currentFrame_);
    // The sign is tested as well because -1, for no frame, turns into a huge unsigned number.
    if (currentFrame_ >= 0 && frame == current)
        return 0;
    const std::uint32_t interval = GetKeyFrameInterval();
    // A later frame before the next key frame is reached by reading on, without a jump. With an
    // interval of 15, going from 17 to 20 skips 2 frames and decodes the third. An interval of 0
    // allows this for any later frame and is tested before the divisions.
    if (currentFrame_ >= 0 && frame > current &&
        (interval == 0 || frame / interval == current / interval))
        return AdvanceFrames(frame - current - 1) == 0 ? 0 : 1;
    // Only a jump stops the sound; reading on above leaves it playing.
    if (soundPlaying_)
        StopSound();
    // The last key frame at or before the target: 37 with an interval of 15 gives 30.
    const std::uint32_t key = interval ? frame / interval * interval : 0;
    if (thread_) {
        if (!RequestOfThread(HKO_ANIMATION_SEEK_MESSAGE, key))
            return 1;
    } else {
        Reposition(key);
    }
    // The key frame is decoded first, as the frames after it build on it. For 37 from key frame
    // 30, the second call then skips 6 frames and decodes the seventh.
    int result = AdvanceFrames(0);
    if (result == 0 && key < frame)
        result = AdvanceFrames(frame - key - 1);
    return result == 0 ? 0 : 1;
}

std::uint32_t HKOAnimation::SkipFramesToTime(std::uint32_t milliseconds) {
    const std::uint32_t target = TimeToFrameIndex(milliseconds);
    // The target is already reached or passed, so there is nothing to skip.
    if (currentFrame_ >= 0 && std::uint32_t(currentFrame_) >= target)
        return 0;
    std::uint32_t ahead = target - std::uint32_t(std::max(currentFrame_.load(), 0));
    const std::uint32_t held = lookAhead_ > 0 ? std::uint32_t(lookAhead_) : 0;
    // A target among the held frames is settled without looking at the queue: with 3 held and the
    // target 2 ahead, the answer is 1, and the frame decoded next is the target.
    if (held != 0) {
        if (ahead == held)
            return held;
        if (ahead < held)
            return ahead - 1;
    }
    // The decode-ahead thread may change the queue during the search.
    QORScopedLock guard(lock_);
    // Looks no further than the target, and backwards, so the key frame nearest to it is found
    // first.
    const unsigned searched = std::min<std::uint64_t>(ahead, queue_.GetCount());
    for (unsigned i = searched; i-- > 0;) {
        if (queue_.GetAt(i)->kind != HKOFrameKind::Key)
            continue;
        // Palettes lie in the queue but are not frames, so they are left out of the count. For
        // difference, palette, difference, key, the answer is 2, and AdvanceFrames(2) then decodes
        // the key frame.
        std::uint32_t before = 0;
        for (unsigned j = 0; j < i; ++j)
            before += queue_.GetAt(j)->IsFrame() ? 1 : 0;
        return before;
    }
    // Without a key frame in reach, only the held frames can be skipped, or none.
    return held;
}
