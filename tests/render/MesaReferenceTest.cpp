// Whole pictures beside Mesa's software OpenGL (llvmpipe and softpipe): Gouraud meshes,
// perspective-textured planes, interpenetrating triangles, translucent and alpha-tested
// surfaces, drawn by both paths. Where the scene changes within one pixel of a sample (an
// outline, a place where one surface passes through another, a texel border of a point
// sampled texture) the two may choose differently, so such pixels need only mostly agree;
// everywhere else every channel agrees within kChannelTolerance.
#include "MesaReference.h"
#include "SpanFixture.h"
#include "support/SelfProcess.h"

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace spantest;

namespace {

constexpr std::int32_t kWidth = 96, kHeight = 72;
constexpr mesaref::View kView{kWidth, kHeight, 47.25, 35.75, 80, 0.5};
using mesaref::kBlendTolerance;
using mesaref::kChannelTolerance;
// A tenth of a percent of the pixels near changes differ; sampling half a pixel off across
// makes it several times that.
using mesaref::kEdgeShare;
constexpr std::uint32_t kOpaqueAlpha = 0xFF000000;

// Each test runs once per driver, each in a fresh process (OSMesa keeps its first driver).
bool RanForEachDriver() {
    for (const char* driver : {"llvmpipe", "softpipe"})
        if (!kmwtest::RanInFreshProcess({{"GALLIUM_DRIVER", driver}, {"LP_NUM_THREADS", "0"}}))
            return false;
    return true;
}

// A texture for both sides: the renderer's image buffer and GL's texels.
struct SceneTexture {
    SceneTexture(std::int32_t width, std::int32_t height, bool wrap, bool linear, bool alpha,
                 std::uint32_t (*texel)(std::int32_t, std::int32_t))
        : image(CreateImageBuffer(alpha ? TextureFormatAlpha : 0, width, height, 32, 0)) {
        for (std::int32_t j = 0; j < height; ++j)
            for (std::int32_t i = 0; i < width; ++i) {
                texels.push_back(texel(i, j));
                reinterpret_cast<std::uint32_t*>(image->Rows[j])[i] = texel(i, j);
            }
        gl = {width, height, texels.data(), wrap, linear};
    }
    std::vector<std::uint32_t> texels;
    ImagePtr image;
    mesaref::Texture gl;
};

struct Face {
    mesaref::Polygon polygon;
    std::uint32_t transparency = 0; // 0..255
    const SceneTexture* texture = nullptr;
};

struct Scene {
    std::vector<Face> faces;
    bool mesh = false; // the faces as one mesh model, untextured
    std::vector<std::unique_ptr<SceneTexture>> textures;

    void Add(std::vector<mesaref::Corner> corners, std::uint32_t transparency = 0,
             const SceneTexture* texture = nullptr, bool alphaTest = false) {
        Face face;
        face.transparency = transparency;
        face.texture = texture;
        face.polygon.corners = std::move(corners);
        face.polygon.texture = texture ? &texture->gl : nullptr;
        face.polygon.perspective = texture != nullptr;
        face.polygon.alphaTest = alphaTest;
        if (transparency) {
            face.polygon.blend = mesaref::Blend::SourceAlpha;
            for (mesaref::Corner& c : face.polygon.corners)
                c.colour = (c.colour & 0xFFFFFF) | (256 - transparency) << 24;
        } else if (texture && !alphaTest && (texture->image->Format & TextureFormatAlpha)) {
            face.polygon.blend = mesaref::Blend::Premultiplied;
        }
        faces.push_back(std::move(face));
    }
    std::vector<mesaref::Polygon> Polygons() const {
        std::vector<mesaref::Polygon> out;
        for (const Face& f : faces)
            out.push_back(f.polygon);
        return out;
    }
};

// ---- The renderer's side.

Y3DFloatVector4 Position(const mesaref::Corner& c) {
    return {float(c.x), float(c.y), float(c.z), 0};
}

void DrawAsPolygon(RendererContext* context, const Face& face) {
    std::vector<Y3DFloatVector4> corners;
    std::vector<float> coordinates;
    std::vector<std::uint32_t> colours;
    for (const mesaref::Corner& c : face.polygon.corners) {
        corners.push_back(Position(c));
        coordinates.insert(coordinates.end(), {float(c.u), float(c.v)});
        colours.insert(colours.end(), {0, c.colour & 0xFFFFFF});
    }
    ImmediatePolygon record{};
    record.Flags = ImmediateCentred | ImmediateDepth;
    record.Transparency = face.transparency;
    record.VertexCount = std::int32_t(corners.size());
    record.Vertexes = corners.data();
    if (face.texture) {
        record.Flags |= (face.texture->gl.wrap ? SurfaceWrap : 0) |
                        (face.texture->gl.linear ? SurfaceBilinear : 0) |
                        (face.polygon.alphaTest ? SurfaceAlphaTested : 0);
        record.Textures[0] = face.texture->image.get();
        record.ColourMul = 0xFFFFFF;
        record.TextureCoordinates = coordinates.data();
    } else {
        record.Colours = colours.data();
    }
    EXPECT_EQ(rc::SetUpPolygon(context, &record), 0);
    EXPECT_EQ(rc::DrawPrimitive(context), 0);
}

// Through slots 12, 13, 19 and 21: the faces as one mesh with colour pairs.
void DrawAsMesh(RendererContext* context, const Scene& scene) {
    std::vector<Y3DFloatVector4> vertexes;
    std::vector<std::array<std::uint32_t, 2>> pairs;
    std::vector<std::vector<std::uint32_t>> faces;
    for (const Face& face : scene.faces) {
        faces.emplace_back();
        for (const mesaref::Corner& c : face.polygon.corners) {
            faces.back().push_back(std::uint32_t(vertexes.size()));
            vertexes.push_back(Position(c));
            pairs.push_back({0, c.colour & 0xFFFFFF});
        }
    }
    Y3DSurfaceAttribute surface = primtest::Surface(0, 0, 0);
    const primtest::Mesh mesh(Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_COLORS, &surface, vertexes, faces,
                              pairs);
    QORSTACKHEAP heap = qorStackHeapCreate(0, 0, 0);
    RenderPrimitive* p = rc::PreparePrimitive(context, heap, mesh.get());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(rc::ClipAndProject(context, heap, p), p);
    EXPECT_EQ(rc::SetUpPrimitive(context, p), 0);
    EXPECT_EQ(rc::DrawPrimitive(context), 0);
    qorStackHeapDestroy(heap);
}

std::vector<std::uint32_t> DrawWithRenderer(int processor, const Scene& scene) {
    SpanScene target(processor, kWidth, kHeight, true);
    target.context->Projection = {float(kView.centreX), float(kView.centreY), float(kView.focal)};
    rc::SetDepthRange(target.context, float(kView.nearDepth), 1000.0f);
    if (scene.mesh)
        DrawAsMesh(target.context, scene);
    else
        for (const Face& face : scene.faces)
            DrawAsPolygon(target.context, face);
    return target.pixels;
}

// ---- What the scene shows at a screen point, worked out in double precision.

struct Projected {
    std::vector<double> sx, sy;
    double normal[3], distance; // the plane: normal · p = distance
    double gram[2][2];          // inverse Gram matrix of the first two edges
};

Projected Project(const Face& face) {
    Projected out;
    const auto& c = face.polygon.corners;
    for (const mesaref::Corner& k : c) {
        out.sx.push_back(kView.centreX + kView.focal * k.x / k.z);
        out.sy.push_back(kView.centreY + kView.focal * k.y / k.z);
    }
    const double e1[3] = {c[1].x - c[0].x, c[1].y - c[0].y, c[1].z - c[0].z};
    const double e2[3] = {c[2].x - c[0].x, c[2].y - c[0].y, c[2].z - c[0].z};
    out.normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
    out.normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
    out.normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
    out.distance = out.normal[0] * c[0].x + out.normal[1] * c[0].y + out.normal[2] * c[0].z;
    const double a = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
    const double b = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    const double d = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    const double det = a * d - b * b;
    out.gram[0][0] = d / det, out.gram[0][1] = -b / det;
    out.gram[1][0] = -b / det, out.gram[1][1] = a / det;
    return out;
}

bool Inside(const Projected& p, double x, double y) {
    bool anyNegative = false, anyPositive = false;
    const std::size_t n = p.sx.size();
    for (std::size_t k = 0, prev = n - 1; k < n; prev = k++) {
        const double cross =
            (p.sx[k] - p.sx[prev]) * (y - p.sy[prev]) - (p.sy[k] - p.sy[prev]) * (x - p.sx[prev]);
        anyNegative |= cross < 0;
        anyPositive |= cross > 0;
    }
    return !(anyNegative && anyPositive);
}

std::int32_t TexelIndex(double t, std::int32_t size, bool wrap) {
    const auto i = std::int64_t(std::floor(t + 0.5));
    return std::int32_t(wrap ? i & (size - 1) : std::clamp<std::int64_t>(i, 0, size - 1));
}

struct Hit {
    double z;
    std::size_t face;
    std::int64_t texel; // -1 without a point-sampled texture
    bool opaque;
};

// The hit of the eye ray through (x, y) on a face, when it has one.
bool HitFace(const Face& face, const Projected& p, double x, double y, Hit& hit) {
    if (!Inside(p, x, y))
        return false;
    const double r[3] = {(x - kView.centreX) / kView.focal, (y - kView.centreY) / kView.focal, 1};
    const double t = p.distance / (p.normal[0] * r[0] + p.normal[1] * r[1] + p.normal[2] * r[2]);
    hit.z = t;
    hit.texel = -1;
    hit.opaque = face.transparency == 0;
    const SceneTexture* texture = face.texture;
    if (!texture)
        return true;
    const auto& c = face.polygon.corners;
    const double q[3] = {t * r[0] - c[0].x, t * r[1] - c[0].y, t * r[2] - c[0].z};
    const double e1q =
        (c[1].x - c[0].x) * q[0] + (c[1].y - c[0].y) * q[1] + (c[1].z - c[0].z) * q[2];
    const double e2q =
        (c[2].x - c[0].x) * q[0] + (c[2].y - c[0].y) * q[1] + (c[2].z - c[0].z) * q[2];
    const double a = p.gram[0][0] * e1q + p.gram[0][1] * e2q;
    const double b = p.gram[1][0] * e1q + p.gram[1][1] * e2q;
    const double u = c[0].u + a * (c[1].u - c[0].u) + b * (c[2].u - c[0].u);
    const double v = c[0].v + a * (c[1].v - c[0].v) + b * (c[2].v - c[0].v);
    const mesaref::Texture& gl = texture->gl;
    const std::int32_t i = TexelIndex(u, gl.width, gl.wrap), j = TexelIndex(v, gl.height, gl.wrap);
    if (!gl.linear)
        hit.texel = std::int64_t(j) * gl.width + i;
    const std::uint32_t alpha = gl.texels[std::size_t(j) * gl.width + i] >> 24;
    if (face.polygon.alphaTest && alpha < 128)
        return false;
    hit.opaque = hit.opaque && (alpha == 255 || face.polygon.alphaTest);
    return true;
}

// Which faces show at (x, y), front to back down to the first opaque one, with their
// texels: equal signatures, equal pictures.
std::uint64_t Signature(const Scene& scene, const std::vector<Projected>& projected, double x,
                        double y) {
    std::vector<Hit> hits;
    for (std::size_t k = 0; k < scene.faces.size(); ++k) {
        Hit hit{0, k, -1, true};
        if (HitFace(scene.faces[k], projected[k], x, y, hit))
            hits.push_back(hit);
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.z < b.z; });
    std::uint64_t signature = 1469598103934665603ull;
    for (const Hit& hit : hits) {
        signature =
            (signature ^ (hit.face * 0x10001 + std::uint64_t(hit.texel + 1))) * 1099511628211ull;
        if (hit.opaque)
            break;
    }
    return signature;
}

// Pixels whose sample has a change of signature within one pixel, looked at in quarters.
std::vector<bool> NearChanges(const Scene& scene) {
    constexpr std::int32_t kSteps = 4;
    std::vector<Projected> projected;
    for (const Face& face : scene.faces)
        projected.push_back(Project(face));
    const std::int32_t columns = kSteps * (kWidth + 1) + 1, rows = kSteps * (kHeight + 1) + 1;
    std::vector<std::uint64_t> grid(std::size_t(columns) * rows);
    for (std::int32_t j = 0; j < rows; ++j)
        for (std::int32_t i = 0; i < columns; ++i)
            grid[std::size_t(j) * columns + i] = Signature(
                scene, projected, double(i - kSteps) / kSteps, double(j - kSteps) / kSteps);
    std::vector<bool> near(std::size_t(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::int32_t ci = kSteps * (x + 1), cj = kSteps * (y + 1);
            const std::uint64_t centre = grid[std::size_t(cj) * columns + ci];
            bool changes = false;
            for (std::int32_t dj = -kSteps; dj <= kSteps && !changes; ++dj)
                for (std::int32_t di = -kSteps; di <= kSteps && !changes; ++di)
                    changes = grid[std::size_t(cj + dj) * columns + ci + di] != centre;
            near[std::size_t(y) * kWidth + x] = changes;
        }
    return near;
}

std::int32_t ChannelError(std::uint32_t a, std::uint32_t b) {
    std::int32_t worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(std::int32_t(primtest::ChannelOf(a, c)) -
                                         std::int32_t(primtest::ChannelOf(b, c))));
    return worst;
}

void ExpectAgreement(const std::vector<std::uint32_t>& ours, const std::vector<std::uint32_t>& mesa,
                     const std::vector<bool>& near, std::int32_t tolerance) {
    std::size_t nearPixels = 0, nearDiffering = 0, innerDiffering = 0;
    for (std::size_t k = 0; k < ours.size(); ++k) {
        const std::int32_t error = ChannelError(ours[k], mesa[k]);
        nearPixels += near[k];
        if (error <= tolerance)
            continue;
        if (near[k]) {
            ++nearDiffering;
        } else if (++innerDiffering <= 5) {
            ADD_FAILURE() << "pixel (" << k % kWidth << ", " << k / kWidth << "): " << std::hex
                          << ours[k] << " against " << mesa[k];
        }
    }
    EXPECT_EQ(innerDiffering, 0u);
    EXPECT_LE(double(nearDiffering), kEdgeShare * double(nearPixels))
        << nearDiffering << " of " << nearPixels << " pixels near changes differ";
    // A picture that is all background would agree trivially.
    EXPECT_GT(std::count_if(mesa.begin(), mesa.end(), [](std::uint32_t p) { return p & 0xFFFFFF; }),
              std::ptrdiff_t(ours.size() / 4));
}

void CompareWithMesa(const Scene& scene, std::int32_t tolerance = kChannelTolerance,
                     std::vector<PathCase> paths = {kPaths[0], kPaths[1]}) {
    const char* driver = std::getenv("GALLIUM_DRIVER");
    SCOPED_TRACE(driver ? driver : "default driver");
    const std::vector<std::uint32_t> mesa = mesaref::Draw(kView, scene.Polygons());
    ASSERT_FALSE(mesa.empty()) << "no OSMesa context";
    const std::vector<bool> near = NearChanges(scene);
    for (const PathCase& path : paths) {
        SCOPED_TRACE(path.name);
        ExpectAgreement(DrawWithRenderer(path.processor, scene), mesa, near, tolerance);
    }
}

std::uint32_t Colour(std::int32_t red, std::int32_t green, std::int32_t blue) {
    return kOpaqueAlpha | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 |
           std::uint32_t(blue);
}

// A bent sheet of 5 x 4 quads, tilted away to the right and reaching past the top and
// right of the view, each corner its own colour.
TEST(MesaReference, GouraudMesh) {
    if (RanForEachDriver())
        return;
    constexpr std::int32_t kColumns = 5, kRows = 4;
    const auto corner = [](std::int32_t i, std::int32_t j) {
        const double x = -3.0 + 1.5 * i, y = -2.8 + 1.3 * j;
        const double z = 5 + 0.5 * x + 0.2 * y + 0.15 * std::sin(3 * x) * std::cos(2 * y);
        return mesaref::Corner{x, y, z, Colour(60 + 18 * i, 200 - 16 * j, 90 + 8 * (i + j))};
    };
    Scene scene;
    scene.mesh = true;
    for (std::int32_t j = 0; j < kRows; ++j)
        for (std::int32_t i = 0; i < kColumns; ++i) {
            scene.Add({corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)});
            scene.Add({corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)});
        }
    CompareWithMesa(scene);
}

} // namespace

namespace {

// Texel (i, j) of an 8 x 8 texture: neighbours differ clearly in every channel.
std::uint32_t PlaneTexel(std::int32_t i, std::int32_t j) {
    return Colour(30 + 28 * i, 230 - 26 * j, ((i + j) & 1) ? 200 : 60);
}

// A plane falling away upward, its texture reaching past its edges on every side.
TEST(MesaReference, PerspectiveTexturedPlane) {
    if (RanForEachDriver())
        return;
    const struct {
        const char* name;
        bool wrap, linear;
    } cases[] = {{"clamp point", false, false},
                 {"wrap point", true, false},
                 {"clamp bilinear", false, true},
                 {"wrap bilinear", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.textures.push_back(
            std::make_unique<SceneTexture>(8, 8, c.wrap, c.linear, false, &PlaneTexel));
        const auto corner = [](double x, double y, double u, double v) {
            return mesaref::Corner{x, y, 4.5 - 1.4 * y, kOpaqueAlpha | 0xFFFFFF, u, v};
        };
        scene.Add({corner(-3.2, -2.4, -2.5, -1.5), corner(2.9, -2.4, 10.5, -1.5),
                   corner(2.9, 1.9, 10.5, 9.5), corner(-3.2, 1.9, -2.5, 9.5)},
                  0, scene.textures.back().get());
        // Only the SSE set filters.
        CompareWithMesa(scene, kChannelTolerance,
                        c.linear ? std::vector<PathCase>{kPaths[1]}
                                 : std::vector<PathCase>{kPaths[0], kPaths[1]});
    }
}

// Two triangles passing through each other along a line across the middle.
TEST(MesaReference, InterpenetratingTriangles) {
    if (RanForEachDriver())
        return;
    Scene scene;
    scene.Add({{-3, -2.5, 3.5, Colour(200, 60, 40)},
               {3.5, -1, 6.5, Colour(220, 90, 50)},
               {-2, 2.6, 4, Colour(180, 70, 60)}});
    scene.Add({{-3.4, 0.5, 6.5, Colour(40, 90, 200)},
               {2.5, -2.8, 3.6, Colour(60, 110, 210)},
               {3, 2.4, 4.2, Colour(50, 100, 190)}});
    CompareWithMesa(scene);
}

// Translucent triangles in front of an opaque quad and reaching past it over the black
// background. (Where one passes through the quad, the x87 set's biased depth test hides it
// in a band of a few pixels, as designed.)
TEST(MesaReference, TranslucentOverOpaque) {
    if (RanForEachDriver())
        return;
    for (const std::uint32_t transparency : {64u, 128u, 192u}) {
        SCOPED_TRACE(transparency);
        Scene scene;
        scene.Add({{-2.6, -2.2, 5, Colour(40, 160, 60)},
                   {3.5, -2.2, 5.5, Colour(50, 170, 70)},
                   {3.5, 2.8, 5.5, Colour(60, 150, 80)},
                   {-2.6, 2.8, 5, Colour(50, 140, 70)}});
        scene.Add({{-3, -2, 3.6, Colour(220, 40, 180)},
                   {2.8, -0.5, 4.6, Colour(230, 50, 170)},
                   {-1, 2.3, 4.1, Colour(210, 60, 190)}},
                  transparency);
        CompareWithMesa(scene, kBlendTolerance);
    }
}

// Texels with alpha 0, 96, 160 and 255 in turn, over an opaque quad: tested at 128, or
// blended as the renderer blends texture alpha (the texel added to the destination
// weighed by 255 - alpha).
std::uint32_t AlphaTexel(std::int32_t i, std::int32_t j) {
    constexpr std::uint32_t kAlphas[4] = {0, 96, 160, 255};
    return kAlphas[(i + 2 * j) & 3] << 24 | std::uint32_t(40 + 25 * i) << 16 |
           std::uint32_t(200 - 20 * j) << 8 | 90;
}

TEST(MesaReference, AlphaTestedAndBlendedTexture) {
    if (RanForEachDriver())
        return;
    for (const bool alphaTest : {true, false}) {
        SCOPED_TRACE(alphaTest ? "alpha test" : "blended");
        Scene scene;
        scene.Add({{-3.5, -2.8, 6, Colour(120, 40, 40)},
                   {3.5, -2.8, 6, Colour(130, 50, 40)},
                   {3.5, 2.8, 6, Colour(140, 40, 50)},
                   {-3.5, 2.8, 6, Colour(130, 30, 50)}});
        scene.textures.push_back(
            std::make_unique<SceneTexture>(8, 8, false, false, true, &AlphaTexel));
        const auto corner = [](double x, double y, double u, double v) {
            return mesaref::Corner{x, y, 4 + 0.4 * x, kOpaqueAlpha | 0xFFFFFF, u, v};
        };
        scene.Add({corner(-2.6, -2, 0, 0), corner(2.4, -2, 7, 0), corner(2.4, 2.2, 7, 7),
                   corner(-2.6, 2.2, 0, 7)},
                  0, scene.textures.back().get(), alphaTest);
        CompareWithMesa(scene, alphaTest ? kChannelTolerance : kBlendTolerance);
    }
}

} // namespace
