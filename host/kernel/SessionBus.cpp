/*
 * Makes sure DBUS_SESSION_BUS_ADDRESS holds a non-empty value: one already set stays, otherwise it
 * names the runtime directory's socket or a disabled bus. The choice is written to the process
 * environment, where later lookups find it.
 */
#include "SessionBus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace host {

namespace {

// A bus address's value: bytes other than these are written %XX.
std::string EscapedAddressValue(const std::string& value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    // Unsigned, so that a byte of 0x80 or more still shifts to an index from 0 to 15: 0xC3 becomes
    // %c3.
    for (const unsigned char c : value) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return escaped;
}

} // namespace

void SettleSessionBus() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr const char* kAddress = "DBUS_SESSION_BUS_ADDRESS";
        const char* given = std::getenv(kAddress);
        if (given && *given)
            return;
        std::string address = "disabled:";
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            const std::string socket = std::string(runtime) + "/bus";
            struct stat status {};
            // A plain file or directory of that name does not count, only a socket.
            if (stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
                address = "unix:path=" + EscapedAddressValue(socket);
        }
        setenv(kAddress, address.c_str(), 1);
    });
}

} // namespace host
