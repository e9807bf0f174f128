// SDL's subsystems start and stop one at a time: the sound and the joysticks each start
// their own, under this lock.
#pragma once

#include <mutex>

namespace host {
std::mutex& SdlSubsystemLock();
}
