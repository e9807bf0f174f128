// What the polygon renderer's tests share: a process held to a few processors (the worker
// count follows them), a target with its depth image, and a lit scene of joints that share
// three models.
#pragma once

#include "host/affinity.h"
#include "image/DAVImageFormat.h"
#include "render/RenderPrimitive.h"
#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/KMWLibrary.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace polytest {

constexpr std::uint32_t kBackground = 0xFF102030;
constexpr std::uint32_t kFarDepth = 0x7F000000;

// The process counts n processors while this lives, whatever the machine has, so that the
// renderer makes n workers: on a smaller machine more workers than processors, which the
// renderer must handle as well.
class ProcessorLimit {
public:
    explicit ProcessorLimit(int n) { HostSetReportedAffinityMask((DWORD_PTR{1} << n) - 1); }
    ~ProcessorLimit() { HostSetReportedAffinityMask(0); }
    ProcessorLimit(const ProcessorLimit&) = delete;
    ProcessorLimit& operator=(const ProcessorLimit&) = delete;
};

struct ImageDeleter {
    void operator()(DAVImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<DAVImageBuffer, ImageDeleter>;

// A 32-bit target and depth image with the projection of a 60-degree view.
struct Frame {
    Frame(std::int32_t w, std::int32_t h)
        : width(w), height(h), target(CreateImageBuffer(0, w, h, 32, 0)),
          depth(CreateImageBuffer(0, w, h, 32, 0)), projection{float(w) * 0.5f, float(h) * 0.5f,
                                                               float(w) * 0.866f} {
        Clear();
    }
    void Clear() {
        for (std::int32_t y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(target->Rows[y]);
            auto* depthRow = reinterpret_cast<std::uint32_t*>(depth->Rows[y]);
            std::fill_n(row, width, kBackground);
            std::fill_n(depthRow, width, kFarDepth);
        }
    }
    std::vector<std::uint32_t> Pixels() const {
        std::vector<std::uint32_t> out;
        for (std::int32_t y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(target->Rows[y]);
            out.insert(out.end(), row, row + width);
        }
        return out;
    }
    std::int32_t Initialize(Y3DRenderPolygon& renderer, std::uint32_t threadMode,
                            unsigned listCapacity = Y3D_DEFAULT_LIST_CAPACITY) {
        return renderer.Initialize(target.get(), nullptr, depth.get(), &projection,
                                   Y3D_DEFAULT_STACK_HEAP_SIZE, listCapacity, threadMode);
    }

    std::int32_t width, height;
    ImagePtr target, depth;
    ProjectionRecord projection;
};

// The bands drawn one after another by the calling thread, each through a copy of the
// renderer's context clipped to it, as the workers draw them.
inline void DrawThroughBandCopies(Y3DRenderPolygon& renderer, const std::vector<RECT>& bands) {
    RendererContext* copy = CreateRendererContext();
    for (const RECT& band : bands) {
        EXPECT_EQ(rc::CopyContext(copy, renderer.GetContext(), &band), 0);
        renderer.DrawPolygons(copy, 0, 0);
    }
    rc::Destroy(copy);
}

// A rippled sheet of a x b quads, one unit wide, lit per vertex unless the shading flags
// say otherwise.
inline void AddSheet(Y3DPolygonModel& model, int a, int b, std::uint32_t colour, float ripple,
                     std::uint32_t shading = 0x01) {
    std::vector<Y3DFloatVector4> points;
    for (int j = 0; j <= b; ++j)
        for (int i = 0; i <= a; ++i) {
            const float x = float(i) / float(a) - 0.5f, y = float(j) / float(b) - 0.5f;
            points.push_back({x, y, ripple * std::sin(9 * x) * std::cos(7 * y), 0});
        }
    Y3DSurfaceFactors factors{};
    factors.nAmbient = 64;
    factors.nDiffusion = 256;
    factors.nSpecular = 96;
    factors.nSpecularSize = 8;
    Y3DSurfaceAttribute* surface = model.RegisterSurfaceAttribute(colour, 0, shading, factors);
    surface->MipDepth = 1e30f;
    Y3DMeshArrays arrays;
    arrays.Vertexes = points.data();
    ASSERT_NE(model.AddGridMeshPrimitive(surface, a, b, Y3D_MESH_CALC_NORMALS, arrays), nullptr);
}

// Eight joints in front of the camera over three shared models; the last is a sub-joint
// of the one before it. The models' surfaces have the given shading flags.
struct Scene {
    explicit Scene(std::uint32_t shading = 0x01) {
        AddSheet(models[0], 12, 12, 0xC08040, 0.15f, shading);
        AddSheet(models[1], 6, 9, 0x40A0E0, 0.3f, shading);
        AddSheet(models[2], 3, 3, 0x80E060, 0.0f, shading);
        for (int k = 0; k < 7; ++k) {
            auto* joint = new Y3DModelJoint;
            joint->Models.Add(&models[k % 3]);
            joint->Translation = {-1.2 + 0.8 * (k % 4), -0.5 + 1.0 * (k / 4), 3.0 + 0.15 * k};
            joint->RevolveOnY(25.0 * k - 60);
            joint->RevolveOnX(15.0 * k);
            roots.emplace_back(joint);
        }
        auto* sub = new Y3DModelJoint;
        sub->Models.Add(&models[0]);
        sub->Translation = {0.3, 0.2, -0.4};
        sub->RevolveOnZ(30);
        sub->Parent = roots.back().get();
        roots.back()->SubJoints.Add(sub);
    }
    void AddTo(Y3DRenderPolygon& renderer) {
        for (auto& joint : roots)
            renderer.AddModel(joint.get(), nullptr, 0, 1, 0);
    }
    // Ambient and one directional light, turned with the frame number.
    static std::int32_t SetLights(Y3DRenderPolygon& renderer, int frame) {
        RenderLightEntry lights[2] = {};
        lights[0].Kind = LightAmbient;
        lights[0].Colour[0] = lights[0].Colour[1] = lights[0].Colour[2] = 40;
        lights[1].Kind = LightDirectional;
        lights[1].Colour[0] = lights[1].Colour[1] = lights[1].Colour[2] = 255;
        lights[1].Value = 1.0f;
        lights[1].Vector = {0.4f - 0.3f * float(frame), -0.5f, 0.8f};
        return renderer.SetLightEntries(2, lights);
    }

    Y3DPolygonModel models[3];
    std::vector<std::unique_ptr<Y3DModelJoint>> roots;
};

} // namespace polytest
