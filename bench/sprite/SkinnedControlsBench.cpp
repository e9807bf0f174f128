// Skinned controls composing their images: a 1024 x 768 static frame from nine parts, and
// 100 position updates of a 400-pixel progress bar (the frame copied, the bar's filled part
// over it). Beside pixman doing the same tile copies and composites.
#include "PixmanSupport.h"
#include "image/DAVImageFormat.h"
#include "sprite/EProgressBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "support/BenchMain.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using pixmanbench::Buffer;
using pixmanbench::PixmanImage;
using pixmanbench::Wrap;

// The generator is passed by reference and carries on from part to part, so the order of the calls
// decides the pixels of each image.
Buffer Noise(std::int32_t width, std::int32_t height, std::mt19937& random, bool cutOut) {
    Buffer image(CreateImageBuffer(ImageFormatRGBAlpha, width, height, 32, 0));
    pixmanbench::FillNoise(image.get(), random, cutOut);
    return image;
}

// --- the frame: 16-pixel borders and a 32 x 32 pane, 31 x 23 panes ---

constexpr std::int32_t kFrameWidth = 1024, kFrameHeight = 768;
constexpr std::int32_t kBorder = 16, kPane = 32;

// Owns the nine images, while the style holds bare pointers to them, so this object must outlive
// whatever uses the style. The fixed seed gives the control and pixman the same pixels.
struct FrameParts {
    std::vector<Buffer> parts;
    EFrameStyle style{};
    FrameParts() {
        std::mt19937 random(7);
        for (int i = 0; i < FramePartCount; ++i) {
            // Parts are numbered row by row, so i % 3 is the column and i / 3 the row. Part 5 is
            // in column 2, row 1: a right border 16 wide and 32 high. Corners are 16 x 16 and the
            // centre is 32 x 32.
            const bool middleColumn = i % 3 == 1, middleRow = i / 3 == 1;
            parts.push_back(
                Noise(middleColumn ? kPane : kBorder, middleRow ? kPane : kBorder, random, false));
            // The pointer stays valid when the vector grows, since growth moves the owners and not
            // the image buffers.
            style.Images[i] = parts.back().get();
        }
    }
};

// CreateFrame runs once outside the timing; each iteration composes the whole frame again, and the
// items counted are its pixels.
void FrameControl(benchmark::State& state) {
    FrameParts parts;
    EStaticFrameSprite frame;
    frame.CreateFrame(parts.style, kFrameWidth, kFrameHeight);
    for (auto _ : state) {
        frame.ComposeFrame(kFrameWidth, kFrameHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

// A new image of the frame's size each time, as the control makes one, and the nine parts
// copied (SRC) in the control's order.
void FramePixman(benchmark::State& state) {
    FrameParts parts;
    // These images wrap the pixels of parts without a copy. Declared after parts, they are
    // destroyed before it.
    std::vector<PixmanImage> sources;
    for (const Buffer& part : parts.parts)
        sources.push_back(Wrap(part.get()));
    const std::int32_t across = (kFrameWidth - 2 * kBorder) / kPane;
    const std::int32_t down = (kFrameHeight - 2 * kBorder) / kPane;
    for (auto _ : state) {
        // With null bits pixman allocates the pixels itself and frees them with the image, so
        // allocation is part of every iteration.
        PixmanImage target(
            pixman_image_create_bits(PIXMAN_a8r8g8b8, kFrameWidth, kFrameHeight, nullptr, 0));
        // Index 0 and index down + 1 are the borders, the indices between them the panes: 25 rows
        // of 33 tiles, 825 copies. The last row starts at y = 16 + 23 * 32 = 752 and the last
        // column at x = 16 + 31 * 32 = 1008, each 16 short of the edge.
        for (std::int32_t j = 0; j <= down + 1; ++j) {
            // The first part of the row, 0, 3 or 6; the column then adds 0, 1 or 2.
            const int row = j == 0 ? 0 : (j <= down ? 3 : 6);
            const std::int32_t y = j == 0 ? 0 : kBorder + (j - 1) * kPane;
            for (std::int32_t k = 0; k <= across + 1; ++k) {
                const int part = row + (k == 0 ? 0 : (k <= across ? 1 : 2));
                const std::int32_t x = k == 0 ? 0 : kBorder + (k - 1) * kPane;
                pixman_image_composite32(PIXMAN_OP_SRC, sources[std::size_t(part)].get(), nullptr,
                                         target.get(), 0, 0, 0, 0, x, y,
                                         parts.parts[std::size_t(part)]->Width,
                                         parts.parts[std::size_t(part)]->Height);
            }
        }
        benchmark::DoNotOptimize(pixman_image_get_data(target.get()));
    }
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

// --- the progress bar: caps 8, way tiles 16, 24 tiles; frame 24 high, bar 16 at (0, 4) ---

constexpr std::int32_t kCap = 8, kWay = 16, kTiles = 24, kBarLength = 2 * kCap + kTiles * kWay;
// The bar is centred across the frame: (24 - 16) / 2 = 4.
constexpr std::int32_t kFrameAcross = 24, kBarAcross = 16, kBarY = 4;
constexpr int kUpdates = 100;

// Owns the six images that the style points to, so it must outlive the users of the style. The bar
// parts are cut-out noise, opaque or clear, so the frame shows through them; the frame parts have
// mixed alpha.
struct ProgressParts {
    Buffer frameLeft, frameWay, frameRight, barLeft, barWay, barRight;
    EProgressBarStyle style{};
    ProgressParts() {
        std::mt19937 random(11);
        frameLeft = Noise(kCap, kFrameAcross, random, false);
        frameWay = Noise(kWay, kFrameAcross, random, false);
        frameRight = Noise(kCap, kFrameAcross, random, false);
        barLeft = Noise(kCap, kBarAcross, random, true);
        barWay = Noise(kWay, kBarAcross, random, true);
        barRight = Noise(kCap, kBarAcross, random, true);
        style.Horizontal = 1;
        style.Width = kBarLength;
        style.Height = kFrameAcross;
        style.BarY = kBarY;
        style.FrameLeft = frameLeft.get(), style.FrameWay = frameWay.get();
        style.FrameRight = frameRight.get(), style.BarLeft = barLeft.get();
        style.BarWay = barWay.get(), style.BarRight = barRight.get();
    }
};

// The positions of one iteration: up from 1 to 100, or down from 99 to 0.
int PositionAt(bool up, int update) {
    // Neither direction repeats the position the other ended on: after 100 comes 99, and after 0
    // comes 1. Every update past the first therefore changes the position.
    return up ? update + 1 : kUpdates - 1 - update;
}

// One iteration is a full sweep of 100 updates, and the direction flips after each, so the bar
// never jumps back to its start.
void ProgressControl(benchmark::State& state) {
    ProgressParts parts;
    EProgressBarSprite bar;
    bar.CreateProgressBar(parts.style);
    bool up = true;
    for (auto _ : state) {
        for (int update = 0; update < kUpdates; ++update)
            bar.SetPosValue(PositionAt(up, update));
        up = !up;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kUpdates);
}

// The control's frame and bar images, then per update the frame copied into the shown image
// and the filled part of the bar over it.
void ProgressPixman(benchmark::State& state) {
    ProgressParts parts;
    // This control is never updated; it only supplies the composed frame and bar images. They are
    // wrapped without a copy, so it has to stay alive through the loop.
    EProgressBarSprite bar;
    bar.CreateProgressBar(parts.style);
    Buffer shown(CreateImageBuffer(ImageFormatRGBAlpha, kBarLength, kFrameAcross, 32, 0));
    PixmanImage frame = Wrap(bar.GetFrameImage()), filled = Wrap(bar.GetBarImage());
    PixmanImage target = Wrap(shown.get());
    const std::int32_t middle = kBarLength - 2 * kCap;
    bool up = true;
    for (auto _ : state) {
        for (int update = 0; update < kUpdates; ++update) {
            const std::int32_t position = PositionAt(up, update);
            // Copying the whole frame first wipes the previous fill, which matters on the way
            // down, when the bar gets shorter.
            pixman_image_composite32(PIXMAN_OP_SRC, frame.get(), nullptr, target.get(), 0, 0, 0, 0,
                                     0, 0, kBarLength, kFrameAcross);
            // At 0 nothing is filled, and the formula below would still give 8 + 0 + 1 = 9
            // columns.
            if (position == 0)
                continue;
            // The left cap, the share of the 384 middle pixels rounded down, and one more:
            // position 50 gives 8 + 192 + 1 = 201 and position 99 gives 8 + 380 + 1 = 389.
            // Position 100 needs its own case, since the formula would stop at 393 and cut the
            // right cap short of 400.
            const std::int32_t columns =
                position >= 100 ? kBarLength : kCap + position * middle / 100 + 1;
            // OVER expects premultiplied colours, which the noise parts are filled with.
            pixman_image_composite32(PIXMAN_OP_OVER, filled.get(), nullptr, target.get(), 0, 0, 0,
                                     0, 0, kBarY, columns, kBarAcross);
        }
        up = !up;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kUpdates);
}

void RegisterAll() {
    const std::string frame = "SkinnedControls/static_frame_1024x768/";
    const std::string progress = "SkinnedControls/progress_bar_100_updates/";
    benchmark::RegisterBenchmark((frame + "control").c_str(), FrameControl);
    benchmark::RegisterBenchmark((frame + "anchor:pixman").c_str(), FramePixman);
    benchmark::RegisterBenchmark((progress + "control").c_str(), ProgressControl);
    benchmark::RegisterBenchmark((progress + "anchor:pixman").c_str(), ProgressPixman);
    // Row names need the trailing slash but the target takes the family without it, so the last
    // character is dropped.
    benchsupport::SetTarget(frame.substr(0, frame.size() - 1), "control", 1.5, "<= 1.50");
    benchsupport::SetTarget(progress.substr(0, progress.size() - 1), "control", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
