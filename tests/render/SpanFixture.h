// A render context attached to a destination (and optionally a depth image) whose rows
// end exactly where their blocks end, with a span list written by hand, for the span
// stage and driver tests.
#pragma once

#include "RenderPrimitiveFixture.h"
#include "image/DAVImageInfo.h"
#include "render/SpanStages.h"

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace spantest {

using primtest::Grey;
using primtest::kPaths;
using primtest::kSSE;
using primtest::kX87;
using primtest::PathCase;

struct ImageDeleter {
    void operator()(DAVImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<DAVImageBuffer, ImageDeleter>;

inline std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// A span from left to right with colour A and colour B at each end.
inline RowSpan Span(std::int32_t left, std::int32_t right, std::uint32_t leftA, std::uint32_t leftB,
                    std::uint32_t rightA, std::uint32_t rightB, std::uint32_t leftFraction = 0,
                    std::uint32_t rightFraction = 0) {
    // Zeroed first, so that the fields without a parameter here, such as the normals, start at 0;
    // a lighting test fills those in afterwards.
    RowSpan span{};
    span.Left = left;
    span.Right = right;
    span.LeftFraction = leftFraction;
    span.RightFraction = rightFraction;
    std::memcpy(span.LeftColours, &leftA, 4);
    std::memcpy(span.LeftColours + 4, &leftB, 4);
    std::memcpy(span.RightColours, &rightA, 4);
    std::memcpy(span.RightColours + 4, &rightB, 4);
    return span;
}

// An untextured primitive whose vertexes carry the given colour A values (colour B 0).
struct Primitive {
    explicit Primitive(std::uint32_t flags, std::uint32_t transparency = 0,
                       std::vector<std::uint32_t> multipliers = {0, 0, 0}) {
        for (std::uint32_t a : multipliers)
            colours.push_back({a, 0});
        record.SurfaceFlags = flags;
        record.Transparency = transparency;
        record.ScreenCount = std::int32_t(colours.size());
        // The record borrows the vector's storage, so this comes after the last push_back. A test
        // that changes the colours later must set Colours and ScreenCount again, and a copied
        // Primitive would still point at the colours of its source.
        record.Colours = colours.data();
    }
    std::vector<Y3DColor> colours;
    RenderPrimitive record{};
};

class SpanScene {
public:
    SpanScene(int processor, std::int32_t width, std::int32_t height, bool withDepth)
        : width_(width), pixels(std::size_t(width) * height),
          depth(withDepth ? std::size_t(width) * height : 0, FarDepth) {
        kmwInitializeLibrary();
        kmwEnableProcessorType(processor);
        context = CreateRendererContext();
        destination_ = Image(reinterpret_cast<std::uint8_t*>(pixels.data()), width, height);
        depthImage_ = Image(reinterpret_cast<std::uint8_t*>(depth.data()), width, height);
        const ProjectionRecord projection{0, 0, 1};
        rc::AttachDestination(context, &destination_, nullptr, withDepth ? &depthImage_ : nullptr,
                              &projection);
        SetDepth(1.0f);
    }
    ~SpanScene() {
        // The destructor body runs before the members go, so the context is destroyed while the
        // images and pixels it was attached to still exist.
        rc::Destroy(context);
        kmwEnableProcessorType(0);
    }
    SpanScene(const SpanScene&) = delete;
    SpanScene& operator=(const SpanScene&) = delete;

    // Depth = scale / (rowQ + x dQdx + y dQdy), in both precisions.
    void SetDepthPlane(float rowQ, float dqdx, float dqdy, float scale) {
        // With rowQ 1, dqdx 0.25 and scale 2 the depth is 2 at x = 0 and 2 / (1 + 4 * 0.25) = 1 at
        // x = 4. The Precise fields take the same values, so plain and precise stages see one
        // plane.
        SpanGradients& g = context->Span.Gradients;
        g.OriginQ = rowQ;
        g.RowQ = rowQ;
        g.DqDx = dqdx;
        g.DqDy = dqdy;
        g.DepthScale = scale;
        g.RowQPrecise = rowQ;
        g.DqDxPrecise = dqdx;
        g.DqDyPrecise = dqdy;
        g.DepthScalePrecise = scale;
    }
    void SetDepth(float value) { SetDepthPlane(1.0f, 0.0f, 0.0f, value); }

    void SetSpans(std::int32_t firstRow, const std::vector<RowSpan>& spans) {
        RowSpanTable* table = context->Painter.Rows;
        table->FirstRow = firstRow;
        // LastRow is inclusive: two spans from row 3 give 3 and 4, and an empty list gives a
        // LastRow one below FirstRow. Entry 0 of the table belongs to firstRow, whatever its
        // number, and the caller keeps the list within the table's room.
        table->LastRow = firstRow + std::int32_t(spans.size()) - 1;
        std::copy(spans.begin(), spans.end(), table->Spans());
    }

    // Chooses the stages and runs the driver; answers the draw code.
    std::int32_t Draw(const RenderPrimitive& primitive) {
        // Selection comes first: it stores the stage routines in the context and gives the code by
        // which the driver is looked up; the driver then gets the context alone.
        const std::int32_t code = SelectSpanStages(context, &primitive);
        SpanDriverOf(context, code)(context);
        return code;
    }

    std::uint32_t& Pixel(std::int32_t x, std::int32_t y) {
        return pixels[std::size_t(y) * width_ + x];
    }
    std::uint32_t& DepthAt(std::int32_t x, std::int32_t y) {
        return depth[std::size_t(y) * width_ + x];
    }

    RendererContext* context;

private:
    static DAVImageInfo Image(std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
        DAVImageInfo image{};
        image.InfoSize = sizeof(DAVImageInfo);
        image.Pixels = pixels;
        image.Width = width;
        image.Height = height;
        image.BitsPerPixel = 32;
        // Four bytes a pixel and no padding, which is what lets Pixel and DepthAt index by y *
        // width + x: in an image 4 wide, (1, 2) is element 9.
        image.Pitch = width * 4;
        return image;
    }

    std::int32_t width_;
    DAVImageInfo destination_{}, depthImage_{};

public:
    // The attached images hold the addresses of these vectors' data, so a test may overwrite
    // elements but must not resize either one. In a scene without depth the second is empty and
    // DepthAt must not be called.
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> depth;
};

} // namespace spantest
