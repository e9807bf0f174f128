// The platform side of a rendering context: a Qt OpenGL context made on the GUI thread
// with an offscreen surface, drawing into a framebuffer object of its window's size. This
// header names no OpenGL header, so that the Windows-form calls (host/gl.h) can use it.
#pragma once

#include <cstdint>
#include <memory>

namespace host::gl {

// The platform library's entry points that the Windows-form calls forward to:
// X(return type, name without "gl", parameter list).
#define HOST_GL_ENTRIES(X)                                                                         \
    X(unsigned, GetError, ())                                                                      \
    X(void, GetBooleanv, (unsigned, unsigned char*))                                               \
    X(void, DrawBuffer, (unsigned))                                                                \
    X(void, DrawBuffers, (int, const unsigned*))                                                   \
    X(void, ReadBuffer, (unsigned))                                                                \
    X(void, Clear, (unsigned))                                                                     \
    X(void, ClearColor, (float, float, float, float))                                              \
    X(void, Viewport, (int, int, int, int))                                                        \
    X(void, MatrixMode, (unsigned))                                                                \
    X(void, LoadIdentity, ())                                                                      \
    X(void, RasterPos3f, (float, float, float))                                                    \
    X(void, Bitmap, (int, int, float, float, float, float, const unsigned char*))                  \
    X(void, DrawPixels, (int, int, unsigned, unsigned, const void*))                               \
    X(void, ReadPixels, (int, int, int, int, unsigned, unsigned, void*))                           \
    X(void, GenTextures, (int, unsigned*))                                                         \
    X(void, DeleteTextures, (int, const unsigned*))                                                \
    X(void, BindTexture, (unsigned, unsigned))                                                     \
    X(void, TexImage2D, (unsigned, int, int, int, int, int, unsigned, unsigned, const void*))      \
    X(void, TexParameteri, (unsigned, unsigned, int))                                              \
    X(void, Enable, (unsigned))                                                                    \
    X(void, Disable, (unsigned))                                                                   \
    X(void, Begin, (unsigned))                                                                     \
    X(void, End, ())                                                                               \
    X(void, Color3f, (float, float, float))                                                        \
    X(void, TexCoord2f, (float, float))                                                            \
    X(void, Vertex2f, (float, float))                                                              \
    X(void, Vertex3f, (float, float, float))                                                       \
    X(void, GenFramebuffers, (int, unsigned*))                                                     \
    X(void, DeleteFramebuffers, (int, const unsigned*))                                            \
    X(void, BindFramebuffer, (unsigned, unsigned))                                                 \
    X(unsigned, CheckFramebufferStatus, (unsigned))                                                \
    X(void, GenRenderbuffers, (int, unsigned*))                                                    \
    X(void, DeleteRenderbuffers, (int, const unsigned*))                                           \
    X(void, BindRenderbuffer, (unsigned, unsigned))                                                \
    X(void, RenderbufferStorage, (unsigned, unsigned, int, int))                                   \
    X(void, FramebufferRenderbuffer, (unsigned, unsigned, unsigned, unsigned))

struct Entries {
#define HOST_GL_ENTRY_FIELD(result, name, parameters) result(*name) parameters = nullptr;
    HOST_GL_ENTRIES(HOST_GL_ENTRY_FIELD)
#undef HOST_GL_ENTRY_FIELD
};

class PlatformContext {
public:
    // Made on the GUI thread; null when the platform makes no desktop OpenGL context or
    // lacks one of the entries. `stereo` keeps a right colour buffer beside the left one.
    static std::unique_ptr<PlatformContext> Create(bool stereo);
    // Whether the driver offers a stereo visual; asked once.
    static bool DriverHasStereoVisual();
    // Destroyed on the GUI thread; must not be current anywhere.
    ~PlatformContext();
    PlatformContext(const PlatformContext&) = delete;
    PlatformContext& operator=(const PlatformContext&) = delete;

    // Current on the calling thread, with its framebuffer bound. False on failure.
    bool MakeCurrent();
    // Releases it from the calling thread, where it must be current.
    void DoneCurrent();
    // While current: colour buffers of width x height (at least 1 x 1), made anew when the
    // size changes. The first ones also set the viewport to their size.
    bool Resize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    // While current: the colour buffers drawn into, bit 0 left, bit 1 right.
    void SelectDrawBuffers(unsigned mask);
    // While current: colour buffer 0 (left) or 1 (right), as 0xAARRGGBB rows from the bottom.
    bool Read(int buffer, std::uint32_t* pixels);

    const Entries& Calls() const { return entries_; }
    bool Stereo() const { return stereo_; }

private:
    struct Platform;
    explicit PlatformContext(bool stereo);
    void DeleteBuffers();

    std::unique_ptr<Platform> platform_;
    Entries entries_;
    bool stereo_;
    unsigned framebuffer_ = 0;
    unsigned colour_[2] = {};
    unsigned depthStencil_ = 0;
    int width_ = 0;
    int height_ = 0;
    unsigned drawMask_ = 1;
};

} // namespace host::gl
