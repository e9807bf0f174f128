// Windows paths as the system takes them.
#pragma once

#include <algorithm>
#include <string>

namespace host {

// Either separator means the directory separator here.
inline std::string PosixPath(const char* path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

} // namespace host
