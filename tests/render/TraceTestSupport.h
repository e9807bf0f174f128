// A traced scene on the SSE path: a 32-bit picture attached with a chosen projection,
// model primitives prepared for tracing and sorted into the three scene lists as the
// renderer's caller sorts them, and the picture traced by one or more contexts.
#pragma once

#include "render/RayTrace.h"
#include "render/RenderPrimitiveFixture.h"

#include <memory>
#include <thread>
#include <vector>

namespace tracetest {

using primtest::kSSE;

struct ContextDeleter {
    void operator()(RendererContext* context) const { rc::Destroy(context); }
};
using ContextPtr = std::unique_ptr<RendererContext, ContextDeleter>;

class TracedScene {
public:
    TracedScene(std::int32_t width, std::int32_t height, ProjectionRecord projection,
                std::uint32_t traceFlags = TraceShadows | TraceReflections)
        : pixels(std::size_t(width) * height, 0xDEADBEEF) {
        kmwInitializeLibrary();
        kmwEnableProcessorType(kSSE);
        context.reset(CreateRendererContext());
        heap = qorStackHeapCreate(0, 0, 0);
        image.InfoSize = sizeof(DAVImageInfo);
        image.Width = width, image.Height = height, image.BitsPerPixel = 32;
        image.Pitch = width * 4;
        image.Pixels = reinterpret_cast<std::uint8_t*>(pixels.data());
        EXPECT_EQ(rc::AttachDestination(context.get(), &image, nullptr, nullptr, &projection), 0);
        rc::SetDepthRange(context.get(), 0.1f, 1000.0f);
        rc::SetRenderStates(context.get(), heap, 0, nullptr);
        SetFlags(traceFlags);
    }
    ~TracedScene() {
        context.reset();
        qorStackHeapDestroy(heap);
        kmwEnableProcessorType(0);
    }
    TracedScene(const TracedScene&) = delete;
    TracedScene& operator=(const TracedScene&) = delete;

    void SetFlags(std::uint32_t flags, std::int32_t depth = 2, float distance = 100) {
        const TraceParameters parameters{flags, distance, distance, depth, 0, 0};
        rc::SetTraceParameters(context.get(), &parameters);
    }

    // Prepares the model and files it by its flags; the flags out.
    std::uint32_t Add(const Y3DPrimitive* model) {
        std::uint32_t flags = 0;
        RenderPrimitive* p = rc::PrepareTracePrimitive(context.get(), heap, model, &flags);
        if (!p)
            return flags;
        if (!(flags & TraceNotCaster))
            casters.push_back(p);
        if (!(flags & TraceNotTarget))
            ((p->SurfaceFlags & SurfaceBackground) ? background : targets).push_back(p);
        return flags;
    }

    void Group() {
        rc::SetTraceGroups(context.get(), heap, casters.data(), std::int32_t(casters.size()),
                           targets.data(), std::int32_t(targets.size()), background.data(),
                           std::int32_t(background.size()));
    }

    // Adds the models in order, then groups the lists.
    void Build(std::initializer_list<const Y3DPrimitive*> models) {
        for (const Y3DPrimitive* model : models)
            Add(model);
        Group();
    }

    // Traces the whole picture with `workers` contexts; the answers of TraceRows.
    std::vector<std::int32_t> Trace(int workers = 1) {
        rc::BeginRows(context.get(), nullptr);
        std::vector<ContextPtr> copies;
        for (int k = 1; k < workers; ++k) {
            copies.emplace_back(CreateRendererContext());
            rc::CopyContext(copies.back().get(), context.get(), nullptr);
        }
        std::vector<std::int32_t> answers(workers);
        std::vector<std::thread> threads;
        for (int k = 1; k < workers; ++k)
            threads.emplace_back(
                [&, k] { answers[k] = rc::TraceRows(copies[k - 1].get(), context.get()); });
        answers[0] = rc::TraceRows(context.get(), nullptr);
        for (auto& thread : threads)
            thread.join();
        return answers;
    }

    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        return pixels[std::size_t(y) * image.Width + x];
    }

    std::vector<std::uint32_t> pixels;
    DAVImageInfo image{};
    ContextPtr context;
    QORSTACKHEAP heap;
    std::vector<RenderPrimitive*> casters, targets, background;
};

// A flat-coloured surface: unlit, so a traced pixel is its offset colour.
inline Y3DSurfaceAttribute Flat(std::uint32_t colour, std::uint32_t flags = 0) {
    return primtest::Surface(flags, 0, colour);
}

inline constexpr std::uint32_t kOpaque = 0xFF000000;

// A square of side 2s at depth z centred on (x, y), wound so that its face normal points
// away from the eye.
inline std::vector<Y3DFloatVector4> Square(float x, float y, float z, float s) {
    return {{x - s, y - s, z, 0}, {x + s, y - s, z, 0}, {x + s, y + s, z, 0}, {x - s, y + s, z, 0}};
}

// Corners turned to face the eye.
inline std::vector<Y3DFloatVector4> Facing(std::vector<Y3DFloatVector4> corners) {
    std::swap(corners[1], corners[3]);
    return corners;
}

} // namespace tracetest
