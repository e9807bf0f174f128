// The Windows error code that stands for a POSIX errno value.
#pragma once

#include "host/types.h"

namespace host {

DWORD ErrorFromErrno(int error);

} // namespace host
