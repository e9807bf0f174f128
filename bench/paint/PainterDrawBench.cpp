// Image draws of 1920 x 1080 through the paint context (prepare and draw), on the plain and
// the SSE2 path, beside pixman compositing the same pixels.
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/BenchMain.h"

#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace {

// Times image draws into a noise-filled destination, crossing a table of draw descriptions with
// three subjects. For each pairing, Run builds source and destination, prepares the same draw for
// the paint context and for pixman, and lets the loop execute just one of them. The processor
// setting is shared state outside the context, so it is chosen before the context is created and
// put back after the loop. The table must outlive registration, because the benchmarks refer to
// its entries when they run later.
constexpr std::int32_t kWidth = 1920, kHeight = 1080;

// Plain and SSE2 both go through the paint context and differ only in the processor setting;
// Pixman bypasses the context.
enum class Subject { Plain, SSE2, Pixman };

// One deleter with an overload for each handle type, so that the three unique_ptr aliases can
// share it.
struct Release {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
    void operator()(PainterContext* context) const { context->Destroy(context); }
};
using Buffer = std::unique_ptr<DAVImageBuffer, Release>;
using PixmanImage = std::unique_ptr<pixman_image_t, Release>;
using Context = std::unique_ptr<PainterContext, Release>;

// Random pixels, premultiplied by their alpha when the format has one, opaque otherwise.
Buffer Noise(std::uint32_t format, std::int32_t width, std::int32_t height) {
    Buffer image(CreateImageBuffer(format, width, height, 32, 0));
    // Seeded by the width, so each run sees the same pixels, and a source as wide as the
    // destination draws on the same random sequence.
    std::mt19937 random(width);
    for (std::int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(image.get(), y));
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t r = static_cast<std::uint32_t>(random());
            // The top byte of the random word becomes the alpha. A channel of 200 under alpha 128
            // is then stored as 200 * 128 / 255 = 100, so no channel exceeds its alpha.
            const std::uint32_t a = (format & ImageFlagAlpha) ? r >> 24 : 255;
            std::uint32_t p = a << 24;
            for (int i = 0; i < 24; i += 8)
                p |= (((r >> i) & 0xFF) * a / 255) << i;
            row[x] = p;
        }
    }
    return image;
}

// pixman works directly on the buffer's memory and does not own it, so the buffer must outlive the
// wrapper. Run declares its buffers first for that reason.
PixmanImage Wrap(DAVImageBuffer* image) {
    return PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, image->Width, image->Height,
                                                reinterpret_cast<std::uint32_t*>(image->Pixels),
                                                image->Pitch));
}

struct Draw {
    const char* name;
    std::uint32_t sourceFormat;
    std::int32_t sourceWidth, sourceHeight;
    std::uint32_t flags;
    float matrix[4]; // all zero: none
    std::int32_t x, y;
    pixman_op_t op;
    pixman_filter_t filter;
};

void Run(benchmark::State& state, const Draw& d, Subject subject) {
    Buffer source = Noise(d.sourceFormat, d.sourceWidth, d.sourceHeight);
    Buffer dest = Noise(ImageKindRGB, kWidth, kHeight);
    // Both entries of the first pair are tested, since a quarter turn has 0 in the first and still
    // is a mapping.
    const bool mapped = d.matrix[0] != 0 || d.matrix[1] != 0;
    kmwEnableProcessorType(subject == Subject::Plain ? KMW_PROCESSOR_MMX : 0);
    if (subject == Subject::Plain)
        kmwDisableProcessorType(-1);
    Context context(CreatePainterContext());
    context->AttachDestination(context.get(), dest.get(), nullptr, nullptr);
    PaintRequest request{};
    request.Source = source.get();
    request.Flags = d.flags;
    request.X = d.x;
    request.Y = d.y;
    request.Matrix = mapped ? d.matrix : nullptr;

    // Made for each subject, though only the pixman branch draws with them; this happens outside
    // the timed loop.
    PixmanImage from = Wrap(source.get()), to = Wrap(dest.get());
    if (mapped) {
        // The inverse mapping the paint context uses, about pixel centres.
        const double det = double(d.matrix[0]) * d.matrix[3] - double(d.matrix[1]) * d.matrix[2];
        const auto fixed = [](double v) { return pixman_double_to_fixed(v); };
        const double dudx = d.matrix[3] / det, dudy = -d.matrix[2] / det;
        const double dvdx = -d.matrix[1] / det, dvdy = d.matrix[0] / det;
        // pixman samples at pixel centres, which the last column allows for. At scale 2, dudx is
        // 0.5 and the offset 0.5 - 0.25 = 0.25, so destination centre 0.5 maps to 0.5 * 0.5 + 0.25
        // = 0.5, the centre of the first source pixel.
        pixman_transform_t transform = {{
            {fixed(dudx), fixed(dudy), fixed(-dudx * d.x - dudy * d.y + 0.5 - (dudx + dudy) / 2)},
            {fixed(dvdx), fixed(dvdy), fixed(-dvdx * d.x - dvdy * d.y + 0.5 - (dvdx + dvdy) / 2)},
            {0, 0, pixman_fixed_1},
        }};
        pixman_image_set_transform(from.get(), &transform);
        pixman_image_set_filter(from.get(), d.filter, nullptr, 0);
    }
    for (auto _ : state) {
        if (subject == Subject::Pixman) {
            // A mapped draw has its position inside the transform already, so the destination
            // offset is 0; adding d.x and d.y again would shift it twice.
            pixman_image_composite32(d.op, from.get(), nullptr, to.get(), 0, 0, 0, 0,
                                     mapped ? 0 : d.x, mapped ? 0 : d.y, kWidth, kHeight);
        } else if (context->PrepareDraw(context.get(), &request) == 0) {
            // Reached only when preparing returned 0. Preparing is repeated in each pass and is
            // part of the measured time.
            context->Draw(context.get());
        }
        benchmark::ClobberMemory();
    }
    kmwEnableProcessorType(0);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void RegisterAll() {
    // Turned by 10 degrees about the picture's centre.
    const float c = std::cos(0.17453292f), s = std::sin(0.17453292f);
    // Places the turned picture's origin so that its centre stays at (960, 540): 960 - 851.6 gives
    // 108, and the line below gives 540 - 698.5, cut to -158.
    const std::int32_t turnedX = static_cast<std::int32_t>(960 - (c * 960 - s * 540));
    const std::int32_t turnedY = static_cast<std::int32_t>(540 - (s * 960 + c * 540));
    // Static because the registered lambdas keep references to the entries and run after this
    // function has returned.
    static const Draw draws[] = {
        {"copy", ImageKindRGB, kWidth, kHeight, 0, {}, 0, 0, PIXMAN_OP_SRC, PIXMAN_FILTER_NEAREST},
        {"over",
         ImageFormatRGBAlpha,
         kWidth,
         kHeight,
         0,
         {},
         0,
         0,
         PIXMAN_OP_OVER,
         PIXMAN_FILTER_NEAREST},
        {"scaled",
         ImageKindRGB,
         kWidth / 2,
         kHeight / 2,
         0,
         {2, 0, 0, 2},
         0,
         0,
         PIXMAN_OP_SRC,
         PIXMAN_FILTER_NEAREST},
        {"bilinear_rotated",
         ImageKindRGB,
         kWidth,
         kHeight,
         PaintSmooth,
         {c, s, -s, c},
         turnedX,
         turnedY,
         PIXMAN_OP_SRC,
         PIXMAN_FILTER_BILINEAR},
    };
    const std::pair<const char*, Subject> subjects[] = {
        {"plain", Subject::Plain}, {"SSE2", Subject::SSE2}, {"anchor:pixman", Subject::Pixman}};
    for (const Draw& d : draws)
        for (const auto& [name, subject] : subjects)
            benchmark::RegisterBenchmark(
                ("PaintDraw/" + std::string(d.name) + "_1920x1080/" + name).c_str(),
                [&d, subject](benchmark::State& state) { Run(state, d, subject); });
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
