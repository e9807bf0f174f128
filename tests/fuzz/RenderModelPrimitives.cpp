// Loads any bytes as a model file and runs every primitive that loaded through the render
// context on both paths: prepared, clipped, lit and projected, modulated, bounded, sorted,
// and drawn into a 64 x 64 image with depth. Stored vertexes and normals may be anything a
// float can hold.
#include "Y3DPolygonModelFuzzing.h"
#include "render/RenderPrimitive.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <vector>

namespace {

// Each entry goes to kmwEnableProcessorType in turn, so one loaded model is rendered once per
// entry.
constexpr int kPaths[] = {KMW_PROCESSOR_MMX, 0x3A};
constexpr std::int32_t kSide = 64;

// The image borrows the vector's storage: pixels must hold kSide * kSide entries and must not be
// resized or destroyed while the image is in use.
DAVImageInfo Image(std::vector<std::uint32_t>& pixels) {
    DAVImageInfo image{};
    image.InfoSize = sizeof(DAVImageInfo);
    image.Pixels = reinterpret_cast<std::uint8_t*>(pixels.data());
    image.Width = image.Height = kSide;
    image.BitsPerPixel = 32;
    // Counted in bytes, not pixels: 64 * 4 = 256 per row.
    image.Pitch = kSide * 4;
    return image;
}

RendererContext* LitContext(QORSTACKHEAP heap, DAVImageInfo* destination, DAVImageInfo* depth) {
    RendererContext* context = CreateRendererContext();
    modelfuzz::Require(context != nullptr);
    // The centre is (32, 32), the middle of the 64 x 64 image.
    const ProjectionRecord projection{kSide / 2, kSide / 2, 40};
    rc::AttachDestination(context, destination, nullptr, depth, &projection);
    // Zeroed first, so each light sets only the fields its kind needs and the other colour
    // channels stay 0.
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
    // Both buffers are new on each call, so the second path starts from the same pixels and depths
    // as the first.
    std::vector<std::uint32_t> pixels(kSide * kSide), depths(kSide * kSide, 0x7F000000);
    DAVImageInfo destination = Image(pixels), depth = Image(depths);
    QORSTACKHEAP heap = qorStackHeapCreate(0, 0, 0);
    RendererContext* context = LitContext(heap, &destination, &depth);
    std::vector<RenderPrimitive*> drawn;
    const Y3DColor colour{0x808080, 0x102030};
    // Prepared in one run, as the renderer hands a model's primitives over.
    std::vector<const Y3DPrimitive*> models;
    // Null primitives are left out, so models can be shorter than GetPrimitiveCount(); later sizes
    // come from models.size().
    for (unsigned i = 0; i < model.GetPrimitiveCount(); ++i)
        if (const Y3DPrimitive* m = model.GetPrimitive(i))
            models.push_back(m);
    std::vector<RenderPrimitive*> prepared(models.size());
    rc::PrepareAndProject(context, heap, models.data(), std::int32_t(models.size()),
                          prepared.data());
    // An entry may still be null after preparation; only the others are modulated and packed into
    // drawn, which may end up empty.
    for (RenderPrimitive* p : prepared)
        if (p) {
            rc::ModulatePrimitive(context, p, &colour, 64);
            drawn.push_back(p);
        }
    RECT bounds;
    rc::GetPrimitivesBounds(context, &bounds, drawn.data(), std::int32_t(drawn.size()));
    rc::SortPrimitives(context, drawn.data(), std::int32_t(drawn.size()),
                       SortOpaque | SortTranslucent);
    // Drawing follows the order the sort left in drawn. DrawPrimitive is given no primitive, only
    // the context, so SetUpPrimitive has to come right before it.
    for (RenderPrimitive* p : drawn) {
        rc::SetUpPrimitive(context, p);
        rc::DrawPrimitive(context);
    }
    // The context was given the heap, so it goes first.
    rc::Destroy(context);
    qorStackHeapDestroy(heap);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initialiser runs once per process, so the library is not started again for later
    // inputs.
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
    // The processor type is set without a context and would outlast this input, so it is put back
    // to 0.
    kmwEnableProcessorType(0);
    return 0;
}
