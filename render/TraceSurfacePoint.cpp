// The surface at a ray's hit: normal, colour pair, texture coordinates and texel
// interpolated over the hit triangle from its corners.
#include "render/RayTrace.h"
#include "render/Vector3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kTextureWrap = 0x100;
constexpr std::uint32_t kTextureBilinear = 0x400;
constexpr std::uint32_t kOpaqueAlpha = 0xFF000000;
constexpr std::uint32_t kAlphaTestThreshold = 128;
constexpr float kWeightScale = 128.0f;
constexpr float kTexelScale = 256.0f;

using Vec = Vector3<double>;

Vec Of(const Y3DFloatVector4& v) {
    return {v.x, v.y, v.z};
}
Y3DFloatVector4 Out(Vec v) {
    return {float(v.x), float(v.y), float(v.z), 0};
}

// One word of the pair: C0 + (C1 − C0)·w1 + (C2 − C0)·w2 per byte, weights in 128ths.
std::uint32_t MixWord(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, int w1, int w2) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = int((c0 >> shift) & 0xFF), b = int((c1 >> shift) & 0xFF),
                  c = int((c2 >> shift) & 0xFF);
        // With 100 and 200 at weight 64, the first term adds 50. Each shift rounds down on its
        // own, and the truncated weights are not forced to sum to 128 or less, so the result is
        // clamped.
        const int v = a + (((b - a) * w1) >> 7) + (((c - a) * w2) >> 7);
        out |= std::uint32_t(std::clamp(v, 0, 0xFF)) << shift;
    }
    return out;
}

std::uint32_t PixelAt(const DAVImageInfo* image, std::int32_t x, std::int32_t y) {
    // Pitch counts bytes, so the row is found before the cast to 32-bit pixels; the wide product
    // keeps large images from overflowing.
    const std::uint8_t* row = image->Pixels + std::int64_t(y) * image->Pitch;
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

std::int32_t Place(std::int32_t c, std::int32_t size, bool wrap) {
    // The mask wraps correctly only for sizes that are powers of two, and then for negative
    // positions too: -1 & 255 is 255. Without wrapping, the edge texel repeats.
    return wrap ? c & (size - 1) : std::clamp(c, 0, size - 1);
}

std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::int32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        // Weights run from 0 to 127, so the result lies between x and y and needs no clamp. The
        // second texel is never reached in full: 0 toward 255 at 127 gives 253.
        out |= std::uint32_t(x + (((y - x) * std::int32_t(weight)) >> 7)) << shift;
    }
    return out;
}

std::uint32_t SampleTexel(const DAVImageInfo* image, std::uint32_t flags, float u, float v) {
    const bool wrap = flags & kTextureWrap;
    // Coordinates are in texels, with 8 fraction bits. Floor keeps negative values continuous:
    // -0.25 becomes -64, which is texel -1 with fraction 192.
    const auto fu = std::int32_t(std::floor(u * kTexelScale)),
               fv = std::int32_t(std::floor(v * kTexelScale));
    const std::int32_t x = fu >> 8, y = fv >> 8;
    std::uint32_t texel;
    if (flags & kTextureBilinear) {
        // The fraction is halved to fit the 128ths that Blend works in.
        const std::uint32_t wx = (fu & 0xFF) >> 1, wy = (fv & 0xFF) >> 1;
        // The neighbour is placed separately, so past the last column it wraps to the first or
        // repeats the edge.
        const std::int32_t x0 = Place(x, image->Width, wrap), x1 = Place(x + 1, image->Width, wrap);
        const std::int32_t y0 = Place(y, image->Height, wrap),
                           y1 = Place(y + 1, image->Height, wrap);
        texel = Blend(Blend(PixelAt(image, x0, y0), PixelAt(image, x1, y0), wx),
                      Blend(PixelAt(image, x0, y1), PixelAt(image, x1, y1), wx), wy);
    } else {
        texel = PixelAt(image, Place(x, image->Width, wrap), Place(y, image->Height, wrap));
    }
    // This must precede the alpha test, or the unused fourth byte of an image without alpha would
    // decide it.
    if (!(image->Format & ImageFlagAlpha))
        texel |= kOpaqueAlpha;
    // The test acts on the blended alpha and leaves texels either fully 0 or fully opaque.
    if (flags & SurfaceAlphaTested)
        texel = (texel >> 24) < kAlphaTestThreshold ? 0 : texel | kOpaqueAlpha;
    return texel;
}

bool HasTexture(const SurfacePoint& point) {
    // Surface and Flags must be set in the point before this is called. The 32-bit check matches
    // the way PixelAt reads.
    const DAVImageInfo* image = point.Surface ? point.Surface->Textures[0] : nullptr;
    return (point.Flags & SurfaceTextured) && image && image->BitsPerPixel == 32 &&
           image->Width > 0 && image->Height > 0 && image->Pixels;
}

void Interpolate(SurfacePoint* out, const RenderPrimitive* mesh, const std::uint32_t* corners,
                 Vec face) {
    const double w1 = out->Weights[0], w2 = out->Weights[1];
    Vec n = face;
    // Meshes without normals are shaded flat with the face normal.
    if (mesh->Normals) {
        const Vec n0 = Of(mesh->Normals[corners[0]]);
        n = n0 + (Of(mesh->Normals[corners[1]]) - n0) * w1 +
            (Of(mesh->Normals[corners[2]]) - n0) * w2;
    }
    const double length = Length(n);
    n = length > 0 ? n * (1 / length) : Vec{0, 0, 0};
    out->Normal = Out(n);
    // The face normal is turned to the side of the shading normal, so both agree whatever the
    // winding. It keeps its length, twice the triangle's area.
    out->FaceNormal = Out(Dot(face, n) < 0 ? face * -1.0 : face);
    const Y3DColor* c = mesh->Colours;
    // Truncated to 128ths: a weight of 0.5 becomes 64.
    const int k1 = int(kWeightScale * w1), k2 = int(kWeightScale * w2);
    out->Colour = {
        MixWord(c[corners[0]].rgbMul, c[corners[1]].rgbMul, c[corners[2]].rgbMul, k1, k2),
        MixWord(c[corners[0]].rgbAdd, c[corners[1]].rgbAdd, c[corners[2]].rgbAdd, k1, k2)};
    out->U = out->V = 0;
    if (const std::uint32_t* uv = mesh->TextureCoordinates) {
        float t[3][2];
        // Coordinates are stored as words holding float bits, two per vertex; copying the 8 bytes
        // reads them without breaking aliasing rules.
        for (int k = 0; k < 3; ++k)
            std::memcpy(t[k], uv + 2 * std::size_t(corners[k]), 8);
        out->U = float(t[0][0] + w1 * (t[1][0] - t[0][0]) + w2 * (t[2][0] - t[0][0]));
        out->V = float(t[0][1] + w1 * (t[1][1] - t[0][1]) + w2 * (t[2][1] - t[0][1]));
    }
}

} // namespace

void GetSurfacePoint(const RendererContext*, SurfacePoint* out, const TraceHit& hit) {
    const RenderPrimitive* mesh = hit.Mesh;
    // Skips the two leading words and the triangle's own first word. The corner order is the one
    // left by the block building, and the weights refer to it.
    const std::uint32_t* corners = mesh->Faces + 2 + 4 * std::size_t(hit.Triangle) + 1;
    const Vec v0 = Of(mesh->Positions[corners[0]]);
    const Vec e1 = Of(mesh->Positions[corners[1]]) - v0, e2 = Of(mesh->Positions[corners[2]]) - v0;
    const Vec face = Cross(e1, e2);
    const Vec w = Vec{hit.Point[0], hit.Point[1], hit.Point[2]} - v0;
    const double area = Length(face);
    // Each weight is a ratio of parallelogram areas. With sides (4,0,0) and (0,4,0) and the hit at
    // (1,2,0), the areas 4 and 8 over 16 give 0.25 and 0.5. Lengths are never negative, so a hit
    // just outside an edge gets a small positive weight. A triangle without area takes its first
    // corner's values.
    out->Weights[0] = area > 0 ? float(Length(Cross(w, e2)) / area) : 0;
    out->Weights[1] = area > 0 ? float(Length(Cross(e1, w)) / area) : 0;
    Interpolate(out, mesh, corners, face);
    out->Surface = mesh->Surface;
    out->Flags = mesh->SurfaceFlags;
    out->Transparency = mesh->Surface ? mesh->Surface->nTransparency : 0;
    out->Deepness = mesh->Surface ? mesh->Surface->nDeepness : 0;
    // Comes last, as it needs the surface and flags set just above and the U and V from
    // Interpolate.
    out->Texel =
        HasTexture(*out) ? SampleTexel(mesh->Surface->Textures[0], out->Flags, out->U, out->V) : 0;
}
