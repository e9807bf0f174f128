/*
 * Renders a list of polygons with Mesa into a memory buffer, giving a reference picture to compare
 * with the renderer's. Draw makes a context for the one call, sets the state that holds for the
 * whole picture, then hands the polygons on in order. Each polygon sets its own texture, blend and
 * alpha test state before its corners are emitted, because GL state carries over from the one
 * before.
 */
#include "MesaReference.h"

#include <GL/gl.h>
#include <GL/osmesa.h>

namespace mesaref {

namespace {

// OSMesa's own entry points: the process's libGL would dispatch to no context.
struct GLCalls {
#define GL_CALL(name)                                                                              \
    decltype(&::name) name = reinterpret_cast<decltype(&::name)>(OSMesaGetProcAddress(#name));
    GL_CALL(glViewport)
    GL_CALL(glEnable)
    GL_CALL(glDisable)
    GL_CALL(glDepthFunc)
    GL_CALL(glClearColor)
    GL_CALL(glClear)
    GL_CALL(glBlendFunc)
    GL_CALL(glAlphaFunc)
    GL_CALL(glGenTextures)
    GL_CALL(glDeleteTextures)
    GL_CALL(glBindTexture)
    GL_CALL(glTexImage2D)
    GL_CALL(glTexParameteri)
    GL_CALL(glTexEnvi)
    GL_CALL(glBegin)
    GL_CALL(glEnd)
    GL_CALL(glColor4ub)
    GL_CALL(glTexCoord2d)
    GL_CALL(glVertex4d)
    GL_CALL(glFinish)
#undef GL_CALL
};

// Clip coordinates of a corner. GL samples pixel centres and counts rows from the bottom,
// the renderer samples pixel corners from the top: half a pixel across, and y turned.
// With w = 1 everything is interpolated along the screen.
void EmitCorner(const GLCalls& gl, const View& view, const Corner& c, bool perspective) {
    // A screen x of 10 becomes window x 10.5, the centre of column 10; with height 72, a screen y
    // of 0 becomes window y 71.5, the centre of the top row. c.z must not be zero.
    const double sx = view.centreX + view.focal * c.x / c.z;
    const double sy = view.centreY + view.focal * c.y / c.z;
    const double x = 2 * (sx + 0.5) / view.width - 1;
    const double y = 2 * (view.height - sy - 0.5) / view.height - 1;
    // Runs from -1 at the near depth towards 1 far away: with nearDepth 0.5, a z of 1 gives 0.
    const double z = 1 - 2 * view.nearDepth / c.z;
    const double w = perspective ? c.z : 1;
    // The divide by w cancels these factors, so w changes how colours and texture coordinates
    // interpolate but not where the corner lands.
    gl.glVertex4d(x * w, y * w, z * w, w);
}

void SetTexture(const GLCalls& gl, const Texture& t) {
    gl.glEnable(GL_TEXTURE_2D);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    t.texels);
    const GLint filter = t.linear ? GL_LINEAR : GL_NEAREST;
    const GLint address = t.wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    // GL's default minifying filter needs mipmaps; with only level 0 loaded, the texture would be
    // incomplete without this.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, address);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, address);
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

void SetBlend(const GLCalls& gl, const Polygon& p) {
    if (p.blend == Blend::Opaque) {
        gl.glDisable(GL_BLEND);
    } else {
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(p.blend == Blend::SourceAlpha ? GL_SRC_ALPHA : GL_ONE,
                       GL_ONE_MINUS_SRC_ALPHA);
    }
    if (p.alphaTest) {
        gl.glEnable(GL_ALPHA_TEST);
        // 0.5 lies between 127/255 and 128/255, so alpha 128 passes and 127 fails.
        gl.glAlphaFunc(GL_GEQUAL, 0.5f);
    } else {
        gl.glDisable(GL_ALPHA_TEST);
    }
}

void DrawPolygon(const GLCalls& gl, const View& view, const Polygon& p) {
    if (p.texture)
        SetTexture(gl, *p.texture);
    else
        gl.glDisable(GL_TEXTURE_2D);
    SetBlend(gl, p);
    gl.glBegin(GL_POLYGON);
    for (const Corner& c : p.corners) {
        // glVertex4d takes the current colour and texture coordinates with it, so both are set
        // before EmitCorner.
        gl.glColor4ub(GLubyte(c.colour >> 16), GLubyte(c.colour >> 8), GLubyte(c.colour),
                      GLubyte(c.colour >> 24));
        if (p.texture)
            gl.glTexCoord2d((c.u + 0.5) / p.texture->width, (c.v + 0.5) / p.texture->height);
        EmitCorner(gl, view, c, p.perspective);
    }
    gl.glEnd();
}

} // namespace

std::vector<std::uint32_t> Draw(const View& view, const std::vector<Polygon>& polygons) {
    std::vector<std::uint32_t> pixels(std::size_t(view.width) * view.height);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (!context)
        return {};
    if (!OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, view.width, view.height)) {
        OSMesaDestroyContext(context);
        return {};
    }
    // Applies to the current context, so it follows OSMesaMakeCurrent; 0 puts the top row first in
    // pixels.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    const GLCalls gl;
    gl.glViewport(0, 0, view.width, view.height);
    gl.glClearColor(0, 0, 0, 0);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    for (const Polygon& p : polygons)
        DrawPolygon(gl, view, p);
    // Completes the drawing into pixels before the context goes.
    gl.glFinish();
    gl.glDeleteTextures(1, &texture);
    OSMesaDestroyContext(context);
    return pixels;
}

} // namespace mesaref
