// PASV replies from outside: a reply is taken only when it is a 227 with six numbers of 0 to
// 255 in parentheses, and the port it gives is the last two of them.
#include "runtime/FtpReplies.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    std::uint32_t address = 0;
    unsigned port = 0;
    if (!ParsePassiveReply(reply.c_str(), address, port))
        return 0;
    const std::string text = reply.c_str();
    if (text.compare(0, 3, "227") != 0 || text.find('(') == std::string::npos || port == 0 ||
        port > 65535 || std::count(text.begin(), text.end(), ',') < 5)
        std::abort();
    return 0;
}
