// A test of a lower folder reaching up, for the layer check's own test.
#include "runtime/EString.h"
#include "display/EWindow.h"
