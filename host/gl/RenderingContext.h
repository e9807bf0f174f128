// A rendering context (HGLRC) as the Windows-form calls see it.
#pragma once

#include "PlatformContext.h"

#include "host/gl.h"

namespace host::gl {

struct RenderingContext {
    std::unique_ptr<PlatformContext> platform;
    int pixelFormat = 0;
    bool stereo = false;
    // Guarded by the context lock: the thread it is current on (0: none) and the window it
    // draws into there.
    DWORD thread = 0;
    HWND window = nullptr;
    // Touched only by the thread it is current on: recorded here, not by the driver.
    GLenum error = GL_NO_ERROR;
};

// The calling thread's current context, or null.
RenderingContext* CurrentContext();

} // namespace host::gl
