// A window sprite host presenting its 1920 x 1080 image stretched into a 2560 x 1440 client
// by its filtered road (the painter's bilinear stretch into the host's buffer, then the copy
// onto the client's device context, here a memory context of the client's size), beside
// pixman scaling the same image bilinearly into a buffer of the client's size.
#include "host/gdi.h"
#include "sprite/EWindowSpriteInterface.h"
#include "support/BenchMain.h"

#include <pixman.h>

#include <memory>
#include <random>
#include <string>

namespace {

constexpr std::int32_t kImageWidth = 1920, kImageHeight = 1080;
constexpr std::int32_t kClientWidth = 2560, kClientHeight = 1440;

void FillNoise(DAVImageInfo* image) {
    std::mt19937 random(60);
    for (std::int32_t y = 0; y < image->Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(image, y));
        for (std::int32_t x = 0; x < image->Width; ++x)
            row[x] = 0xFF000000 | (static_cast<std::uint32_t>(random()) & 0xFFFFFF);
    }
}

// A memory device context with a 32-bit section of the client's size selected.
class ClientCanvas {
public:
    ClientCanvas() {
        BITMAPINFO info{};
        info.bmiHeader = {
            sizeof(BITMAPINFOHEADER), kClientWidth, -kClientHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* pixels = nullptr;
        bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        dc_ = CreateCompatibleDC(nullptr);
        SelectObject(dc_, bitmap_);
    }
    ~ClientCanvas() {
        DeleteDC(dc_);
        DeleteObject(bitmap_);
    }
    ClientCanvas(const ClientCanvas&) = delete;
    ClientCanvas& operator=(const ClientCanvas&) = delete;
    HDC dc() const { return dc_; }

private:
    HBITMAP bitmap_ = nullptr;
    HDC dc_ = nullptr;
};

void HostPresent(benchmark::State& state) {
    EWindowSpriteInterface host;
    FillNoise(host.CreateImage(ImageKindRGB, kImageWidth, kImageHeight, 32, 0));
    host.SetBackColor(0, false);
    host.SetModernSystem(true);
    const POINT position{0, 0};
    const SIZE size{kClientWidth, kClientHeight};
    host.SetDisplayRect(&position, &size);
    ClientCanvas client;
    host.PresentImage(nullptr, client.dc()); // the buffer and painter are made once
    for (auto _ : state) {
        host.PresentImage(nullptr, client.dc());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kClientWidth * kClientHeight);
}

struct Unref {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, Unref>;

void PixmanScale(benchmark::State& state) {
    DAVImage image;
    FillNoise(image.CreateImage(ImageKindRGB, kImageWidth, kImageHeight, 32, 0));
    const DAVImageInfo* info = image.GetImageInfo();
    PixmanImage source(pixman_image_create_bits(PIXMAN_x8r8g8b8, kImageWidth, kImageHeight,
                                                reinterpret_cast<std::uint32_t*>(info->Pixels),
                                                info->Pitch));
    PixmanImage target(pixman_image_create_bits(PIXMAN_x8r8g8b8, kClientWidth, kClientHeight,
                                                nullptr, kClientWidth * 4));
    pixman_transform_t transform;
    pixman_transform_init_scale(
        &transform, pixman_double_to_fixed(double(kImageWidth - 1) / (kClientWidth - 1)),
        pixman_double_to_fixed(double(kImageHeight - 1) / (kClientHeight - 1)));
    pixman_image_set_transform(source.get(), &transform);
    pixman_image_set_filter(source.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0,
                                 0, kClientWidth, kClientHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kClientWidth * kClientHeight);
}

void RegisterAll() {
    const std::string family = "WindowSpriteHost/present_1920x1080_into_2560x1440/";
    benchmark::RegisterBenchmark((family + "host_filtered").c_str(), HostPresent)->MinTime(0.5);
    benchmark::RegisterBenchmark((family + "anchor:pixman_bilinear").c_str(), PixmanScale)
        ->MinTime(0.5);
    // The host also copies the stretched buffer onto the client's context. Most of its time
    // is the painter's general bilinear fetch (two neighbour pairs a pixel, any matrix);
    // pixman has a path for axis-aligned scales.
    benchsupport::SetTarget(family.substr(0, family.size() - 1), "host_filtered", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
