// Filling a whole 1920 x 1080 32-bit destination with a shape, plain and blended, on the
// plain and the SSE2 path, beside pixman's solid fills of the same rectangle.
#include "paint/PainterContext.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/BenchMain.h"

#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Times filling the whole destination with one colour, either replacing the pixels or blending
// over them. The paint context and pixman work on the same buffer memory, and the loop runs one of
// the two. The processor setting is made before the context is created and put back after the
// loop, so one benchmark's choice does not carry over to the next.
constexpr std::int32_t kWidth = 1920, kHeight = 1080;
// A half-transparent blue: the blended fill's colour word, and pixman's premultiplied one.
constexpr std::uint32_t kColour = 0xFF2040C0;
// Counted in 256ths, so 128 leaves the colour a weight of (256 - 128) / 256, one half.
constexpr std::uint32_t kTransparency = 128;

enum class Subject { Plain, SSE2, Pixman };

struct Release {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
    void operator()(PainterContext* context) const { context->Destroy(context); }
};

void Fill(benchmark::State& state, bool blended, Subject subject) {
    std::unique_ptr<DAVImageBuffer, Release> dest(
        CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    // Starts from the same mid grey in each run. Later passes blend onto the result of the pass
    // before.
    std::memset(dest->Pixels, 0x80, std::size_t(dest->ImageSize));
    kmwEnableProcessorType(subject == Subject::Plain ? KMW_PROCESSOR_MMX : 0);
    if (subject == Subject::Plain)
        kmwDisableProcessorType(-1);
    std::unique_ptr<PainterContext, Release> context(CreatePainterContext());
    context->AttachDestination(context.get(), dest.get(), nullptr, nullptr);
    // A view of the destination's own memory. It is declared after the buffer and so released
    // before it.
    std::unique_ptr<pixman_image_t, Release> image(
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight,
                                 reinterpret_cast<std::uint32_t*>(dest->Pixels), dest->Pitch));
    // The colour as the blended fill premultiplies it: each channel x (256 - t) / 256.
    const auto scaled = [](std::uint32_t c) { return std::uint16_t(((c * 128) >> 8) * 257); };
    // pixman takes 16-bit channels, and multiplying by 257 repeats a byte in both halves. Blended,
    // 0xC0 becomes 192 * 128 / 256 = 96, then 0x6060; alpha 0xFF becomes 127, then 0x7F7F.
    const pixman_color_t colour =
        blended ? pixman_color_t{scaled(0x40), scaled(0x20), scaled(0xC0), scaled(0xFF)}
                : pixman_color_t{0x4040, 0x2020, 0xC0C0, 0xFFFF};
    const pixman_rectangle16_t whole{0, 0, kWidth, kHeight};
    // This rectangle names the last column and row, 1919 and 1079, whereas pixman's takes a width
    // and a height.
    const RECT all{0, 0, kWidth - 1, kHeight - 1};
    for (auto _ : state) {
        if (subject == Subject::Pixman) {
            pixman_image_fill_rectangles(blended ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, image.get(),
                                         &colour, 1, &whole);
        } else {
            // Preparing the shape is repeated in each pass and so counts in the time. The plain
            // fill passes neither a transparency nor the alpha flag.
            context->PrepareRectangle(context.get(), &all, kColour, blended ? kTransparency : 0,
                                      blended ? PaintAlpha : 0);
            context->FillShape(context.get());
        }
        benchmark::ClobberMemory();
    }
    kmwEnableProcessorType(0);
    // Counts pixels as items, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void RegisterAll() {
    const std::pair<const char*, Subject> subjects[] = {
        {"plain", Subject::Plain}, {"SSE2", Subject::SSE2}, {"anchor:pixman", Subject::Pixman}};
    for (bool blended : {false, true})
        for (const auto& [name, subject] : subjects)
            benchmark::RegisterBenchmark(
                ("PaintShape/" + std::string(blended ? "blended" : "plain") + "_fill_1920x1080/" +
                 name)
                    .c_str(),
                [blended, subject](benchmark::State& state) { Fill(state, blended, subject); });
    // The targets name the SSE2 subject; the plain path is measured without one.
    benchsupport::SetTarget("PaintShape/plain_fill_1920x1080", "SSE2", 1.5, "<= 1.50");
    benchsupport::SetTarget("PaintShape/blended_fill_1920x1080", "SSE2", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
