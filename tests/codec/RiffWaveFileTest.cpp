/*
 * Checks ReadRiffWaveFile on one fixture and on files put together in memory. Riff starts a file,
 * Append adds chunks to it, and the reader's result is judged by the fields of RiffWaveFile or,
 * for damaged files, by the text of the error message.
 */
#include "codec/RiffWaveFile.h"

#include "runtime/QORResult.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFixture(const char* name) {
    std::ifstream file(kmwtest::TestDataPath("sound", name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The declared length is separate from the body, so a case can claim more bytes than it holds or
// leave a pad byte uncounted. It is written low byte first, and no pad byte is added here.
void Append(Bytes& bytes, const char* id, const Bytes& body, std::uint32_t length) {
    bytes.insert(bytes.end(), id, id + 4);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(std::uint8_t(length >> shift));
    bytes.insert(bytes.end(), body.begin(), body.end());
}

// The RIFF size stays zero even in the files that must be read successfully, so the reader may not
// depend on it.
Bytes Riff() {
    return {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
}

// PCM, 2 channels, 0xAC44 = 44100 frames a second, 0x2B110 = 176400 bytes a second, 4 bytes a
// frame, 16 bits a sample.
const Bytes kFormat16 = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};

TEST(RiffWaveFile, ReadsTheFixtureInPlace) {
    const Bytes file = ReadFixture("tone-stereo16.wav");
    ASSERT_FALSE(file.empty());
    RiffWaveFile wave;
    ASSERT_EQ(ReadRiffWaveFile(file.data(), file.size(), &wave), QOR_SUCCESS);
    EXPECT_EQ(wave.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wave.format.nChannels, 2);
    EXPECT_EQ(wave.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(wave.format.wBitsPerSample, 16);
    EXPECT_EQ(wave.format.cbSize, 0) << "a 16-byte chunk leaves cbSize zero";
    EXPECT_EQ(wave.dataLength, 22050u / 2 * 4);
    // The data pointer lies inside the caller's buffer, so `file` has to outlive the use of
    // `wave`.
    EXPECT_EQ(wave.data + wave.dataLength, file.data() + file.size());
}

TEST(RiffWaveFile, SkipsOtherChunksWithTheirPadBytesAndKeepsFormatBytesPastEighteen) {
    Bytes file = Riff();
    // Three bytes are declared and the fourth is the pad byte that keeps the next chunk on an even
    // offset.
    Append(file, "LIST", {1, 2, 3, 0}, 3);
    Bytes format = kFormat16;
    // cbSize 2 fills bytes 16 and 17, and its two extra bytes land at 18 and 19.
    format.insert(format.end(), {2, 0, 0xAB, 0xCD});
    Append(file, "fmt ", format, 20);
    Append(file, "fact", {9, 9, 9, 9}, 4);
    Append(file, "data", {5, 6, 7, 8}, 4);
    RiffWaveFile wave;
    ASSERT_EQ(ReadRiffWaveFile(file.data(), file.size(), &wave), QOR_SUCCESS);
    EXPECT_EQ(wave.format.cbSize, 2);
    ASSERT_EQ(wave.formatLength, 20u);
    EXPECT_EQ(wave.formatChunk[19], 0xCD);
    ASSERT_EQ(wave.dataLength, 4u);
    EXPECT_EQ(wave.data[0], 5);
}

TEST(RiffWaveFile, CbSizeCountsOnlyTheBytesTheFormatChunkHolds) {
    Bytes file = Riff();
    Bytes format = kFormat16;
    format[0] = 2; // a compressed format tag
    // cbSize claims 0x20 = 32 bytes, but a 19-byte chunk holds only 19 - 18 = 1 past the fixed
    // part.
    format.insert(format.end(), {0x20, 0, 0xAB});
    Append(file, "fmt ", format, 19);
    file.push_back(0);
    Append(file, "data", {5, 6}, 2);
    RiffWaveFile wave;
    ASSERT_EQ(ReadRiffWaveFile(file.data(), file.size(), &wave), QOR_SUCCESS);
    EXPECT_EQ(wave.format.cbSize, 1);
    EXPECT_EQ(wave.data[0], 5) << "the pad byte after the format is skipped";
}

TEST(RiffWaveFile, DamagedFilesGiveTheirMessages) {
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    Bytes notWave = Riff();
    notWave[8] = 'A';
    Bytes dataFirst = Riff();
    Append(dataFirst, "data", {1, 2}, 2);
    Append(dataFirst, "fmt ", kFormat16, 16);
    Bytes noFormat = Riff();
    Append(noFormat, "data", {1, 2}, 2);
    Bytes shortFormat = Riff();
    Append(shortFormat, "fmt ", kFormat16, 40);
    Bytes shortData = Riff();
    Append(shortData, "fmt ", kFormat16, 16);
    // The data begins at offset 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, which would look
    // like a place inside the file.
    Append(shortData, "data", {1, 2}, 0xFFFFFFF0u);
    Bytes hugeSkip = Riff();
    // Rounding this odd length up to even gives 2^32, which is zero in 32 bits.
    Append(hugeSkip, "JUNK", {}, 0xFFFFFFFFu);
    // Conversions would divide by the rate, the channels or the bytes of a frame.
    const auto withFormat = [](int at, std::uint8_t value) {
        // Sets the 16-bit field at `at`. For the rate at 4 the upper half is already zero, so the
        // whole field becomes 0. Two bits in stereo make 2 * 2 / 8 = 0 whole bytes a frame.
        Bytes file = Riff(), format = kFormat16;
        format[at] = value;
        format[at + 1] = 0;
        Append(file, "fmt ", format, 16);
        Append(file, "data", {1, 2}, 2);
        return file;
    };

    const Case cases[] = {
        {"eleven bytes", Bytes(11, 'R'), "音声ヘッダの読みこみに失敗しました。"},
        {"not WAVE", notWave, "無効な音声ヘッダです。"},
        {"no format chunk", noFormat, "無効な音声ヘッダです。"},
        {"a chunk longer than the file", hugeSkip, "無効な音声ヘッダです。"},
        // The data chunk is skipped while the format is looked for.
        {"data before format", dataFirst, "無効な音声データヘッダです。"},
        {"format chunk cut short", shortFormat, "音声フォーマットの読み込みに失敗しました。"},
        {"data chunk cut short", shortData, "音声データの読み込みに失敗しました。"},
        {"no channels", withFormat(2, 0), "無効な音声ヘッダです。"},
        {"no rate", withFormat(4, 0), "無効な音声ヘッダです。"},
        {"two-bit stereo PCM", withFormat(14, 2), "無効な音声ヘッダです。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiffWaveFile wave;
        EXPECT_STREQ(GetErrorMessage(ReadRiffWaveFile(c.file.data(), c.file.size(), &wave)),
                     c.message);
    }
}

} // namespace
