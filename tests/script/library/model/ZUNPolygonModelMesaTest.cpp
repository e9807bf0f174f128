// A PolygonModel's image polygon drawn by the renderer beside Mesa's software OpenGL
// drawing the same textured quad (llvmpipe and softpipe, each in a process of its own):
// inside the quad every channel agrees within the renderer tests' tolerance; of the pixels
// within one pixel of its outline only that tests' share may differ by more.
#include "../LibraryTestSupport.h"
#include "image/DAVImageFormat.h"
#include "render/MesaReference.h"
#include "render/Y3DModelJoint.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/KMWLibrary.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNPolygonModel.h"
#include "script/library/sprite/ZUNSprite.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t kWidth = 96, kHeight = 72;
constexpr std::int32_t kTextureWidth = 16, kTextureHeight = 8;
constexpr double kDistance = 21.0;
// The renderer's set that filters textures.
constexpr int kSSE = 0x3A;

struct ImageDeleter {
    void operator()(DAVImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<DAVImageBuffer, ImageDeleter>;

// Neighbouring texels differ clearly in every channel; all are opaque.
std::uint32_t Texel(std::int32_t i, std::int32_t j) {
    return 0xFF000000u | std::uint32_t(20 + 14 * i) << 16 | std::uint32_t(220 - 24 * j) << 8 |
           (((i + j) & 1) ? 200u : 50u);
}

std::int32_t ChannelError(std::uint32_t a, std::uint32_t b) {
    std::int32_t worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, std::abs(std::int32_t((a >> shift) & 0xFF) -
                                         std::int32_t((b >> shift) & 0xFF)));
    return worst;
}

// Each driver in a fresh process (OSMesa keeps the first it makes); false in that process.
bool RanForEachDriver() {
    for (const char* driver : {"llvmpipe", "softpipe"})
        if (!kmwtest::RanInFreshProcess({{"GALLIUM_DRIVER", driver}, {"LP_NUM_THREADS", "0"}}))
            return false;
    return true;
}

class PolygonModelMesa : public librarytest::LibraryTest {};

TEST_F(PolygonModelMesa, ImagePolygonMatchesMesasTexturedQuad) {
    if (RanForEachDriver())
        return;
    SCOPED_TRACE(std::getenv("GALLIUM_DRIVER") ? std::getenv("GALLIUM_DRIVER") : "default");
    // The sprite's own 32-bit picture is the model's texture; its texels are set below.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"created = s.CreateSprite(0, 16, 8)\n"
                  u"PolygonModel m\n"
                  u"m.CreateImagePolygon(s)\n",
                  {u"created"}),
              "");
    ASSERT_EQ(compilertest::IntegerGlobal(target->image, u"created"), 0);
    ZUNSprite* sprite = DynamicCastToSprite(ZUNReference::Follow(Global(u"s")));
    ZUNPolygonModel* model = DynamicCastToPolygonModel(ZUNReference::Follow(Global(u"m")));
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(model, nullptr);
    DAVImageInfo* picture = sprite->GetImageInfo();
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->BitsPerPixel, 32u);
    std::vector<std::uint32_t> texels;
    for (std::int32_t j = 0; j < kTextureHeight; ++j)
        for (std::int32_t i = 0; i < kTextureWidth; ++i) {
            texels.push_back(Texel(i, j));
            reinterpret_cast<std::uint32_t*>(picture->Pixels + j * picture->Pitch)[i] = Texel(i, j);
        }
    ASSERT_EQ(model->GetPrimitiveCount(), 1u);
    ASSERT_EQ(model->GetPrimitive(0)->Surface->Textures[0], picture);

    // The renderer: the model's joint straight ahead of the view point.
    const float focal = float(kWidth) * 0.866f;
    const ProjectionRecord projection{float(kWidth) * 0.5f, float(kHeight) * 0.5f, focal};
    ImagePtr target(CreateImageBuffer(0, kWidth, kHeight, 32, 0));
    ImagePtr depth(CreateImageBuffer(0, kWidth, kHeight, 32, 0));
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::fill_n(reinterpret_cast<std::uint32_t*>(target->Rows[y]), kWidth, 0u);
        std::fill_n(reinterpret_cast<std::uint32_t*>(depth->Rows[y]), kWidth, 0x7F000000u);
    }
    kmwEnableProcessorType(kSSE);
    std::vector<std::uint32_t> ours;
    {
        Y3DRenderPolygon renderer;
        ASSERT_EQ(renderer.Initialize(target.get(), nullptr, depth.get(), &projection,
                                      Y3D_DEFAULT_STACK_HEAP_SIZE, Y3D_DEFAULT_LIST_CAPACITY,
                                      Y3D_THREADS_CALLING_ONLY),
                  0);
        Y3DModelJoint joint;
        joint.Models.Add(static_cast<Y3DPolygonModel*>(model));
        joint.Translation = {0.0, 0.0, kDistance};
        EXPECT_EQ(renderer.AddModel(&joint, nullptr, 0, 0, 0), 0);
        EXPECT_EQ(renderer.Render(), 0);
        EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 0);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(target->Rows[y]);
            ours.insert(ours.end(), row, row + kWidth);
        }
    }
    kmwEnableProcessorType(0);

    // Mesa: the quad the model was built as, its corners the picture's corners less its
    // centre, textured with the corners' picture coordinates.
    const mesaref::View view{kWidth, kHeight, projection.CentreX, projection.CentreY, focal, 0.5};
    const mesaref::Texture texture{kTextureWidth, kTextureHeight, texels.data(), false, true};
    const double cx = (kTextureWidth - 1) * 0.5, cy = (kTextureHeight - 1) * 0.5;
    const double right = kTextureWidth - 1, bottom = kTextureHeight - 1;
    mesaref::Polygon quad;
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}})
        quad.corners.push_back({u - cx, v - cy, kDistance, 0xFFFFFFFF, u, v});
    quad.texture = &texture;
    quad.perspective = true;
    const std::vector<std::uint32_t> mesa = mesaref::Draw(view, {quad});
    ASSERT_FALSE(mesa.empty()) << "no OSMesa context";

    // The quad's outline on the screen; the renderer samples pixel (x, y) at (x, y).
    const double scale = focal / kDistance;
    const double left = projection.CentreX - cx * scale, top = projection.CentreY - cy * scale;
    const double rightEdge = projection.CentreX + cx * scale;
    const double bottomEdge = projection.CentreY + cy * scale;
    std::size_t inside = 0, near = 0, nearDiffering = 0, innerDiffering = 0;
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const double d = std::min({std::abs(x - left), std::abs(x - rightEdge),
                                       std::abs(y - top), std::abs(y - bottomEdge)});
            const bool in = x > left && x < rightEdge && y > top && y < bottomEdge;
            const bool nearEdge = d < 1.0 && x > left - 1 && x < rightEdge + 1 &&
                                  y > top - 1 && y < bottomEdge + 1;
            const std::size_t k = std::size_t(y) * kWidth + x;
            inside += in && !nearEdge;
            near += nearEdge;
            if (ChannelError(ours[k], mesa[k]) <= mesaref::kChannelTolerance)
                continue;
            if (nearEdge) {
                ++nearDiffering;
            } else if (++innerDiffering <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << ours[k]
                              << " against " << mesa[k];
            }
        }
    EXPECT_EQ(innerDiffering, 0u);
    EXPECT_LE(double(nearDiffering), mesaref::kEdgeShare * double(near))
        << nearDiffering << " of " << near << " pixels near the outline differ";
    // A picture that showed nothing of the quad would agree trivially.
    ASSERT_GT(inside, std::size_t(kWidth * kHeight) / 5);
    std::vector<std::uint32_t> colours;
    for (std::size_t k = 0; k < ours.size(); ++k)
        if (ours[k] & 0xFFFFFF)
            colours.push_back(ours[k] & 0xFFFFFF);
    std::sort(colours.begin(), colours.end());
    EXPECT_GE(colours.size(), inside);
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 64)
        << "the texture shows, not one colour";
}

} // namespace
