// Qt's OpenGL contexts behind the rendering contexts. A context is made on the GUI thread
// (its offscreen surface must be) and belongs to no thread while it is not current, so
// that whichever thread makes it current next can take it.
#include "PlatformContext.h"

#include "../user/Gui.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace host::gl {

// Plain pointers, because both objects must be deleted on the GUI thread, which the destructor
// sees to.
struct PlatformContext::Platform {
    QOpenGLContext* context = nullptr;
    QOffscreenSurface* surface = nullptr;
};

namespace {

// The calls need the compatibility profile that a default format gives.
QSurfaceFormat FormatFor(bool stereo) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setStereo(stereo);
    return format;
}

} // namespace

PlatformContext::PlatformContext(bool stereo)
    : platform_(std::make_unique<Platform>()), stereo_(stereo) {}

// `made` owns whatever exists at each step, so returning null runs the destructor, which frees a
// half-made context on the GUI thread. No framebuffer is made here; the first Resize does that.
std::unique_ptr<PlatformContext> PlatformContext::Create(bool stereo) {
    if (!gui::Start())
        return nullptr;
    std::unique_ptr<PlatformContext> made(new PlatformContext(stereo));
    bool ready = false;
    gui::RunOnGuiThread([&] {
        Platform& p = *made->platform_;
        p.surface = new QOffscreenSurface;
        // Stereo isn't asked for even when `stereo` is set: the two eyes are colour buffers of the
        // context's own framebuffer, so no stereo visual is needed.
        p.surface->setFormat(FormatFor(false));
        p.surface->create();
        p.context = new QOpenGLContext;
        p.context->setFormat(FormatFor(false));
        if (!p.surface->isValid() || !p.context->create() || p.context->isOpenGLES() ||
            !p.context->makeCurrent(p.surface))
            return;
        // The entries are looked up while the context is current, GetError as "glGetError". One
        // missing entry makes `all` false for good, yet the context is still released below.
        bool all = true;
#define HOST_GL_RESOLVE(result, name, parameters)                                                  \
    made->entries_.name =                                                                          \
        reinterpret_cast<result(*) parameters>(p.context->getProcAddress("gl" #name));             \
    all = all && made->entries_.name;
        HOST_GL_ENTRIES(HOST_GL_RESOLVE)
#undef HOST_GL_RESOLVE
        p.context->doneCurrent();
        // Qt lets only an object's own thread move it, unless it belongs to none. Letting go here
        // is what allows MakeCurrent to take the context on another thread.
        p.context->moveToThread(nullptr);
        ready = all;
    });
    if (!ready)
        return nullptr;
    return made;
}

bool PlatformContext::DriverHasStereoVisual() {
    static std::once_flag once;
    static bool stereo = false;
    std::call_once(once, [] {
        if (!gui::Start())
            return;
        gui::RunOnGuiThread([] {
            QOffscreenSurface surface;
            surface.setFormat(FormatFor(true));
            surface.create();
            QOpenGLContext context;
            context.setFormat(FormatFor(true));
            // The format is read back from the created context, since creation can succeed with
            // less than was asked for.
            stereo = surface.isValid() && context.create() && context.format().stereo();
        });
    });
    return stereo;
}

PlatformContext::~PlatformContext() {
    Platform* p = platform_.get();
    if (!p->context)
        return;
    gui::RunOnGuiThread([&] {
        p->context->moveToThread(QThread::currentThread());
        // The buffers can be deleted only while their context is current. A zero framebuffer_
        // means there are none, and this step is skipped.
        if (framebuffer_ && p->context->makeCurrent(p->surface)) {
            DeleteBuffers();
            p->context->doneCurrent();
        }
        delete p->context;
        delete p->surface;
    });
}

bool PlatformContext::MakeCurrent() {
    QOpenGLContext* context = platform_->context;
    if (context->thread() != QThread::currentThread())
        context->moveToThread(QThread::currentThread());
    if (!context->makeCurrent(platform_->surface)) {
        // Letting go again leaves the context free for another thread to try.
        context->moveToThread(nullptr);
        return false;
    }
    if (framebuffer_)
        entries_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return true;
}

void PlatformContext::DoneCurrent() {
    platform_->context->doneCurrent();
    platform_->context->moveToThread(nullptr);
}

// Needs the context current. OpenGL ignores the name 0 when deleting, so the unused second colour
// buffer of a plain context needs no check. The zeroed names tell Resize and SelectDrawBuffers
// that no framebuffer exists.
void PlatformContext::DeleteBuffers() {
    entries_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (framebuffer_)
        entries_.DeleteFramebuffers(1, &framebuffer_);
    entries_.DeleteRenderbuffers(2, colour_);
    if (depthStencil_)
        entries_.DeleteRenderbuffers(1, &depthStencil_);
    framebuffer_ = depthStencil_ = 0;
    colour_[0] = colour_[1] = 0;
}

bool PlatformContext::Resize(int width, int height) {
    // An empty client area of 0 x 0 becomes 1 x 1, since a zero-sized attachment would leave the
    // framebuffer incomplete.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (framebuffer_ && width == width_ && height == height_)
        return true;
    // Taken before DeleteBuffers, which zeroes framebuffer_.
    const bool first = !framebuffer_;
    DeleteBuffers();
    entries_.GenFramebuffers(1, &framebuffer_);
    entries_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    entries_.GenRenderbuffers(stereo_ ? 2 : 1, colour_);
    for (int i = 0; i < (stereo_ ? 2 : 1); ++i) {
        entries_.BindRenderbuffer(GL_RENDERBUFFER, colour_[i]);
        entries_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        entries_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER,
                                         colour_[i]);
    }
    entries_.GenRenderbuffers(1, &depthStencil_);
    entries_.BindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
    entries_.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    entries_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                     depthStencil_);
    entries_.BindRenderbuffer(GL_RENDERBUFFER, 0);
    width_ = width;
    height_ = height;
    entries_.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // Draw buffers belong to the framebuffer object, so a new one starts with the left buffer
    // alone. This restores the choice made before the resize.
    SelectDrawBuffers(drawMask_);
    if (first)
        entries_.Viewport(0, 0, width, height);
    if (entries_.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // With framebuffer_ back at 0, the next Resize tries again even for the same size.
        DeleteBuffers();
        return false;
    }
    return true;
}

// The mask is kept even without a framebuffer, for Resize to apply. The chosen attachments are
// packed to the front: mask 2 gives one entry, the second attachment, and mask 3 gives both.
void PlatformContext::SelectDrawBuffers(unsigned mask) {
    drawMask_ = mask;
    if (!framebuffer_)
        return;
    unsigned buffers[2];
    int count = 0;
    for (int i = 0; i < 2; ++i)
        if (mask & (1u << i))
            buffers[count++] = GL_COLOR_ATTACHMENT0 + i;
    if (count == 0)
        entries_.DrawBuffer(GL_NONE);
    else
        entries_.DrawBuffers(count, buffers);
}

// `pixels` must hold Width() * Height() values. The read buffer is set back to the left one
// afterwards, and a plain context refuses buffer 1.
bool PlatformContext::Read(int buffer, std::uint32_t* pixels) {
    if (!framebuffer_ || buffer < 0 || buffer > (stereo_ ? 1 : 0))
        return false;
    entries_.ReadBuffer(GL_COLOR_ATTACHMENT0 + buffer);
    entries_.ReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    entries_.ReadBuffer(GL_COLOR_ATTACHMENT0);
    return true;
}

} // namespace host::gl
