// Loads any bytes as a model file and runs every primitive that loaded through the render
// context on both paths: prepared, clipped, lit and projected, modulated, bounded and
// sorted. Stored vertexes and normals may be anything a float can hold.
#include "Y3DPolygonModelFuzzing.h"
#include "render/RenderPrimitive.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <vector>

namespace {

constexpr int kPaths[] = {KMW_PROCESSOR_MMX, 0x3A};

RendererContext* LitContext(QORSTACKHEAP heap) {
    RendererContext* context = CreateRendererContext();
    modelfuzz::Require(context != nullptr);
    context->Projection = {160, 120, 100};
    context->Painter.Clip = RECT{0, 0, 319, 239};
    RenderLightEntry lights[3] = {};
    lights[0].Kind = LightDirectional;
    lights[0].Colour[0] = 200;
    lights[0].Value = 1.0f;
    lights[0].Vector = {0.3f, -0.4f, 1};
    lights[1].Kind = LightPoint;
    lights[1].Colour[1] = 255;
    lights[1].Value = 20;
    lights[1].Vector = {0, 0, 5};
    lights[2].Kind = LightFog;
    lights[2].Value = 50;
    lights[2].FogStart = 10;
    rc::SetRenderStates(context, heap, 3, lights);
    return context;
}

void RenderAll(const Y3DPolygonModel& model) {
    QORSTACKHEAP heap = qorStackHeapCreate(0, 0, 0);
    RendererContext* context = LitContext(heap);
    std::vector<RenderPrimitive*> drawn;
    const Y3DColor colour{0x808080, 0x102030};
    for (unsigned i = 0; i < model.GetPrimitiveCount(); ++i) {
        RenderPrimitive* p = rc::PreparePrimitive(context, heap, model.GetPrimitive(i));
        if (p && (p = rc::ClipAndProject(context, heap, p))) {
            rc::ModulatePrimitive(context, p, &colour, 64);
            drawn.push_back(p);
        }
    }
    RECT bounds;
    rc::GetPrimitivesBounds(context, &bounds, drawn.data(), std::int32_t(drawn.size()));
    rc::SortPrimitives(context, drawn.data(), std::int32_t(drawn.size()),
                       SortOpaque | SortTranslucent);
    rc::Destroy(context);
    qorStackHeapDestroy(heap);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = (kmwInitializeLibrary(), true);
    (void)started;
    if (size > modelfuzz::kMaxInput)
        return 0;
    Y3DPolygonModel model;
    if (modelfuzz::Load(model, data, size) != QOR_SUCCESS)
        return 0;
    for (int path : kPaths) {
        kmwEnableProcessorType(path);
        RenderAll(model);
    }
    kmwEnableProcessorType(0);
    return 0;
}
