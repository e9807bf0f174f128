// Lossless pictures through the image encoder and decoder of each architecture beside
// libpng at levels 6 (the anchor) and 9, on a photograph-like and a screenshot-like
// 24-bit picture made at start: megapixels per second both ways (counter "MP/s") and the
// coded size (counter "coded%": coded bytes per 100 bytes of pixels).
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncoder.h"
#include "BenchPictures.h"
#include "VectorContexts.h"
#include "support/BenchMain.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using benchcodec::Bytes;

using benchcodec::kHeight;
using benchcodec::kWidth;
using benchcodec::Photograph;
using benchcodec::Picture;
using benchcodec::Screenshot;

// The architecture is a template parameter so that each one becomes a plain function for the
// table.
template <std::int32_t architecture> Bytes OurEncode(Picture& picture) {
    return benchcodec::EncodePicture(benchcodec::PictureInfo(HKO_TRANSFORM_LOSSLESS, architecture),
                                     picture);
}

// The picture header is not taken from the coded bytes: it is rebuilt here, and must be given the
// same transform and architecture as in OurEncode.
template <std::int32_t architecture> Bytes OurDecode(const Bytes& coded) {
    return benchcodec::DecodePicture(benchcodec::PictureInfo(HKO_TRANSFORM_LOSSLESS, architecture),
                                     coded);
}

// libpng calls this repeatedly with pieces of the file; the io pointer set by PngEncode is the
// vector they are appended to.
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

template <int level> Bytes PngEncode(Picture& picture) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The output has to be connected before png_write_info, which already emits the signature and
    // the header chunks.
    png_set_write_fn(png, &out, PngWrite, nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed at three bytes a pixel with no padding. The channels go in as they lie, and
    // PngDecode does not swap them either, so the bytes compare equal.
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, picture.pixels.data() + std::size_t(y) * kWidth * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A read position over the coded bytes; at starts at 0 and does not pass the size, which keeps the
// subtraction in PngRead from wrapping.
struct PngInput {
    const Bytes* bytes;
    std::size_t at;
};

void PngRead(png_structp png, png_bytep data, png_size_t size) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // Copies no more than what is left: with 10 bytes remaining and 16 wanted, 10 are copied and
    // the position stops at the end.
    const std::size_t step = std::min(size, in->bytes->size() - in->at);
    std::memcpy(data, in->bytes->data() + in->at, step);
    in->at += step;
}

Bytes PngDecode(const Bytes& coded) {
    // libpng keeps the address of this local, so it must live until the read struct is destroyed.
    PngInput input{&coded, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &input, PngRead);
    png_read_info(png, info);
    // The buffer is sized from the benchmark's fixed dimensions, not from the file's header, so
    // this suits just the pictures PngEncode makes. The row pointers lead into this one block,
    // which leaves the result packed like the source.
    Bytes pixels(std::size_t(kWidth) * kHeight * 3);
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y)
        rows[std::size_t(y)] = pixels.data() + std::size_t(y) * kWidth * 3;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

// Unlike the byte codes, decode needs no size, since the pictures share fixed dimensions.
struct Codec {
    const char* name;
    Bytes (*encode)(Picture&);
    Bytes (*decode)(const Bytes&);
};

const Codec kCodecs[] = {
    {"anchor:libpng-6", PngEncode<6>, PngDecode},
    {"libpng-9", PngEncode<9>, PngDecode},
    {"gamma", OurEncode<HKO_ARCHITECTURE_GAMMA>, OurDecode<HKO_ARCHITECTURE_GAMMA>},
    {"Huffman", OurEncode<HKO_ARCHITECTURE_HUFFMAN>, OurDecode<HKO_ARCHITECTURE_HUFFMAN>},
    {"arithmetic", OurEncode<HKO_ARCHITECTURE_ARITHMETIC>, OurDecode<HKO_ARCHITECTURE_ARITHMETIC>},
};

void Run(benchmark::State& state, Picture* picture, const Codec* codec, bool decode) {
    // Encodes once outside the timing and demands an exact round trip, as these are lossless
    // modes; a difference skips the measurement.
    const Bytes coded = codec->encode(*picture);
    if (codec->decode(coded) != picture->pixels) {
        state.SkipWithError("the round trip changed the pixels");
        return;
    }
    for (auto _ : state) {
        if (decode)
            benchmark::DoNotOptimize(codec->decode(coded));
        else
            benchmark::DoNotOptimize(codec->encode(*picture));
    }
    // Pixels are counted, not bytes, in both directions. The size counter instead compares with
    // the raw three bytes a pixel, so 100 means no saving.
    const double megapixels = double(kWidth) * kHeight / 1e6;
    state.counters["MP/s"] =
        benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["coded%"] = 100.0 * double(coded.size()) / double(picture->pixels.size());
}

void RegisterAll() {
    // Static, because the registered runs keep pointers to the pictures after this function
    // returns.
    static Picture photograph = Photograph(), screenshot = Screenshot();
    const struct {
        const char* name;
        Picture* picture;
    } sets[] = {{"photograph", &photograph}, {"screenshot", &screenshot}};
    for (const auto& set : sets)
        for (bool decode : {false, true})
            for (const Codec& codec : kCodecs) {
                // Two pictures, two directions and five codecs make 20 benchmarks, with names such
                // as "LosslessPicture/decode-screenshot/gamma".
                const std::string name = std::string("LosslessPicture/") +
                                         (decode ? "decode-" : "encode-") + set.name + "/" +
                                         codec.name;
                benchmark::RegisterBenchmark(name.c_str(), Run, set.picture, &codec, decode)
                    ->Unit(benchmark::kMillisecond);
            }
}

// Runs at static initialisation, which is also when both pictures are drawn.
const int kRegistered = (RegisterAll(), 0);

} // namespace
