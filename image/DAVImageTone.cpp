// 256-entry tone tables and their application to every channel of an image.
#include "image/DAVImageFormat.h"

#include "image/DAVPixelAccess.h"

#include <algorithm>

using namespace davpixel;

// Builds 256-entry lookup tables from a signed amount and runs the bytes of an image through them,
// one table per channel. AdjustImageTones joins the two steps for scaling tones; other kinds need
// MakeToneTable and then ApplyToneTables. An amount of 0 gives the identity table except for
// contrast, where it gives a flat 127.
int MakeToneTable(std::uint8_t* table, std::int32_t amount, std::uint32_t kind) {
    if (!table)
        return 1;
    if (amount == 0 && kind != ToneContrast) {
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<std::uint8_t>(i);
        return 0;
    }
    const int a = std::clamp(amount, -256, 256);
    switch (kind) {
    // Negative amounts scale towards black and positive ones towards white: -128 takes 200 to 100,
    // while 128 takes 0 to 127 and 255 to 254.
    case ToneScale:
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<std::uint8_t>(a < 0 ? (i * (256 + a)) >> 8
                                                       : ((a - 1) * 256 + i * (256 - a)) >> 8);
        return 0;
    case ToneContrast: {
        // A line of slope -a / 256 through the middle grey; an amount of 255 would reach
        // just below 0 at the last entry, which stays 0 rather than wrapping to 255.
        const int base = ((a >> 1) + 128 - (a >= 0 ? 1 : 0)) * 256;
        // An amount of -256 leaves every tone alone, since the base is then 0, and 256 inverts
        // them as 255 - i.
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<std::uint8_t>(Clamp255((base - i * a) >> 8));
        return 0;
    }
    case ToneAdd:
        // Uses the amount before clamping, so the sum is made in 64 bits to keep huge amounts from
        // overflowing.
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<std::uint8_t>(
                std::clamp<std::int64_t>(i + std::int64_t{amount}, 0, 255));
        return 0;
    default:
        return 1;
    }
}

// A null table is accepted for a channel the depth lacks, such as table3 at 24 bits. Each byte is
// read before its own place is written, so source and destination may be the same image.
int ApplyToneTables(DAVImageInfo* destination, const DAVImageInfo* source,
                    const std::uint8_t* table0, const std::uint8_t* table1,
                    const std::uint8_t* table2, const std::uint8_t* table3) {
    if (!destination || !source || !destination->Pixels || !source->Pixels ||
        destination->Width != source->Width || destination->Height != source->Height ||
        destination->BitsPerPixel != source->BitsPerPixel)
        return 1;
    const std::uint32_t bytes = source->BitsPerPixel / 8;
    const std::uint8_t* tables[4] = {table0, table1, table2, table3};
    if ((bytes != 1 && bytes != 3 && bytes != 4) || source->BitsPerPixel % 8)
        return 1;
    for (std::uint32_t i = 0; i < bytes; ++i)
        if (!tables[i])
            return 1;
    const std::int64_t rowBytes = std::int64_t{bytes} * std::max(source->Width, 0);
    for (std::int32_t y = 0; y < source->Height; ++y) {
        const std::uint8_t* in = ImageRow(source, y);
        std::uint8_t* out = ImageRow(destination, y);
        for (std::int64_t x = 0; x < rowBytes; x += bytes)
            for (std::uint32_t i = 0; i < bytes; ++i)
                out[x + i] = tables[i][in[x + i]];
    }
    return 0;
}

int AdjustImageTones(DAVImageInfo* destination, const DAVImageInfo* source, std::int32_t amount0,
                     std::int32_t amount1, std::int32_t amount2, std::int32_t amount3) {
    std::uint8_t tables[4][256];
    const std::int32_t amounts[4] = {amount0, amount1, amount2, amount3};
    for (int i = 0; i < 4; ++i)
        MakeToneTable(tables[i], amounts[i], ToneScale);
    return ApplyToneTables(destination, source, tables[0], tables[1], tables[2], tables[3]);
}
