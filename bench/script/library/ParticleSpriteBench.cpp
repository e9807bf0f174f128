// A script ParticleSprite's frame: the time step of 10,000 particles (moving, turning,
// wobbling) and their drawing, 32 x 32 premultiplied images with alpha zoomed 1 to 2 times
// and turned, composited with bilinear sampling into a 1920 x 1080 image. The anchor is
// pixman compositing the same images with the same affine transforms at the same places
// (taken from the particle records each frame), in the same process; it does no time step.
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/sprite/ZUNParticleSprite.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "sprite/PixmanSupport.h"
#include "support/BenchMain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Times a script sprite's particle step and drawing against pixman compositing the same kind of
// picture. Both benchmarks build their own Scene from the same seed and parameters, then loop over
// its target image. ParticleFrame goes through the sprite, which advances its records and draws
// them through the renderer. PixmanFrame bypasses the sprite's drawing and turns each record's
// zoom, angle and drawn position into a pixman transform. Neither loop clears the target, so
// frames pile up on one another. A failed check aborts the whole run.
constexpr std::int32_t kWidth = 1920, kHeight = 1080, kSide = 32, kCount = 10000;
constexpr std::uint32_t kTick = 16;

using pixmanbench::Buffer;
using pixmanbench::PixmanImage;
using pixmanbench::Wrap;

// Stays active in every build, unlike assert, so calls that do real work can stand inside the
// condition.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "particle sprite bench: %s failed\n", what);
        std::abort();
    }
}

// The sprite with its 10,000 particles over the whole image, a slot image of noise, and the
// destination it draws into.
struct Scene {
    ZUNResource picture;
    ZUNParticleSprite sprite;
    Buffer target{CreateImageBuffer(ImageFormatRGBAlpha, kWidth, kHeight, 32, 0)};
    RendererContext* renderer = CreateRendererContext();
    PainterContext* painter = nullptr;
    DAVAnimation* animation = new DAVAnimation;

    // The member initialisers have already run here, so the renderer and animation exist before
    // the library environment is set up.
    Scene() {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        std::mt19937 random(7);
        DAVImageInfo* image = animation->CreateImage(ImageFormatRGBAlpha, kSide, kSide, 32, 0);
        Require(image != nullptr, "image");
        pixmanbench::FillNoise(image, random);
        picture.resourceObject = animation;
        Require(sprite.SetImage(0, &picture, nullptr, nullptr) == 0, "slot");
        ESpriteParam param;
        sprite.GetParameter(&param);
        param.nFlags = PaintAlpha;
        // The sprite sits at (960, 540), and the generation extents set below are the same 960 and
        // 540.
        param.ptDstPos = POINT{kWidth / 2, kHeight / 2};
        sprite.SetParameter(param);
        ParticleParamRecord& p = sprite.param;
        p.rGenWidth = kWidth / 2.0;
        p.rGenHeight = kHeight / 2.0;
        p.rGenVelocity = 20.0;
        p.rGenAngleRange = 360.0;
        p.rRevSpeed = -30.0;
        p.rRevSpeedRange = 60.0;
        p.rZoom = 1.0;
        p.rZoomRange = 1.0;
        p.pfFlickness[0].rAmplitude = 2.0;
        p.pfFlickness[0].rFrequency = 300.0;
        p.vGravity[1] = 0.01f;
        sprite.CreateParticles(kCount);
        // Fewer particles than asked for would make the sprite's frame cheaper than the
        // benchmark's name says.
        Require(sprite.particles.size() == std::size_t(kCount), "particles");
        Require(renderer != nullptr, "render context");
        const ProjectionRecord screen{kWidth / 2.0f, kHeight / 2.0f, float(kHeight)};
        Require(rc::AttachDestination(renderer, target.get(), nullptr, nullptr, &screen) == 0,
                "attach");
        painter = rc::GetPainter(renderer);
        painter->SetFlags(painter, PaintSmooth);
    }
    // The body runs before the members are destroyed, so the renderer goes while the target image
    // it is attached to still exists.
    ~Scene() { rc::Destroy(renderer); }
};

void ParticleFrame(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        // State carries over: each iteration moves the particles on by another 16 from where the
        // last one left them.
        scene.sprite.AdvanceTime(kTick);
        scene.sprite.Draw(scene.renderer);
    }
    // Checked after the loop, since particles lost on the way would have left later iterations
    // with less to draw.
    Require(scene.sprite.particles.size() == std::size_t(kCount), "no particle died");
    Require(GetImagePixel(scene.target.get(), kWidth / 2, kHeight / 2) != 0, "particles drawn");
}

// Pixman: each particle's image composited over the destination through the inverse of the
// matrix the particle is drawn with (zoom, turn, centre on the drawn position).
void PixmanFrame(benchmark::State& state) {
    Scene scene;
    PixmanImage source = Wrap(scene.animation->GetImageInfo());
    PixmanImage destination = Wrap(scene.target.get());
    // Bilinear, to match the PaintSmooth flag set on the sprite's painter.
    pixman_image_set_filter(source.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Copied once before timing and never advanced, so every iteration composites the same places.
    const std::vector<ZUNParticleSprite::EParticle> particles = scene.sprite.particles;
    const double half = kSide / 2.0;
    for (auto _ : state) {
        for (const ZUNParticleSprite::EParticle& p : particles) {
            const double radians = p.angle * 3.14159265358979 / 180.0;
            pixman_f_transform forward;
            pixman_f_transform_init_identity(&forward);
            // Each call applies after those before it, so the order matters: centre to the origin,
            // zoom, turn, then move. With zoom 2, angle 0 and drawn position (100, 50), the corner
            // (0, 0) goes to (-16, -16), then (-32, -32), then (68, 18).
            pixman_f_transform_translate(&forward, nullptr, -half, -half);
            pixman_f_transform_scale(&forward, nullptr, p.zoom, p.zoom);
            pixman_f_transform_rotate(&forward, nullptr, std::cos(radians), std::sin(radians));
            pixman_f_transform_translate(&forward, nullptr, p.drawnX, p.drawnY);
            pixman_f_transform inverse;
            // Pixman maps destination pixels back to source pixels, hence the inverse; a zoom of 0
            // has none and the particle is skipped.
            if (!pixman_f_transform_invert(&inverse, &forward))
                continue;
            pixman_transform transform;
            pixman_transform_from_pixman_f_transform(&transform, &inverse);
            pixman_image_set_transform(source.get(), &transform);
            // Half the image's diagonal, zoomed, plus a pixel of margin, so the box holds the
            // image at any angle. At zoom 1 this is about 23.6: a particle at x = 10 gets left = 0
            // (clipped from -13) and right = 34.
            const double reach = half * std::sqrt(2.0) * p.zoom + 1;
            const std::int32_t left = std::max(0, std::int32_t(p.drawnX - reach));
            const std::int32_t top = std::max(0, std::int32_t(p.drawnY - reach));
            const std::int32_t right = std::min(kWidth, std::int32_t(p.drawnX + reach) + 1);
            const std::int32_t bottom = std::min(kHeight, std::int32_t(p.drawnY + reach) + 1);
            // A particle wholly outside the target ends with an empty box, for example right = -75
            // for x = -100 at zoom 1.
            if (right <= left || bottom <= top)
                continue;
            // The source origin is also (left, top), because the transform expects whole-image
            // destination coordinates, not ones relative to the box.
            pixman_image_composite32(PIXMAN_OP_OVER, source.get(), nullptr, destination.get(),
                                     left, top, 0, 0, left, top, right - left, bottom - top);
        }
    }
    Require(GetImagePixel(scene.target.get(), kWidth / 2, kHeight / 2) != 0, "particles drawn");
}

void RegisterAll() {
    const std::string family = "ParticleSprite/StepAndDraw_10000x32px_in_1920x1080/";
    benchmark::RegisterBenchmark((family + "anchor:pixman").c_str(), &PixmanFrame)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "ParticleSprite").c_str(), &ParticleFrame)
        ->Unit(benchmark::kMillisecond);
    // The family is passed without its trailing slash, and the second name must equal the suffix
    // registered above.
    benchsupport::SetTarget(family.substr(0, family.size() - 1), "ParticleSprite", 2.0,
                            "<= 2.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
