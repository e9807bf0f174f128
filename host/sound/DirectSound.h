// The layer's DirectSound class, made by CoCreateInstance through the COM table.
#pragma once

#include "host/dsound.h"

namespace host {
HRESULT CreateDirectSoundInstance(REFIID iid, void** out);
}
