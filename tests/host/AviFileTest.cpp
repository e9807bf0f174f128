/*
 * Exercises the host's AVI file calls on fixtures and on scratch files. Reading goes from file to
 * stream to frame getter, and each frame comes back as a DIB whose pixels are compared with a
 * formula. Further tests patch size fields in a small file to see that inflated claims are refused
 * at little memory cost. Writing follows a fixed order of stream, format and samples, and the
 * result is reopened to check its length. Files and streams are reference counted, so a stream
 * stays usable after its file has been released.
 */
#include "host/vfw.h"
#include "support/SanitizerMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>

namespace {

std::string Fixture(const std::string& name) {
    return kmwtest::TestDataPath("media", name);
}

// Blue, green and red of a 24-bit DIB pixel, row 0 being the picture's top row.
std::uint32_t DibPixel(const void* dib, int x, int y) {
    const auto* header = static_cast<const BITMAPINFOHEADER*>(dib);
    // DIB rows are padded to 4 bytes: 4 pixels of 24 bits are 96 bits, which gives 12 bytes, while
    // 5 pixels need 15 and take 16.
    const int stride = (header->biWidth * header->biBitCount + 31) / 32 * 4;
    // Pixels follow the header and the colour table, whose entries are 4 bytes each.
    const auto* rows =
        static_cast<const std::uint8_t*>(dib) + header->biSize + 4 * header->biClrUsed;
    // A positive height means the bottom row is stored first, so y = 0 reads the last stored row.
    const std::uint8_t* p = rows + (header->biHeight - 1 - y) * stride + x * header->biBitCount / 8;
    return p[0] | p[1] << 8 | p[2] << 16;
}

// Pixel (x, y) of frame n of uncompressed.avi.
std::uint32_t Expected(int x, int y, int n) {
    // Each channel encodes one coordinate and stays within a byte up to frame 35 (245), row 2
    // (200) and column 3 (180). Pixel (3, 2) of frame 1 is 0xB4C807.
    return std::uint32_t(7 * n) | std::uint32_t(100 * y) << 8 | std::uint32_t(60 * x) << 16;
}

} // namespace

TEST(AviFile, DescribesFilesAndStreams) {
    AVIFileInit();
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, Fixture("uncompressed.avi").c_str(), OF_READ, nullptr),
              AVIERR_OK);
    AVIFILEINFOA info{};
    ASSERT_EQ(AVIFileInfoA(file, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.dwStreams, 1u);
    EXPECT_EQ(info.dwWidth, 4u);
    EXPECT_EQ(info.dwHeight, 3u);
    EXPECT_EQ(info.dwLength, 36u);

    PAVISTREAM stream = nullptr;
    // The file holds a single video stream, so asking for audio finds no data.
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 0), AVIERR_NODATA);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
    // The stream keeps the file alive.
    EXPECT_EQ(AVIFileRelease(file), 1u);
    AVISTREAMINFOA streamInfo{};
    ASSERT_EQ(AVIStreamInfoA(stream, &streamInfo, sizeof streamInfo), AVIERR_OK);
    EXPECT_EQ(streamInfo.fccType, streamtypeVIDEO);
    // The frame rate is rate over scale. At 10 frames a second a sample lasts 100 ms, so position
    // 36, just past the last sample, is 3600 ms.
    EXPECT_EQ(double(streamInfo.dwRate) / streamInfo.dwScale, 10.0);
    EXPECT_EQ(streamInfo.rcFrame.right, 4);
    EXPECT_EQ(AVIStreamStart(stream), 0);
    EXPECT_EQ(AVIStreamLength(stream), 36);
    EXPECT_EQ(AVIStreamSampleToTime(stream, 36), 3600);
    EXPECT_EQ(AVIStreamSampleToTime(stream, 1), 100);
    // The file reference was given up earlier, so this is the last one and the count reaches 0.
    EXPECT_EQ(AVIStreamRelease(stream), 0u);
    AVIFileExit();
}

TEST(AviFile, GivesFramesInAnyOrderAsBottomUpDibs) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, Fixture("uncompressed.avi").c_str(), OF_READ, nullptr),
              AVIERR_OK);
    PAVISTREAM stream = nullptr;
    // A type of 0 asks for a stream of any type.
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), AVIERR_OK);
    AVIFileRelease(file);

    PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(frames, nullptr);
    // The order jumps forwards and backwards, so a getter that could only decode onwards would
    // return wrong pixels for frames 3, 2 or 20.
    for (int n : {0, 1, 35, 3, 2, 20}) {
        const void* dib = AVIStreamGetFrame(frames, n);
        ASSERT_NE(dib, nullptr) << n;
        const auto* header = static_cast<const BITMAPINFOHEADER*>(dib);
        EXPECT_EQ(header->biBitCount, 24);
        EXPECT_EQ(header->biHeight, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(DibPixel(dib, x, y), Expected(x, y, n)) << n << ": " << x << "," << y;
    }
    // Valid positions are 0 to 35; one past the end and a negative one both give null.
    EXPECT_EQ(AVIStreamGetFrame(frames, 36), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(frames, -1), nullptr);
    EXPECT_EQ(AVIStreamGetFrameClose(frames), AVIERR_OK);

    // The display's format is 32 bits; a header of another size is refused.
    frames = AVIStreamGetFrameOpen(stream, AVIGETFRAMEF_BESTDISPLAYFMT);
    ASSERT_NE(frames, nullptr);
    const void* dib = AVIStreamGetFrame(frames, 5);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER*>(dib)->biBitCount, 32);
    AVIStreamGetFrameClose(frames);
    // 8 x 8 does not match the 4 x 3 frames, and no scaling is done to satisfy the request.
    BITMAPINFOHEADER wanted{sizeof wanted, 8, 8, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(AVIStreamGetFrameOpen(stream, &wanted), nullptr);
    AVIStreamRelease(stream);
}

TEST(AviFile, OpensOnlyAviFiles) {
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileOpenA(&file, Fixture("missing.avi").c_str(), OF_READ, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpenA(&file, Fixture("alpha.png").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
    // Writing without OF_CREATE is answered with an error of its own, apart from the one for files
    // that cannot be opened.
    EXPECT_EQ(AVIFileOpenA(&file, Fixture("mjpeg.avi").c_str(), OF_WRITE, nullptr),
              AVIERR_UNSUPPORTED);
}

namespace {

// palette.avi with a few bytes changed, written beside the other scratch files.
std::string PatchedPalette(const char* name, std::size_t cut,
                           std::initializer_list<std::pair<std::size_t, std::uint32_t>> sizes) {
    std::ifstream in(Fixture("palette.avi"), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The cut comes before the patches, and a cut of 0 keeps the whole file. An offset beyond the
    // remaining bytes makes at() throw instead of writing outside the vector.
    if (cut)
        bytes.resize(cut);
    for (const auto& [at, size] : sizes)
        for (int i = 0; i < 4; ++i)
            bytes.at(at + i) = char(size >> 8 * i);
    // The process id keeps test processes running side by side from sharing a file. The caller
    // removes it.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kmw-avi-" + std::to_string(getpid()) + name))
            .string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// Offsets in palette.avi of the sizes of its text list, the text tag in it, and its
// stream's format chunk; the frames list starts at 2926.
constexpr std::size_t kInfoList = 1872, kInfoTag = 1884, kStreamFormat = 168;

} // namespace

// A file of three kilobytes whose header chunks claim more than the file holds is refused
// before FFmpeg sizes a block by the claim, and costs what the file does. A file cut short
// in its frames still opens.
TEST(AviFile, HeadersClaimingMoreThanTheFileAreRefused) {
    struct Case {
        const char* name;
        std::size_t cut;
        std::initializer_list<std::pair<std::size_t, std::uint32_t>> sizes;
        bool opens;
    };
    // The first two cases enlarge the list as well as the tag, so the tag still fits its list and
    // only the file's real size contradicts it. The third leaves the list alone, so the tag
    // overruns that. The last cuts the file 44 bytes into the frames list, behind intact headers.
    const Case cases[] = {
        {"text-tag-1600-megabytes", 0, {{kInfoList, 0x7FFFFFF0}, {kInfoTag, 0x60000000}}, false},
        // Below the most FFmpeg may take at once, so its own limit does not catch it.
        {"text-tag-1008-megabytes", 0, {{kInfoList, 0x7FFFFFF0}, {kInfoTag, 0x3F000000}}, false},
        {"text-tag-past-its-list", 0, {{kInfoTag, 4000}}, false},
        {"stream-format-past-the-file", 0, {{kStreamFormat, 0x10000000}}, false},
        {"cut-in-its-frames", 2970, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PatchedPalette(c.name, c.cut, c.sizes);
        // Taken just before the open, so that only growth of the peak during this open is
        // measured.
        const std::uint64_t before = kmwtest::PeakResidentBytes();
        PAVIFILE file = nullptr;
        const HRESULT result = AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr);
        // The bound starts from 64 MiB, far less than the 1008 MiB claimed by the smaller of the
        // two huge tags.
        EXPECT_LT(kmwtest::PeakResidentBytes() - before, kmwtest::SanitizerMemoryBound(64u << 20));
        // Removed before the checks, so that an ASSERT leaving the test does not leave the file
        // behind.
        std::filesystem::remove(path);
        if (!c.opens) {
            EXPECT_EQ(result, AVIERR_FILEOPEN);
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_EQ(result, AVIERR_OK);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
        // The length still counts 3 samples although the frame data was cut.
        EXPECT_EQ(AVIStreamLength(stream), 3);
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
}

namespace {

// A 24-bit 4 x 2 frame format.
BITMAPINFOHEADER FrameHeader() {
    // A row takes 12 bytes and the frame 24, the size of the buffer written below. The zeroed
    // compression field means plain RGB.
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 4;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 24;
    return header;
}

// Frames per second are rate / scale: scale 1 with rate 10 gives 10.
AVISTREAMINFOA VideoInfo(DWORD scale, DWORD rate) {
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = scale;
    info.dwRate = rate;
    return info;
}

} // namespace

TEST(AviFileWrite, StreamsAndFormatsAreChecked) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kmw-avi-write-" + std::to_string(getpid()) + ".avi"))
                                 .string();
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    PAVISTREAM stream = nullptr;
    // Scale and rate are valid here, so only the audio type can cause the refusal.
    AVISTREAMINFOA audio = VideoInfo(1, 1);
    audio.fccType = streamtypeAUDIO;
    EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &audio), AVIERR_UNSUPPORTED);
    // A scale of 0 would make the frame rate a division by zero.
    AVISTREAMINFOA still = VideoInfo(0, 1000);
    EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &still), AVIERR_BADPARAM) << "scale 0";
    AVISTREAMINFOA info = VideoInfo(1, 10);
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);

    std::uint8_t frame[24] = {};
    // The frame has the right size; it is refused only because a stream takes no samples until its
    // format is set.
    EXPECT_EQ(AVIStreamWrite(stream, 0, 1, frame, sizeof frame, AVIIF_KEYFRAME, nullptr, nullptr),
              AVIERR_BADPARAM)
        << "no format yet";
    BITMAPINFOHEADER compressed = FrameHeader();
    compressed.biCompression = mmioFOURCC('M', 'J', 'P', 'G');
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, &compressed, sizeof compressed), AVIERR_BADFORMAT);
    // An 8-bit format needs its palette after the header, but the size passed covers the header
    // alone.
    BITMAPINFOHEADER palette = FrameHeader();
    palette.biBitCount = 8;
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, &palette, sizeof palette), AVIERR_BADFORMAT)
        << "8 bits without their colour table";
    BITMAPINFOHEADER header = FrameHeader();
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, &header, sizeof header), AVIERR_OK);
    EXPECT_EQ(
        AVIStreamWrite(stream, 0, 1, frame, sizeof frame - 1, AVIIF_KEYFRAME, nullptr, nullptr),
        AVIERR_BADPARAM)
        << "a short frame";
    LONG written = 0;
    // Starting at position 2 is allowed, and `written` counts the one sample passed in, not the
    // positions skipped.
    EXPECT_EQ(AVIStreamWrite(stream, 2, 1, frame, sizeof frame, AVIIF_KEYFRAME, &written, nullptr),
              AVIERR_OK);
    EXPECT_EQ(written, 1);
    // The stream now ends at 3, and samples can only be added from there on, not placed behind.
    EXPECT_EQ(AVIStreamWrite(stream, 1, 1, frame, sizeof frame, AVIIF_KEYFRAME, nullptr, nullptr),
              AVIERR_BADPARAM)
        << "behind the end";
    // Both references must go before the path is reopened, so that the file is finished and
    // closed.
    AVIStreamRelease(stream);
    AVIFileRelease(file);

    // The gap before the first sample was filled: three samples in the finished file.
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    // The same description was accepted while writing, so the read mode is what refuses it.
    EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_BADPARAM) << "opened to read";
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(stream), 3);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    std::filesystem::remove(path);
}

TEST(AviFileWrite, FilesOutsideAWritableFolderFail) {
    PAVIFILE file = nullptr;
    // The missing folder is reported by the open itself, not by a later write.
    EXPECT_EQ(AVIFileOpenA(&file, "/nonexistent-folder/out.avi", OF_CREATE | OF_WRITE, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
}
