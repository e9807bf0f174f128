// Whole-image conversions and alpha composition of a 1920 x 1080 picture beside pixman's
// equivalent compositing operations over the same pixels.
#include "image/DAVImageFormat.h"
#include "support/BenchMain.h"

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr std::int32_t kWidth = 1920, kHeight = 1080;

enum class Subject { Plain, SSE, Pixman };

// One deleter serves both handle types, the overload being picked by the pointer's type;
// unique_ptr does not call it for null.
struct Release {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Buffer = std::unique_ptr<DAVImageBuffer, Release>;
using PixmanImage = std::unique_ptr<pixman_image_t, Release>;

// The seed is the bit depth, so every subject of a conversion works on identical pixels, and the
// colour and mask images of Compose come from different sequences.
Buffer Noise(std::uint32_t format, std::uint32_t bits) {
    Buffer image(CreateImageBuffer(format, kWidth, kHeight, bits, 0));
    std::mt19937 random(bits);
    auto* words = reinterpret_cast<std::uint32_t*>(image->Pixels);
    // Fills whole rows, padding included, by 32-bit words. The height of 1080 is a multiple of 4,
    // so the division leaves no bytes over at any pitch.
    for (std::int64_t i = 0; i < std::int64_t{image->Pitch} * kHeight / 4; ++i)
        words[i] = static_cast<std::uint32_t>(random());
    return image;
}

// The pixman image only borrows the pixels. Callers declare the Buffer before its wrapper, so the
// wrapper is destroyed first and never points at released memory.
PixmanImage Wrap(pixman_format_code_t format, DAVImageBuffer* image) {
    return PixmanImage(pixman_image_create_bits(
        format, kWidth, kHeight, reinterpret_cast<std::uint32_t*>(image->Pixels), image->Pitch));
}

// Describes each side twice, once for CreateImageBuffer and once for pixman. The two descriptions
// must name the same pixel layout, or the subjects would do different work.
struct Conversion {
    const char* name;
    std::uint32_t sourceFormat, sourceBits, destFormat, destBits;
    pixman_format_code_t pixmanSource, pixmanDest;
};

// Both images are wrapped for pixman whichever subject runs, so the setup is the same for all
// three and stays outside the timing.
void Convert(benchmark::State& state, const Conversion& c, Subject subject) {
    Buffer source = Noise(c.sourceFormat, c.sourceBits);
    Buffer dest(CreateImageBuffer(c.destFormat, kWidth, kHeight, c.destBits, 0));
    PixmanImage from = Wrap(c.pixmanSource, source.get());
    PixmanImage to = Wrap(c.pixmanDest, dest.get());
    pixman_indexed_t palette{};
    if (c.sourceBits == 8) {
        palette.color = 1;
        // Entries are made opaque, so 0x00123456 becomes 0xFF123456 and pixman writes full alpha
        // into its 32-bit output. pixman keeps the pointer to this table rather than a copy, so
        // the table has to last until the loop ends.
        for (std::uint32_t i = 0; i < 256; ++i)
            palette.rgba[i] = source->Palette[i] | 0xFF000000;
        pixman_image_set_indexed(from.get(), &palette);
    }
    for (auto _ : state) {
        switch (subject) {
        case Subject::Plain:
            ConvertImageFormatPlain(dest.get(), source.get());
            break;
        case Subject::SSE:
            ConvertImageFormatSSE(dest.get(), source.get());
            break;
        case Subject::Pixman:
            // SRC overwrites the destination, so an iteration does not depend on what the previous
            // one left there.
            pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0, 0, 0,
                                     kWidth, kHeight);
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The mask premultiplies the colours and becomes their alpha: pixman's SRC operator
// through an a8 mask does the same.
void Compose(benchmark::State& state, Subject subject) {
    Buffer colour = Noise(ImageKindRGB, 32);
    Buffer mask = Noise(ImageKindGrey, 8);
    Buffer dest(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    // The x8 format makes pixman ignore the random top byte and treat the colour as opaque, so the
    // output alpha is the mask value alone. A channel of 200 under a mask of 128 gives 200 * 128 /
    // 255, about 100, with alpha 128.
    PixmanImage from = Wrap(PIXMAN_x8r8g8b8, colour.get());
    PixmanImage alpha = Wrap(PIXMAN_a8, mask.get());
    PixmanImage to = Wrap(PIXMAN_a8r8g8b8, dest.get());
    for (auto _ : state) {
        switch (subject) {
        case Subject::Plain:
            ComposeAlphaImagePlain(dest.get(), colour.get(), mask.get(), ComposePremultiply, 0, 0);
            break;
        case Subject::SSE:
            ComposeAlphaImageSSE(dest.get(), colour.get(), mask.get(), ComposePremultiply, 0, 0);
            break;
        case Subject::Pixman:
            pixman_image_composite32(PIXMAN_OP_SRC, from.get(), alpha.get(), to.get(), 0, 0, 0, 0,
                                     0, 0, kWidth, kHeight);
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

const std::pair<const char*, Subject> kSubjects[] = {
    {"plain", Subject::Plain}, {"SSE2", Subject::SSE}, {"anchor:pixman", Subject::Pixman}};

void RegisterAll() {
    // Static because the callbacks below capture c by reference and run after this function has
    // returned; a plain local array would leave them dangling.
    static const Conversion conversions[] = {
        {"24to32", ImageKindRGB, 24, ImageKindRGB, 32, PIXMAN_r8g8b8, PIXMAN_a8r8g8b8},
        {"8to32", ImageFlagIndexed | ImageKindRGB, 8, ImageKindRGB, 32, PIXMAN_c8, PIXMAN_a8r8g8b8},
        {"16to24", ImageKindRGB, 16, ImageKindRGB, 24, PIXMAN_x1r5g5b5, PIXMAN_r8g8b8},
    };
    for (const Conversion& c : conversions)
        for (const auto& [name, subject] : kSubjects)
            benchmark::RegisterBenchmark(
                ("ConvertImageFormat/" + std::string(c.name) + "_1920x1080/" + name).c_str(),
                [&c, subject](benchmark::State& state) { Convert(state, c, subject); });
    for (const auto& [name, subject] : kSubjects)
        benchmark::RegisterBenchmark(
            ("ComposeAlphaImage/premultiply_1920x1080/" + std::string(name)).c_str(),
            [subject](benchmark::State& state) { Compose(state, subject); });
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
