// The pieces the SSE vertex lighting and the surface shading share: the surface's terms,
// the transparency and fog steps, the unit vectors of a lit point and each light's diffuse
// and specular amounts in fixed point (256 for 1.0 once the vectors are normalised).
#pragma once

#include "render/RendererContext.h"
#include "render/DoubleLanes.h"
#include "render/Y3DPolygonModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lighting {

constexpr int kLanes = 4;
constexpr std::int64_t kMaxAmountSSE = 16384;
constexpr std::int32_t kMaxFactorSSE = 4096;
constexpr std::uint32_t kMaxSpecularSize = 256;

using Lanes = std::int64_t[kLanes];

inline std::int64_t Channel(std::uint32_t colour, int c) {
    return (colour >> (8 * c)) & 0xFF;
}

inline std::int64_t Saturate16(std::int64_t value) {
    return std::clamp<std::int64_t>(value, INT16_MIN, INT16_MAX);
}

// The first `count` lanes saturated to bytes over `keep`.
inline std::uint32_t Pack(const Lanes& lanes, int count, std::uint32_t keep) {
    for (int c = 0; c < count; ++c) {
        const auto byte = std::uint32_t(std::clamp<std::int64_t>(lanes[c], 0, 255));
        keep = (keep & ~(0xFFu << (8 * c))) | (byte << (8 * c));
    }
    return keep;
}

struct SurfaceTerms {
    Lanes ambient, shadeMul, shadeOffset;
    std::int64_t diffusion, specular;
    __m128i shadeWords; // shadeMul in words 0-3, shadeOffset in 4-7, for CombinePacked
};
SurfaceTerms TermsOf(const RendererContext* context, const Y3DSurfaceAttribute* surface);

enum class Transparency { None, Untextured, Textured };

struct TransparencyStep {
    Transparency formula = Transparency::None;
    bool deepness = false;
};
// The SSE choice from the surface's flags as they apply.
TransparencyStep ChooseSSE(std::uint32_t flags, const Y3DSurfaceAttribute* s);

// Fog by distance: `distance` past the fog start, times the fog scale.
void ApplyFog(const RendererContext* context, float distance, Lanes& a, Lanes& b, int lanes);
// How far the surface is seen through (0 or less: not at all).
std::int64_t TransparencyAmount(const Y3DSurfaceAttribute* s, TransparencyStep step, double cosine);
// Lanes first .. last - 1 keep `keep` / 256 of what lies behind.
void FadeLanes(Transparency formula, std::int64_t keep, Lanes& a, Lanes& b, int first, int last);
void ApplyTransparency(const Y3DSurfaceAttribute* s, TransparencyStep step, double cosine, Lanes& a,
                       Lanes& b, int lanes);
// The colour pair under the summed light: diffuse scales it between the shade colours, and
// the diffuse beyond 1.0 and the specular add to colour B.
void CombineLight(const SurfaceTerms& t, const Lanes& diffuse, const Lanes& specular, Lanes& a,
                  Lanes& b);

template <class D>
struct UnitOfLanes {
    D x, y, z;
};
using Unit = UnitOfLanes<double>;

template <class D>
[[gnu::always_inline]] inline UnitOfLanes<D> UnitOfAny(const D& x, const D& y, const D& z) {
    const D scale = D(1.0) / Sqrt(x * x + y * y + z * z);
    return {x * scale, y * scale, z * scale};
}
inline Unit UnitOf(double x, double y, double z) {
    return UnitOfAny<double>(x, y, z);
}

template <class D>
[[gnu::always_inline]] inline D Dot(const UnitOfLanes<D>& a, const UnitOfLanes<D>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The way a directional light travels, as a unit.
inline Unit DirectionOf(const DirectionalLight& light) {
    return {light.UnitVector[0], light.UnitVector[1], light.UnitVector[2]};
}

// The point as the fixed-point lighting sees it: n = -256 N^ as doubles and rounded
// integers, V^ the way from the eye, and cos = N^·V^ (negative when the normal faces the
// eye).
struct VertexFrame {
    Unit normal, position;
    double n[3];
    std::int64_t ni[3];
    double cosine;
};
VertexFrame FrameOf(const Y3DFloatVector4& normal, const Y3DFloatVector4& view);

// The double work of a frame, written once for one point and for four lanes: the unit
// normal and view, n = -256 N^, the cosine and the view's length.
template <class D>
struct FrameLanes {
    UnitOfLanes<D> normal, position;
    D n[3];
    D cosine, length;
};
template <class D>
[[gnu::always_inline]] inline FrameLanes<D> FrameLanesOf(const D& nx, const D& ny, const D& nz,
                                                         const D& vx, const D& vy, const D& vz) {
    FrameLanes<D> f;
    f.normal = UnitOfAny<D>(nx, ny, nz);
    f.length = Sqrt(vx * vx + vy * vy + vz * vz);
    const D scale = D(1.0) / f.length;
    f.position = {vx * scale, vy * scale, vz * scale};
    f.n[0] = D(-256.0) * f.normal.x;
    f.n[1] = D(-256.0) * f.normal.y;
    f.n[2] = D(-256.0) * f.normal.z;
    f.cosine = Dot(f.normal, f.position);
    return f;
}

struct LightSSE {
    Unit direction; // the way the light travels
    double side;    // >= 0: it falls onto the side the normal points to
    std::int64_t diffuse;
    std::int64_t colour[kLanes];
};

// Whether a light on `lightSide` reaches the side the eye sees (`eyeSide` < 0: the side
// the normal points to).
inline bool LightReachesSide(bool oneSided, double lightSide, double eyeSide) {
    if (oneSided)
        return lightSide >= 0;
    return lightSide >= 0 ? eyeSide < 0 : eyeSide >= 0;
}
// 65536 cos of the angle between the normal and the way toward the light, from the words.
inline std::int64_t DirectionalDot(const DirectionalLight& light, const VertexFrame& f) {
    const std::int64_t* n = f.ni;
    return light.Direction[0] * n[0] + light.Direction[1] * n[1] + light.Direction[2] * n[2];
}
// `direction` is the light's unit direction, `dot` its DirectionalDot.
LightSSE DirectionalTerm(const DirectionalLight& light, const Unit& direction, std::int64_t dot,
                         std::int64_t diffusion);
// `distance` out: from the light to the point.
LightSSE PointTerm(const PointLight& light, const Y3DFloatVector4& position, const VertexFrame& f,
                   std::int64_t diffusion, double* distance);

// A surface's highlight: its strength (0..4096), its size (0..256) and the size's divisor.
struct Highlight {
    std::int64_t specular, size, divisor;
};
// The divisor is 65536 over 1..256: a 32-bit division, several times quicker than a 64-bit
// one, once for every lit primitive.
inline Highlight HighlightOf(std::int64_t specular, std::int32_t sizeWord) {
    const std::int64_t size = std::min(std::uint32_t(sizeWord), kMaxSpecularSize);
    const auto below = std::uint32_t(std::max<std::int64_t>(1, 256 - size));
    return {specular, size, std::int64_t(65536u / below)};
}
// The highlight amount (16384 is 1), 0 outside the highlight.
std::int64_t SpecularAmount(const Unit& direction, const VertexFrame& f, const Highlight& h);
// Lanes of 16-bit sums.
inline void Widen(const std::int16_t* words, Lanes& lanes) {
    for (int c = 0; c < kLanes; ++c)
        lanes[c] = words[c];
}

// Whether CombinePacked serves the surface's terms: its shade colours are bytes.
bool CombinesInWords(const SurfaceTerms& t);
// CombineLight and Pack of every channel, for a pair that neither the environment, fog nor
// transparency changes on the way.
Y3DColor CombinePacked(const SurfaceTerms& t, const std::int16_t* diffuse,
                       const std::int16_t* specular, Y3DColor colour);

// What the lights of one call share for every point.
struct LightsOfCall {
    bool oneSided;
    std::int64_t diffusion; // 0..4096
    Highlight highlight;
    Lanes ambient; // where the diffuse sums start, within 16 bits
    bool shadowMaps; // directional lights with a shadow map leave the points it hides unlit
};

// The lights summed at up to four points, with what the steps after the lights read.
struct BlockSums {
    std::int16_t diffuse[kBlock][kLanes], specular[kBlock][kLanes];
    double cosine[kBlock]; // of the unit normal and the unit view
    double length[kBlock]; // of the view
    double normal[3][kBlock], view[3][kBlock]; // the units, x, y and z
};

// The diffuse and specular sums of up to four points, lanes of doubles all through: the
// same sums, bit for bit, as DirectionalTerm, PointTerm and SpecularAmount give one point.
// `views` run from the eye to the points, `positions` are where the points are (for the
// point lights); the eye sees the side of `plane`'s normal (of each point's normal when
// null) whose dot product with the view is negative.
void SumBlockLights(const RendererContext* context, const LightsOfCall& call,
                    const Y3DFloatVector4* normals, const Y3DFloatVector4* views,
                    const Y3DFloatVector4* positions, const float* plane, int count,
                    BlockSums& sums);

// The x87 lighting's diffuse and specular sums of a block's three channels, a row of its
// vertexes each. Every sum the lights make is a whole number a double holds exactly (each
// light adds at most 2^20), so the rows add as 64-bit integers do.
struct SumsX87 {
    double diffuse[3][kBlock], specular[3][kBlock];
};
// The x87 sums of up to four points from the surface's ambient and the context's directional
// lights (the point lights are added after them).
void DirectionalSumsX87(const RendererContext* context, const Y3DSurfaceAttribute* surface,
                        const Y3DFloatVector4* normals, const Y3DFloatVector4* views, int count,
                        SumsX87& sums);

} // namespace lighting
