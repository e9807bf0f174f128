// An effect sprite of 1024 x 768 drawn once per frame by each of its effects into a frame of
// the same size, beside the same pixel work from outside the project in the same process:
// pixman's repeating composite for the tiles, FFmpeg's lutrgb filter for the tone filters,
// pixman row copies for the raster scroll, pixman triangles through affine transforms for
// the meshes, pixman composites of the blur levels (and a separable box convolution for
// building them) for the shading, and pixman's transformed composites for the pieces.
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "script/library/sprite/ZUNSuperSprite.h"
#include "sprite/PixmanSupport.h"
#include "support/BenchMain.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The sprite's image, the frame and the anchors' buffers all take this size. The mesh warp grid in
// Scene is written for it (64 x 48 cells of 16 pixels make 1024 x 768), as are the "_1024x768"
// names, so they change together.
constexpr std::int32_t kWidth = 1024, kHeight = 768;
// The limit given to SetTarget; the text "<= 2.00" beside it is written out by hand and has to
// follow a change here.
constexpr double kTarget = 2.0;

using pixmanbench::Buffer;
using pixmanbench::FillOpaqueNoise;
using pixmanbench::PixmanImage;
using pixmanbench::Wrap;

// Samples a sparse grid, at most 21 rows by 25 columns, and stops at the third distinct colour.
// Two are not enough: the black fill with one flat colour over it would already give two.
bool NotUniform(const DAVImageInfo* image) {
    std::set<std::uint32_t> seen;
    for (std::int32_t y = 0; y < image->Height && seen.size() < 3; y += 37)
        for (std::int32_t x = 0; x < image->Width && seen.size() < 3; x += 41)
            seen.insert(GetImagePixel(image, x, y));
    return seen.size() > 2;
}

// The record starts zeroed, so a field not set below is 0. The tone filters and the shading take
// the default branch and run on the common three fields alone; the mesh warp gets its points in
// Scene instead.
ZUNEffectParamRecord Record(std::int32_t type) {
    ZUNEffectParamRecord r{};
    r.type = type;
    r.alphaRange = 1;
    r.milliSecPerDegree = 1000;
    switch (type) {
    case ZUN_EFFECT_TILE_IMAGE:
        r.viewWidth = kWidth;
        r.viewHeight = kHeight;
        break;
    case ZUN_EFFECT_RASTER_SCROLL:
        r.shakingWidth = 24;
        r.meshSize = 32;
        r.frequency = 2;
        break;
    case ZUN_EFFECT_WAVE_CIRCLE:
    case ZUN_EFFECT_SHIMMER:
        r.shakingWidth = 8;
        r.meshSize = 16;
        r.frequency = 40;
        break;
    case ZUN_EFFECT_SMASH_2D:
    case ZUN_EFFECT_SMASH_3D:
        r.meshSize = 32;
        r.smashPower = 200;
        r.revSpeed[2] = 90;
        // Both smash effects get the 90 in revSpeed[2]; only the 3D one also gets a value in
        // revSpeed[0].
        r.revSpeed[0] = type == ZUN_EFFECT_SMASH_3D ? 60.0f : 0.0f;
        break;
    default:
        break;
    }
    return r;
}

// The sprite with its effect at the degree, and the frame it draws into.
struct Scene {
    ZUNSuperSprite sprite;
    Buffer frame{CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0)};
    // A raw pointer that the destructor hands back. The destructor's body runs before the members
    // go, so the context is destroyed while the frame attached to it still exists.
    RendererContext* context = CreateRendererContext();

    Scene(std::int32_t type, std::int32_t degree) {
        FillOpaqueNoise(sprite.CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0), 7);
        sprite.EnableBackColor(false);
        sprite.SetVisible(true);
        // The first two values are the middle of the frame, (512, 384).
        const ProjectionRecord projection{kWidth / 2.0f, kHeight / 2.0f, 1024.0f};
        rc::AttachDestination(context, frame.get(), nullptr, nullptr, &projection);
        rc::SetRenderFlags(context, 3);
        PainterContext* painter = rc::GetPainter(context);
        painter->SetFlags(painter, PaintSmooth);
        if (type == ZUN_EFFECT_MESH_WARP) {
            // Two key frames of 64 x 48 cells: the grid, then the grid with every inner
            // point moved a little.
            const std::int32_t cx = 64, cy = 48;
            // 64 x 48 cells have 65 x 49 points, stored row by row as x, y pairs, so the two key
            // frames fill 2 * 3185 * 2 = 12740 floats.
            std::vector<float> frames;
            std::mt19937 random(3);
            for (int key = 0; key < 2; ++key)
                for (std::int32_t j = 0; j <= cy; ++j)
                    for (std::int32_t i = 0; i <= cx; ++i) {
                        // Border points stay on the grid in both key frames, so the warped mesh
                        // still reaches the frame's edges. Inner points move by -4 to 4 pixels,
                        // which cannot make neighbours 16 apart change places. The remainder
                        // becomes a float before 4 is taken off, so 2 gives -2 and does not wrap
                        // as an unsigned number would.
                        const bool inner = key == 1 && i > 0 && j > 0 && i < cx && j < cy;
                        frames.push_back(float(i * 16) + (inner ? float(random() % 9) - 4 : 0));
                        frames.push_back(float(j * 16) + (inner ? float(random() % 9) - 4 : 0));
                    }
            sprite.SetMeshWarpPoints(frames.data(), 2, cx, cy, nullptr);
        } else {
            sprite.ApplyEffectParameter(Record(type));
        }
        // This puts source pixel (300, 200) at the frame's corner. AnchorTiles reads from the same
        // point with the signs turned round, so the two pairs of numbers belong together.
        if (type == ZUN_EFFECT_TILE_IMAGE) {
            sprite.tileX = -300;
            sprite.tileY = -200;
        }
        // The degree of the effect is handed over as the sprite's transparency, after the effect
        // and its tile offset are in place.
        sprite.SetSpriteTransparency(degree);
    }
    ~Scene() { rc::Destroy(context); }
    void Draw() { sprite.Draw(context); }
};

// Draws once over opaque black and checks the result before timing, so an effect that leaves the
// frame flat is reported as an error and not as a very fast run. Whatever the first draw builds
// and keeps is outside the timing too. The timed draws go over the previous result without
// clearing it.
void RunSprite(benchmark::State& state, std::int32_t type, std::int32_t degree) {
    Scene scene(type, degree);
    FillImageBuffer(scene.frame.get(), 0xFF000000);
    scene.Draw();
    if (!NotUniform(scene.frame.get())) {
        state.SkipWithError("the effect drew nothing");
        return;
    }
    for (auto _ : state) {
        scene.Draw();
        benchmark::ClobberMemory();
    }
    // One item is one pixel of the frame, 786432 per iteration. The anchors count the same way
    // even where they touch more or fewer pixels, so the rates compare whole frames.
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// ---- anchors ----

struct Frames {
    // The buffers stand before the pixman images that wrap them, so the images are released first.
    // The noise is made with the same argument, 7, as the sprite's own image in Scene.
    Buffer source{CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0)};
    Buffer target{CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0)};
    PixmanImage from, to;
    Frames() {
        FillOpaqueNoise(source.get(), 7);
        from = Wrap(source.get());
        to = Wrap(target.get());
    }
};

void AnchorTiles(benchmark::State& state) {
    // The tiles of the sprite's image: the same 1024 x 768 image from offset (-300, -200).
    Frames f;
    // Without the repeat, reads past the source's edge would give transparent pixels. With it,
    // frame column 724 takes source column 0 (300 + 724 = 1024) and frame row 568 takes source row
    // 0 (200 + 568 = 768).
    pixman_image_set_repeat(f.from.get(), PIXMAN_REPEAT_NORMAL);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, f.from.get(), nullptr, f.to.get(), 300, 200, 0, 0,
                                 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// Both FFmpeg functions take the address of a pointer and null it; here that is the parameter's
// own copy. The two overloads let one deleter serve graphs and frames.
struct Free {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Stands beside all four tone filters. A table lookup costs the same whatever the table holds, so
// one lightening table does for the darkening filters as well.
void AnchorLut(benchmark::State& state) {
    std::unique_ptr<AVFilterGraph, Free> graph(avfilter_graph_alloc());
    std::unique_ptr<AVFrame, Free> in(av_frame_alloc()), out(av_frame_alloc());
    AVFilterContext *source = nullptr, *lut = nullptr, *sink = nullptr;
    // Keeps the anchor on one thread. The count has to be set before any filter is added to the
    // graph.
    if (graph)
        graph->nb_threads = 1;
    const std::string args = "video_size=" + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + ":pix_fmt=bgra:time_base=1/25";
    // The chain stops at its first failure, so a later step never sees a context that was not
    // created. The filters are made, then linked, then configured, and the graph owns them. The
    // table moves each colour half way to white, 100 to 177.5 before rounding, and keeps alpha.
    const bool made =
        graph && in && out &&
        avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                     nullptr, graph.get()) >= 0 &&
        avfilter_graph_create_filter(&lut, avfilter_get_by_name("lutrgb"), "lut",
                                     "r=val+(255-val)/2:g=val+(255-val)/2:b=val+(255-val)/2:a=val",
                                     nullptr, graph.get()) >= 0 &&
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph.get()) >= 0 &&
        avfilter_link(source, 0, lut, 0) >= 0 && avfilter_link(lut, 0, sink, 0) >= 0 &&
        avfilter_graph_config(graph.get(), nullptr) >= 0;
    if (!made) {
        state.SkipWithError("no lutrgb graph");
        return;
    }
    // av_frame_get_buffer sizes the allocation from these three fields, so they come first. They
    // also have to agree with the size and format given to the buffer filter in args.
    in->format = AV_PIX_FMT_BGRA;
    in->width = kWidth;
    in->height = kHeight;
    if (av_frame_get_buffer(in.get(), 0) < 0) {
        state.SkipWithError("no frame");
        return;
    }
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        // The rows are stepped by linesize in bytes, which may be more than the 4096 bytes of
        // pixels. BGRA bytes read as a little-endian word have alpha on top, so the OR below makes
        // each pixel opaque.
        auto* row = reinterpret_cast<std::uint32_t*>(in->data[0] + y * in->linesize[0]);
        for (std::int32_t x = 0; x < kWidth; ++x)
            row[x] = static_cast<std::uint32_t>(random()) | 0xFF000000;
    }
    std::int64_t pts = 0;
    for (auto _ : state) {
        // Each pass sends the same frame again under a new, rising timestamp.
        in->pts = pts++;
        // KEEP_REF leaves the caller's reference in place. Without it the filter would take the
        // frame over and the next iteration would have nothing to send.
        if (av_buffersrc_add_frame_flags(source, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
            av_buffersink_get_frame(sink, out.get()) < 0) {
            state.SkipWithError("lutrgb failed");
            return;
        }
        // Drops the output's reference before the next frame is fetched into the same AVFrame;
        // otherwise each iteration would leak one.
        av_frame_unref(out.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

void AnchorRows(benchmark::State& state) {
    Frames f;
    // The shifts are worked out before timing: a sine of 12 pixels either way, half the record's
    // shakingWidth of 24, repeating every 64 rows. Row 0 gives 0, row 16 gives -12 and row 48
    // gives 12.
    std::vector<std::int32_t> shifts;
    for (std::int32_t y = 0; y < kHeight; ++y)
        shifts.push_back(std::int32_t(std::lround(std::sin(y * 3.14159265 / 32 + 3.14159265) * 12)));
    for (auto _ : state) {
        // Each row is its own one-pixel-high composite. pixman clips what falls outside the frame:
        // at a shift of -12 the first 12 source pixels are lost and the last 12 frame columns keep
        // what they had.
        for (std::int32_t y = 0; y < kHeight; ++y)
            pixman_image_composite32(PIXMAN_OP_SRC, f.from.get(), nullptr, f.to.get(), 0, y, 0, 0,
                                     shifts[std::size_t(y)], y, kWidth, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// The sprite's own mesh, each triangle composited through the affine map of its source
// triangle onto its drawn one.
void AnchorTriangles(benchmark::State& state, std::int32_t type, std::int32_t degree) {
    // Only the mesh is taken from this scene. It is never drawn, so the points are those that
    // stand after the constructor has set the degree.
    Scene scene(type, degree);
    Frames f;
    // The filter belongs to the source image and stays in force while the loop below changes the
    // transform.
    pixman_image_set_filter(f.from.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    struct Triangle {
        pixman_transform_t transform;
        pixman_triangle_t shape;
    };
    std::vector<Triangle> triangles;
    const std::int32_t columns = scene.sprite.meshColumns, rows = scene.sprite.meshRows;
    const float* S = scene.sprite.SourcePoints();
    const float* D = scene.sprite.MeshPoints();
    // Gives the index of a point's x, with its y right after it. meshColumns counts points, not
    // cells: with 65 columns the point at row 1, column 2 starts at (65 + 2) * 2 = 134.
    const auto at = [columns](std::int32_t r, std::int32_t c) {
        return std::size_t(r * columns + c) * 2;
    };
    // Turns three point indexes into a ready pixman triangle, so that no mapping is computed
    // during timing. A triangle for which MakeTriangleTransform returns nonzero is left out.
    const auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
        const float source[6] = {S[a], S[a + 1], S[b], S[b + 1], S[c], S[c + 1]};
        const float target[6] = {D[a], D[a + 1], D[b], D[b + 1], D[c], D[c + 1]};
        float matrix[4], offset[2];
        // Destination to source: the inverse map.
        if (MakeTriangleTransform(matrix, offset, source, target) != 0)
            return;
        Triangle t{};
        // The identity supplies the bottom row 0, 0, 1; the lines below replace the upper two.
        // matrix[0] and matrix[1] are what x adds to the source x and y, matrix[2] and matrix[3]
        // what y adds, hence the crossed indexes.
        pixman_transform_init_identity(&t.transform);
        t.transform.matrix[0][0] = pixman_double_to_fixed(matrix[0]);
        t.transform.matrix[1][0] = pixman_double_to_fixed(matrix[1]);
        t.transform.matrix[0][1] = pixman_double_to_fixed(matrix[2]);
        t.transform.matrix[1][1] = pixman_double_to_fixed(matrix[3]);
        t.transform.matrix[0][2] = pixman_double_to_fixed(offset[0]);
        t.transform.matrix[1][2] = pixman_double_to_fixed(offset[1]);
        t.shape = {{pixman_double_to_fixed(target[0]), pixman_double_to_fixed(target[1])},
                   {pixman_double_to_fixed(target[2]), pixman_double_to_fixed(target[3])},
                   {pixman_double_to_fixed(target[4]), pixman_double_to_fixed(target[5])}};
        triangles.push_back(t);
    };
    for (std::int32_t r = 1; r < rows; ++r)
        for (std::int32_t c = 1; c < columns; ++c) {
            // Each cell is cut from its top right to its bottom left corner, and both triangles
            // share that edge. Starting r and c at 1 keeps r - 1 and c - 1 inside the mesh, and a
            // mesh of fewer than two rows or columns gives no triangles.
            add(at(r - 1, c - 1), at(r - 1, c), at(r, c - 1));
            add(at(r, c), at(r - 1, c), at(r, c - 1));
        }
    if (triangles.empty()) {
        state.SkipWithError("no mesh");
        return;
    }
    for (auto _ : state) {
        for (const Triangle& t : triangles) {
            // All triangles share one source image, so its transform has to be set before each
            // composite. OVER leaves the pixels outside the triangle's coverage alone, where SRC
            // would overwrite them.
            pixman_image_set_transform(f.from.get(), &t.transform);
            pixman_composite_triangles(PIXMAN_OP_OVER, f.from.get(), f.to.get(), PIXMAN_a8, 0, 0, 0,
                                       0, 1, &t.shape);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// Makes a mask from a transparency of 0 (opaque) to 256 (nothing drawn). Larger values are clamped
// so the subtraction cannot wrap. The factor 255 keeps the result in 16 bits: 0 gives 65280, where
// 256 * 256 would overflow to 0. The colour can stay black because only alpha counts in a mask.
PixmanImage SolidAlpha(std::uint32_t transparency) {
    const std::uint16_t alpha = std::uint16_t((256 - std::min<std::uint32_t>(transparency, 256)) * 255);
    const pixman_color_t colour{0, 0, 0, alpha};
    return PixmanImage(pixman_image_create_solid_fill(&colour));
}

// Level 1 over level 0 at the degree's mix into the work image, white over it for the
// light, the work image into the frame.
void AnchorShading(benchmark::State& state, bool light) {
    Frames f;
    Buffer second(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    Buffer work(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    FillOpaqueNoise(second.get(), 9);
    PixmanImage upper = Wrap(second.get()), worked = Wrap(work.get());
    // 36 * 256 / 63 is 146 in whole numbers, so the transparency is 110 and the upper level weighs
    // 146 / 256, about 0.57.
    PixmanImage mix = SolidAlpha(256 - (36 * 256) / 63);
    const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    PixmanImage whiteFill(pixman_image_create_solid_fill(&white));
    // 100 * 100 / 256 is 39, the square of the registered degree scaled back, so white is laid on
    // at 39 / 256, about 15 percent.
    PixmanImage fade = SolidAlpha(256 - 100 * 100 / 256);
    for (auto _ : state) {
        // The plain copy comes first because it replaces the whole work image, wiping the blend of
        // the previous iteration; the later layers mix into it.
        pixman_image_composite32(PIXMAN_OP_SRC, f.from.get(), nullptr, worked.get(), 0, 0, 0, 0, 0,
                                 0, kWidth, kHeight);
        pixman_image_composite32(PIXMAN_OP_OVER, upper.get(), mix.get(), worked.get(), 0, 0, 0, 0,
                                 0, 0, kWidth, kHeight);
        if (light)
            pixman_image_composite32(PIXMAN_OP_OVER, whiteFill.get(), fade.get(), worked.get(), 0,
                                     0, 0, 0, 0, 0, kWidth, kHeight);
        pixman_image_composite32(PIXMAN_OP_SRC, worked.get(), nullptr, f.to.get(), 0, 0, 0, 0, 0, 0,
                                 kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// The blur levels built anew: four levels of sixteen smoothing passes each.
void SpriteShadingLevels(benchmark::State& state) {
    Scene scene(ZUN_EFFECT_SHADING_OFF, 100);
    for (auto _ : state) {
        // builtLevels holds one bit per level. Clearing it makes every iteration build the levels
        // again instead of finding them done.
        scene.sprite.builtLevels = 0;
        scene.sprite.PrepareShadingImages(4);
        benchmark::ClobberMemory();
    }
    // 0x1F is bits 0 to 4. The check is exact and looks at the last rebuild, so the 4 passed
    // above, this mask and the anchor's 64 passes (4 * 16) have to change together.
    if (scene.sprite.builtLevels != 0x1F)
        state.SkipWithError("the levels were not built");
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// The same 64 passes as pixman's separable convolution with the (1, 2, 1) / 4 kernel each
// way, between two images.
void AnchorShadingLevels(benchmark::State& state) {
    Frames f;
    // Width, height, phase bits each way (none), then the two kernels.
    pixman_fixed_t params[4 + 3 + 3] = {pixman_int_to_fixed(3), pixman_int_to_fixed(3), 0, 0};
    const double kernel[3] = {0.25, 0.5, 0.25};
    // Fills the horizontal kernel at 4 to 6 and the vertical one at 7 to 9, the ten values
    // announced to pixman below. The weights add up to 1, so brightness is kept; together the two
    // give the centre pixel 0.25 and each corner 0.0625.
    for (int i = 0; i < 3; ++i)
        params[4 + i] = params[7 + i] = pixman_double_to_fixed(kernel[i]);
    // Each image is the source of every other pass, so both need the filter.
    PixmanImage images[2] = {Wrap(f.source.get()), Wrap(f.target.get())};
    for (PixmanImage& image : images)
        pixman_image_set_filter(image.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, 10);
    for (auto _ : state) {
        // Even passes go from image 0 to image 1, odd ones back. 64 is even, so the result ends in
        // image 0, where the next iteration starts.
        for (int pass = 0; pass < 64; ++pass)
            pixman_image_composite32(PIXMAN_OP_SRC, images[pass & 1].get(), nullptr,
                                     images[(pass + 1) & 1].get(), 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// The sprite's pieces at the degree, each composited turned about its centre with the
// degree's transparency.
void AnchorPieces(benchmark::State& state, std::int32_t type, std::int32_t degree) {
    // The pieces wrap images that belong to this scene's particles. It is declared before them and
    // so outlives them.
    Scene scene(type, degree);
    Frames f;
    struct Piece {
        PixmanImage image;
        pixman_transform_t transform;
        pixman_box32_t box;
    };
    std::vector<Piece> pieces;
    for (unsigned i = 0; i < scene.sprite.particles.GetCount(); ++i) {
        ZUNSuperSprite::ESmashParticle* p = scene.sprite.particles.GetAt(i);
        Piece piece{Wrap(p->own.GetImageInfo()), {}, {}};
        pixman_image_set_filter(piece.image.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // Degrees to radians. Only angleZ enters, so the 3D effect is also matched by a flat turn.
        const double a = p->angleZ * 0.017453292519943295, c = std::cos(a), s = std::sin(a);
        // Frame to piece: turn back about the piece's centre at its position.
        const double x = std::lround(p->x), y = std::lround(p->y);
        pixman_transform_init_identity(&piece.transform);
        piece.transform.matrix[0][0] = pixman_double_to_fixed(c);
        piece.transform.matrix[0][1] = pixman_double_to_fixed(s);
        piece.transform.matrix[1][0] = pixman_double_to_fixed(-s);
        piece.transform.matrix[1][1] = pixman_double_to_fixed(c);
        // The offsets send the piece's position in the frame to (hx, hy) in its image. At 90
        // degrees c is 0 and s is 1, so frame point (x + 5, y) reads the piece at (hx, hy - 5).
        piece.transform.matrix[0][2] = pixman_double_to_fixed(p->hx - (c * x + s * y));
        piece.transform.matrix[1][2] = pixman_double_to_fixed(p->hy - (-s * x + c * y));
        pixman_image_set_transform(piece.image.get(), &piece.transform);
        // hx + hy is never less than the distance from (hx, hy) to the image's corner at (0, 0),
        // so the box holds the piece at any angle, with 2 pixels over for the smoothed edge. With
        // both at 16 that distance is about 23 and r is 34.
        const std::int32_t r = p->hx + p->hy + 2;
        piece.box = {std::int32_t(x) - r, std::int32_t(y) - r, std::int32_t(x) + r, std::int32_t(y) + r};
        pieces.push_back(std::move(piece));
    }
    // At degree 128 this is a transparency of 64, so the pieces are drawn at 192 / 256, three
    // quarters.
    PixmanImage fade = SolidAlpha(std::uint32_t(degree * degree / 256));
    for (auto _ : state) {
        // The source offset equals the destination offset because the transform takes frame
        // coordinates. The box's corners outside the turned piece read as transparent, and OVER
        // leaves the frame unchanged there.
        for (const Piece& piece : pieces)
            pixman_image_composite32(PIXMAN_OP_OVER, piece.image.get(), fade.get(), f.to.get(),
                                     piece.box.x1, piece.box.y1, 0, 0, piece.box.x1, piece.box.y1,
                                     piece.box.x2 - piece.box.x1, piece.box.y2 - piece.box.y1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// Registers the anchor and the sprite under one family name, which SetTarget is given as well. The
// lambda copies type and degree because the benchmark runs after this function has returned.
void Register(const std::string& name, std::int32_t type, std::int32_t degree,
              std::function<void(benchmark::State&)> anchor, const std::string& anchorName) {
    const std::string family = "SuperSprite/" + name + "_1024x768";
    benchmark::RegisterBenchmark((family + "/anchor:" + anchorName).c_str(), anchor);
    benchmark::RegisterBenchmark((family + "/SuperSprite").c_str(),
                                 [type, degree](benchmark::State& state) {
                                     RunSprite(state, type, degree);
                                 });
    benchsupport::SetTarget(family, "SuperSprite", kTarget, "<= 2.00");
}

void RegisterAll() {
    Register("TileImage", ZUN_EFFECT_TILE_IMAGE, 0, &AnchorTiles, "pixman_repeat");
    const char* const filters[] = {"FilterWhite", "FilterLight", "FilterBlack", "FilterDark"};
    // Adding i to the first filter's value relies on the four effect values being consecutive and
    // in the order of the names above.
    for (std::int32_t i = 0; i < 4; ++i)
        Register(filters[i], ZUN_EFFECT_FILTER_WHITE + i, 128, &AnchorLut, "lutrgb");
    Register("RasterScroll", ZUN_EFFECT_RASTER_SCROLL, 300, &AnchorRows, "pixman_rows");
    // The degree stands twice, once for the sprite and once inside the anchor's lambda, and both
    // have to be the same for the anchor to use the sprite's mesh. The capture type = type makes a
    // plain copy of the structured binding.
    for (const auto& [name, type] : {std::pair<const char*, std::int32_t>{"WaveCircle", ZUN_EFFECT_WAVE_CIRCLE},
                                     {"Shimmer", ZUN_EFFECT_SHIMMER},
                                     {"MeshWarp", ZUN_EFFECT_MESH_WARP}})
        Register(name, type, 128,
                 [type = type](benchmark::State& state) { AnchorTriangles(state, type, 128); },
                 "pixman_triangles");
    Register("ShadingOff", ZUN_EFFECT_SHADING_OFF, 100,
             [](benchmark::State& state) { AnchorShading(state, false); }, "pixman_composite");
    Register("ShadingLight", ZUN_EFFECT_SHADING_LIGHT, 100,
             [](benchmark::State& state) { AnchorShading(state, true); }, "pixman_composite");
    for (const auto& [name, type] : {std::pair<const char*, std::int32_t>{"SmashParticle2D", ZUN_EFFECT_SMASH_2D},
                                     {"SmashParticle3D", ZUN_EFFECT_SMASH_3D}})
        Register(name, type, 128,
                 [type = type](benchmark::State& state) { AnchorPieces(state, type, 128); },
                 "pixman_transformed");
    // Registered by hand because this pair times the building of the levels, not a draw through
    // RunSprite.
    const std::string levels = "SuperSprite/ShadingLevels_1024x768";
    benchmark::RegisterBenchmark((levels + "/anchor:pixman_convolution").c_str(), &AnchorShadingLevels);
    benchmark::RegisterBenchmark((levels + "/SuperSprite").c_str(), &SpriteShadingLevels);
    benchsupport::SetTarget(levels, "SuperSprite", kTarget, "<= 2.00");
}

// The comma expression runs RegisterAll while the program's globals are initialised, so the
// benchmarks are listed without a call from elsewhere; the 0 only gives the constant a value.
const int kRegistered = (RegisterAll(), 0);

} // namespace
