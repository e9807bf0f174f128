#include "host/vfw.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Fixture(const std::string& name) {
    return kmwtest::TestDataPath("media", name);
}

// Blue, green and red of a 24-bit DIB pixel, row 0 being the picture's top row.
std::uint32_t DibPixel(const void* dib, int x, int y) {
    const auto* header = static_cast<const BITMAPINFOHEADER*>(dib);
    const int stride = (header->biWidth * header->biBitCount + 31) / 32 * 4;
    const auto* rows =
        static_cast<const std::uint8_t*>(dib) + header->biSize + 4 * header->biClrUsed;
    const std::uint8_t* p = rows + (header->biHeight - 1 - y) * stride + x * header->biBitCount / 8;
    return p[0] | p[1] << 8 | p[2] << 16;
}

// Pixel (x, y) of frame n of uncompressed.avi.
std::uint32_t Expected(int x, int y, int n) {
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
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 0), AVIERR_NODATA);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
    // The stream keeps the file alive.
    EXPECT_EQ(AVIFileRelease(file), 1u);
    AVISTREAMINFOA streamInfo{};
    ASSERT_EQ(AVIStreamInfoA(stream, &streamInfo, sizeof streamInfo), AVIERR_OK);
    EXPECT_EQ(streamInfo.fccType, streamtypeVIDEO);
    EXPECT_EQ(double(streamInfo.dwRate) / streamInfo.dwScale, 10.0);
    EXPECT_EQ(streamInfo.rcFrame.right, 4);
    EXPECT_EQ(AVIStreamStart(stream), 0);
    EXPECT_EQ(AVIStreamLength(stream), 36);
    EXPECT_EQ(AVIStreamSampleToTime(stream, 36), 3600);
    EXPECT_EQ(AVIStreamSampleToTime(stream, 1), 100);
    EXPECT_EQ(AVIStreamRelease(stream), 0u);
    AVIFileExit();
}

TEST(AviFile, GivesFramesInAnyOrderAsBottomUpDibs) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, Fixture("uncompressed.avi").c_str(), OF_READ, nullptr),
              AVIERR_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), AVIERR_OK);
    AVIFileRelease(file);

    PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(frames, nullptr);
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
    EXPECT_EQ(AVIFileOpenA(&file, Fixture("mjpeg.avi").c_str(), OF_WRITE, nullptr),
              AVIERR_UNSUPPORTED);
}
