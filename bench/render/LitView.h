// What the lit renderer benchmarks share: one ambient and one directional light, set on a
// render context and on llvmpipe alike, and 32-bit target images over a caller's pixels.
#pragma once

#include "render/RendererContext.h"
#include "render/Y3DPolygonModel.h"

#include "OSMesaCalls.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace benchlight {

// A grey surface lit per vertex: ambient, diffuse and some specular.
inline Y3DSurfaceAttribute LitSurface() {
    Y3DSurfaceAttribute surface{};
    surface.nShadingFlags = 0x01;
    surface.rgbColorMul = 0xC0C0C0;
    surface.nAmbient = 32;
    surface.nDiffusion = 256;
    surface.nSpecular = 64;
    surface.MipDepth = 1e30f;
    return surface;
}

// The ambient and the directional entry; `light` is the way the light travels.
struct LightEntries {
    explicit LightEntries(const float* light) {
        entries[0].Kind = LightAmbient;
        entries[0].Colour[0] = entries[0].Colour[1] = entries[0].Colour[2] = 20;
        entries[1].Kind = LightDirectional;
        entries[1].Colour[0] = entries[1].Colour[1] = entries[1].Colour[2] = 255;
        entries[1].Value = 1.0f;
        entries[1].Vector = {light[0], light[1], light[2]};
    }
    RenderLightEntry entries[2] = {};
};

// `light` in the renderer's view space.
inline void SetRendererLight(RendererContext* context, QORSTACKHEAP heap, const float* light) {
    rc::SetRenderStates(context, heap, 2, LightEntries(light).entries);
}

// The same light for GL, whose eye looks down -z.
inline void SetGLLight(const GLCalls& gl, const float* light) {
    gl.glEnable(GL_LIGHTING);
    gl.glEnable(GL_LIGHT0);
    gl.glEnable(GL_NORMALIZE);
    const GLfloat toLight[4] = {-light[0], -light[1], light[2], 0};
    const GLfloat ambient[4] = {0.08f, 0.08f, 0.08f, 1}, specular[4] = {0.25f, 0.25f, 0.25f, 1};
    gl.glLightfv(GL_LIGHT0, GL_POSITION, toLight);
    gl.glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    gl.glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    gl.glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 8);
}

// A w x h view of the frustum through (±right, ±top) at depth 1, with depth test and light.
inline void SetUpLitView(const GLCalls& gl, int width, int height, double right, double top,
                         const float* light) {
    gl.glViewport(0, 0, width, height);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glFrustum(-right, right, -top, top, 1, 1000);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    gl.glEnable(GL_DEPTH_TEST);
    SetGLLight(gl, light);
}

inline DAVImageInfo TargetImage(std::uint32_t* pixels, std::int32_t width, std::int32_t height) {
    DAVImageInfo image{};
    image.InfoSize = sizeof(DAVImageInfo);
    image.Pixels = reinterpret_cast<std::uint8_t*>(pixels);
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = 32;
    image.Pitch = width * 4;
    return image;
}

// A mesh model record over the caller's vertexes and normals, the face section copied in.
inline std::vector<std::uint64_t> MeshRecord(const std::vector<Y3DFloatVector4>& vertexes,
                                             const std::vector<Y3DFloatVector4>& normals,
                                             const std::vector<std::uint32_t>& faces,
                                             Y3DSurfaceAttribute* surface) {
    const std::size_t n = vertexes.size();
    std::vector<std::uint64_t> record((sizeof(Y3DMeshPrimitive) + n * 8 + faces.size() * 4) / 8 +
                                      1);
    auto* mesh = reinterpret_cast<Y3DMeshPrimitive*>(record.data());
    mesh->Kind = Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_NORMALS;
    mesh->VertexCount = std::uint32_t(n);
    mesh->Surface = surface;
    mesh->FirstVertex = const_cast<Y3DFloatVector4*>(vertexes.data());
    mesh->FirstNormal = const_cast<Y3DFloatVector4*>(normals.data());
    std::memcpy(MeshFaces(mesh), faces.data(), faces.size() * 4);
    return record;
}

// The triangles of a face section of triangles as GL arrays; the eye looks down -z in GL,
// so z is negated.
inline void GLTriangles(const std::vector<Y3DFloatVector4>& vertexes,
                        const std::vector<Y3DFloatVector4>& normals,
                        const std::vector<std::uint32_t>& faces,
                        std::vector<Y3DFloatVector4>& corners,
                        std::vector<Y3DFloatVector4>& cornerNormals) {
    for (std::size_t at = 2; at < faces.size(); at += 4) {
        for (int k = 1; k <= 3; ++k) {
            Y3DFloatVector4 v = vertexes[faces[at + k]];
            Y3DFloatVector4 n = normals[faces[at + k]];
            v.z = -v.z;
            n.z = -n.z;
            corners.push_back(v);
            cornerNormals.push_back(n);
        }
    }
}

} // namespace benchlight
