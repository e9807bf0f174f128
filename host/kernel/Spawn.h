// Children started with posix_spawn.
#pragma once

#include <csignal>
#include <spawn.h>

namespace host {

// Attributes under which a child starts as a fresh program would: nothing blocked, no signal
// ignored. The caller destroys them.
inline void InitFreshChildAttributes(posix_spawnattr_t* attributes) {
    posix_spawnattr_init(attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setsigdefault(attributes, &all);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

} // namespace host
