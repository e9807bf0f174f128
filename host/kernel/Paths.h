// Windows paths as the system takes them.
#pragma once

#include <algorithm>
#include <string>
#include <sys/types.h>

namespace host {

// Either separator means the directory separator here.
inline std::string PosixPath(const char* path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// openat2 of `path` beneath the directory `root`, where neither ".." nor a symbolic link
// may lead out (EXDEV) and an absolute path is refused: the descriptor, or -1 with errno.
int OpenBeneath(int root, const std::string& path, int flags, mode_t mode);

} // namespace host
