// Path helpers the installer's run and uninstall share: script paths as POSIX paths, and
// their components.
#pragma once

#include "runtime/EString.h"
#include "runtime/EWideString.h"

#include <string>
#include <vector>

// The text in the system code page with either separator as "/".
inline std::string SetupPosixPath(const EWideString& text) {
    const EString narrow(text.GetBuffer() ? text.GetBuffer() : u"");
    std::string result(narrow.GetBuffer() ? narrow.GetBuffer() : "", narrow.GetLength());
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

// The components of a path, "." and empty ones dropped; false for ".." or a zero byte.
inline bool SetupPathComponents(const std::string& path, std::vector<std::string>& parts) {
    if (path.find('\0') != std::string::npos)
        return false;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return true;
}
