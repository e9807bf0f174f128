// GLU's matrix helpers, called on the context current on the calling thread. Kept apart
// from host/gl.h: the platform's own GLU header declares the same names.
#pragma once

namespace host::gl {

void Perspective(double fovy, double aspect, double zNear, double zFar);
void LookAt(double eyeX, double eyeY, double eyeZ, double centreX, double centreY, double centreZ,
            double upX, double upY, double upZ);

} // namespace host::gl
