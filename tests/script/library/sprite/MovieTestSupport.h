// Movies the MovieSprite tests play: animations of the library's format written by the
// animation writer (frames told apart by colour, optionally a side-by-side stereo pair and
// a lossless tone), and the fixture that runs scripts with a memory-mode mixing server.
#pragma once

#include "../resource/ResourceTestSupport.h"
#include "codec/CodecTestSupport.h"
#include "codec/HKOAnimationWriter.h"
#include "codec/KFASoundFile.h"
#include "codec/PictureCodecSupport.h"
#include "runtime/EMemoryFile.h"
#include "script/library/sprite/ZUNMovieSprite.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace movietest {

constexpr int kMovieWidth = 24, kMovieHeight = 16;
constexpr std::uint32_t kSoundRate = 22050;

// The colour of frame i (the left eye's for a pair): distinct, with a white top row so that
// a picture upside down shows; the right eye's is its inverse.
inline std::uint32_t FrameColour(int index) {
    return 0xC00000u | std::uint32_t(40 + 30 * index) << 8 | std::uint32_t(200 - 20 * index);
}
inline std::uint32_t PixelOf(int index, int x, int y, bool rightEye) {
    if (y == 0)
        return 0xFFFFFF;
    return rightEye ? (~FrameColour(index) & 0xFFFFFF) : FrameColour(index);
}

struct MovieShape {
    int frames = 5;
    std::uint32_t totalTime = 500;
    bool stereoPair = false;
    // Samples of a tone spread over the frames.
    std::uint32_t soundSamples = 0;
    std::uint32_t soundRate = kSoundRate;
};

inline std::vector<std::int16_t> Tone(std::uint32_t samples) {
    std::vector<std::int16_t> tone(std::size_t(samples) * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(6000 * std::sin(double(i / 2) * 0.07) + (i % 2 ? 900 : -900));
    return tone;
}

inline std::string WrittenMovie(const MovieShape& shape = {}) {
    const int width = shape.stereoPair ? kMovieWidth * 2 : kMovieWidth;
    HKOImageInfoHeader info = codectest::LosslessInfo(codectest::PictureKind::Bits32, width,
                                                      kMovieHeight, HKO_ARCHITECTURE_HUFFMAN, 3);
    if (shape.stereoPair)
        info.Format |= ImageFlagStereoPair;
    codectest::KFASoundFileShape sound;
    sound.rate = shape.soundRate;
    const HKOSoundInfoHeader soundInfo = codectest::KFASoundInfo(sound, 0);
    const std::vector<std::int16_t> tone = Tone(shape.soundSamples);
    EMemoryFile file;
    HKOAnimationWriter writer;
    EXPECT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(writer.Open(&file, HKO_KIND_ANIMATION), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginFileHeader(0, 0, 1), QOR_SUCCESS);
    EXPECT_EQ(writer.WriteImageInfo(&info), QOR_SUCCESS);
    if (shape.soundSamples)
        EXPECT_EQ(writer.WriteSoundInfo(&soundInfo), QOR_SUCCESS);
    EXPECT_EQ(writer.EndFileHeader(), QOR_SUCCESS);
    EXPECT_EQ(writer.BeginStream(), QOR_SUCCESS);
    std::uint32_t written = 0;
    for (int f = 0; f < shape.frames; ++f) {
        const std::uint32_t until =
            std::uint32_t(std::uint64_t(shape.soundSamples) * std::uint32_t(f + 1) /
                          std::uint32_t(shape.frames));
        if (until > written)
            EXPECT_EQ(writer.WriteSoundData(tone.data() + std::size_t(written) * 2, until - written),
                      QOR_SUCCESS);
        written = until;
        codectest::Frame frame =
            codectest::KindFrame(codectest::PictureKind::Bits32, width, kMovieHeight);
        for (int y = 0; y < kMovieHeight; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t colour = PixelOf(f, x % kMovieWidth, y, x >= kMovieWidth);
                std::memcpy(frame.Pixel(x, y), &colour, 4);
            }
        if (shape.stereoPair) {
            frame.Info()->Format |= ImageFlagStereoPair;
            frame.Info()->Width = kMovieWidth;
        }
        EXPECT_EQ(writer.WriteImageFrame(frame.Info(), HKO_WRITE_TOP_ROW_FIRST), QOR_SUCCESS);
    }
    EXPECT_EQ(writer.EndStream(shape.totalTime), QOR_SUCCESS);
    writer.Close();
    std::string bytes(std::size_t(file.GetLength()), '\0');
    file.Seek(0, QOR_SEEK_BEGIN);
    file.Read(bytes.data(), unsigned(bytes.size()));
    return bytes;
}

// Scripts with the MovieSprite at hand and a memory-mode mixing server as the process's.
class MovieTest : public resourcetest::ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        server = InstallMemoryServer();
    }
    ZUNMovieSprite* Movie(const std::u16string& name) {
        return DynamicCastToMovieSprite(ZUNReference::Follow(Global(name)));
    }
    EWaveMixingServer* server = nullptr;
};

} // namespace movietest
