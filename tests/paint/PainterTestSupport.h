// Paint contexts owned by a test, and the processor words that choose between the plain
// forms, the forms the original ran on MMX, and those it ran on SSE.
#pragma once

#include "image/ImageBufferPtr.h"
#include "paint/PainterContext.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace imagetest {

constexpr std::uint32_t kRGB = ImageKindRGB;
constexpr std::uint32_t kAlpha = ImageFlagAlpha | ImageKindRGB;

struct DestroyContext {
    void operator()(PainterContext* context) const { context->Destroy(context); }
};
using ContextPtr = std::unique_ptr<PainterContext, DestroyContext>;

inline ContextPtr MakeContext() {
    return ContextPtr(CreatePainterContext());
}

struct DrawPath {
    const char* name;
    int word; // 0: no processor features at all
    bool mmx, sse;
};

inline const DrawPath kDrawPaths[] = {
    {"plain", 0, false, false},
    {"MMX", KMW_PROCESSOR_MMX, true, false},
    {"SSE without MMX", KMW_PROCESSOR_SSE, false, true},
    {"MMX, SSE, SSE2", KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE | KMW_PROCESSOR_SSE2, true, true},
};

inline void UsePath(const DrawPath& path) {
    kmwEnableProcessorType(path.word ? path.word : KMW_PROCESSOR_MMX);
    if (!path.word)
        kmwDisableProcessorType(-1);
}

// Runs body under each path, then restores the detected processor.
inline void ForEachDrawPath(const std::function<void(const DrawPath&)>& body) {
    for (const DrawPath& path : kDrawPaths) {
        SCOPED_TRACE(path.name);
        UsePath(path);
        body(path);
    }
    kmwEnableProcessorType(0);
}

// Prepare and, when it answers 0, draw; the prepare's answer.
inline std::int32_t PrepareAndDraw(PainterContext* c, const PaintRequest& request) {
    const std::int32_t prepared = c->PrepareDraw(c, &request);
    if (prepared == 0) {
        EXPECT_EQ(c->Draw(c), 0);
    }
    return prepared;
}

// Random pixel bytes and palette colours.
inline BufferPtr Noise(std::uint32_t format, std::int32_t width, std::int32_t height,
                       std::uint32_t bits, std::uint32_t seed = 1) {
    BufferPtr image = Create(format, width, height, bits);
    std::mt19937 random(seed);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bits / 8;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            ImageRow(image.get(), y)[i] = static_cast<std::uint8_t>(random());
    for (std::uint32_t i = 0; image->Palette && i < image->PaletteEntries; ++i)
        image->Palette[i] = static_cast<std::uint32_t>(random()) & 0x00FFFFFF;
    return image;
}

// 32-bit noise with alpha bytes of 255, as pictures without an alpha channel are drawn.
inline BufferPtr OpaqueNoise(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    BufferPtr image = Noise(ImageKindRGB, width, height, 32, seed);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            SetImagePixel(image.get(), x, y, GetImagePixel(image.get(), x, y) | 0xFF000000);
    return image;
}

} // namespace imagetest
