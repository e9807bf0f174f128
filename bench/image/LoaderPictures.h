// The 24-megapixel picture the loader benchmarks read, with libpng writing and reading it
// (the anchors' side).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace benchimage {

// Makes a fixed-size RGB test picture in memory, stores it as an 8-bit PNG through libpng, and
// decodes such a file into newly allocated memory. Pixels travel as packed three-byte rows, top
// row first, so row y begins at y * width * 3 on both sides. The file has to be written before it
// is decoded; the decode takes its size from the PNG header, not from the constants here.
constexpr int kWidth = 6000, kHeight = 4000;

// Smooth gradients with some noise, so that neither format codes it for nothing.
inline std::vector<std::uint8_t> Picture() {
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    // The fixed seed gives the same noise on each run, so timings compare like with like.
    std::mt19937 random(24);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = rgb.data() + (std::size_t(y) * kWidth + x) * 3;
            const unsigned noise = random() & 15;
            // At x = 5999 the gradient gives 254, and noise of 15 makes 269, which the mask wraps
            // to 13.
            p[0] = std::uint8_t((x * 255 / kWidth + noise) & 0xFF);
            p[1] = std::uint8_t((y * 255 / kHeight + noise) & 0xFF);
            p[2] = std::uint8_t(((x + y) / 40 + noise) & 0xFF);
        }
    return rgb;
}

inline void WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb) {
    FILE* out = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, rgb.data() + std::size_t(y) * kWidth * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// Each decode writes into new memory, as a loader's must.
using Rows = std::unique_ptr<std::uint8_t[]>;

inline void DecodePng(const std::string& path, Rows& rgb) {
    FILE* in = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, in);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Plain new[] leaves the bytes unset, so no zero fill enters the decode's time. Three bytes a
    // pixel suits 8-bit RGB files such as WritePng makes, as no libpng conversion is asked for.
    rgb.reset(new std::uint8_t[std::size_t(width) * height * 3]);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = rgb.get() + std::size_t(y) * width * 3;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
}

} // namespace benchimage
