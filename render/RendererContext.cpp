#include "runtime/RendererServices.h"

// The render context itself is not built yet: threads run without one.
RendererContext* CreateRendererContext() {
    return nullptr;
}
