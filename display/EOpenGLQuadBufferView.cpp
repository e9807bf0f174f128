/*
 * Shows a stereo pair through an OpenGL context whose pixel format has separate left and right
 * back buffers. AttachWindow makes the context and SetSourceView the two eye buffers, whose rows
 * run bottom first as OpenGL reads them. DrawBuffer either draws fitting descriptors straight to
 * the back buffers or paints them into the eye buffers, which Present then draws before it swaps.
 * presentedDirectly_ tells Present which of the two happened. The context is current just while a
 * frame is drawn or textures are deleted.
 */
#include "display/EOpenGLQuadBufferView.h"

#include "host/user.h"
#include "paint/PainterContext.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>

namespace {

// Library heap flag: the block starts zeroed.
constexpr int kZeroFill = 1;
constexpr std::uint32_t kEyeFormat = ImageKindRGB | ImageFlagAlpha;

// Guards StereoPixelFormatRequest, which all views share and CreateContext both reads and
// overwrites.
std::mutex g_requestLock;

// Kept as a function so that IsOpenGLStereoFormatOffered can ask with the untouched request after
// the shared one has changed.
PIXELFORMATDESCRIPTOR InitialRequest() {
    PIXELFORMATDESCRIPTOR request{};
    request.nSize = sizeof request;
    request.nVersion = 1;
    request.dwFlags = PFD_DOUBLEBUFFER | PFD_STEREO | PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    request.iPixelType = PFD_TYPE_RGBA;
    request.cColorBits = 32;
    request.cDepthBits = 32;
    request.cStencilBits = 32;
    request.iLayerType = PFD_MAIN_PLANE;
    return request;
}

// Errors left by earlier calls, so that the next check sees only its own.
void DiscardGLErrors() {
    // The count is bounded because without a current context glGetError can go on reporting an
    // error.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The descriptor eye i is drawn from: with one descriptor both eyes share it.
StereoImageDesc* DescriptorFor(StereoImageDesc* const* descriptors, int count, int eye) {
    return descriptors[std::min(eye, count - 1)];
}

} // namespace

PIXELFORMATDESCRIPTOR StereoPixelFormatRequest = InitialRequest();

// Places the picture in a plane where one unit is one pixel and the origin is the client's centre,
// y upwards. Both the raster position and the textured quad use the result, so scaled and unscaled
// frames share the same lower left corner.
OpenGLViewGeometry ComputeOpenGLViewGeometry(int cw, int ch, bool destinationSet, int x, int y,
                                             int width, int height) {
    OpenGLViewGeometry g{};
    const float halfWidth = static_cast<float>(cw) / 2.0f;
    const float halfHeight = static_cast<float>(ch) / 2.0f;
    // A client area of no height (a minimised window) has no shape to keep.
    g.aspect = ch != 0 ? static_cast<float>(cw) / static_cast<float>(ch) : 1.0f;
    // With a 90 degree field of view, a camera half the client height away sees exactly that
    // height: 300 units away it sees 600.
    g.eyeZ = halfHeight;
    if (!destinationSet) {
        g.rasterX = g.x0 = -halfWidth;
        g.rasterY = g.y0 = -halfHeight;
        g.x1 = halfWidth;
        g.y1 = halfHeight;
        return g;
    }
    // The destination's lower edge counted from the client's bottom, in 64 bits.
    const std::int64_t bottom = std::int64_t{ch} - y - height;
    // In an 800 x 600 client, a 200 x 100 destination at (100, 50) has bottom 450. That gives x
    // from -300 to -100 and y from 150 to 250, whose top is 50 below the client's upper edge at
    // 300.
    g.rasterX = g.x0 = static_cast<float>(x) - halfWidth;
    g.rasterY = g.y0 = static_cast<float>(bottom) - halfHeight;
    g.x1 = g.x0 + static_cast<float>(width);
    g.y1 = g.y0 + static_cast<float>(height);
    return g;
}

EOpenGLQuadBufferView::EOpenGLQuadBufferView() = default;

EOpenGLQuadBufferView::~EOpenGLQuadBufferView() {
    if (painter_)
        painter_->Destroy(painter_);
    // The textures go with the context they were made in.
    DeleteContext();
    FreeEyeImages();
}

void EOpenGLQuadBufferView::FreeEyeImages() {
    for (DAVImageInfo& eye : eyes_) {
        if (eye.Pixels)
            qorHeapFree(nullptr, eye.Pixels, 0);
        // An empty record marks an eye without a buffer; DrawBuffer tests its pixel pointer before
        // painting.
        eye = DAVImageInfo{};
    }
}

int EOpenGLQuadBufferView::AttachWindow(HWND window) {
    // A view attached again lets go of the window it had.
    DeleteContext();
    // Comes after DeleteContext, which still needs the old window_ to release its device context.
    IDovrel::AttachWindow(window);
    return CreateContext();
}

int EOpenGLQuadBufferView::DetachWindow() {
    DeleteContext();
    return IDovrel::DetachWindow();
}

// Answers 5 without a live window and 1 when a step fails. A device context obtained before the
// failure stays in dc_ until the next DeleteContext.
int EOpenGLQuadBufferView::CreateContext() {
    if (!window_ || !IsWindow(window_))
        return 5;
    dc_ = GetDC(window_);
    if (!dc_)
        return 1;
    {
        std::lock_guard guard(g_requestLock);
        const int format = ChoosePixelFormat(dc_, &StereoPixelFormatRequest);
        if (!format || !SetPixelFormat(dc_, format, &StereoPixelFormatRequest))
            return 1;
        PIXELFORMATDESCRIPTOR chosen;
        if (!DescribePixelFormat(dc_, format, sizeof chosen, &chosen))
            return 1;
        // The shared request now describes the format the driver gave, so the next context is
        // asked for with that.
        StereoPixelFormatRequest = chosen;
    }
    context_ = wglCreateContext(dc_);
    return context_ ? 0 : 1;
}

void EOpenGLQuadBufferView::DeleteContext() {
    if (context_) {
        // Texture names belong to the context: deleted while it is current, or with it.
        if ((textures_[0] || textures_[1]) && MakeCurrent() == 0) {
            for (GLuint& texture : textures_)
                if (texture)
                    glDeleteTextures(1, &texture);
        }
        // Cleared so that UploadTexture makes new names in the next context instead of using ones
        // that died with this one.
        textures_[0] = textures_[1] = 0;
        // The context is released from the thread before it is deleted, and the device context
        // goes last because both steps build on it.
        wglMakeCurrent(dc_, nullptr);
        wglDeleteContext(context_);
        context_ = nullptr;
    }
    if (dc_) {
        ReleaseDC(window_, dc_);
        dc_ = nullptr;
    }
}

int EOpenGLQuadBufferView::MakeCurrent() {
    if (!dc_ || !context_)
        return 5;
    return wglMakeCurrent(dc_, context_) ? 0 : 1;
}

int EOpenGLQuadBufferView::DoneCurrent() {
    if (!dc_)
        return 5;
    return wglMakeCurrent(dc_, nullptr) ? 0 : 1;
}

int EOpenGLQuadBufferView::SetSourceView(int, int, int width, int height, int) {
    // The old buffers go first, so an empty or refused size leaves the view with none.
    FreeEyeImages();
    if (width <= 0 || height <= 0)
        return 0;
    // Counted in 64 bits and limited to what an int holds: 23170 x 23170 pixels still fit, 23171 x
    // 23171 do not.
    const std::int64_t bytes = std::int64_t{4} * width * height;
    if (bytes > INT32_MAX)
        return 1;
    for (DAVImageInfo& eye : eyes_) {
        void* pixels = qorHeapAllocate(nullptr, static_cast<unsigned>(bytes), kZeroFill);
        if (!pixels) {
            // The first eye may already have its buffer; both are freed so that the view has two
            // or none.
            FreeEyeImages();
            return 1;
        }
        eye.InfoSize = DAVImageViewInfoSize;
        eye.Format = kEyeFormat;
        eye.Pixels = static_cast<std::uint8_t*>(pixels);
        eye.Width = width;
        eye.Height = height;
        eye.BitsPerPixel = 32;
        // Rows of 32-bit pixels have no padding, which is the layout glDrawPixels and glTexImage2D
        // read by default.
        eye.Pitch = 4 * width;
        eye.ImageSize = static_cast<std::int32_t>(bytes);
    }
    return 0;
}

void EOpenGLQuadBufferView::SetupProjection() {
    RECT client;
    if (!window_ || !GetClientRect(window_, &client))
        return;
    const OpenGLViewGeometry g =
        ComputeOpenGLViewGeometry(client.right, client.bottom, destinationSet_, destinationX_,
                                  destinationY_, destinationWidth_, destinationHeight_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(90.0, g.aspect, 1.0, 10000.0);
    glViewport(0, 0, client.right, client.bottom);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.0, 0.0, g.eyeZ, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
    // A raster position outside the view is invalid and draws nothing, which a picture
    // larger than the window would give: start from the centre, always inside, and move
    // to the corner in window pixels.
    glRasterPos3f(0.0f, 0.0f, 0.0f);
    // An empty bitmap draws nothing but moves the raster position by the given pixels. Without a
    // destination in an 800 x 600 client that is (-400, -300), from the centre to the lower left
    // corner.
    glBitmap(0, 0, 0.0f, 0.0f, g.rasterX, g.rasterY, nullptr);
}

// A result other than 0 makes DrawFrame draw the eye unscaled instead.
int EOpenGLQuadBufferView::UploadTexture(int i, int width, int height, const void* pixels) {
    // Only this upload's errors count; a right buffer the format lacks leaves one behind.
    DiscardGLErrors();
    if (!textures_[i]) {
        glGenTextures(1, &textures_[i]);
        if (glGetError() != GL_NO_ERROR)
            return 1;
    }
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    if (glGetError() != GL_NO_ERROR)
        return 1;
    // The image is specified anew for each frame, so a changed eye size needs no new texture name.
    // An OpenGL that insists on powers of two reports an error here for other sizes.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
    return glGetError() != GL_NO_ERROR ? 1 : 0;
}

GLenum EOpenGLQuadBufferView::DrawTextureQuad(int i) {
    RECT client{};
    if (window_)
        GetClientRect(window_, &client);
    const OpenGLViewGeometry g =
        ComputeOpenGLViewGeometry(client.right, client.bottom, destinationSet_, destinationX_,
                                  destinationY_, destinationWidth_, destinationHeight_);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    // The default minifying filter expects mipmaps. With just level 0 loaded the texture would be
    // incomplete and the quad would come out untextured.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBegin(GL_QUADS);
    glColor3f(1.0f, 1.0f, 1.0f);
    // The first row in memory is the picture's bottom, so texture coordinate 1 belongs to the
    // upper edge.
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(g.x0, g.y1);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(g.x1, g.y1);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(g.x1, g.y0);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(g.x0, g.y0);
    glEnd();
    // Left on, texturing would also colour the pixels a later frame draws unscaled.
    glDisable(GL_TEXTURE_2D);
    return glGetError();
}

// Each pointer in rows names the first byte of a bottom row, with the further rows following
// upwards without gaps.
int EOpenGLQuadBufferView::DrawFrame(const std::uint8_t* const rows[2], int width, int height) {
    if (const int result = MakeCurrent(); result != 0)
        return result;
    // GL_BACK stands for the left and right back buffers together, so one clear empties both.
    glDrawBuffer(GL_BACK);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Needed once for both eyes, as drawing pixels does not move the raster position.
    SetupProjection();
    for (int i = 0; i < 2; ++i) {
        // Eye 0 is the right eye.
        glDrawBuffer(i == 0 ? GL_BACK_RIGHT : GL_BACK_LEFT);
        if (!scaled_ || UploadTexture(i, width, height, rows[i]) != 0)
            glDrawPixels(width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, rows[i]);
        else
            DrawTextureQuad(i);
    }
    DoneCurrent();
    return 0;
}

// Tells whether the descriptors can be drawn without a copy: whole 32-bit pictures of the eye
// size, at the origin, with both low flag bits set.
bool EOpenGLQuadBufferView::IsDirectFrame(std::uint32_t flags, int x, int y,
                                          StereoImageDesc* const* descriptors, int count) const {
    if (x != 0 || y != 0 || (flags & 3) != 3 || !descriptors || count < 1 || count > 2)
        return false;
    for (int i = 0; i < count; ++i) {
        const StereoImageDesc* d = descriptors[i];
        const DAVImageInfo& eye = eyes_[i];
        // Pixels that are not there cannot be drawn from.
        if (!d || !(d->Flags & StereoImagePixels) || !d->Pixels)
            return false;
        if ((d->Flags & StereoImageSourceRect) &&
            (d->SourceX != 0 || d->SourceY != 0 || d->SourceWidth != d->Width ||
             d->SourceHeight != d->Height))
            return false;
        // The negative pitch means that memory runs from the bottom row up, as OpenGL wants it,
        // and the exact value rules out padding: a picture 640 wide needs -2560.
        if (d->BitsPerPixel != 32 || std::int64_t{d->Pitch} != std::int64_t{-4} * d->Width ||
            d->Width != eye.Width || d->Height != eye.Height)
            return false;
    }
    return true;
}

int EOpenGLQuadBufferView::DrawBuffer(std::uint32_t flags, int x, int y,
                                      StereoImageDesc** descriptors, int count) {
    if (!descriptors || count < 1 || count > 2)
        return 2;
    const DAVImageInfo& eye0 = eyes_[0];
    // Kept in a member because a frame painted into the eye buffers is drawn later, from Present.
    scaled_ = eye0.Width != destinationWidth_ || eye0.Height != destinationHeight_;
    if (IsDirectFrame(flags, x, y, descriptors, count)) {
        presentedDirectly_ = true;
        const std::uint8_t* rows[2];
        for (int i = 0; i < 2; ++i) {
            const StereoImageDesc* d = DescriptorFor(descriptors, count, i);
            // Steps from the top row to the bottom one, the lowest address. For 640 x 480 that is
            // 479 times -2560, or 1226240 bytes back.
            rows[i] =
                d->Pixels + static_cast<std::ptrdiff_t>(std::max(d->Height - 1, 0)) * d->Pitch;
        }
        // The caller's pixels are read during this call, so Present has just the swap left to do.
        return DrawFrame(rows, eye0.Width, eye0.Height);
    }
    presentedDirectly_ = false;
    for (int i = 0; i < 2; ++i) {
        StereoImageDesc* d = DescriptorFor(descriptors, count, i);
        DAVImageInfo record;
        // A descriptor without pixels leaves its eye as it was.
        if (!d || !StereoImageDesc::ToImageInfo(d, &record))
            continue;
        // DrawFrame reads the eye buffers bottom row first, so the picture has to go in upside
        // down.
        FlipImageBufferVertically(&record);
        if (eyes_[i].Pixels)
            PaintImageInto(painter_, &eyes_[i], &record, x, y, nullptr);
    }
    return 0;
}

// A frame that never reached the screen is not answered as a success.
int EOpenGLQuadBufferView::Present(std::uint32_t) {
    if (!dc_ || !context_) {
        presentedDirectly_ = false;
        return 5;
    }
    if (!presentedDirectly_) {
        const std::uint8_t* rows[2] = {eyes_[0].Pixels, eyes_[1].Pixels};
        if (const int result = DrawFrame(rows, eyes_[0].Width, eyes_[0].Height); result != 0)
            return result;
    }
    // The mark covers one swap; another Present without a new DrawBuffer draws from the eye
    // buffers.
    presentedDirectly_ = false;
    return wglSwapLayerBuffers(dc_, WGL_SWAP_MAIN_PLANE) ? 0 : 1;
}

bool IsOpenGLStereoSupported() {
    // Without a current context OpenGL has nothing to answer.
    if (!wglGetCurrentContext())
        return false;
    // Stays false if the query fails and writes nothing.
    GLboolean stereo = GL_FALSE;
    glGetBooleanv(GL_STEREO, &stereo);
    return stereo != GL_FALSE;
}

// Asks through the window's device context without setting a format, so the window can still be
// given one later.
bool IsOpenGLStereoFormatOffered(HWND window) {
    HDC dc = window ? GetDC(window) : nullptr;
    if (!dc)
        return false;
    const PIXELFORMATDESCRIPTOR request = InitialRequest();
    PIXELFORMATDESCRIPTOR chosen{};
    const int format = ChoosePixelFormat(dc, &request);
    // ChoosePixelFormat gives the nearest match, which may lack stereo, so the flags of the format
    // it chose decide.
    const bool stereo = format > 0 && DescribePixelFormat(dc, format, sizeof chosen, &chosen) &&
                        (chosen.dwFlags & PFD_STEREO);
    ReleaseDC(window, dc);
    return stereo;
}

IDovrelTable* CreateOpenGLQuadBufferView() {
    auto* view = new (std::nothrow) EOpenGLQuadBufferView;
    return view ? view->GetTablePointer() : nullptr;
}
