// The script runtime reaching up into the class library, for the layer check's own test.
#pragma once

#include "script/library/ZUNScriptLibrary.h"
