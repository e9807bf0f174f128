// Mesa's software OpenGL through OSMesa, as the independent reference of the renderer's
// pictures: polygons in the renderer's view space drawn into a picture whose pixel (x, y)
// samples the renderer's screen point (x, y). The Gallium driver is the one GALLIUM_DRIVER
// names; OSMesa keeps the first it makes for the life of the process.
#pragma once

#include <cstdint>
#include <vector>

namespace mesaref {

// How closely the renderer's pictures follow Mesa's. The renderer rounds down at every step
// (the clip's colour interpolation, the 8.7 colours of edges and spans, the blend), so its
// colours run a few levels below Mesa's rounded ones, one more under a blend. Where the
// scene changes within one pixel of a sample the two may choose differently: of such
// pixels this share may differ by more.
constexpr std::int32_t kChannelTolerance = 4, kBlendTolerance = 5;
constexpr double kEdgeShare = 0.003;

// Projection of the renderer: screen = centre + focal · (x, y) / z; depth tested with
// GL_LESS on a depth that grows with z from the near depth on.
struct View {
    std::int32_t width, height;
    double centreX, centreY, focal, nearDepth;
};

// A corner in view space, its colour (bytes blue, green, red, alpha) and its texture
// coordinates in texels, sampled as the renderer samples them (texel i at u = i).
struct Corner {
    double x, y, z;
    std::uint32_t colour;
    double u = 0, v = 0;
};

struct Texture {
    std::int32_t width, height;
    const std::uint32_t* texels; // rows top first, bytes blue, green, red, alpha
    bool wrap, linear;
};

enum class Blend {
    Opaque,
    SourceAlpha,   // the corner colours' alpha weighs them over the destination
    Premultiplied, // the texel is added to the destination weighed by 1 - alpha
};

struct Polygon {
    std::vector<Corner> corners;
    const Texture* texture = nullptr; // replaces the colour
    // Colours and texture coordinates follow the projection; otherwise colours are
    // interpolated along the screen.
    bool perspective = false;
    Blend blend = Blend::Opaque;
    bool alphaTest = false; // texel alpha at least 128
};

// The polygons drawn in order over black: the picture's words, top row first; empty when
// OSMesa makes no context.
std::vector<std::uint32_t> Draw(const View& view, const std::vector<Polygon>& polygons);

} // namespace mesaref
