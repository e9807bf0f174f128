// SDL's subsystems start and stop one at a time: the sound and the joysticks each start
// their own, under this lock. The sound devices open SDL's output the same way.
#pragma once

#include "host/mmsystem.h"

#include <SDL.h>

#include <mutex>

namespace host {

std::mutex& SdlSubsystemLock();

// Opens SDL's output in exactly the PCM format, pulling about 20 ms a period through
// `fill`, paused; the named device or, for null, the default one. 0 when SDL's audio
// cannot start or the device cannot be opened.
SDL_AudioDeviceID OpenSdlOutput(const WAVEFORMATEX& format, const char* name,
                                SDL_AudioCallback fill, void* user);

} // namespace host
