// Banded drawing gives the bytes of one thread drawing the whole target: scenes whose every
// interpolant (texture coordinates, fog depth, translucent and anti-aliased edges, vertex
// colours) rounds differently when a band starts it afresh, on both paths, split as 2, 3 and
// 8 workers split the target and as claims of 1, 16 and 64 rows do.
#include "RenderPolygonFixture.h"
#include "RenderPrimitiveFixture.h"
#include "render/SpanStages.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <set>

using namespace polytest;

namespace {

constexpr std::uint32_t kLit = 0x01;

// A 64 x 64 texture of rings and stripes: neighbouring texels differ, so a texel chosen one
// off shows.
ImagePtr RingTexture() {
    ImagePtr image(CreateImageBuffer(0, 64, 64, 32, 0));
    for (std::int32_t y = 0; y < 64; ++y)
        for (std::int32_t x = 0; x < 64; ++x) {
            const std::uint32_t r = std::uint32_t((x - 32) * (x - 32) + (y - 32) * (y - 32));
            reinterpret_cast<std::uint32_t*>(image->Rows[y])[x] =
                0xFF000000u | ((r * 7) & 0xFF) << 16 | std::uint32_t(x * 4) << 8 |
                std::uint32_t((x ^ y) * 4 & 0xFF);
        }
    return image;
}

Y3DSurfaceFactors Factors(std::int32_t transparency = 0) {
    Y3DSurfaceFactors factors{};
    factors.nAmbient = 64;
    factors.nDiffusion = 256;
    factors.nSpecular = 96;
    factors.nSpecularSize = 8;
    factors.nTransparency = transparency;
    return factors;
}

// A rippled a x a sheet one unit wide; textured with texture coordinates from -0.6 to 1.6
// of the texture (so clamping and wrapping both act), or with colour pairs per vertex.
void AddRippledSheet(Y3DPolygonModel& model, Y3DSurfaceAttribute* surface, int a, bool textured) {
    std::vector<Y3DFloatVector4> points;
    std::vector<float> coordinates;
    std::vector<std::uint32_t> colours;
    for (int j = 0; j <= a; ++j)
        for (int i = 0; i <= a; ++i) {
            const float x = float(i) / float(a) - 0.5f, y = float(j) / float(a) - 0.5f;
            points.push_back({x, y, 0.12f * std::sin(9 * x) * std::cos(7 * y), 0});
            coordinates.push_back((2.2f * float(i) / float(a) - 0.6f) * 64.0f);
            coordinates.push_back((2.2f * float(j) / float(a) - 0.6f) * 64.0f);
            colours.push_back(0);
            colours.push_back(std::uint32_t(i * 255 / a) << 16 | std::uint32_t(j * 255 / a) << 8 |
                              std::uint32_t((i + j) * 97 % 256));
        }
    surface->MipDepth = 1e30f;
    Y3DMeshArrays arrays;
    arrays.Vertexes = points.data();
    if (textured)
        arrays.TextureCoordinates = coordinates.data();
    else
        arrays.ColorPairs = colours.data();
    ASSERT_NE(model.AddGridMeshPrimitive(surface, a, a, Y3D_MESH_CALC_NORMALS, arrays), nullptr);
}

struct Placed {
    int model;
    Y3DDoubleVector at;
    double turnX, turnY;
};

// What a scene is made of: up to three models, where they hang, and the render flags.
struct SceneCase {
    const char* name;
    std::uint32_t renderFlags;
    void (*build)(Y3DPolygonModel* models, DAVImageInfo* texture);
    std::vector<Placed> placed;
};

void TexturedSheet(Y3DPolygonModel& model, DAVImageInfo* texture, std::uint32_t flags) {
    AddRippledSheet(model, model.RegisterTextureAttribute(texture, flags, Factors()), 12, true);
}

// A textured plane under fog, and a textured sheet lying in it.
void FoggedPlane(Y3DPolygonModel* models, DAVImageInfo* texture) {
    Y3DSurfaceAttribute surface{};
    surface.nShadingFlags = SurfaceTextured | SurfaceWrap | kLit;
    surface.rgbColorMul = 0xFFFFFF;
    const std::uint32_t fogColour = 0x8090A0;
    ASSERT_EQ(
        models[0].CreateImagePolygon(texture, nullptr, nullptr, &surface, 1.0f / 48, &fogColour),
        QOR_SUCCESS);
    TexturedSheet(models[1], texture, SurfaceTextured | SurfaceWrap | kLit);
}

// An opaque sheet behind a translucent textured one and a translucent plain one.
void Translucent(Y3DPolygonModel* models, DAVImageInfo* texture) {
    AddRippledSheet(models[0], models[0].RegisterSurfaceAttribute(0x60C040, 0, kLit, Factors()), 12,
                    false);
    AddRippledSheet(
        models[1], models[1].RegisterTextureAttribute(texture, SurfaceTextured | kLit, Factors(96)),
        10, true);
    AddRippledSheet(models[2], models[2].RegisterSurfaceAttribute(0xC04080, 0, kLit, Factors(160)),
                    10, false);
}

// A lit sheet, and an unlit one whose vertexes' colour pairs are what is drawn.
void LitAndGouraud(Y3DPolygonModel* models, DAVImageInfo*) {
    AddRippledSheet(models[0], models[0].RegisterSurfaceAttribute(0xC08040, 0, kLit, Factors()), 12,
                    false);
    AddRippledSheet(models[1], models[1].RegisterSurfaceAttribute(0, 0, 0, Factors()), 10, false);
}

// A lit sheet textured one way and an unlit one textured the other.
template <std::uint32_t first, std::uint32_t second>
void Textured(Y3DPolygonModel* models, DAVImageInfo* texture) {
    TexturedSheet(models[0], texture, SurfaceTextured | kLit | first);
    TexturedSheet(models[1], texture, SurfaceTextured | second);
}

// Sheets turned away from the eye and far off, so that rows far below a primitive's top
// still fall to one band or another.
const std::vector<Placed> kTwoSheets = {{0, {-0.35, 0.05, 1.6}, -55, 30},
                                        {1, {0.45, -0.1, 2.4}, 20, -40}};

// Bilinear filtering needs the double-sided render flag.
const SceneCase kScenes[] = {
    {"textured: nearest clamped, bilinear wrapped", RenderDoubleSided,
     &Textured<0, SurfaceBilinear | SurfaceWrap>, kTwoSheets},
    {"textured: nearest wrapped, bilinear clamped", RenderDoubleSided,
     &Textured<SurfaceWrap, SurfaceBilinear>, kTwoSheets},
    {"fogged plane with a sheet in it",
     0,
     &FoggedPlane,
     {{0, {0, 0.6, 2.0}, -80, 0}, {1, {0.1, 0.6, 3.0}, -80, 25}}},
    {"translucent",
     0,
     &Translucent,
     {{0, {0, 0, 2.6}, -10, 10}, {1, {-0.2, 0.05, 1.9}, -50, 35}, {2, {0.25, -0.1, 1.7}, 30, -30}}},
    {"anti-aliased, lit and Gouraud", RenderEdgeAntialias, &LitAndGouraud, kTwoSheets},
};

// The bands of the target's rows: as k workers split it into static bands, or claims of n
// rows.
std::vector<RECT> StaticBands(std::int32_t width, std::int32_t height, int workers) {
    const std::int32_t rowsPerBand = std::max(4096 / width, 1);
    const std::int32_t bands = std::clamp(height / rowsPerBand, 1, workers);
    std::vector<RECT> out;
    for (std::int32_t i = 0; i < bands; ++i)
        out.push_back({0, i * height / bands, width - 1, (i + 1) * height / bands - 1});
    return out;
}

std::vector<RECT> ClaimBands(std::int32_t width, std::int32_t height, std::int32_t rows) {
    std::vector<RECT> out;
    for (std::int32_t top = 0; top < height; top += rows)
        out.push_back({0, top, width - 1, std::min(top + rows, height) - 1});
    return out;
}

struct Split {
    const char* name;
    int workers;         // static bands of this many workers, or
    std::int32_t claims; // claims of this many rows
};

const Split kSplits[] = {{"2 workers", 2, 0},   {"3 workers", 3, 0},     {"8 workers", 8, 0},
                         {"claims of 1", 0, 1}, {"claims of 16", 0, 16}, {"claims of 64", 0, 64}};

// The scene in a frame, collected and ordered once, drawn as often as asked.
class BandedScene {
public:
    BandedScene(const SceneCase& scene, int processor, std::int32_t width, std::int32_t height,
                std::uint32_t threadMode = Y3D_THREADS_CALLING_ONLY)
        : frame_(width, height), texture_(RingTexture()) {
        kmwEnableProcessorType(processor);
        scene.build(models_, reinterpret_cast<DAVImageInfo*>(texture_.get()));
        EXPECT_EQ(frame_.Initialize(renderer_, threadMode), 0);
        rc::SetRenderFlags(renderer_.GetContext(), scene.renderFlags);
        Scene::SetLights(renderer_, 0);
        for (const Placed& p : scene.placed) {
            auto joint = std::make_unique<Y3DModelJoint>();
            joint->Models.Add(&models_[p.model]);
            joint->RevolveOnX(p.turnX);
            joint->RevolveOnY(p.turnY);
            joint->Translation = p.at;
            renderer_.AddModel(joint.get(), nullptr, 0, 1, 0);
            joints_.push_back(std::move(joint));
        }
        EXPECT_EQ(renderer_.Render(), 0);
    }
    ~BandedScene() { kmwEnableProcessorType(0); }

    // The whole target drawn by the renderer's own threads, claims of the given rows.
    std::vector<std::uint32_t> Draw(std::int32_t rowsPerClaim = 0) {
        frame_.Clear();
        EXPECT_EQ(renderer_.DrawPolygons(nullptr, 0, rowsPerClaim), 0);
        return frame_.Pixels();
    }

    // The bands drawn one after another through band copies of the context.
    std::vector<std::uint32_t> DrawBands(const std::vector<RECT>& bands) {
        frame_.Clear();
        DrawThroughBandCopies(renderer_, bands);
        return frame_.Pixels();
    }

private:
    Frame frame_;
    ImagePtr texture_;
    Y3DPolygonModel models_[3];
    std::vector<std::unique_ptr<Y3DModelJoint>> joints_;
    Y3DRenderPolygon renderer_;
};

// Enough of the target covered, in enough colours, that a differing band would show.
void ExpectVaried(const std::vector<std::uint32_t>& pixels) {
    const std::size_t covered = std::size_t(std::count_if(
        pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != kBackground; }));
    EXPECT_GT(covered, pixels.size() / 8);
    EXPECT_GT(std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(), 50u);
}

std::size_t DifferingPixels(const std::vector<std::uint32_t>& a,
                            const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        n += a[k] != b[k];
    return n;
}

class BandedPictureTest : public kmwtest::ClosedLibraryTest {
protected:
    void SetUp() override {
        ClosedLibraryTest::SetUp();
        kmwInitializeLibrary();
    }
};

} // namespace

// Every scene at 640 x 480 on both paths, split every way, against the calling thread.
TEST_F(BandedPictureTest, EverySplitDrawsTheBytesOfOneThread) {
    constexpr std::int32_t kWidth = 640, kHeight = 480;
    for (const primtest::PathCase& path : primtest::kPaths) {
        for (const SceneCase& scene : kScenes) {
            BandedScene banded(scene, path.processor, kWidth, kHeight);
            const std::vector<std::uint32_t> whole = banded.Draw();
            {
                SCOPED_TRACE(testing::Message() << path.name << ", " << scene.name);
                ExpectVaried(whole);
            }
            for (const Split& split : kSplits) {
                SCOPED_TRACE(testing::Message()
                             << path.name << ", " << scene.name << ", " << split.name);
                const std::vector<RECT> bands = split.workers
                                                    ? StaticBands(kWidth, kHeight, split.workers)
                                                    : ClaimBands(kWidth, kHeight, split.claims);
                EXPECT_EQ(DifferingPixels(banded.DrawBands(bands), whole), 0u);
            }
        }
    }
}

// The renderer's own two workers, static bands and claimed rows, at 1920 x 1080 and
// 640 x 480.
TEST_F(BandedPictureTest, WorkerThreadsDrawTheBytesOfOneThread) {
    const struct {
        std::int32_t width, height;
        std::vector<const SceneCase*> scenes;
        std::vector<std::int32_t> claims;
    } sizes[] = {{1920, 1080, {&kScenes[3]}, {0}}, {640, 480, {&kScenes[0], &kScenes[2]}, {0, 16}}};
    for (const auto& size : sizes) {
        for (const primtest::PathCase& path : primtest::kPaths) {
            for (const SceneCase* scene : size.scenes) {
                std::vector<std::uint32_t> whole;
                {
                    BandedScene alone(*scene, path.processor, size.width, size.height);
                    whole = alone.Draw();
                }
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", "
                                                << path.name << ", " << scene->name);
                ExpectVaried(whole);
                BandedScene threaded(*scene, path.processor, size.width, size.height,
                                     Y3D_THREADS_TWO);
                for (const std::int32_t claim : size.claims)
                    EXPECT_EQ(DifferingPixels(threaded.Draw(claim), whole), 0u)
                        << "claims " << claim;
            }
        }
    }
}

// The big target split as 3 workers split it and in claims of 64, and a target of odd width
// and height split into bands of odd heights (7 workers, claims of 5 rows), on both paths.
TEST_F(BandedPictureTest, LargeAndOddTargetsSplitDrawTheBytesOfOneThread) {
    const struct {
        std::int32_t width, height;
        std::vector<const SceneCase*> scenes;
        int workers;
        std::int32_t claims;
    } targets[] = {
        {1920, 1080, {&kScenes[1], &kScenes[2]}, 3, 64},
        {333, 251, {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3], &kScenes[4]}, 7, 5}};
    for (const auto& target : targets) {
        for (const primtest::PathCase& path : primtest::kPaths) {
            for (const SceneCase* scene : target.scenes) {
                BandedScene banded(*scene, path.processor, target.width, target.height);
                const std::vector<std::uint32_t> whole = banded.Draw();
                SCOPED_TRACE(testing::Message() << target.width << "x" << target.height << ", "
                                                << path.name << ", " << scene->name);
                ExpectVaried(whole);
                for (const std::vector<RECT>& bands :
                     {StaticBands(target.width, target.height, target.workers),
                      ClaimBands(target.width, target.height, target.claims)})
                    EXPECT_EQ(DifferingPixels(banded.DrawBands(bands), whole), 0u) << bands.size();
            }
        }
    }
}
