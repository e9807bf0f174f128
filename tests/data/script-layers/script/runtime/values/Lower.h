// A script runtime folder reaching up, for the layer check's own test.
#pragma once

#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/machine/ZUNContext.h"
