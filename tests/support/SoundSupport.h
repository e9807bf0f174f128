// Helpers of the sound tests.
#pragma once

#include "host/mmsystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace kmwtest {

inline WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits) {
    const WORD align = WORD(channels * bits / 8);
    return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

// SDL's disk driver for as long as it lives: every sound device opened meanwhile writes
// what it plays to a file of the test's own, which a device's close completes.
class DiskAudio {
public:
    explicit DiskAudio(const std::string& name)
        : path_(::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".raw") {
        HostSetAudioDriver("disk", path_.c_str());
    }
    ~DiskAudio() {
        HostSetAudioDriver(nullptr, nullptr);
        std::remove(path_.c_str());
    }
    DiskAudio(const DiskAudio&) = delete;
    DiskAudio& operator=(const DiskAudio&) = delete;

    // What was played, as 16-bit samples.
    std::vector<std::int16_t> Samples() const {
        std::ifstream in(path_, std::ios::binary);
        const std::vector<char> raw(std::istreambuf_iterator<char>(in), {});
        std::vector<std::int16_t> samples(raw.size() / 2);
        if (!samples.empty())
            std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        return samples;
    }

private:
    std::string path_;
};

} // namespace kmwtest
