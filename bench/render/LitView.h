// What the lit renderer benchmarks share: one ambient and one directional light, set on a
// render context and on llvmpipe alike, and 32-bit target images over a caller's pixels.
#pragma once

#include "render/RendererContext.h"
#include "render/Y3DPolygonModel.h"

#include "OSMesaCalls.h"

#include <cstdint>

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

} // namespace benchlight
