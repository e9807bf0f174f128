// OpenGL 1.1 with WGL and GLU in Windows form. A rendering context is an OpenGL context of
// the platform that draws into a framebuffer the size of its window's client area;
// swapping reads that back buffer and presents it into the window through GDI, so the
// window keeps its ordinary painting. Pixel formats are RGBA, double-buffered, drawn to
// windows; a stereo format is offered only where the driver has a stereo visual, and
// then both eyes are kept and the left one is shown. Calls made without a current
// context do nothing (queries answer 0), as on Windows.
#pragma once

#include "host/gdi.h"
#include "host/kernel.h"

#include <cstdint>

// ---- WGL -------------------------------------------------------------------------------

struct HGLRC__ {
    int unused;
};
using HGLRC = HGLRC__*;

struct PIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
using LPPIXELFORMATDESCRIPTOR = PIXELFORMATDESCRIPTOR*;

constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001;
constexpr DWORD PFD_STEREO = 0x00000002;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004;
constexpr DWORD PFD_DRAW_TO_BITMAP = 0x00000008;
constexpr DWORD PFD_SUPPORT_GDI = 0x00000010;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020;
constexpr DWORD PFD_SWAP_COPY = 0x00000400;
constexpr DWORD PFD_STEREO_DONTCARE = 0x80000000;

constexpr BYTE PFD_TYPE_RGBA = 0;
constexpr BYTE PFD_TYPE_COLORINDEX = 1;
constexpr BYTE PFD_MAIN_PLANE = 0;

constexpr UINT WGL_SWAP_MAIN_PLANE = 0x00000001;

constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_INVALID_PIXEL_FORMAT = 2000;

// The format (1-based) that best matches the request, or 0 (ERROR_INVALID_PIXEL_FORMAT)
// when none draws what it needs. Stereo and double buffering are preferences: without a
// stereo format the best one without stereo is given.
int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* request);
// Once per window: setting another format later fails, setting the same one succeeds.
BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR* request);
int GetPixelFormat(HDC hdc);
// Describes format into out (when given and bytes holds one); answers the number of
// formats, or 0 for a bad format.
int DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR out);

// A context for the window's pixel format; null when the window has none
// (ERROR_INVALID_PIXEL_FORMAT) or the platform makes no OpenGL context (ERROR_NOT_SUPPORTED).
HGLRC wglCreateContext(HDC hdc);
// Fails with ERROR_BUSY while the context is current on another thread.
BOOL wglDeleteContext(HGLRC context);
// A null context releases the calling thread's current one. A context current on another
// thread (ERROR_BUSY) or made for another pixel format (ERROR_INVALID_PIXEL_FORMAT) fails.
BOOL wglMakeCurrent(HDC hdc, HGLRC context);
HGLRC wglGetCurrentContext();
// Presents the back buffer of the context last made current on the window (the main plane
// only), drawn with the calling thread's or made current for the moment.
BOOL wglSwapLayerBuffers(HDC hdc, UINT planes);

// ---- OpenGL 1.1 --------------------------------------------------------------------------

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLsizei = int;
using GLuint = unsigned int;
using GLubyte = unsigned char;
using GLfloat = float;
using GLclampf = float;
using GLdouble = double;
using GLvoid = void;

constexpr GLboolean GL_FALSE = 0;
constexpr GLboolean GL_TRUE = 1;

constexpr GLenum GL_NO_ERROR = 0;
constexpr GLenum GL_INVALID_ENUM = 0x0500;
constexpr GLenum GL_INVALID_VALUE = 0x0501;
constexpr GLenum GL_INVALID_OPERATION = 0x0502;
constexpr GLenum GL_OUT_OF_MEMORY = 0x0505;

constexpr GLenum GL_NONE = 0;
constexpr GLenum GL_FRONT_LEFT = 0x0400;
constexpr GLenum GL_FRONT_RIGHT = 0x0401;
constexpr GLenum GL_BACK_LEFT = 0x0402;
constexpr GLenum GL_BACK_RIGHT = 0x0403;
constexpr GLenum GL_FRONT = 0x0404;
constexpr GLenum GL_BACK = 0x0405;
constexpr GLenum GL_LEFT = 0x0406;
constexpr GLenum GL_RIGHT = 0x0407;
constexpr GLenum GL_FRONT_AND_BACK = 0x0408;

constexpr GLbitfield GL_DEPTH_BUFFER_BIT = 0x00000100;
constexpr GLbitfield GL_STENCIL_BUFFER_BIT = 0x00000400;
constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x00004000;

constexpr GLenum GL_QUADS = 0x0007;
constexpr GLenum GL_MODELVIEW = 0x1700;
constexpr GLenum GL_PROJECTION = 0x1701;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;

constexpr GLenum GL_DOUBLEBUFFER = 0x0C32;
constexpr GLenum GL_STEREO = 0x0C33;

constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_RGB = 0x1907;
constexpr GLenum GL_BGRA_EXT = 0x80E1;

constexpr GLenum GL_NEAREST = 0x2600;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;

// The error recorded first since the last call (the host's own, such as a draw buffer the
// pixel format does not have, before the driver's).
GLenum glGetError();
// GL_STEREO and GL_DOUBLEBUFFER answer the pixel format, not how the platform keeps the
// buffers.
void glGetBooleanv(GLenum name, GLboolean* values);
// A buffer the pixel format lacks (the right ones without stereo) records
// GL_INVALID_OPERATION and leaves the draw buffer as it was.
void glDrawBuffer(GLenum mode);
void glClear(GLbitfield mask);
void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void glMatrixMode(GLenum mode);
void glLoadIdentity();
void glRasterPos3f(GLfloat x, GLfloat y, GLfloat z);
void glBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
              GLfloat ymove, const GLubyte* bitmap);
void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels);
void glGenTextures(GLsizei count, GLuint* textures);
void glDeleteTextures(GLsizei count, const GLuint* textures);
void glBindTexture(GLenum target, GLuint texture);
void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const GLvoid* pixels);
void glTexParameteri(GLenum target, GLenum name, GLint value);
void glEnable(GLenum capability);
void glDisable(GLenum capability);
void glBegin(GLenum mode);
void glEnd();
void glColor3f(GLfloat red, GLfloat green, GLfloat blue);
void glTexCoord2f(GLfloat s, GLfloat t);
void glVertex2f(GLfloat x, GLfloat y);
void glVertex3f(GLfloat x, GLfloat y, GLfloat z);

// ---- GLU ---------------------------------------------------------------------------------

void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar);
void gluLookAt(GLdouble eyeX, GLdouble eyeY, GLdouble eyeZ, GLdouble centreX, GLdouble centreY,
               GLdouble centreZ, GLdouble upX, GLdouble upY, GLdouble upZ);

// ---- test hooks ----------------------------------------------------------------------------

// Whether the driver is taken to have a stereo visual: 1 yes, 0 no, -1 ask the driver (the
// default). Formats already set on windows stay as they are.
void HostSetOpenGLStereoVisual(int answer);
// Reads one colour buffer (GL_BACK_LEFT or GL_BACK_RIGHT) of the calling thread's current
// context: width x height pixels 0x00RRGGBB, rows from the bottom. False without a current
// context or such a buffer.
BOOL HostReadOpenGLBuffer(GLenum buffer, DWORD* pixels, int width, int height);
