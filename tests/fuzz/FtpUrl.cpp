// FTP URLs from outside: the parts must come from the text, the path must start with a
// slash, the port must be one a socket can take, and escaping must give only URL-safe text.
#include "runtime/FtpReplies.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const std::string url(reinterpret_cast<const char*>(data), size);
    EString host, path, user, password;
    unsigned port = 0;
    if (ParseURL(url.c_str(), host, port, path, user, password) == QOR_SUCCESS) {
        const std::string text = url.c_str();
        if (port < 1 || port > 65535 || !path.GetBuffer() || path.GetBuffer()[0] != '/' ||
            host.GetLength() > text.size() || path.GetLength() > text.size() + 1 ||
            user.GetLength() + password.GetLength() > text.size())
            std::abort();
        if ((user.GetLength() || password.GetLength()) && text.find('@') == std::string::npos)
            std::abort();
    }
    const EString escaped = EscapeURL(url.c_str());
    const std::string safe = escaped.GetBuffer() ? escaped.GetBuffer() : "";
    if (safe.size() != escaped.GetLength() || safe.size() > 3 * std::strlen(url.c_str()))
        std::abort();
    for (const char c : safe)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F)
            std::abort();
    return 0;
}
