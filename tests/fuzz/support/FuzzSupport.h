// Helpers the fuzz targets share. Header-only: every target is one source file, built both
// as a libFuzzer executable and as a corpus replay.
#pragma once

#include "runtime/KMWLibrary.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fuzzsupport {

inline void StartLibrary() {
    static const int started = kmwInitializeLibrary();
    (void)started;
}

// A property the target checks: when it fails, the fuzzer gets a crash with the reason.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

inline bool StartsWith(const std::uint8_t* data, std::size_t size, const char* magic) {
    const std::size_t n = std::strlen(magic);
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// A folder of this process's own for files a target writes: below $KMW_FUZZ_SCRATCH (which
// tools/run-fuzz sets and removes afterwards, for processes that end abruptly), else in
// memory where the system has a memory file system. Removed when the process ends normally.
inline const std::string& ScratchFolder() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string* folder = [] {
        const char* base = std::getenv("KMW_FUZZ_SCRATCH");
        std::string pattern = base ? base : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/kmw-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return new std::string(pattern);
    }();
    return *folder;
}

// A new folder of the given name inside the scratch folder, so it goes when the scratch
// folder does.
inline std::string ScratchSubfolder(const char* name) {
    std::string path = ScratchFolder() + "/" + name;
    std::error_code failed;
    if (!std::filesystem::create_directory(path, failed) || failed)
        std::abort();
    return path;
}

} // namespace fuzzsupport
