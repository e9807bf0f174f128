// Loading a 24-megapixel JPEG and PNG through the media loader (as the viewer asks:
// 32 bits) beside libjpeg-turbo and libpng decoding the same files into plain RGB rows;
// saving the same picture (24 bits) through GDI+ beside the two libraries encoding its
// pixels with the same settings into memory. The pictures are written into a temporary
// folder when the benchmarks start.
#include "LoaderPictures.h"
#include "image/DAVMediaLoader.h"
#include "runtime/EMemoryFile.h"
#include "support/BenchMain.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using benchimage::DecodePng;
using benchimage::kHeight;
using benchimage::kWidth;
using benchimage::Picture;
using benchimage::Rows;
using benchimage::WritePng;

// A 6000 x 4000 picture of three-byte pixels through libjpeg-turbo into its destination.
void CompressJpeg(jpeg_compress_struct& info, J_COLOR_SPACE space, int quality,
                  const std::function<JSAMPROW(int)>& rowAt) {
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = space;
    // This picks defaults from in_color_space, so the input fields must be set before it. It also
    // sets a default quality, so jpeg_set_quality must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop ends after row 3999.
    while (info.next_scanline < info.image_height) {
        // Asking the caller for each row lets a packed vector and an image with its own pitch
        // share this code.
        JSAMPROW row = rowAt(int(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
}

void WriteJpeg(const std::string& path, const std::vector<std::uint8_t>& rgb) {
    FILE* out = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it. The standard handler prints the message and exits on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    // libjpeg takes rows through a non-const pointer although it only reads them here, hence the
    // cast.
    CompressJpeg(info, JCS_RGB, 90, [&rgb](int y) {
        return const_cast<std::uint8_t*>(rgb.data()) + std::size_t(y) * kWidth * 3;
    });
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

// The two files, made once and removed at exit.
struct Files {
    std::string folder, jpeg, png;
    Files() {
        char pattern[] = "/tmp/kmw-bench-XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        jpeg = folder + "/picture.jpg";
        png = folder + "/picture.png";
        // Both files come from the same pixels, so JPEG and PNG times refer to one picture.
        const std::vector<std::uint8_t> rgb = Picture();
        WriteJpeg(jpeg, rgb);
        WritePng(png, rgb);
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

// Called before the timed loops, so the first caller pays for making the files outside its
// measurement.
const Files& TheFiles() {
    static Files files;
    return files;
}

// Decodes with libjpeg's default output, which for a three-component colour JPEG such as WriteJpeg
// makes is three bytes of RGB a pixel. The buffer size relies on that.
void DecodeJpeg(const std::string& path, Rows& rgb) {
    FILE* in = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // output_width and output_height are final only after jpeg_start_decompress, so the allocation
    // waits until here.
    rgb.reset(new std::uint8_t[std::size_t(info.output_width) * info.output_height * 3]);
    while (info.output_scanline < info.output_height) {
        // The destination follows output_scanline, which jpeg_read_scanlines advances by the rows
        // it delivered.
        JSAMPROW row = rgb.get() + std::size_t(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(in);
}

// The anchor's side of loading: opening, decoding and allocating the file's pixels are timed in
// each pass, as they are for the loader.
void Direct(benchmark::State& state, bool jpeg) {
    const std::string& path = jpeg ? TheFiles().jpeg : TheFiles().png;
    for (auto _ : state) {
        Rows rgb;
        jpeg ? DecodeJpeg(path, rgb) : DecodePng(path, rgb);
        benchmark::DoNotOptimize(rgb.get());
    }
}

void Loader(benchmark::State& state, bool jpeg) {
    const std::string& path = jpeg ? TheFiles().jpeg : TheFiles().png;
    for (auto _ : state) {
        DAVMediaLoader loader;
        // The image info is looked at only after a successful load; the width then confirms that
        // the expected picture came out.
        if (loader.LoadFile(path.c_str(), 0, 32, 30, 0) != QOR_SUCCESS ||
            loader.GetImageInfo()->Width != kWidth) {
            state.SkipWithError("the loader failed");
            break;
        }
        benchmark::DoNotOptimize(loader.GetImageInfo()->Pixels);
    }
}

// For JPEG and PNG: the library directly (the anchor) and the media loader, each
// benchmark given whether it works on the JPEG.
void RegisterPairs(const std::string& verb, void (*anchor)(benchmark::State&, bool),
                   void (*loader)(benchmark::State&, bool)) {
    // With verb "load" the first turn registers load/jpeg-24mp/anchor:libjpeg-turbo and
    // load/jpeg-24mp/DAVMediaLoader, the second the two png-24mp names.
    for (bool jpeg : {true, false}) {
        const std::string family = verb + (jpeg ? "/jpeg-24mp/" : "/png-24mp/");
        benchmark::RegisterBenchmark(
            (family + (jpeg ? "anchor:libjpeg-turbo" : "anchor:libpng")).c_str(), anchor, jpeg)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((family + "DAVMediaLoader").c_str(), loader, jpeg)
            ->Unit(benchmark::kMillisecond);
    }
}

void RegisterAll() {
    RegisterPairs("load", Direct, Loader);
    benchsupport::SetTarget("load/jpeg-24mp", "DAVMediaLoader", 1.2, "<= 1.20");
}

// The comma expression exists to run RegisterAll during static initialisation; the constant itself
// is just 0.
const int kRegistered = (RegisterAll(), 0);

// ---- saving ----

// The picture as the loader's 24-bit image: blue, green, red rows.
struct Saved {
    DAVMediaLoader loader;
    Saved() {
        const std::vector<std::uint8_t> rgb = Picture();
        DAVImageInfo* image = loader.CreateImage(ImageKindRGB, kWidth, kHeight, 24, 0);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = ImageRow(image, y);
            const std::uint8_t* in = rgb.data() + std::size_t(y) * kWidth * 3;
            // Swaps the outer channels: a red, green, blue pixel 10, 20, 30 is stored as 30, 20,
            // 10.
            for (int x = 0; x < kWidth; ++x)
                row[3 * x] = in[3 * x + 2], row[3 * x + 1] = in[3 * x + 1],
                        row[3 * x + 2] = in[3 * x];
        }
    }
};

// Kept apart from TheFiles, so the saving benchmarks need no files on disk. The image stays valid
// until exit and is shared by both sides of each pair.
Saved& ThePicture() {
    static Saved saved;
    return saved;
}

// libpng calls this with each piece of output. The pointer it gets back is the vector that
// EncodePng registered.
void AppendPng(png_structp png, png_bytep data, png_size_t bytes) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + bytes);
}
// With a null flush function libpng may fall back to its stdio flush, which would take the vector
// for a FILE, so an empty one is supplied.
void FlushNothing(png_structp) {}

// libpng at its default settings, as the GDI+ encoder uses it.
void EncodePng(const DAVImageInfo* image, std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, FlushNothing);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The image's rows are blue first and a PNG stores red first. libpng swaps them while writing,
    // so this must be set before the first row.
    png_set_bgr(png);
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, ImageRow(image, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

// libjpeg-turbo at quality 75 with its default sampling, as the GDI+ encoder uses it.
void EncodeJpeg(const DAVImageInfo* image, std::vector<std::uint8_t>& out) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Starting from null and 0 makes jpeg_mem_dest allocate the buffer. Both variables hold their
    // final values once compression has finished, so they are read after CompressJpeg.
    unsigned char* encoded = nullptr;
    unsigned long bytes = 0;
    jpeg_mem_dest(&info, &encoded, &bytes);
    // JCS_EXT_BGR is a libjpeg-turbo extension that reads the blue-first rows as they are, without
    // a separate swapping pass.
    CompressJpeg(info, JCS_EXT_BGR, 75, [image](int y) { return ImageRow(image, y); });
    jpeg_destroy_compress(&info);
    out.assign(encoded, encoded + bytes);
    // jpeg_destroy_compress does not free the memory destination's buffer; it was made with malloc
    // and belongs to the caller.
    std::free(encoded);
}

void DirectSave(benchmark::State& state, bool jpeg) {
    const DAVImageInfo* image = ThePicture().loader.GetImageInfo();
    for (auto _ : state) {
        // A new vector in each pass, so growing the output is timed, as the loader's side also
        // begins with a new memory file.
        std::vector<std::uint8_t> out;
        jpeg ? EncodeJpeg(image, out) : EncodePng(image, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void LoaderSave(benchmark::State& state, bool jpeg) {
    DAVMediaLoader& loader = ThePicture().loader;
    for (auto _ : state) {
        EMemoryFile file;
        if (file.Create(0) != QOR_SUCCESS ||
            loader.SaveWithGdiplus(&file, jpeg ? u"image/jpeg" : u"image/png") != QOR_SUCCESS) {
            state.SkipWithError("the loader failed");
            break;
        }
        benchmark::DoNotOptimize(file.GetBuffer());
    }
}

void RegisterSaving() {
    RegisterPairs("save", DirectSave, LoaderSave);
    benchsupport::SetTarget("save/jpeg-24mp", "DAVMediaLoader", 1.2, "<= 1.20");
    benchsupport::SetTarget("save/png-24mp", "DAVMediaLoader", 1.2, "<= 1.20");
}

// Statics in one source file initialise in order, so the load benchmarks are registered before the
// save ones.
const int kSavingRegistered = (RegisterSaving(), 0);

} // namespace
