// The whole viewer on the X server reading a side-by-side picture saved in the maker's
// raster image format: the anaglyph mode shows what it shows for the PNG of the same pair.
#include "ViewerTestSupport.h"
#include "codec/AnimationFileFixture.h"
#include "image/DAVMediaLoader.h"
#include "runtime/ERawFile.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kHalf = 48;
constexpr int kHeight = 36;

// Two differing eyes with detail in both directions, 0x00RRGGBB.
std::uint32_t PairColour(int x, int y) {
    const int u = x % kHalf;
    const std::uint32_t red = std::uint32_t(x < kHalf ? 40 + 4 * u : 230 - 3 * u);
    const std::uint32_t green = std::uint32_t(20 + 6 * y);
    const std::uint32_t blue = std::uint32_t((u * y) & 0xFF);
    return red << 16 | green << 8 | blue;
}

void WritePng(const std::string& path) {
    DAVMediaLoader picture;
    DAVImageInfo* image = picture.CreateImage(ImageKindRGB, 2 * kHalf, kHeight, 32, 0);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 2 * kHalf; ++x)
            SetImagePixel(image, x, y, PairColour(x, y));
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
              QOR_SUCCESS);
    ASSERT_EQ(picture.SaveWithGdiplus(&file, u"image/png"), QOR_SUCCESS);
}

// A lossless 24-bit still, rows coded bottom row first as the format stores them.
void WriteMakerFile(const std::string& path) {
    codectest::Frame pair(2 * kHalf, kHeight, 24);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 2 * kHalf; ++x) {
            const std::uint32_t colour = PairColour(x, y);
            std::uint8_t* p = pair.Pixel(x, y);
            p[0] = std::uint8_t(colour);
            p[1] = std::uint8_t(colour >> 8);
            p[2] = std::uint8_t(colour >> 16);
        }
    codectest::AnimationFileBuilder builder(codectest::LosslessInfo(codectest::PictureKind::Bits24,
                                                                    2 * kHalf, kHeight,
                                                                    HKO_ARCHITECTURE_HUFFMAN, 3),
                                            1, true);
    builder.Add(pair);
    const std::string bytes = builder.Bytes();
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

class ViewerMakerFileGui : public viewertest::ViewerTest {
protected:
    // The view's client area as the screen shows it.
    std::vector<std::uint32_t> Shown() {
        RECT client;
        GetClientRect(View().m_hWnd, &client);
        POINT origin{0, 0};
        ClientToScreen(View().m_hWnd, &origin);
        return kmwtest::ReadScreen(origin.x, origin.y, client.right, client.bottom);
    }
};

TEST_F(ViewerMakerFileGui, AnaglyphOfTheMakersPictureIsThatOfThePng) {
    const std::string png = folder_.Path() + "/pair.png";
    const std::string maker = folder_.Path() + "/pair.vri";
    WritePng(png);
    WriteMakerFile(maker);
    ASSERT_EQ(View().GetDisplayMode(), 1);
    // The maker's file first: a fresh viewer shows a picture only when it was read.
    DropPath(maker);
    ASSERT_NE(View().GetPicture(), nullptr);
    EXPECT_EQ(View().GetPicture()->Width, 2 * kHalf);
    EXPECT_EQ(View().GetPicture()->BitsPerPixel, 32u);
    const std::vector<std::uint32_t> fromMaker = Shown();
    EXPECT_GT(std::set<std::uint32_t>(fromMaker.begin(), fromMaker.end()).size(), 100u);
    // A PNG the viewer could not read would leave the picture and report the path.
    HostSetMessageBoxAnswer(IDOK);
    ::testing::internal::CaptureStderr();
    DropPath(png);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    HostSetMessageBoxAnswer(0);
    EXPECT_EQ(reported.find("を読み込めませんでした"), std::string::npos) << reported;
    EXPECT_EQ(Shown(), fromMaker);
}

} // namespace
