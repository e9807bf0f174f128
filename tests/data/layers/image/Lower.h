// A lower folder reaching up, for the layer check's own test.
#pragma once

#include "image/DAVImageInfo.h"
#include "paint/PainterContext.h"
