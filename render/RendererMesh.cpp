// DrawMesh: the faces of the current mesh one by one, each clipped at the near depth,
// projected, scan-converted and drawn by the span driver of the mesh's draw code. The
// per-face arrays live in a block of the context that grows with the largest face.
#include "render/RayTrace.h"
#include "render/RenderPrimitive.h"
#include "render/RendererRoutines.h"
#include "render/SpanStages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>

namespace {

constexpr std::int32_t kMinCorners = 3;
constexpr double kTinyNormalX87 = 0x1p-24;
constexpr double kTinySquareSSE = 1e-13;
constexpr double kEyeInPlaneSSE = 1e-13;

// The arrays of one face: gathered corners and, after clipping, at most two points per
// corner.
struct FaceArrays {
    Y3DFloatVector4 *positions, *normals, *clippedPositions, *clippedNormals;
    Y3DColor *colours, *clippedColours;
    float* screen;
};

bool TakeFaceArrays(RendererContext* context, std::uint32_t m, FaceArrays& out) {
    RendererDrawState& draw = context->Draw;
    // 16-byte vectors first, so every array stays aligned.
    const std::uint64_t bytes = std::uint64_t(m) * (2 * 16 + 4 * 16 + 8 + 2 * 8 + 2 * 8);
    if (bytes > draw.FaceArrayBytes) {
        renderer::FreeBlock(context, draw.FaceBlock);
        draw.FaceArrayBytes = 0;
        if (!(draw.FaceArrays = renderer::AllocateAligned(context, bytes, draw.FaceBlock)))
            return false;
        draw.FaceArrayBytes = bytes;
    }
    auto* vectors = static_cast<Y3DFloatVector4*>(draw.FaceArrays);
    out.positions = vectors;
    out.normals = vectors + m;
    out.clippedPositions = vectors + 2 * m;
    out.clippedNormals = vectors + 4 * m;
    out.colours = reinterpret_cast<Y3DColor*>(vectors + 6 * m);
    out.clippedColours = out.colours + m;
    out.screen = reinterpret_cast<float*>(out.clippedColours + 2 * m);
    return true;
}

struct Face {
    const std::uint32_t* vertexes;
    std::uint32_t count;
    std::int32_t points; // after clipping
    Y3DFloatVector4* positions;
    Y3DFloatVector4* normals; // null without normals
    Y3DColor* colours;
    double plane[4];
    double eyeDistance; // SSE: of the first corner
};

// Corner positions and their depth range; false when the face lies behind the near depth.
template <RenderPath P>
bool GatherPositions(const RendererContext* context, const RenderPrimitive* mesh,
                     const FaceArrays& a, Face& face, bool& needsClip) {
    const float nearDepth = context->NearDepth;
    float low = nearDepth, high = nearDepth;
    for (std::uint32_t k = 0; k < face.count; ++k) {
        a.positions[k] = mesh->Positions[face.vertexes[k]];
        if constexpr (P == RenderPath::X87)
            a.positions[k].w = 0;
        low = std::min(low, a.positions[k].z);
        high = std::max(high, a.positions[k].z);
    }
    face.positions = a.positions;
    face.points = std::int32_t(face.count);
    needsClip = low < nearDepth;
    return high > nearDepth;
}

template <RenderPath P>
void GatherAttributes(const RenderPrimitive* mesh, const FaceArrays& a, Face& face) {
    constexpr bool sse = P == RenderPath::SSE;
    for (std::uint32_t k = 0; k < face.count; ++k) {
        const std::uint32_t v = face.vertexes[k];
        a.colours[k] = mesh->Colours[v];
        if (sse && mesh->Normals)
            a.normals[k] = mesh->Normals[v];
    }
    face.colours = a.colours;
    face.normals = sse && mesh->Normals ? a.normals : nullptr;
}

// The unit normal and distance of the plane through the first three corners. The SSE
// path takes the eye's distance from the first corner too: both roots in one instruction,
// the four quotients in two, each lane rounded as on its own.
template <RenderPath P> bool FacePlane(Face& face) {
    const Y3DFloatVector4 &p0 = face.positions[0], &p1 = face.positions[1], &p2 = face.positions[2];
    const double e1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    const double e2[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double square = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    const double d = -(n[0] * p0.x + n[1] * p0.y + n[2] * p0.z);
    if constexpr (P == RenderPath::SSE) {
        if (square < kTinySquareSSE)
            return false;
        const double eye = double(p0.x) * p0.x + double(p0.y) * p0.y + double(p0.z) * p0.z;
        const __m128d roots = _mm_sqrt_pd(_mm_setr_pd(square, eye));
        const __m128d length = _mm_unpacklo_pd(roots, roots);
        _mm_storeu_pd(face.plane, _mm_div_pd(_mm_setr_pd(n[0], n[1]), length));
        _mm_storeu_pd(face.plane + 2, _mm_div_pd(_mm_setr_pd(n[2], d), length));
        face.eyeDistance = _mm_cvtsd_f64(_mm_unpackhi_pd(roots, roots));
    } else {
        const double length = std::sqrt(square);
        if (length < kTinyNormalX87)
            return false;
        for (int c = 0; c < 3; ++c)
            face.plane[c] = n[c] / length;
        face.plane[3] = d / length;
    }
    return true;
}

// The one-sided test reads the first corner's normal; without normals nothing is turned
// away. The SSE path turns the plane toward the eye.
template <RenderPath P>
bool FacesEye(RendererContext* context, const RenderPrimitive* mesh, Face& face) {
    const bool oneSided = context->Span.Flags & SurfaceOneSided;
    double s = 0;
    if (mesh->Normals) {
        const Y3DFloatVector4& normal = mesh->Normals[face.vertexes[0]];
        s = face.plane[0] * normal.x + face.plane[1] * normal.y + face.plane[2] * normal.z;
        if (oneSided && std::signbit(s) != std::signbit(face.plane[3]))
            return false;
    }
    if constexpr (P == RenderPath::X87)
        return true;
    for (int c = 0; c < 4; ++c)
        context->Draw.PolygonPlane[c] = float(s < 0 ? -face.plane[c] : face.plane[c]);
    return !(std::fabs(face.plane[3]) / face.eyeDistance < kEyeInPlaneSSE);
}

std::uint32_t MixColourX87(std::uint32_t c, std::uint32_t p, std::int32_t ti) {
    std::uint32_t out = c;
    for (int k = 0; k < 3; ++k) {
        const std::int32_t a = (c >> (8 * k)) & 0xFF, b = (p >> (8 * k)) & 0xFF;
        const auto value = std::uint32_t(std::clamp(a + (((b - a) * ti) >> 8), 0, 255));
        out = (out & ~(0xFFu << (8 * k))) | (value << (8 * k));
    }
    return out;
}

std::uint32_t MixColourSSE(std::uint32_t c, std::uint32_t p, std::int32_t ti) {
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const std::int32_t a = (c >> (8 * k)) & 0xFF, b = (p >> (8 * k)) & 0xFF;
        const std::int32_t product = std::int16_t((b - a) * 128) * std::int16_t(ti);
        out |= std::uint32_t(std::clamp(a + (product >> 16), 0, 255)) << (8 * k);
    }
    return out;
}

Y3DFloatVector4 Lerp(const Y3DFloatVector4& c, const Y3DFloatVector4& p, float t) {
    return {c.x + (p.x - c.x) * t, c.y + (p.y - c.y) * t, c.z + (p.z - c.z) * t,
            c.w + (p.w - c.w) * t};
}

// The point where the edge from corner c back to corner p meets the near depth.
template <RenderPath P>
void EmitCrossing(const Face& f, std::uint32_t c, std::uint32_t p, float nearDepth,
                  const FaceArrays& a, std::int32_t at) {
    constexpr bool sse = P == RenderPath::SSE;
    const Y3DFloatVector4 &pc = f.positions[c], &pp = f.positions[p];
    const float t = (pc.z - nearDepth) / (pc.z - pp.z);
    a.clippedPositions[at] = Lerp(pc, pp, t);
    if constexpr (!sse) {
        a.clippedPositions[at].z = nearDepth;
        a.clippedPositions[at].w = 0;
    }
    if (f.normals)
        a.clippedNormals[at] = Lerp(f.normals[c], f.normals[p], t);
    const auto ti = std::int32_t(std::lrintf(t * (sse ? 512.0f : 256.0f)));
    const auto mix = sse ? &MixColourSSE : &MixColourX87;
    a.clippedColours[at] = {mix(f.colours[c].rgbMul, f.colours[p].rgbMul, ti),
                            mix(f.colours[c].rgbAdd, f.colours[p].rgbAdd, ti)};
}

template <RenderPath P> void ClipFace(Face& f, float nearDepth, const FaceArrays& a) {
    std::int32_t out = 0;
    for (std::uint32_t c = 0, p = f.count - 1; c < f.count; p = c++) {
        const bool cIn = f.positions[c].z >= nearDepth, pIn = f.positions[p].z >= nearDepth;
        if (cIn != pIn)
            EmitCrossing<P>(f, c, p, nearDepth, a, out++);
        if (cIn) {
            a.clippedPositions[out] = f.positions[c];
            a.clippedColours[out] = f.colours[c];
            if (f.normals)
                a.clippedNormals[out] = f.normals[c];
            ++out;
        }
    }
    f.points = out;
    f.positions = a.clippedPositions;
    f.colours = a.clippedColours;
    if (f.normals)
        f.normals = a.clippedNormals;
}

template <RenderPath P>
bool SetUpFaceGradients(RendererContext* context, const RenderPrimitive* mesh, const Face& face,
                        const Y3DFloatVector4* corners) {
    if (!(context->Span.Flags & SurfaceTextured)) {
        const float plane[4] = {float(face.plane[0]), float(face.plane[1]), float(face.plane[2]),
                                float(face.plane[3])};
        SetUpDepthGradients(context, plane);
        return true;
    }
    const float scale = context->Draw.TextureScale;
    TextureCoordinate t[3];
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t* pair = mesh->TextureCoordinates + 2 * std::size_t{face.vertexes[k]};
        t[k] = {std::bit_cast<float>(pair[0]) * scale, std::bit_cast<float>(pair[1]) * scale};
    }
    TextureFrame frame;
    (P == RenderPath::SSE ? &TextureFrameSSE : &TextureFrameX87)(&frame, corners[0], corners[1],
                                                                 corners[2], t[0], t[1], t[2]);
    return SetUpTextureGradients(context, frame) == 0;
}

// Whether projected points may cover a row of the clip: a face drawn in a band of the
// target leaves the others before its plane is made. Rows a scan conversion covers lie
// within a row of the points' own (NaN counts as reaching).
bool RowsMayReachClip(const RendererContext* context, float low, float high) {
    const RECT& clip = context->Painter.Clip;
    return !(high < float(clip.top) - 1 || low > float(clip.bottom) + 1);
}

bool MayReachClipRows(const RendererContext* context, const float* screen, std::int32_t count) {
    float low = screen[1], high = screen[1];
    for (std::int32_t k = 1; k < count; ++k) {
        low = std::min(low, screen[2 * k + 1]);
        high = std::max(high, screen[2 * k + 1]);
    }
    return RowsMayReachClip(context, low, high);
}

// The face's projected corners from the mesh's, and whether they may cover a row of the
// clip.
bool GatherScreen(const RendererContext* context, const float* meshScreen, const Face& face,
                  float* screen) {
    for (std::uint32_t k = 0; k < face.count; ++k) {
        const float* at = meshScreen + 2 * std::size_t{face.vertexes[k]};
        screen[2 * k] = at[0];
        screen[2 * k + 1] = at[1];
    }
    return MayReachClipRows(context, screen, std::int32_t(face.count));
}

// Whether a face's projected corners, read straight from the mesh's, may cover a row of
// the clip: the answer GatherScreen gives when every vertex lies in front of the near depth.
bool FaceMayReachClipRows(const RendererContext* context, const float* meshScreen,
                          const Face& face) {
    float low = meshScreen[2 * std::size_t{face.vertexes[0]} + 1], high = low;
    for (std::uint32_t k = 1; k < face.count; ++k) {
        const float y = meshScreen[2 * std::size_t{face.vertexes[k]} + 1];
        low = std::min(low, y);
        high = std::max(high, y);
    }
    return RowsMayReachClip(context, low, high);
}

// facesMayMiss: every vertex of the mesh lies in front of the near depth with a projected
// row that is a number (so no face is clipped), and some lie beyond reach of the clip's
// rows: a face another band draws leaves before its corners are gathered.
template <RenderPath P>
void DrawFace(RendererContext* context, const RenderPrimitive* mesh, const float* meshScreen,
              Face& face, bool facesMayMiss) {
    if (facesMayMiss && face.count >= kMinCorners &&
        !FaceMayReachClipRows(context, meshScreen, face))
        return;
    FaceArrays a;
    if (face.count < kMinCorners || !TakeFaceArrays(context, face.count, a))
        return;
    bool needsClip = false;
    if (!GatherPositions<P>(context, mesh, a, face, needsClip))
        return;
    if (!needsClip && !GatherScreen(context, meshScreen, face, a.screen))
        return;
    if (!FacePlane<P>(face) || !FacesEye<P>(context, mesh, face))
        return;
    GatherAttributes<P>(mesh, a, face);
    const bool textured = context->Span.Flags & SurfaceTextured;
    if (textured && !mesh->TextureCoordinates)
        return;
    Y3DFloatVector4 corners[3] = {face.positions[0], face.positions[1], face.positions[2]};
    if (needsClip) {
        ClipFace<P>(face, context->NearDepth, a);
        context->ProjectVertices(context, a.screen, face.positions, face.points);
    }
    // Only the span lighting stages read the rows' normals.
    const bool spanLit = context->Span.Flags & SurfaceSpanLighting;
    const float* normals = face.normals && spanLit ? &face.normals[0].x : nullptr;
    if (!ScanlineTransferInArea(context->Painter.Rows, &context->Painter.Clip, context->AreaTop,
                                face.points, a.screen,
                                reinterpret_cast<const std::uint8_t*>(face.colours), normals))
        return;
    PrefetchFirstRows(context);
    if (!SetUpFaceGradients<P>(context, mesh, face, corners))
        return;
    SpanDriverOf(context, context->Draw.MeshDrawCode)(context);
}

// Every vertex projected, as each face would project its corners; null when the block
// cannot grow. A vertex behind the near depth gets a point no face reads: faces reaching
// behind it are clipped and projected on their own.
const float* ProjectMesh(RendererContext* context, const RenderPrimitive* mesh) {
    RendererDrawState& draw = context->Draw;
    const std::uint64_t bytes = std::uint64_t(std::max(mesh->VertexCount, 1)) * 2 * sizeof(float);
    if (bytes > draw.MeshScreenBytes) {
        renderer::FreeBlock(context, draw.ScreenBlock);
        draw.MeshScreenBytes = 0;
        if (!(draw.MeshScreen =
                  static_cast<float*>(renderer::AllocateAligned(context, bytes, draw.ScreenBlock))))
            return nullptr;
        draw.MeshScreenBytes = bytes;
    }
    context->ProjectVertices(context, draw.MeshScreen, mesh->Positions, mesh->VertexCount);
    return draw.MeshScreen;
}

struct MeshRows {
    bool allInFront; // every vertex in front of the near depth, every projected row a number
    bool missesClip; // then all of them beyond the clip's rows, as every face would be
    bool withinClip; // or all of them within reach of the clip's rows, as every face is
};

MeshRows MeshRowsOf(const RendererContext* context, const RenderPrimitive* mesh,
                    const float* screen) {
    const std::int32_t n = mesh->VertexCount;
    if (n <= 0)
        return {false, false, false};
    const float nearDepth = context->NearDepth;
    float low = screen[1], high = screen[1];
    for (std::int32_t k = 0; k < n; ++k) {
        const float y = screen[2 * k + 1];
        if (!(mesh->Positions[k].z >= nearDepth) || std::isnan(y))
            return {false, false, false};
        low = std::min(low, y);
        high = std::max(high, y);
    }
    const RECT& clip = context->Painter.Clip;
    return {true, !RowsMayReachClip(context, low, high),
            low >= float(clip.top) - 1 && high <= float(clip.bottom) + 1};
}

// Face numbers must stay inside the face section and below the vertex count.
bool FaceFits(const RenderPrimitive* mesh, const std::uint32_t* at, const std::uint32_t* end) {
    if (at >= end || std::uint64_t(end - at - 1) < *at)
        return false;
    return std::all_of(at + 1, at + 1 + *at,
                       [&](std::uint32_t v) { return v < std::uint32_t(mesh->VertexCount); });
}

// Shadow and secondary rays of the mesh's pixels look only as far as the trace distances,
// so only groups within that reach of the mesh's sphere can be hit.
void NarrowTraceLists(RendererContext* context, const RenderPrimitive* mesh) {
    const float centre[3] = {mesh->Centre.x, mesh->Centre.y, mesh->Centre.z};
    const auto narrow = [&](TraceList& list, float distance) {
        if (list.Count > 0 && list.GroupTable)
            list.GroupTableLength = CollectGroupsNearSphere(
                list.GroupTable, list.Groups, list.Count, centre, mesh->BoundingRadius + distance);
    };
    if (mesh->SurfaceFlags & SurfaceReceivesShadow)
        narrow(context->ShadowCasters, context->Trace.ShadowDistance);
    if (mesh->SurfaceFlags & (SurfaceReflects | SurfaceRefracts))
        narrow(context->RayTargets, context->Trace.SecondaryDistance);
}

// Asks for the records of a later face's corners (position, normal, colour, projected
// point) while the current face is drawn; a face that does not fit is passed over.
class FacePrefetch {
public:
    static constexpr int kAhead = 4;

    FacePrefetch(const RenderPrimitive* mesh, const float* screen, const std::uint32_t* at,
                 const std::uint32_t* end, std::uint32_t faces)
        : mesh_(mesh), screen_(screen), at_(at), end_(end), left_(faces) {
        for (int k = 0; k < kAhead; ++k)
            Skip();
    }

    // Called once a face: fetches the face kAhead after the current one.
    void Next() {
        if (!at_)
            return;
        const std::uint32_t m = *at_;
        const auto vertexCount = std::uint32_t(mesh_->VertexCount);
        for (std::uint32_t k = 1; k <= m; ++k) {
            const std::uint32_t v = at_[k];
            if (v >= vertexCount)
                continue;
            __builtin_prefetch(mesh_->Positions + v);
            __builtin_prefetch(mesh_->Colours + v);
            __builtin_prefetch(screen_ + 2 * std::size_t{v});
            if (mesh_->Normals)
                __builtin_prefetch(mesh_->Normals + v);
        }
        Skip();
    }

private:
    // Moves to the following face; null past the last one or at one that overruns.
    void Skip() {
        if (!at_ || left_ == 0 || at_ >= end_ || std::uint64_t(end_ - at_ - 1) < *at_) {
            at_ = nullptr;
            return;
        }
        --left_;
        at_ += 1 + std::uint64_t(*at_);
        if (left_ == 0 || at_ >= end_ || std::uint64_t(end_ - at_ - 1) < *at_)
            at_ = nullptr;
    }

    const RenderPrimitive* mesh_;
    const float* screen_;
    const std::uint32_t* at_;
    const std::uint32_t* end_;
    std::uint32_t left_;
};

template <RenderPath P> void DrawFaces(RendererContext* context, const RenderPrimitive* mesh) {
    const float* screen = ProjectMesh(context, mesh);
    if (!screen)
        return;
    const MeshRows rows = MeshRowsOf(context, mesh, screen);
    if (rows.missesClip)
        return;
    if constexpr (P == RenderPath::SSE)
        NarrowTraceLists(context, mesh);
    context->Draw.PolygonIndex = 0;
    const std::uint32_t* section = mesh->Faces;
    const std::uint32_t* end = section + section[0] / 4;
    const std::uint32_t* at = section + 2;
    FacePrefetch prefetch(mesh, screen, at, end, section[1]);
    for (std::uint32_t k = 0; k < section[1] && at < end; ++k) {
        prefetch.Next();
        const std::uint32_t m = *at;
        if (FaceFits(mesh, at, end)) {
            Face face{at + 1, m, 0, nullptr, nullptr, nullptr, {}, 0};
            DrawFace<P>(context, mesh, screen, face, rows.allInFront && !rows.withinClip);
        } else if (std::uint64_t(end - at - 1) < m) {
            break;
        }
        at += 1 + std::uint64_t(m);
        if constexpr (P == RenderPath::SSE)
            ++context->Draw.PolygonIndex;
    }
    if constexpr (P == RenderPath::SSE) {
        // What is drawn after the mesh sees the whole scene again.
        ResetGroupTable(context->ShadowCasters);
        ResetGroupTable(context->RayTargets);
    }
}

} // namespace

std::int32_t DrawMesh(RendererContext* context) {
    const RenderPrimitive* mesh = context->Draw.Mesh;
    if (!mesh || !mesh->Faces)
        return 0;
    if (context->Path == RenderPath::SSE)
        DrawFaces<RenderPath::SSE>(context, mesh);
    else
        DrawFaces<RenderPath::X87>(context, mesh);
    return 0;
}
