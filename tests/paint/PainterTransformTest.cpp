// Transformed draws against a reference written here from the mapping's definition: every
// destination pixel (x, y) samples the source at the inverse mapping of its own position,
// in 16.16 fixed point. Edges are the scan conversion's business; inside the outline each
// pixel must be drawn and equal the reference, outside it nothing may change.
#include "image/ImageBufferPtr.h"
#include "PainterTestSupport.h"
#include "image/PixelTestSupport.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterSpans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace imagetest;

std::uint32_t Byte(std::uint32_t p, int i) {
    return (p >> (8 * i)) & 0xFF;
}

// The inverse mapping of a matrix drawn at (X, Y): 16.16 steps rounded to nearest.
struct Inverse {
    std::int64_t dudx, dvdx, dudy, dvdy, x, y;

    Inverse(const float* m, std::int32_t atX, std::int32_t atY) : x(atX), y(atY) {
        const double k = 65536.0 / (double(m[0]) * m[3] - double(m[1]) * m[2]);
        dudx = std::llrint(m[3] * k);
        dvdx = std::llrint(-m[1] * k);
        dudy = std::llrint(-m[2] * k);
        dvdy = std::llrint(m[0] * k);
    }
    // The source position of destination pixel (px, py), 16.16.
    std::int64_t U(std::int64_t px, std::int64_t py) const {
        return ((dudx * -(x << 16)) >> 16) + ((dudy * ((py - y) << 16)) >> 16) + px * dudx;
    }
    std::int64_t V(std::int64_t px, std::int64_t py) const {
        return ((dvdx * -(x << 16)) >> 16) + ((dvdy * ((py - y) << 16)) >> 16) + px * dvdx;
    }
};

std::int32_t Clamped(std::int64_t position, std::int32_t size) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(position >> 16, 0, size - 1));
}

std::uint32_t Nearest(const DAVImageInfo* source, std::int64_t u, std::int64_t v) {
    return GetImagePixel(source, Clamped(u, source->Width), Clamped(v, source->Height));
}

// How far inside the source a position lies, in pixels (negative outside).
double Inside(const DAVImageInfo* source, std::int64_t u, std::int64_t v) {
    const double fu = u / 65536.0, fv = v / 65536.0;
    return std::min({fu, fv, source->Width - 1 - fu, source->Height - 1 - fv});
}

// Draws request onto dest and checks every pixel: changed pixels equal expected(x, u, v,
// before),
// pixels a pixel or more inside the outline are changed, those further than a pixel
// outside are not.
void ExpectMapped(DAVImageInfo* dest, const PaintRequest& request, const Inverse& inverse,
                  const std::function<std::uint32_t(std::int32_t x, std::int64_t u, std::int64_t v,
                                                    std::uint32_t before)>& expected,
                  DAVImageInfo* depth = nullptr) {
    const std::vector<std::uint32_t> before = imagetest::Pixels(dest);
    ContextPtr context = imagetest::MakeContext();
    ASSERT_EQ(context->AttachDestination(context.get(), dest, nullptr, depth), 0);
    ASSERT_EQ(PrepareAndDraw(context.get(), request), 0);
    std::int32_t drawn = 0;
    for (std::int32_t y = 0; y < dest->Height; ++y)
        for (std::int32_t x = 0; x < dest->Width; ++x) {
            const std::uint32_t was = before[static_cast<std::size_t>(y * dest->Width + x)];
            const std::uint32_t now = GetImagePixel(dest, x, y);
            const std::int64_t u = inverse.U(x, y), v = inverse.V(x, y);
            const double inside = Inside(request.Source, u, v);
            const std::uint32_t want = expected(x, u, v, was);
            if (inside >= 1)
                ASSERT_EQ(now, want) << "inside at " << x << "," << y;
            else if (inside <= -1)
                ASSERT_EQ(now, was) << "outside at " << x << "," << y;
            else
                ASSERT_TRUE(now == was || now == want) << "edge at " << x << "," << y;
            drawn += now != was;
        }
    EXPECT_GT(drawn, 0);
}

PaintRequest Mapped(DAVImageInfo* source, std::int32_t x, std::int32_t y, const float* matrix,
                    std::uint32_t flags = 0) {
    PaintRequest request{};
    request.Source = source;
    request.X = x;
    request.Y = y;
    request.Matrix = matrix;
    request.Flags = flags;
    return request;
}

} // namespace

// An axis-aligned scale covers the pixel centres from the first to the last source pixel:
// columns X to X + 2w - 1; rows below the top edge to Y + 3h - 1; a clip rectangle cuts
// that, the clip's top row included.
TEST(PaintTransformed, ScaledDrawCoversThePixelCentres) {
    BufferPtr source = OpaqueNoise(5, 4, 11);
    const float scale[4] = {2, 0, 0, 3};
    const Inverse inverse(scale, 7, 3);
    const RECT whole{0, 0, 23, 19}, clip{9, 3, 15, 12};
    ForEachDrawPath([&](const DrawPath&) {
        for (const RECT* edges : {&whole, &clip}) {
            BufferPtr dest = Create(kRGB, 24, 20, 32);
            ContextPtr context = imagetest::MakeContext();
            ASSERT_EQ(context->AttachDestination(context.get(), dest.get(), edges, nullptr), 0);
            ASSERT_EQ(PrepareAndDraw(context.get(), Mapped(source.get(), 7, 3, scale)), 0);
            const std::int32_t top = edges == &clip ? 3 : 4;
            for (std::int32_t y = 0; y < 20; ++y)
                for (std::int32_t x = 0; x < 24; ++x) {
                    const bool covered = x >= std::max(7, edges->left) &&
                                         x <= std::min(16, edges->right) && y >= top &&
                                         y <= std::min(14, edges->bottom);
                    ASSERT_EQ(GetImagePixel(dest.get(), x, y),
                              covered ? Nearest(source.get(), inverse.U(x, y), inverse.V(x, y))
                                      : 0u)
                        << x << "," << y;
                }
        }
    });
}

TEST(PaintTransformed, RotatedDrawsSampleTheInverseMapping) {
    BufferPtr source = OpaqueNoise(13, 9, 12);
    const float turned[4] = {0.866f, 0.5f, -0.5f, 0.866f};
    const float sheared[4] = {1.5f, -0.4f, 0.7f, 1.2f};
    const float mirrored[4] = {-1.25f, 0, 0, 0.75f};
    ForEachDrawPath([&](const DrawPath&) {
        for (const float* matrix : {turned, sheared, mirrored}) {
            SCOPED_TRACE(testing::Message() << "matrix " << matrix[0] << " " << matrix[1]);
            const std::int32_t x = matrix == mirrored ? 28 : 9;
            BufferPtr dest = Noise(kRGB, 32, 26, 32, 13);
            ExpectMapped(dest.get(), Mapped(source.get(), x, 2, matrix), Inverse(matrix, x, 2),
                         [&](std::int32_t, std::int64_t u, std::int64_t v, std::uint32_t) {
                             return Nearest(source.get(), u, v);
                         });
        }
    });
}

// A blended, transparent, depth-tested rotation: each covered pixel is the over formula of
// its sample faded by t, where the depth buffer lets it through.
TEST(PaintTransformed, BlendedDrawsComposeEachSample) {
    BufferPtr source = Noise(kAlpha, 11, 7, 32, 14);
    for (std::int32_t y = 0; y < 7; ++y)
        for (std::int32_t x = 0; x < 11; ++x) {
            // Premultiplied: no colour above its alpha.
            const std::uint32_t p = GetImagePixel(source.get(), x, y);
            const std::uint32_t a = x % 3 == 0 ? 255 : Byte(p, 3);
            std::uint32_t q = a << 24;
            for (int i = 0; i < 3; ++i)
                q |= (Byte(p, i) * a / 255) << (8 * i);
            SetImagePixel(source.get(), x, y, q);
        }
    const float turned[4] = {1.2f, -0.9f, 0.9f, 1.2f};
    const std::uint32_t t = 64, value = 500;
    ForEachDrawPath([&](const DrawPath&) {
        BufferPtr dest = OpaqueNoise(30, 24, 15);
        BufferPtr depth = Create(ImageKindDepth, 30, 24, 32);
        // The left half lies in front of the drawn image, the right half behind it.
        for (std::int32_t y = 0; y < 24; ++y)
            for (std::int32_t x = 0; x < 30; ++x)
                SetImagePixel(depth.get(), x, y, x < 15 ? value - 1 : value);
        PaintRequest request = Mapped(source.get(), 5, 10, turned, PaintDepthTest);
        request.Transparency = t;
        request.DepthValue = value;
        const Inverse inverse(turned, 5, 10);
        ExpectMapped(
            dest.get(), request, inverse,
            [&](std::int32_t x, std::int64_t u, std::int64_t v, std::uint32_t d) {
                if (x < 15)
                    return d;
                const std::uint32_t s = Nearest(source.get(), u, v);
                std::uint32_t faded = 0;
                for (int i = 0; i < 4; ++i)
                    faded |= ((Byte(s, i) * (256 - t)) >> 8) << (8 * i);
                const std::uint32_t f = 256 - Byte(faded, 3);
                std::uint32_t out = (255 - (((255 - Byte(d, 3)) * f) >> 8)) << 24;
                for (int i = 0; i < 3; ++i)
                    out |= std::min<std::uint32_t>(255, ((Byte(d, i) * f) >> 8) + Byte(faded, i))
                           << (8 * i);
                return out;
            },
            depth.get());
    });
}

// The same requests on every processor path give the same pixels, except where the forms
// compute differently: ColourAdd and ColourPremultiply by a step, ColourMultiply under a
// transparency by two, the glyph table, whose colours the fast path truncates and the others
// round, by a step, and a composited glyph on 32 bits, which without SSE also rounds its
// products, by two.
TEST(PaintPaths, EveryPathDrawsTheSamePixels) {
    const float turned[4] = {0.8f, 0.6f, -0.6f, 0.8f};
    const float scaled[4] = {2.5f, 0, 0, 1.5f};
    BufferPtr opaque = Noise(kRGB, 21, 13, 32, 21);
    BufferPtr alpha = Noise(kAlpha, 21, 13, 32, 22);
    BufferPtr keyed = Create(ImageFlagIndexed | ImageFlagKeyColor | kRGB, 21, 13, 8);
    BufferPtr glyph = Create(ImageKindGrey, 21, 13, 8);
    BufferPtr wide = Create(kRGB, 21, 13, 16);
    std::mt19937 random(23);
    for (DAVImageBuffer* image : {keyed.get(), glyph.get(), wide.get()})
        for (std::int32_t y = 0; y < 13; ++y)
            for (std::int32_t x = 0; x < 21; ++x)
                SetImagePixel(image, x, y, static_cast<std::uint32_t>(random()));
    for (std::uint32_t i = 0; i < 256; ++i)
        keyed->Palette[i] = static_cast<std::uint32_t>(random()) & 0x00FFFFFF;
    keyed->KeyColor = 7;
    struct Case {
        const char* name;
        DAVImageInfo* source;
        std::uint32_t destFormat, destBits, flags, t;
        const float* matrix;
        std::uint32_t steps;
    };
    const Case cases[] = {
        {"copy", opaque.get(), kAlpha, 32, 0, 0, nullptr, 0},
        {"over", alpha.get(), kRGB, 32, 0, 0, nullptr, 0},
        {"over, transparent", alpha.get(), kRGB, 32, 0, 99, nullptr, 0},
        {"over 24, transparent", alpha.get(), kRGB, 24, 0, 99, nullptr, 0},
        {"depth", alpha.get(), kRGB, 32, PaintDepthTest, 0, nullptr, 0},
        {"depth, transparent", alpha.get(), kRGB, 32, PaintDepthTest, 30, turned, 0},
        {"palette blend", keyed.get(), kRGB, 24, 0, 70, nullptr, 0},
        {"scaled palette", keyed.get(), kRGB, 32, 0, 0, scaled, 0},
        {"turned 16 bits", wide.get(), kRGB, 32, 0, 0, turned, 0},
        {"turned, smooth", alpha.get(), kRGB, 32, PaintSmooth, 0, turned, 0},
        {"scaled, smooth", opaque.get(), kRGB, 24, PaintSmooth, 40, scaled, 0},
        {"grey destination", alpha.get(), ImageKindGrey, 8, 0, 20, turned, 0},
        {"key out", opaque.get(), kRGB, 32, PaintColourKeyOutAlpha, 10, nullptr, 0},
        {"add", alpha.get(), kRGB, 32, PaintColourOperation(ColourAdd), 0, nullptr, 1},
        {"premultiply", alpha.get(), kRGB, 32, PaintColourOperation(ColourPremultiply), 0, nullptr,
         1},
        {"multiply, transparent", alpha.get(), kRGB, 32, PaintColourOperation(ColourMultiply), 50,
         turned, 2},
        {"glyph", glyph.get(), kRGB, 32, PaintToneMap, 25, nullptr, 1},
        {"glyph onto alpha", glyph.get(), kAlpha, 32, PaintToneMap, 0, nullptr, 1},
        {"glyph composited", glyph.get(), kRGB, 32, PaintToneMap | PaintAlpha, 0, nullptr, 2},
        {"glyph composited onto 24", glyph.get(), kRGB, 24, PaintToneMap | PaintAlpha, 0, nullptr,
         1},
        {"glyph, turned", glyph.get(), kRGB, 32, PaintToneMap, 0, turned, 1},
    };
    std::vector<std::uint32_t> blends = {0, 1, 2, 3, 4, 5, 8, 9};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (std::uint32_t index : blends) {
        all.push_back({"blend", opaque.get(), kRGB, 32, PaintBlendOperation(index) | PaintDepthTest,
                       index == BlendCrossFade ? 90u : 45u, nullptr, 0});
        all.push_back({"blend onto grey", alpha.get(), ImageKindGrey, 8, PaintBlendOperation(index),
                       0, turned, 0});
    }
    for (const Case& k : all) {
        const std::uint32_t blend = (k.flags >> 24) & 0x7F;
        if (k.destBits == 8 && (blend == BlendCrossFade || blend == BlendScaleByAlpha))
            continue;
        SCOPED_TRACE(testing::Message() << k.name << " " << (k.flags >> 24));
        std::vector<std::uint32_t> first;
        ForEachDrawPath([&](const DrawPath& path) {
            BufferPtr dest = Noise(k.destFormat, 26, 20, k.destBits, 24);
            BufferPtr depth = Noise(ImageKindDepth, 26, 20, 32, 25);
            ContextPtr context = imagetest::MakeContext();
            ASSERT_EQ(context->AttachDestination(context.get(), dest.get(), nullptr, depth.get()),
                      0);
            PaintRequest request = Mapped(k.source, 3, 4, k.matrix, k.flags);
            request.Transparency = k.t;
            request.DepthValue = 0x7FFFFFFF;
            request.ToneLow = 0x20406080;
            request.ToneHigh = 0xFFF0E0D0;
            request.ColourParam = 0x80C08040;
            ASSERT_EQ(PrepareAndDraw(context.get(), request), 0);
            const std::vector<std::uint32_t> pixels = imagetest::Pixels(dest.get());
            if (path.word == 0) {
                first = pixels;
                return;
            }
            std::uint32_t widest = 0;
            for (std::size_t i = 0; i < pixels.size(); ++i)
                for (int b = 0; b < 4; ++b)
                    widest = std::max<std::uint32_t>(
                        widest,
                        static_cast<std::uint32_t>(std::abs(static_cast<int>(Byte(pixels[i], b)) -
                                                            static_cast<int>(Byte(first[i], b)))));
            EXPECT_LE(widest, k.steps);
        });
    }
}

// Rows of more than 32767 bytes and sources of more than 32767 rows are read whole: the
// draw reaches columns past 8192 of a wide 32-bit source and rows past 32767 of a tall one.
TEST(PaintTransformed, ReadsBeyondSixteenBitAddresses) {
    BufferPtr wide = Create(kRGB, 8200, 2, 32);
    BufferPtr tall = Create(kRGB, 2, 33000, 32);
    for (std::int32_t x = 0; x < 8200; ++x)
        for (std::int32_t y = 0; y < 2; ++y)
            SetImagePixel(wide.get(), x, y, 0xFF000000u | static_cast<std::uint32_t>(x));
    for (std::int32_t y = 0; y < 33000; ++y)
        for (std::int32_t x = 0; x < 2; ++x)
            SetImagePixel(tall.get(), x, y, 0xFF000000u | static_cast<std::uint32_t>(y));
    // A stretch along the short axis only keeps the long one exact.
    const float tallerRows[4] = {1, 0, 0, 1.0001f};
    const float widerColumns[4] = {1.0001f, 0, 0, 1};
    ForEachDrawPath([&](const DrawPath&) {
        for (std::uint32_t flags : {0u, PaintSmooth}) {
            BufferPtr dest = Create(kRGB, 12, 4, 32);
            ContextPtr context = imagetest::MakeContext();
            ASSERT_EQ(context->AttachDestination(context.get(), dest.get(), nullptr, nullptr), 0);
            ASSERT_EQ(
                PrepareAndDraw(context.get(), Mapped(wide.get(), -8190, 0, tallerRows, flags)), 0);
            for (std::int32_t x = 0; x < 10; ++x)
                ASSERT_EQ(GetImagePixel(dest.get(), x, 0), 0xFF000000u + 8190 + x) << x;
            EXPECT_EQ(GetImagePixel(dest.get(), 10, 0), 0u);

            BufferPtr column = Create(kRGB, 4, 12, 32);
            ASSERT_EQ(context->AttachDestination(context.get(), column.get(), nullptr, nullptr), 0);
            ASSERT_EQ(
                PrepareAndDraw(context.get(), Mapped(tall.get(), 0, -32990, widerColumns, flags)),
                0);
            for (std::int32_t y = 0; y < 10; ++y)
                ASSERT_EQ(GetImagePixel(column.get(), 0, y), 0xFF000000u + 32990 + y) << y;
            EXPECT_EQ(GetImagePixel(column.get(), 0, 10), 0u);
        }
    });
}

// A polygon with the context's origin: the outline and the mapping both move by it.
TEST(PaintTransformed, PolygonsMoveWithTheOrigin) {
    BufferPtr source = OpaqueNoise(8, 8, 31);
    const float triangle[6] = {2.5f, 1.5f, 12.5f, 4.5f, 4.5f, 11.5f};
    const float moved[6] = {7.5f, 4.5f, 17.5f, 7.5f, 9.5f, 14.5f};
    ForEachDrawPath([&](const DrawPath&) {
        BufferPtr withOrigin = Create(kRGB, 24, 20, 32);
        BufferPtr shifted = Create(kRGB, 24, 20, 32);
        for (DAVImageBuffer* dest : {withOrigin.get(), shifted.get()}) {
            const bool origin = dest == withOrigin.get();
            ContextPtr context = imagetest::MakeContext();
            ASSERT_EQ(context->AttachDestination(context.get(), dest, nullptr, nullptr), 0);
            const POINT by{origin ? 5 : 0, origin ? 3 : 0};
            context->SetOrigin(context.get(), &by);
            PaintRequest request =
                Mapped(source.get(), origin ? 1 : 6, origin ? 1 : 4, nullptr, PaintPolygon);
            request.VertexCount = 3;
            request.Vertices = origin ? triangle : moved;
            ASSERT_EQ(PrepareAndDraw(context.get(), request), 0);
            EXPECT_EQ(context->Draw, &DrawRowsTransformed);
        }
        EXPECT_EQ(imagetest::Pixels(withOrigin.get()), imagetest::Pixels(shifted.get()));
        // Inside the triangle, the identity mapping from (6, 4).
        EXPECT_EQ(GetImagePixel(withOrigin.get(), 10, 8), GetImagePixel(source.get(), 4, 4));
        EXPECT_EQ(GetImagePixel(withOrigin.get(), 2, 2), 0u);
    });
}
