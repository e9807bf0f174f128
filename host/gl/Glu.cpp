// The platform's GLU, which draws through the context the platform has current.
#include "Glu.h"

#include <GL/glu.h>

namespace host::gl {

void Perspective(double fovy, double aspect, double zNear, double zFar) {
    ::gluPerspective(fovy, aspect, zNear, zFar);
}

void LookAt(double eyeX, double eyeY, double eyeZ, double centreX, double centreY, double centreZ,
            double upX, double upY, double upZ) {
    ::gluLookAt(eyeX, eyeY, eyeZ, centreX, centreY, centreZ, upX, upY, upZ);
}

} // namespace host::gl
