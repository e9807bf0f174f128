// The frame of the polygon renderer's benchmark: 20 lit tori of 10,000 triangles each
// (about 200k triangles), one model a joint, spread over a 1920 x 1080 view. The llvmpipe
// anchor draws the same models through the same joint transforms.
#pragma once

#include "render/Y3DModelJoint.h"
#include "render/Y3DPolygonModel.h"

#include <cmath>
#include <vector>

namespace framebench {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kModels = 20;
constexpr int kAround = 100, kAcross = 50; // quads: 2 x 100 x 50 = 10,000 triangles a model
constexpr int kTriangles = kModels * 2 * kAround * kAcross;
constexpr float kFocal = 1300;
constexpr float kLight[3] = {0.3f, 0.5f, 0.8f};

struct FrameScene {
    FrameScene() {
        for (int k = 0; k < kModels; ++k) {
            AddTorus(models[k], 1.0f + 0.02f * float(k), 0.35f + 0.01f * float(k % 5));
            joints[k].Models.Add(&models[k]);
            joints[k].Translation = {-5.6 + 2.8 * (k % 5), -2.4 + 1.6 * (k / 5), 9.0 + 0.2 * k};
            joints[k].RevolveOnX(35.0 + 9.0 * k);
            joints[k].RevolveOnY(17.0 * k);
        }
    }

    static void AddTorus(Y3DPolygonModel& model, float major, float minor) {
        std::vector<Y3DFloatVector4> points, normals;
        for (int j = 0; j <= kAcross; ++j) {
            const float b = 6.2831853f * float(j) / kAcross;
            for (int i = 0; i <= kAround; ++i) {
                const float a = 6.2831853f * float(i) / kAround;
                const Y3DFloatVector4 n{std::cos(b) * std::cos(a), std::cos(b) * std::sin(a),
                                        std::sin(b), 0};
                normals.push_back(n);
                points.push_back({(major + minor * std::cos(b)) * std::cos(a),
                                  (major + minor * std::cos(b)) * std::sin(a), minor * n.z, 0});
            }
        }
        Y3DSurfaceFactors factors{};
        factors.nAmbient = 32;
        factors.nDiffusion = 256;
        factors.nSpecular = 64;
        factors.nSpecularSize = 8;
        // Grey in the added colour with no multiplier: opaque faces, as llvmpipe draws them
        // (a multiplier would blend each face with what lies behind it).
        Y3DSurfaceAttribute* surface = model.RegisterSurfaceAttribute(0, 0xC0C0C0, 0x01, factors);
        surface->MipDepth = 1e30f;
        Y3DMeshArrays arrays;
        arrays.Vertexes = points.data();
        arrays.Normals = normals.data();
        model.AddGridMeshPrimitive(surface, kAround, kAcross, 0, arrays);
    }

    Y3DPolygonModel models[kModels];
    Y3DModelJoint joints[kModels];
};

} // namespace framebench
