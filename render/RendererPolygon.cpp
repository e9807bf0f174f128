// SetUpPolygon: a polygon given without a model becomes a model primitive on the
// context's own stack heap, with the context's immediate surface, and goes through
// preparation, clipping and set-up like any other.
#include "image/DAVImageInfo.h"
#include "render/RenderPrimitive.h"
#include "render/RendererRoutines.h"
#include "render/SpanStages.h"

#include <algorithm>
#include <bit>
#include <new>

namespace {

// Carries one immediate polygon from its record to a chosen draw routine. SetUpPolygon fills the
// context's immediate surface, gathers corners either from given vertexes or from image points,
// wraps them in a model, and passes that through preparation, clipping and set-up. Each stage
// hands the next a pointer, and null or false ends the chain with result 0. Corners, model and
// prepared record share the context's own heap, which is emptied before and after each polygon.
// The surface must be filled before the model is built, because the model's kind is read from it.
constexpr unsigned kOwnHeapBytes = 16384;
constexpr std::int32_t kMinPoints = 3;

// The heap is created on first use and kept in the context; later calls only empty it. False
// therefore means that creation failed.
bool PrepareOwnHeap(RendererContext* context) {
    if (!context->OwnStackHeap)
        context->OwnStackHeap = qorStackHeapCreate(kOwnHeapBytes, 0, 0);
    else
        qorStackHeapFree(context->OwnStackHeap);
    return context->OwnStackHeap != nullptr;
}

void BuildSurface(Y3DSurfaceAttribute& s, const ImmediatePolygon& polygon) {
    // The surface lives in the context and is reused, so fields not set below must not keep the
    // previous polygon's values.
    s = {};
    s.nShadingFlags =
        (polygon.Flags & ImmediateShadingBits) | (polygon.Textures[0] ? SurfaceTextured : 0);
    s.rgbColorMul = polygon.ColourMul;
    s.rgbColorAdd = polygon.ColourAdd;
    std::copy_n(polygon.Textures, 2, s.Textures);
    // The mip set repeats the plain one, so preparation picks the same textures whichever side of
    // MipDepth the polygon's centre falls.
    std::copy_n(polygon.Textures, 2, s.MipTextures);
    s.MipDepth = std::bit_cast<float>(FarDepth);
    std::copy_n(polygon.RenderWords, 2, s.RenderWords);
    s.nTransparency = std::int32_t(polygon.Transparency);
}

// Positions lie in the own heap, while coordinates may be the caller's own array, so that array
// must stay valid until BuildModel has copied it.
struct Corners {
    std::int32_t count;
    Y3DFloatVector4* positions;
    TextureCoordinate* coordinates; // null: left unset
};

// Projection adds the screen centre back, so it is taken off here unless the polygon is already
// given relative to the centre.
float CentreOffset(const RendererContext* context, const ImmediatePolygon& polygon, int axis) {
    if (polygon.Flags & ImmediateCentred)
        return 0.0f;
    return axis == 0 ? context->Projection.CentreX : context->Projection.CentreY;
}

bool PlainCorners(RendererContext* context, const ImmediatePolygon& polygon, Corners& out) {
    const std::int32_t n = polygon.VertexCount;
    if (n < kMinPoints || !polygon.Vertexes)
        return false;
    QORSTACKHEAP heap = context->OwnStackHeap;
    out.count = n;
    // Failure needs no clean-up here, as SetUpPolygon empties the whole heap at its end.
    if (!(out.positions = TakeFromStack<Y3DFloatVector4>(heap, std::uint64_t(n))))
        return false;
    for (std::int32_t k = 0; k < n; ++k) {
        const Y3DFloatVector4& v = polygon.Vertexes[k];
        // At focal depth the projection scale is 1, so x and y come out as given: with centre 320
        // and focal length 500, x = 400 is stored as 80 and projects to 80 * 500 / 500 + 320 =
        // 400.
        const float z = (polygon.Flags & ImmediateFocalDepth) ? context->Projection.Focal : v.z;
        out.positions[k] = {v.x - CentreOffset(context, polygon, 0),
                            v.y - CentreOffset(context, polygon, 1), z, 0};
    }
    out.coordinates =
        reinterpret_cast<TextureCoordinate*>(const_cast<float*>(polygon.TextureCoordinates));
    return true;
}

// The image's own corners when the record gives too few points.
bool ImagePoints(const ImmediatePolygon& polygon, std::int32_t& n, const float*& points,
                 float* corners) {
    n = polygon.PointCount;
    points = polygon.Points;
    if (n >= kMinPoints && points)
        return true;
    const DAVImageInfo* image = polygon.Textures[0];
    if (!image)
        return false;
    // A 64 by 32 image gives (0,0), (63,0), (63,31), (0,31). They go into the caller's array
    // because `points` must outlive this call.
    const float w = float(image->Width - 1), h = float(image->Height - 1);
    const float fixed[8] = {0, 0, w, 0, w, h, 0, h};
    std::copy_n(fixed, 8, corners);
    n = 4;
    points = corners;
    return true;
}

bool ImageCorners(RendererContext* context, const ImmediatePolygon& polygon, Corners& out) {
    float corners[8];
    const float* points = nullptr;
    if (!ImagePoints(polygon, out.count, points, corners))
        return false;
    QORSTACKHEAP heap = context->OwnStackHeap;
    out.positions = TakeFromStack<Y3DFloatVector4>(heap, std::uint64_t(out.count));
    out.coordinates = TakeFromStack<TextureCoordinate>(heap, std::uint64_t(out.count));
    if (!out.positions || !out.coordinates)
        return false;
    for (std::int32_t k = 0; k < out.count; ++k) {
        // The hot spot becomes the origin, so a matrix acts about it. The texture coordinate keeps
        // the unshifted point: with hot spot (32,16), point (63,0) is placed at (31,-16) but still
        // samples (63,0).
        out.positions[k] = {points[2 * k] - polygon.HotSpot[0],
                            points[2 * k + 1] - polygon.HotSpot[1], 0, 0};
        out.coordinates[k] = {points[2 * k], points[2 * k + 1]};
    }
    const Y3DFloatVector t = {polygon.Position.x - CentreOffset(context, polygon, 0),
                              polygon.Position.y - CentreOffset(context, polygon, 1),
                              (polygon.Flags & ImmediateFocalDepth) ? context->Projection.Focal
                                                                    : polygon.Position.z};
    if (polygon.Matrix) {
        rc::SetModelTransform(context, polygon.Matrix, &t, nullptr);
        rc::TransformVertices(context, out.positions, out.positions, out.count);
        return true;
    }
    // Without a matrix only the translation is left to apply.
    for (std::int32_t k = 0; k < out.count; ++k) {
        out.positions[k].x += t.x;
        out.positions[k].y += t.y;
        out.positions[k].z += t.z;
    }
    return true;
}

// Header and entries share one block. The entries point at the corner positions instead of copying
// them, so those must live until preparation has read them.
Y3DPrimitive* BuildModel(RendererContext* context, const Corners& corners) {
    const std::uint64_t bytes =
        sizeof(Y3DPrimitive) + std::uint64_t(corners.count) * sizeof(Y3DPolygonEntry);
    auto* model = TakeFromStack<std::uint8_t>(context->OwnStackHeap, bytes);
    if (!model)
        return nullptr;
    auto* header = new (model) Y3DPrimitive{};
    Y3DSurfaceAttribute* surface = &context->Draw.ImmediateSurface;
    header->Kind = (surface->nShadingFlags & SurfaceTextured) ? Y3D_PRIMITIVE_TEXTURE : 0;
    header->VertexCount = std::uint32_t(corners.count);
    header->Surface = surface;
    Y3DPolygonEntry* entries = PolygonEntries(header);
    for (std::int32_t k = 0; k < corners.count; ++k) {
        // The null normal is never read: Kind lacks the normals bit, so preparation gives each
        // corner the face plane's normal.
        entries[k] = {&corners.positions[k], nullptr, {0, 0}};
        if (corners.coordinates) {
            // Coordinates travel as raw float bits, which preparation casts back unchanged.
            entries[k].Pair[0] = std::bit_cast<std::uint32_t>(corners.coordinates[k].u);
            entries[k].Pair[1] = std::bit_cast<std::uint32_t>(corners.coordinates[k].v);
        }
    }
    return header;
}

RenderPrimitive* Prepare(RendererContext* context, const ImmediatePolygon& polygon,
                         const Y3DPrimitive* model) {
    QORSTACKHEAP heap = context->OwnStackHeap;
    RenderPrimitive* p = rc::PreparePrimitive(context, heap, model);
    if (!p)
        return nullptr;
    // Preparation takes the surface's transparency only for textured polygons, so it is set here
    // for untextured ones as well.
    p->Transparency = polygon.Transparency;
    const std::uint32_t* colours =
        (polygon.Flags & ImmediateImageMode) ? polygon.PointColours : polygon.Colours;
    if (colours && p->Colours) {
        const std::int32_t n =
            std::min<std::int32_t>(std::int32_t(model->VertexCount), p->VertexCount);
        // Two words per corner, multiply then add, so four corners read eight words. This comes
        // before clipping, while record corner k is still polygon corner k.
        for (std::int32_t k = 0; k < n; ++k)
            p->Colours[k] = {colours[2 * k], colours[2 * k + 1]};
    }
    return rc::ClipAndProject(context, heap, p);
}

std::int32_t SetUpPrepared(RendererContext* context, const ImmediatePolygon& polygon,
                           RenderPrimitive* p) {
    DAVImageInfo* depth = context->Painter.DepthBuffer;
    // Set-up sees no depth buffer unless the polygon asks for one; the painter's own pointer is
    // put back whatever the result.
    if (!(polygon.Flags & ImmediateDepth))
        context->Painter.DepthBuffer = nullptr;
    const std::int32_t result = rc::SetUpPrimitive(context, p);
    context->Painter.DepthBuffer = depth;
    return result;
}

} // namespace

namespace renderer {

std::int32_t SetUpPolygon(RendererContext* context, const ImmediatePolygon* polygon) {
    // Set first, so that even the early return leaves a callable routine.
    context->DrawPrimitive = &DrawNothingRoutine;
    if (!polygon || !PrepareOwnHeap(context))
        return 0;
    BuildSurface(context->Draw.ImmediateSurface, *polygon);
    Corners corners{};
    const bool built = (polygon->Flags & ImmediateImageMode)
                           ? ImageCorners(context, *polygon, corners)
                           : PlainCorners(context, *polygon, corners);
    const Y3DPrimitive* model = built ? BuildModel(context, corners) : nullptr;
    RenderPrimitive* p = model ? Prepare(context, *polygon, model) : nullptr;
    const std::int32_t result = p ? SetUpPrepared(context, *polygon, p) : 0;
    if (!p)
        context->DrawPrimitive = &DrawNothingRoutine;
    // Corners, model and prepared record all end here; only the surface, held in the context,
    // remains.
    qorStackHeapFree(context->OwnStackHeap);
    return result;
}

} // namespace renderer
