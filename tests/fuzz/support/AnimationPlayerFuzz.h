// The maker's animation files with sound played from any bytes, shared by the fuzz target
// and the player's tests that replay damaged files through it: the player plays the file
// to its end on a mixer in memory mode, drawing nothing, and every sound buffer it queued
// must be back with the reader when Play returns.
#pragma once

#include "tests/fuzz/support/AnimationFileFuzz.h"

#include "codec/EWaveMixingServer.h"
#include "display/HKOAnimationPlayer.h"
#include "runtime/EStreamBuffer.h"

#include <algorithm>

namespace fuzzsupport {

constexpr std::uint32_t kPlayerRate = 22050;
constexpr int kMostPlayerDraws = 64;
// A file's frame time may be anything; the mixer is moved on by at most this.
constexpr std::uint32_t kMostPlayerWait = 100;
// Decoded on the caller's thread, two records ahead.
constexpr int kPlayerQueue = -2;

class SilentPlayer : public HKOAnimationPlayer {
public:
    explicit SilentPlayer(EWaveMixingServer& mixer) : mixer_(mixer) {}

    int DrawFrame(HWND, int, int, const SIZE*, DAVDrawImage*, const DAVImageInfo* image,
                  std::uint32_t frameTime) override {
        Require(image != nullptr, "a frame is drawn");
        if (++draws_ >= kMostPlayerDraws)
            Stop();
        return Wait(frameTime);
    }
    int Wait(std::uint32_t milliseconds) override {
        const std::uint32_t moved = std::min(milliseconds, kMostPlayerWait);
        mixer_.AdvanceMemoryStream(DWORD(std::uint64_t(moved) * kPlayerRate / 1000));
        return 0;
    }

private:
    EWaveMixingServer& mixer_;
    int draws_ = 0;
};

inline void PlayWithSound(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    if (!TakeSmallAnimation(data, size, bytes))
        return;
    EStreamBuffer output;
    EWaveMixingServer mixer;
    if (mixer.OpenOnStream(&output, 500, 33, kPlayerRate, 2, 16) != QOR_SUCCESS)
        return;
    {
        EMemoryFile file;
        file.Attach(bytes.data(), unsigned(bytes.size()));
        SilentPlayer player(mixer);
        if (player.Open(&file, &mixer, kPlayerQueue, 0) == QOR_SUCCESS) {
            const int result = player.Play(nullptr, 0, 0, nullptr, 0, nullptr);
            Require(result == HKO_PLAY_ENDED || result == HKO_PLAY_STOPPED,
                    "Play ends or is stopped");
            Require(player.GetBuffersOut() == 0, "every sound buffer is back");
        }
    }
    mixer.Close();
}

} // namespace fuzzsupport
