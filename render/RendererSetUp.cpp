// SetUpPrimitive: scan-converts a prepared polygon or plane into the painter's span list,
// attaches its textures, sets up the depth and texture gradients and chooses the span
// stages and the routine slot 21 runs. A mesh is only prepared here; DrawMesh walks its
// faces when slot 21 runs.
#include "image/DAVImageInfo.h"
#include "render/RenderPrimitive.h"
#include "render/RendererRoutines.h"
#include "render/SpanStages.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr std::uint32_t kFogScaleBits = 0x4000000; // 256 times, through the exponent
constexpr std::uint32_t kFarFrameBits = 0x70000000;
constexpr float kTinyAxis = 0x1p-24f;

std::int32_t DrawNothingNow(RendererContext* context) {
    context->DrawPrimitive = &DrawNothingRoutine;
    return 0;
}

bool TexturedKind(const RenderPrimitive* p) {
    return p->Kind & Y3D_PRIMITIVE_TEXTURE;
}

std::int32_t SetUpMesh(RendererContext* context, RenderPrimitive* mesh) {
    RendererDrawState& draw = context->Draw;
    draw.Mesh = mesh;
    const Y3DSurfaceAttribute* surface = mesh->Surface;
    if (TexturedKind(mesh)) {
        const bool near = mesh->BoxMin.z < surface->MipDepth;
        draw.MeshTextureLevel = near ? 0 : surface->MipLevel;
        DAVImageInfo* const* pair = near ? surface->Textures : surface->MipTextures;
        if (!pair[0] || AttachTextures(context, surface, pair[0], pair[1]) != 0)
            return DrawNothingNow(context);
        // Levels past the float exponent range would give a scale of 0 or infinity.
        draw.TextureScale = std::ldexp(1.0f, -std::int32_t(std::min(draw.MeshTextureLevel, 64u)));
    } else {
        AttachTextures(context, surface, nullptr, nullptr);
    }
    const std::int32_t code = SelectSpanStages(context, mesh);
    if (code == DrawCodeNothing)
        return DrawNothingNow(context);
    draw.MeshDrawCode = code;
    context->DrawPrimitive = &DrawMesh;
    return 0;
}

// Points projected under another painter origin (a renderer collecting through its own
// context, drawn through a server's that has moved the origin) move by the difference, as
// meshes and sprites placed while drawing do. The primitive is left as it is: the workers
// of one pass set it up at once.
template <RenderPath P> bool ScanConvert(RendererContext* context, const RenderPrimitive* p) {
    const float* normals = P == RenderPath::SSE && p->Normals ? &p->Normals[0].x : nullptr;
    PainterContext& painter = context->Painter;
    const std::int64_t dx = std::int64_t{painter.Origin.x} - p->ScreenOrigin.x;
    const std::int64_t dy = std::int64_t{painter.Origin.y} - p->ScreenOrigin.y;
    const float* points = p->ScreenPoints;
    float* moved = nullptr;
    if (dx || dy) {
        moved =
            MoveVertices(painter.Heap, points, std::uint32_t(p->ScreenCount), float(dx), float(dy));
        if (!moved)
            return false;
        points = moved;
    }
    const bool covered = ScanlineTransferInArea(
                             painter.Rows, &painter.Clip, context->AreaTop, p->ScreenCount, points,
                             reinterpret_cast<const std::uint8_t*>(p->Colours), normals) != nullptr;
    if (moved)
        qorHeapFree(painter.Heap, moved, 0);
    return covered;
}

void SetFog(RendererSpanState& span, const RenderPrimitive* p) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(p->FogDensity);
    span.FogDensity = bits ? std::bit_cast<float>(bits + kFogScaleBits) : 0.0f;
    for (int c = 0; c < 3; ++c)
        span.FogColour[c] = std::uint16_t((p->FogColour >> (8 * c)) & 0xFF);
    span.FogColour[3] = 0;
}

// Planes choose their stages here: always a wrapped lit texture under fog.
template <RenderPath P>
std::int32_t SetUpPlaneStages(RendererContext* context, const RenderPrimitive* p) {
    using enum SpanStage;
    constexpr bool sse = P == RenderPath::SSE;
    RendererSpanState& span = context->Span;
    std::uint32_t flags = p->Surface->nShadingFlags;
    if (!(context->RenderFlags & RenderDoubleSided))
        flags &= ~SurfaceBilinear;
    if (p->Transparency >= 256)
        return DrawNothingNow(context);
    SetSpanTargets(context, flags);
    const bool depth = span.DepthPitch != 0;
    SpanStage source = span.SecondTexture ? TexLitWrapPointDual : TexLitWrapPoint;
    if (sse && (flags & SurfaceBilinear) && !span.SecondTexture)
        source = TexLitWrapLinear;
    const SpanStage write = (sse && !depth) ? WriteOpaqueNoDepth : WriteOpaque;
    const SpanStageSet& set = sse ? SSESpanStages : X87SpanStages;
    span.Transparency = p->Transparency;
    span.Flags = flags;
    span.ShadedRowsOnly = false;
    span.ShadeWriteOpaque = false;
    context->SpanStages[0] = set[std::size_t(source)];
    context->SpanStages[1] = set[std::size_t(write)];
    context->SpanStages[2] = nullptr;
    if (!context->SpanStages[0] || !context->SpanStages[1])
        return DrawNothingNow(context);
    context->DrawPrimitive = sse ? &span_sse::DrawFoggedPlane : &span_x87::DrawFoggedPlane;
    return 0;
}

template <RenderPath P> bool IsTexturedFlat(const RenderPrimitive* p) {
    if (p->Kind == Y3D_PRIMITIVE_PLANE)
        return (p->Surface->nShadingFlags & SurfaceTextured) && p->Textures[0];
    return P == RenderPath::SSE ? (p->SurfaceFlags & SurfaceTextured) != 0 : TexturedKind(p);
}

bool SetUpTexturedFlat(RendererContext* context, const RenderPrimitive* p) {
    const bool plane = p->Kind == Y3D_PRIMITIVE_PLANE;
    if (!p->Textures[0] ||
        AttachTextures(context, p->Surface, p->Textures[0], plane ? nullptr : p->Textures[1]))
        return false;
    SetFog(context->Span, p);
    return SetUpTextureGradients(context, p->Frame) == 0;
}

template <RenderPath P> std::int32_t SetUpFlat(RendererContext* context, RenderPrimitive* p) {
    if (!ScanConvert<P>(context, p))
        return DrawNothingNow(context);
    if constexpr (P == RenderPath::SSE)
        std::copy_n(p->Plane, 4, context->Draw.PolygonPlane);
    const bool plane = p->Kind == Y3D_PRIMITIVE_PLANE;
    if (IsTexturedFlat<P>(p)) {
        if (!SetUpTexturedFlat(context, p))
            return DrawNothingNow(context);
    } else {
        if (plane)
            return DrawNothingNow(context);
        AttachTextures(context, p->Surface, nullptr, nullptr);
        SetUpDepthGradients(context, p->Plane);
    }
    if (plane)
        return SetUpPlaneStages<P>(context, p);
    context->DrawPrimitive = SpanDriverOf(context, SelectSpanStages(context, p));
    return 0;
}

std::int32_t DrawImagePrimitive(RendererContext* context) {
    return context->Painter.Draw(&context->Painter);
}

// Screen pixels to 16.16, held to what a 32-bit word can say.
LONG Fixed(float value) {
    constexpr double kLimit = 2147483647.0;
    return LONG(std::lrint(std::clamp(double(value) * 65536.0, -kLimit, kLimit)));
}

// A sprite is the painter's transformed image draw, its hot spot on the projected centre.
std::int32_t SetUpSprite(RendererContext* context, const RenderPrimitive* p) {
    constexpr std::int32_t kNoSpriteTexture = 3;
    constexpr float kRightAngle = 1.5707963f;
    if (!p->Textures[0])
        return kNoSpriteTexture;
    RendererDrawState& draw = context->Draw;
    PaintRequest& job = draw.SpriteJob;
    job = {};
    job.Flags = PaintTransformed | PaintFixedPosition;
    if (context->Painter.DepthBuffer &&
        !(p->Surface && (p->Surface->nShadingFlags & SurfaceNoDepth)))
        job.Flags |= PaintDepthTest;
    POINT at{Fixed(p->ScreenCentre[0]), Fixed(p->ScreenCentre[1])};
    const POINT hotSpot{Fixed(p->HotSpot[0]), Fixed(p->HotSpot[1])};
    MakeAffineTransform(draw.SpriteMatrix, &at, &hotSpot, p->ScreenScale[0], p->ScreenScale[1],
                        p->Rotation, kRightAngle, AffineAnglesInRadians);
    job.X = at.x;
    job.Y = at.y;
    job.Source = p->Textures[0];
    job.Transparency = p->Transparency;
    job.DepthValue = std::bit_cast<std::uint32_t>(p->Centre.z);
    job.Matrix = draw.SpriteMatrix;
    context->DrawPrimitive = &DrawImagePrimitive;
    return context->Painter.PrepareDraw(&context->Painter, &job);
}

template <RenderPath P>
std::int32_t SetUpPrimitiveOn(RendererContext* context, RenderPrimitive* p) {
    context->DrawPrimitive = RC_REFUSE(DrawPrimitive);
    if (!p || !context->Attached || !context->Draws3D)
        return DrawNothingNow(context);
    if (p->Kind & Y3D_PRIMITIVE_MESH)
        return SetUpMesh(context, p);
    if (p->Kind == Y3D_PRIMITIVE_SPRITE)
        return SetUpSprite(context, p);
    return SetUpFlat<P>(context, p);
}

bool Acceptable(DAVImageInfo* image) {
    const DAVImageBuffer* buffer = AsImageBuffer(image);
    return buffer && buffer->BitsPerPixel == 32 && buffer->Rows && buffer->Width > 0 &&
           buffer->Height > 0;
}

// Wrapping is meant for sizes that are powers of two; the record's mask of another size
// can reach past its last texel, so it is held below the size.
std::uint32_t WrapMask(std::uint32_t mask, std::int32_t size) {
    return std::min(mask, std::bit_floor(std::uint32_t(size)) - 1);
}

void FillTextureState(TextureState& state, DAVImageInfo* image) {
    if (!image) {
        state = {};
        return;
    }
    const DAVImageBuffer* buffer = AsImageBuffer(image);
    state.Rows = buffer->Rows;
    state.Width = buffer->Width;
    state.Height = buffer->Height;
    state.WidthMask = WrapMask(buffer->WidthMask, buffer->Width);
    state.HeightMask = WrapMask(buffer->HeightMask, buffer->Height);
}

// A row's value from the one at row 0: the same for the row whichever row the span list
// starts at.
double RowValue(double origin, double perRow, double y) {
    return origin + y * perRow;
}

// Depth scale and Q of the plane n·p = D seen through the screen point (x, y).
void SetQ(RendererContext* context, const double n[3], double scale) {
    const ProjectionRecord& pr = context->Projection;
    const double y0 = context->Painter.Rows->FirstRow;
    SpanGradients& g = context->Span.Gradients;
    g.DqDxPrecise = n[0];
    g.DqDyPrecise = n[1];
    g.OriginQ = -pr.CentreX * n[0] - pr.CentreY * n[1] + double(pr.Focal) * n[2];
    g.RowQPrecise = RowValue(g.OriginQ, g.DqDyPrecise, y0);
    g.DepthScalePrecise = scale;
    g.DqDx = float(g.DqDxPrecise);
    g.DqDy = float(g.DqDyPrecise);
    g.RowQ = float(g.RowQPrecise);
    g.DepthScale = float(scale);
}

// The axis the plane normal is largest along, which the coordinates are divided by.
int DivisorAxis(const double n[3]) {
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    if (ax > ay && ax >= az && ax > kTinyAxis)
        return 0;
    if (ay >= ax && ay > az && ay > kTinyAxis)
        return 1;
    return 2;
}

} // namespace

std::int32_t AttachTextures(RendererContext* context, const Y3DSurfaceAttribute* surface,
                            DAVImageInfo* first, DAVImageInfo* second) {
    SetSpanTargets(context, surface ? surface->nShadingFlags : 0);
    if (!first)
        return 0;
    if (!Acceptable(first) || (second && !Acceptable(second)))
        return SetUpBadTexture;
    RendererDrawState& draw = context->Draw;
    FillTextureState(draw.Textures[0], first);
    FillTextureState(draw.Textures[1], second);
    context->Span.TextureHasAlpha = first->Format & TextureFormatAlpha;
    context->Span.SecondTexture = second != nullptr;
    const std::int32_t attenuation = surface ? std::int32_t(surface->RenderWords[1]) : 0;
    draw.SecondWeight = std::max(0, 256 - attenuation);
    return 0;
}

void SetUpDepthGradients(RendererContext* context, const float* plane) {
    const double n[3] = {plane[0], plane[1], plane[2]};
    SetQ(context, n, -double(plane[3]) * context->Projection.Focal);
}

std::int32_t SetUpTextureGradients(RendererContext* context, const TextureFrame& frame) {
    const double o[3] = {frame.Origin.x, frame.Origin.y, frame.Origin.z};
    const double a[3] = {frame.UAxis.x, frame.UAxis.y, frame.UAxis.z};
    const double b[3] = {frame.VAxis.x, frame.VAxis.y, frame.VAxis.z};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    const double d = n[0] * o[0] + n[1] * o[1] + n[2] * o[2];
    if (!(std::fabs(float(d)) < std::bit_cast<float>(kFarFrameBits)))
        return SetUpBadFrame;
    const ProjectionRecord& pr = context->Projection;
    SetQ(context, n, d * pr.Focal);
    const int k = DivisorAxis(n), i = (k + 1) % 3, j = (k + 2) % 3;
    // U and V are linear in r = (x - cx, y - cy, f) and Q = n·r: their value at the row
    // start and their change per unit of r_x and r_y.
    const double y0 = context->Painter.Rows->FirstRow;
    const double r0[3] = {-pr.CentreX, -pr.CentreY, pr.Focal};
    const auto U = [&](const double r[3], double q) {
        return b[j] * (d * r[i] - o[i] * q) - b[i] * (d * r[j] - o[j] * q);
    };
    const auto V = [&](const double r[3], double q) {
        return a[i] * (d * r[j] - o[j] * q) - a[j] * (d * r[i] - o[i] * q);
    };
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
    SpanGradients& g = context->Span.Gradients;
    g.OriginU = U(r0, g.OriginQ);
    g.OriginV = V(r0, g.OriginQ);
    g.DuDxPrecise = U(ex, n[0]);
    g.DvDxPrecise = V(ex, n[0]);
    g.DuDyPrecise = U(ey, n[1]);
    g.DvDyPrecise = V(ey, n[1]);
    g.RowUPrecise = RowValue(g.OriginU, g.DuDyPrecise, y0);
    g.RowVPrecise = RowValue(g.OriginV, g.DvDyPrecise, y0);
    g.TexelScalePrecise = 1.0 / n[k];
    g.RowU = float(g.RowUPrecise), g.RowV = float(g.RowVPrecise);
    g.DuDx = float(g.DuDxPrecise), g.DvDx = float(g.DvDxPrecise);
    g.DuDy = float(g.DuDyPrecise), g.DvDy = float(g.DvDyPrecise);
    g.TexelScale = float(g.TexelScalePrecise);
    return 0;
}

namespace renderer_x87 {
std::int32_t SetUpPrimitive(RendererContext* context, RenderPrimitive* primitive) {
    return SetUpPrimitiveOn<RenderPath::X87>(context, primitive);
}
} // namespace renderer_x87

namespace renderer_sse {
std::int32_t SetUpPrimitive(RendererContext* context, RenderPrimitive* primitive) {
    return SetUpPrimitiveOn<RenderPath::SSE>(context, primitive);
}
} // namespace renderer_sse
