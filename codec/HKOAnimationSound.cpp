// The animation's sound blocks: indexed as the reader passes them, decoded and handed to the
// sound output while sound plays.
#include "codec/HKOAnimation.h"

#include "codec/KFACommon.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kMillisecondsPerSecond = 1000;

} // namespace

// Inside a "SoundStm" record that starts at `start`.
void HKOAnimation::ReadSoundBlock(std::uint64_t start) {
    HKOSoundBlockHeader header{};
    if (file_.Read(&header, sizeof header) != sizeof header)
        return;
    if (header.Flags & HKO_SOUND_BLOCK_KEY)
        AddIndexEntry(keySounds_, HKOIndexEntry{soundPosition_, nextFrame_, start});
    soundPosition_ += header.Samples;
    if (soundPlaying_ && soundOpen_)
        DecodeSoundBlock(header, 0);
}

// The block's samples from `skipSamples` on, to the sound output; a block skipped whole is
// decoded all the same (and freed), since the blocks after a key block build on it. False
// when it could not be decoded.
bool HKOAnimation::DecodeSoundBlock(const HKOSoundBlockHeader& header, std::uint32_t skipSamples) {
    const HKOSoundInfoHeader& sound = file_.SoundInfo;
    const std::uint64_t frameBytes = std::uint64_t(sound.Channels) * sound.BitsPerSample / 8;
    if (!soundDecoder_ || header.Samples > KFA_MOST_BLOCK_SAMPLES || frameBytes == 0 ||
        header.Samples == 0)
        return false;
    const std::uint64_t bytes = std::uint64_t(header.Samples) * frameBytes;
    if (bytes > 0xFFFFFFFFu)
        return false;
    auto* buffer = static_cast<std::uint8_t*>(AllocateSoundBuffer(std::uint32_t(bytes)));
    if (!buffer)
        return false;
    soundContext_->AttachInputFile(&file_);
    const bool decoded = soundDecoder_->DecodeSoundData(soundContext_, &header, buffer) == 0;
    soundContext_->AttachInputFile(nullptr);
    if (!decoded) {
        FreeSoundBuffer(buffer);
        return false;
    }
    if (skipSamples >= header.Samples) {
        FreeSoundBuffer(buffer);
        return true;
    }
    const std::uint64_t skipped = skipSamples * frameBytes;
    if (skipped)
        std::memmove(buffer, buffer + skipped, std::size_t(bytes - skipped));
    PushSoundBuffer(buffer, std::uint32_t(bytes - skipped));
    return true;
}

void HKOAnimation::StartSoundAtCurrentFrame() {
    if (!soundOpen_)
        return;
    soundPlaying_ = true;
    const auto frame = std::uint32_t(std::max(currentFrame_.load(), 0));
    if (thread_)
        RequestOfThread(HKO_ANIMATION_SOUND_MESSAGE, frame);
    else
        SeekSound(frame);
}

// From the key block at or before the frame's sample up to where the reader stands: frame
// records met are counted and indexed, blocks decoded from the frame's sample on.
void HKOAnimation::SeekSound(std::uint32_t frame) {
    const std::uint64_t sample = std::uint64_t(FrameIndexToTime(frame)) *
                                 file_.SoundInfo.SamplesPerSecond / kMillisecondsPerSecond;
    HKOIndexEntry entry{};
    if (!FindIndexEntry(keySounds_, std::uint32_t(sample), true, entry))
        return;
    const std::uint64_t stop = file_.GetLargePosition();
    const std::uint32_t savedFrame = nextFrame_, savedSound = soundPosition_;
    file_.SeekLarge(std::int64_t(entry.position), QOR_SEEK_BEGIN);
    std::uint32_t position = entry.number;
    nextFrame_ = entry.second;
    while (file_.GetLargePosition() < stop && file_.DescendRecord(nullptr) == QOR_SUCCESS) {
        const std::uint8_t* identifier = file_.GetRecordIdentifier();
        HKOSoundBlockHeader header{};
        if (std::memcmp(identifier, HKO_RECORD_SOUND_STREAM, 8) == 0 &&
            file_.Read(&header, sizeof header) == sizeof header) {
            const std::uint64_t end = std::uint64_t(position) + header.Samples;
            DecodeSoundBlock(header, position < sample
                                         ? std::uint32_t(std::min(sample - position,
                                                                  std::uint64_t(header.Samples)))
                                         : 0);
            position = std::uint32_t(end);
        } else if (std::memcmp(identifier, HKO_RECORD_IMAGE_FRAME, 8) == 0 ||
                   std::memcmp(identifier, HKO_RECORD_DIFFERENCE_FRAME, 8) == 0) {
            ++nextFrame_;
        }
        file_.AscendRecord();
    }
    file_.SeekLarge(std::int64_t(stop), QOR_SEEK_BEGIN);
    nextFrame_ = savedFrame;
    soundPosition_ = savedSound;
}
