// The OpenGL calls: forwarded to the current context's platform entries, except where the
// window's buffers are concerned, which live in the context's framebuffer.
#include "Glu.h"
#include "RenderingContext.h"

using host::gl::CurrentContext;
using host::gl::Entries;
using host::gl::RenderingContext;

namespace {

// The current context's entries, or null without one: calls then do nothing.
const Entries* Calls() {
    // Looked up anew on each call, since wglMakeCurrent can change the thread's context between
    // two calls. The result points into that context, so callers use it at once and don't keep it.
    RenderingContext* context = CurrentContext();
    return context ? &context->platform->Calls() : nullptr;
}

// The first error since glGetError was last asked stays.
void Record(RenderingContext& context, GLenum error) {
    // With GL_INVALID_ENUM already held, a later GL_INVALID_OPERATION is dropped.
    if (context.error == GL_NO_ERROR)
        context.error = error;
}

} // namespace

// Errors come from two places: those recorded here for calls the driver never saw, and the
// driver's own. A recorded one is returned and cleared first, so a driver error waiting behind it
// comes out at the next call.
GLenum glGetError() {
    RenderingContext* context = CurrentContext();
    if (!context)
        return GL_NO_ERROR;
    if (const GLenum error = context->error; error != GL_NO_ERROR) {
        context->error = GL_NO_ERROR;
        return error;
    }
    return context->platform->Calls().GetError();
}

// Stereo and double buffering are answered here, because the platform's context is made without
// stereo and draws into a framebuffer object, so its answers need not match the window's pixel
// format.
void glGetBooleanv(GLenum name, GLboolean* values) {
    RenderingContext* context = CurrentContext();
    if (!context || !values)
        return;
    switch (name) {
    case GL_STEREO:
        *values = context->stereo ? GL_TRUE : GL_FALSE;
        return;
    case GL_DOUBLEBUFFER:
        *values = GL_TRUE;
        return;
    default:
        context->platform->Calls().GetBooleanv(name, values);
    }
}

// Turns the window-buffer names into a mask of colour buffers, bit 0 for left and bit 1 for right.
// The names can't be forwarded, as a framebuffer object takes colour attachments or GL_NONE
// instead. Both error paths return before SelectDrawBuffers, so the earlier choice stays in force.
void glDrawBuffer(GLenum mode) {
    RenderingContext* context = CurrentContext();
    if (!context)
        return;
    // Front and back of an eye are one colour buffer, shown when it is swapped.
    unsigned mask = 0;
    switch (mode) {
    case GL_NONE:
        break;
    case GL_FRONT_LEFT:
    case GL_BACK_LEFT:
    case GL_LEFT:
        mask = 1;
        break;
    case GL_FRONT_RIGHT:
    case GL_BACK_RIGHT:
    case GL_RIGHT:
        mask = 2;
        break;
    case GL_FRONT:
    case GL_BACK:
    case GL_FRONT_AND_BACK:
        // Names without an eye mean every eye there is: mask 3 on a stereo context, 1 on a plain
        // one.
        mask = context->stereo ? 3 : 1;
        break;
    default:
        Record(*context, GL_INVALID_ENUM);
        return;
    }
    // Only the right-eye names get here without stereo: GL_BACK_RIGHT gives mask 2, which a plain
    // context has no buffer for.
    if ((mask & 2) && !context->stereo) {
        Record(*context, GL_INVALID_OPERATION);
        return;
    }
    // The context keeps the mask and applies it again when Resize makes new buffers.
    context->platform->SelectDrawBuffers(mask);
}

void glClear(GLbitfield mask) {
    if (const Entries* gl = Calls())
        gl->Clear(mask);
}

void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) {
    if (const Entries* gl = Calls())
        gl->ClearColor(red, green, blue, alpha);
}

// Resize sets the viewport only along with the first buffers, so after a later size change the
// program must set it here.
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    if (const Entries* gl = Calls())
        gl->Viewport(x, y, width, height);
}

void glMatrixMode(GLenum mode) {
    if (const Entries* gl = Calls())
        gl->MatrixMode(mode);
}

void glLoadIdentity() {
    if (const Entries* gl = Calls())
        gl->LoadIdentity();
}

void glRasterPos3f(GLfloat x, GLfloat y, GLfloat z) {
    if (const Entries* gl = Calls())
        gl->RasterPos3f(x, y, z);
}

void glBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
              GLfloat ymove, const GLubyte* bitmap) {
    if (const Entries* gl = Calls())
        gl->Bitmap(width, height, xorig, yorig, xmove, ymove, bitmap);
}

void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels) {
    if (const Entries* gl = Calls())
        gl->DrawPixels(width, height, format, type, pixels);
}

void glGenTextures(GLsizei count, GLuint* textures) {
    if (const Entries* gl = Calls())
        gl->GenTextures(count, textures);
}

void glDeleteTextures(GLsizei count, const GLuint* textures) {
    if (const Entries* gl = Calls())
        gl->DeleteTextures(count, textures);
}

void glBindTexture(GLenum target, GLuint texture) {
    if (const Entries* gl = Calls())
        gl->BindTexture(target, texture);
}

void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const GLvoid* pixels) {
    if (const Entries* gl = Calls())
        gl->TexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
}

void glTexParameteri(GLenum target, GLenum name, GLint value) {
    if (const Entries* gl = Calls())
        gl->TexParameteri(target, name, value);
}

void glEnable(GLenum capability) {
    if (const Entries* gl = Calls())
        gl->Enable(capability);
}

void glDisable(GLenum capability) {
    if (const Entries* gl = Calls())
        gl->Disable(capability);
}

void glBegin(GLenum mode) {
    if (const Entries* gl = Calls())
        gl->Begin(mode);
}

void glEnd() {
    if (const Entries* gl = Calls())
        gl->End();
}

void glColor3f(GLfloat red, GLfloat green, GLfloat blue) {
    if (const Entries* gl = Calls())
        gl->Color3f(red, green, blue);
}

void glTexCoord2f(GLfloat s, GLfloat t) {
    if (const Entries* gl = Calls())
        gl->TexCoord2f(s, t);
}

void glVertex2f(GLfloat x, GLfloat y) {
    if (const Entries* gl = Calls())
        gl->Vertex2f(x, y);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    if (const Entries* gl = Calls())
        gl->Vertex3f(x, y, z);
}

// GLU multiplies the current matrix of the platform's current context, so the matrix mode must be
// chosen first. The check keeps GLU from making OpenGL calls on a thread without a context.
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar) {
    if (CurrentContext())
        host::gl::Perspective(fovy, aspect, zNear, zFar);
}

void gluLookAt(GLdouble eyeX, GLdouble eyeY, GLdouble eyeZ, GLdouble centreX, GLdouble centreY,
               GLdouble centreZ, GLdouble upX, GLdouble upY, GLdouble upZ) {
    if (CurrentContext())
        host::gl::LookAt(eyeX, eyeY, eyeZ, centreX, centreY, centreZ, upX, upY, upZ);
}
