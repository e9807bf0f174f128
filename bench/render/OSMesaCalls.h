// The GL entry points of OSMesa itself, for the benchmarks that draw with llvmpipe: the
// process's libGL would dispatch to no context.
#pragma once

#include <GL/gl.h>
#include <GL/osmesa.h>

struct GLCalls {
#define GL_CALL(name)                                                                              \
    decltype(&::name) name = reinterpret_cast<decltype(&::name)>(OSMesaGetProcAddress(#name));
    GL_CALL(glViewport)
    GL_CALL(glMatrixMode)
    GL_CALL(glLoadIdentity)
    GL_CALL(glFrustum)
    GL_CALL(glOrtho)
    GL_CALL(glEnable)
    GL_CALL(glDepthFunc)
    GL_CALL(glShadeModel)
    GL_CALL(glLightfv)
    GL_CALL(glLightModelfv)
    GL_CALL(glMaterialfv)
    GL_CALL(glMaterialf)
    GL_CALL(glEnableClientState)
    GL_CALL(glVertexPointer)
    GL_CALL(glNormalPointer)
    GL_CALL(glColorPointer)
    GL_CALL(glClear)
    GL_CALL(glDrawArrays)
    GL_CALL(glFinish)
    GL_CALL(glReadPixels)
    GL_CALL(glLoadMatrixf)
    GL_CALL(glDrawElements)
    GL_CALL(glFrontFace)
#undef GL_CALL
};
