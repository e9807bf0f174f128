// Bounds on resident memory for the sanitizer a test runs under.
#pragma once

#include <cstdint>

namespace kmwtest {

// ThreadSanitizer keeps four bytes of shadow for every byte the code allocates and writes,
// and fills every block calloc gives (so zero pages cost what written ones do); the other
// sanitizers add little to what a step holds.
inline std::uint64_t SanitizerMemoryBound(std::uint64_t bytes) {
#if defined(__SANITIZE_THREAD__)
    return bytes * 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return bytes * 5;
#else
    return bytes;
#endif
#else
    return bytes;
#endif
}

} // namespace kmwtest
