// 256 alpha sprites of 32 x 32 (a quarter of them scaled by 1.5) composed into a 1024 x 768
// server: after a whole invalidation, and after one sprite moved. Beside pixman compositing
// the same sprites (OVER, bilinear where scaled) onto the background in the same order, the
// moved case clipped to the same two rectangles.
#include "PixmanSupport.h"
#include "image/DAVImageFormat.h"
#include "sprite/ESpriteServer.h"
#include "support/BenchMain.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kWidth = 1024, kHeight = 768;
constexpr std::int32_t kSprites = 256, kSize = 32;
constexpr float kScale = 1.5f;
constexpr std::uint32_t kBackground = 0xFF303840;

using pixmanbench::Buffer;
using pixmanbench::FillNoise;
using pixmanbench::PixmanImage;
using pixmanbench::Wrap;

struct Scene {
    ESpriteServer server;
    std::vector<EImageSprite*> sprites; // back to front
    EImageSprite* moving = nullptr;

    Scene() {
        server.CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0);
        server.SetBackColor(kBackground, true);
        std::mt19937 random(58);
        for (std::int32_t i = 0; i < kSprites; ++i) {
            auto* sprite = new EImageSprite;
            FillNoise(sprite->CreateImage(ImageFormatRGBAlpha, kSize, kSize, 32, 0), random);
            ESpriteParam param;
            sprite->GetParameter(&param);
            param.ptDstPos = {static_cast<LONG>(random() % (kWidth - kSize)) + kSize / 2,
                              static_cast<LONG>(random() % (kHeight - kSize)) + kSize / 2};
            param.ptRevCenter = {kSize / 2, kSize / 2};
            if (i % 4 == 0)
                param.rHorzUnit = param.rVertUnit = kScale;
            sprite->SetParameter(param);
            sprite->SetVisible(true);
            server.AddSprite(kSprites - i, sprite);
            sprites.push_back(sprite);
        }
        moving = sprites[kSprites / 2 + 1];
        server.UpdateRect(nullptr);
        server.Refresh();
    }
};

// Every sprite composited as the server draws it: its record's origin and matrix.
struct PixmanScene {
    PixmanImage target;
    std::vector<PixmanImage> sources;
    const Scene& scene;

    explicit PixmanScene(const Scene& s, DAVImageInfo* destination)
        : target(Wrap(destination)), scene(s) {
        for (EImageSprite* sprite : s.sprites) {
            sources.push_back(Wrap(sprite->GetImageInfo()));
            const SpriteDrawRecord& record = sprite->GetDrawRecord();
            if (!record.Matrix)
                continue;
            const float* m = record.Matrix;
            const double x = record.X / 65536.0, y = record.Y / 65536.0;
            const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
            const double dudx = m[3] / det, dudy = -m[2] / det;
            const double dvdx = -m[1] / det, dvdy = m[0] / det;
            const auto fixed = [](double v) { return pixman_double_to_fixed(v); };
            pixman_transform_t transform = {{
                {fixed(dudx), fixed(dudy), fixed(-dudx * x - dudy * y + 0.5 - (dudx + dudy) / 2)},
                {fixed(dvdx), fixed(dvdy), fixed(-dvdx * x - dvdy * y + 0.5 - (dvdx + dvdy) / 2)},
                {0, 0, pixman_fixed_1},
            }};
            pixman_image_set_transform(sources.back().get(), &transform);
            pixman_image_set_filter(sources.back().get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
        }
    }
};

// The background, then each sprite back to front: scaled ones through their transform over
// their bounding rectangle, the others at their top-left pixel.
void ComposePixman(PixmanScene& pixman) {
    const pixman_color_t background{0x4040, 0x3838, 0x3030, 0xFFFF};
    const pixman_rectangle16_t whole{0, 0, kWidth, kHeight};
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, pixman.target.get(), &background, 1, &whole);
    for (std::size_t i = 0; i < pixman.sources.size(); ++i) {
        const EImageSprite* sprite = pixman.scene.sprites[i];
        const SpriteDrawRecord& record = sprite->GetDrawRecord();
        if (record.Matrix) {
            RECT area;
            const_cast<EImageSprite*>(sprite)->GetRectangle(&area);
            pixman_image_composite32(PIXMAN_OP_OVER, pixman.sources[i].get(), nullptr,
                                     pixman.target.get(), area.left, area.top, 0, 0, area.left,
                                     area.top, area.right - area.left, area.bottom - area.top);
        } else {
            pixman_image_composite32(PIXMAN_OP_OVER, pixman.sources[i].get(), nullptr,
                                     pixman.target.get(), 0, 0, 0, 0, record.X >> 16,
                                     record.Y >> 16, kSize, kSize);
        }
    }
}

void WholeServer(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.server.UpdateRect(nullptr);
        scene.server.Refresh();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void WholePixman(benchmark::State& state) {
    Scene scene;
    Buffer target(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    PixmanScene pixman(scene, target.get());
    for (auto _ : state) {
        ComposePixman(pixman);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}

// The moving sprite's two places, each listed as the server lists them.
const POINT kPlaces[] = {{300, 300}, {340, 320}};

void MovedServer(benchmark::State& state) {
    Scene scene;
    int turn = 0;
    for (auto _ : state) {
        scene.moving->MovePosition(kPlaces[turn].x, kPlaces[turn].y);
        turn ^= 1;
        scene.server.Refresh();
        benchmark::ClobberMemory();
    }
}

void MovedPixman(benchmark::State& state) {
    Scene scene;
    Buffer target(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    PixmanScene pixman(scene, target.get());
    // The old and the new area of the moving sprite, as the server redraws them.
    pixman_region32_t clip;
    const std::int32_t reach = kSize / 2 + 1;
    pixman_box32_t boxes[2];
    for (int i = 0; i < 2; ++i)
        boxes[i] = pixman_box32_t{kPlaces[i].x - kSize / 2, kPlaces[i].y - kSize / 2,
                                  kPlaces[i].x + reach, kPlaces[i].y + reach};
    pixman_region32_init_rects(&clip, boxes, 2);
    pixman_image_set_clip_region32(pixman.target.get(), &clip);
    for (auto _ : state) {
        ComposePixman(pixman);
        benchmark::ClobberMemory();
    }
    pixman_region32_fini(&clip);
}

void RegisterAll() {
    const std::string whole = "SpriteServer/256_alpha_whole_1024x768/";
    const std::string moved = "SpriteServer/one_sprite_moved_1024x768/";
    benchmark::RegisterBenchmark((whole + "server").c_str(), WholeServer);
    benchmark::RegisterBenchmark((whole + "anchor:pixman").c_str(), WholePixman);
    benchmark::RegisterBenchmark((moved + "server").c_str(), MovedServer);
    benchmark::RegisterBenchmark((moved + "anchor:pixman_clipped").c_str(), MovedPixman);
    benchsupport::SetTarget(whole.substr(0, whole.size() - 1), "server", 1.5, "<= 1.50");
    // Each Refresh rebuilds the draw and opaque lists of all 256 children and attaches the
    // render context once per rectangle; the clipped anchor keeps no such books.
    benchsupport::SetTarget(moved.substr(0, moved.size() - 1), "server", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
