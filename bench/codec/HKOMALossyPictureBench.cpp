// Lossy key frames through the image encoder and decoder beside libjpeg-turbo at qualities 50,
// 75 (the anchor), 90 and 95, on the photograph-like and the screenshot-like picture: megapixels
// per second both ways (counter "MP/s"), bits per pixel ("bpp") and the decoded picture's
// PSNR against the source ("PSNR_dB"). Real time: the decoder decodes its coefficients ahead
// on a second thread.
#include "BenchPictures.h"
#include "support/BenchMain.h"

#include <cstdio>
#include <jpeglib.h>

#include <cmath>
#include <string>

namespace {

using benchcodec::Bytes;
using benchcodec::kHeight;
using benchcodec::kWidth;
using benchcodec::Picture;

// Shared by encoder and decoder so that their headers agree; the quarter colour sampling replaces
// what PictureInfo sets.
HKOImageInfoHeader Info(std::uint32_t transformation) {
    HKOImageInfoHeader info = benchcodec::PictureInfo(transformation, HKO_ARCHITECTURE_GAMMA);
    info.Sampling = HKO_SAMPLING_QUARTER;
    return info;
}

// The default quantiser parameters times percent / 100: below 100 coarser steps.
template <std::uint32_t transformation, int percent> Bytes OurEncode(Picture& picture) {
    HKOMAEncodeParameters parameters;
    // 30 gives a scale of 0.3 on all six parameters, while 100 gives exactly 1 and leaves the
    // defaults as they are.
    const float scale = float(percent) / 100;
    for (float* p : {&parameters.LumaP0, &parameters.LumaP1, &parameters.LumaP2,
                     &parameters.ChromaP0, &parameters.ChromaP1, &parameters.ChromaP2})
        *p *= scale;
    return benchcodec::EncodePicture(Info(transformation), picture, parameters);
}

// No percentage is needed to decode, so a codec and its coarse variant share one instantiation.
template <std::uint32_t transformation> Bytes OurDecode(const Bytes& coded) {
    return benchcodec::DecodePicture(Info(transformation), coded);
}

template <int quality> Bytes JpegEncode(Picture& picture) {
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the create call, which may already report through
    // it. libjpeg's standard handler ends the process on a fatal error.
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    // A null buffer of size 0 makes jpeg_mem_dest allocate and grow the output itself. Both
    // variables are final only after jpeg_finish_compress, and freeing the buffer is left to the
    // caller.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&jpeg, &buffer, &size);
    jpeg.image_width = kWidth;
    jpeg.image_height = kHeight;
    jpeg.input_components = 3;
    // Set before jpeg_set_defaults, which derives the file's colour space from it. The quality
    // follows the defaults, since they would overwrite it with their own tables.
    jpeg.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, quality, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own and the
    // row address follows the library's position.
    while (jpeg.next_scanline < jpeg.image_height) {
        JSAMPROW row = picture.pixels.data() + std::size_t(jpeg.next_scanline) * kWidth * 3;
        jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes JpegDecode(const Bytes& coded) {
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, coded.data(), coded.size());
    jpeg_read_header(&jpeg, TRUE);
    // Has to stand between reading the header, which resets the output colour space to a default,
    // and starting the decompression, which fixes it. Blue first matches the source's byte order,
    // without which the PSNR would compare different channels.
    jpeg.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&jpeg);
    // Sized from the fixed picture dimensions while the loop runs to the file's own height, so the
    // input must be a picture that JpegEncode made.
    Bytes pixels(std::size_t(kWidth) * kHeight * 3);
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW row = pixels.data() + std::size_t(jpeg.output_scanline) * kWidth * 3;
        jpeg_read_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return pixels;
}

struct Codec {
    const char* name;
    Bytes (*encode)(Picture&);
    Bytes (*decode)(const Bytes&);
};

// Static storage again: registered runs keep pointers to these rows. The coarse rows use 30
// percent of the default parameters.
const Codec kCodecs[] = {
    {"anchor:libjpeg-75", JpegEncode<75>, JpegDecode},
    {"libjpeg-50", JpegEncode<50>, JpegDecode},
    {"libjpeg-90", JpegEncode<90>, JpegDecode},
    {"libjpeg-95", JpegEncode<95>, JpegDecode},
    {"block", OurEncode<HKO_TRANSFORM_BLOCK, 100>, OurDecode<HKO_TRANSFORM_BLOCK>},
    {"lapped", OurEncode<HKO_TRANSFORM_LAPPED, 100>, OurDecode<HKO_TRANSFORM_LAPPED>},
    {"block-coarse", OurEncode<HKO_TRANSFORM_BLOCK, 30>, OurDecode<HKO_TRANSFORM_BLOCK>},
    {"lapped-coarse", OurEncode<HKO_TRANSFORM_LAPPED, 30>, OurDecode<HKO_TRANSFORM_LAPPED>},
};

// Compares byte by byte over the length of a, so b must be at least as long. A difference of 2 in
// each byte is a mean square error of 4 and gives 10 * log10(65025 / 4), about 42.1 dB. Identical
// input would divide by zero and is reported as 99.
double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

void Run(benchmark::State& state, Picture* picture, const Codec* codec, bool decode) {
    const Bytes coded = codec->encode(*picture);
    // Decoded once outside the timing for the PSNR. There is no equality check as in the lossless
    // benchmarks, because a lossy picture is expected to differ.
    const Bytes decoded = codec->decode(coded);
    for (auto _ : state) {
        if (decode)
            benchmark::DoNotOptimize(codec->decode(coded));
        else
            benchmark::DoNotOptimize(codec->encode(*picture));
    }
    const double pixels = double(kWidth) * kHeight;
    // With UseRealTime the rate is taken over wall-clock time, so work on the decoder's second
    // thread is not hidden. For bits per pixel, 250000 coded bytes on a million pixels would be 2.
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bpp"] = 8.0 * double(coded.size()) / pixels;
    state.counters["PSNR_dB"] = Psnr(picture->pixels, decoded);
}

void RegisterAll() {
    // Static, so the pictures outlive this function for the runs that point to them.
    static Picture photograph = benchcodec::Photograph(), screenshot = benchcodec::Screenshot();
    const struct {
        const char* name;
        Picture* picture;
    } sets[] = {{"photograph", &photograph}, {"screenshot", &screenshot}};
    for (const auto& set : sets)
        for (bool decode : {false, true}) {
            // Serves as the prefix of the benchmark names and as the family of the targets, so the
            // two cannot drift apart. An example is "LossyPicture/decode-photograph", completed by
            // "/block".
            const std::string family =
                std::string("LossyPicture/") + (decode ? "decode-" : "encode-") + set.name;
            // Eight codecs for two pictures and two directions make 32 benchmarks; the coarse
            // variants are measured but get no target.
            for (const Codec& codec : kCodecs)
                benchmark::RegisterBenchmark((family + "/" + codec.name).c_str(), Run, set.picture,
                                             &codec, decode)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            // Decoding keeps within one and a half times libjpeg-turbo's pace, encoding
            // within three times its encoder's.
            for (const char* subject : {"block", "lapped"})
                benchsupport::SetTarget(family, subject, decode ? 1.5 : 3.0,
                                        decode ? "<= 1.50" : "<= 3.00");
        }
}

// Draws both pictures and registers the runs before main starts.
const int kRegistered = (RegisterAll(), 0);

} // namespace
