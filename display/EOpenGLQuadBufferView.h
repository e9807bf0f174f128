// The stereo view for cards with quad-buffered OpenGL stereo: the right eye (descriptor 0)
// goes into the right back buffer and the left eye into the left one, and the buffers are
// swapped. Pictures of the destination's size are drawn pixel for pixel, others as
// textured quads scaled to the destination. Without a stereo pixel format the right
// buffer is refused and both eyes land in the one back buffer, the left eye last.
#pragma once

#include "host/gl.h"
#include "display/IDovrel.h"

#include <cstdint>

struct PainterContext;

// Where a frame lands in the coordinates the view sets up: one unit a pixel in the plane
// z = 0, the origin at the centre of a client area of cw x ch.
struct OpenGLViewGeometry {
    float aspect; // cw / ch
    float eyeZ;   // the eye's distance from the plane, ch / 2
    // The picture's lower-left corner, which is also how far the raster position moves
    // from the centre in window pixels.
    float rasterX, rasterY;
    // The corners of a scaled picture.
    float x0, y0, x1, y1;
};

// Without a destination the picture sits at the client's lower-left corner and a scaled
// one fills the client area.
OpenGLViewGeometry ComputeOpenGLViewGeometry(int clientWidth, int clientHeight, bool destinationSet,
                                             int x, int y, int width, int height);

// The pixel format every view asks for: double-buffered stereo RGBA. After a view is
// attached it holds the description of the format the window got, which later views ask
// for. The views read and write it under a lock of their own.
extern PIXELFORMATDESCRIPTOR StereoPixelFormatRequest;

class EOpenGLQuadBufferView : public IDovrel {
public:
    EOpenGLQuadBufferView();
    ~EOpenGLQuadBufferView() override;

    int IsFullScreenView() override { return 0; }
    int GetViewCapabilities() override { return 1; }
    int GetRequiredBitsPerPixel() override { return 1; }
    // 5 when the window is gone, 1 when it gets no OpenGL context.
    int AttachWindow(HWND window) override;
    int DetachWindow() override;
    // Both eye images at width x height; 1 when memory runs out.
    int SetSourceView(int x, int y, int width, int height, int viewCount) override;
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                   int count) override;
    int Present(std::uint32_t flags) override;

    int CreateContext();
    void DeleteContext();
    // 0, 1 on failure, 5 without a device context or GL context.
    int MakeCurrent();
    int DoneCurrent();
    void SetupProjection();
    // Texture i holds the picture; 1 on a GL error.
    int UploadTexture(int i, int width, int height, const void* pixels);
    // The GL error after drawing texture i as a quad over the destination.
    GLenum DrawTextureQuad(int i);

    // Whether DrawBuffer may draw these descriptors straight into the back buffers: the
    // whole frame at (0, 0), each descriptor a whole 32-bit picture of the eye images'
    // size with rows upwards in memory (pitch -4 x width).
    bool IsDirectFrame(std::uint32_t flags, int x, int y, StereoImageDesc* const* descriptors,
                       int count) const;

    // Rows upwards in memory: the lowest-addressed row is the picture's bottom row.
    const DAVImageInfo* GetEyeImage(int eye) const { return &eyes_[eye & 1]; }
    HGLRC GetContext() const { return context_; }

private:
    // Both eyes into the back buffers from their lowest-addressed rows; MakeCurrent's
    // failure, else 0.
    int DrawFrame(const std::uint8_t* const rows[2], int width, int height);
    void FreeEyeImages();

    PainterContext* painter_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC context_ = nullptr;
    DAVImageInfo eyes_[2] = {};
    GLuint textures_[2] = {};
    bool presentedDirectly_ = false;
    bool scaled_ = false;
};

// Scripts create the view by this name.
inline constexpr char OpenGLQuadBufferViewName[] = "OpenGLQuadBuffer";
// Whether the calling thread's current OpenGL context has stereo buffers; false without one.
bool IsOpenGLStereoSupported();
// Whether the driver offers a stereo pixel format for the window: asked of its device
// context, so no OpenGL context need be current.
bool IsOpenGLStereoFormatOffered(HWND window);
// The new view's function table, or null when memory runs out.
IDovrelTable* CreateOpenGLQuadBufferView();
