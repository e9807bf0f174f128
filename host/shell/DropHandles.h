// Drop handles: what one drop of files carried, until DragFinish.
#pragma once

#include "host/shell.h"

#include <string>
#include <vector>

namespace host {

HDROP NewDropHandle(std::vector<std::string> paths, POINT point, bool inClient);
void FreeDropHandle(HDROP drop);

} // namespace host
