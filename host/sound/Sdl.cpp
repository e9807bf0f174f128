#include "Sdl.h"

namespace host {

std::mutex& SdlSubsystemLock() {
    static std::mutex lock;
    return lock;
}

} // namespace host
