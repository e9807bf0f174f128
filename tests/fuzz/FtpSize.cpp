// RETR replies from outside: the announced size must be the unsigned decimal number right
// after the first parenthesis (blanks and control characters skipped), or unknown.
#include "runtime/FtpReplies.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::string text = reply.c_str();
    const unsigned size32 = ParseRetrieveSize(reply.c_str());
    // A reference reading of the same text.
    std::size_t at = text.find('(');
    std::uint64_t expected = FTP_UNKNOWN_SIZE;
    if (at != std::string::npos) {
        while (++at < text.size() &&
               (static_cast<unsigned char>(text[at]) <= ' ' || text[at] == 0x7F)) {
        }
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        const std::string digits = text.substr(at, end - at);
        const std::size_t first = digits.find_first_not_of('0');
        const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
        if (!digits.empty() && significant.size() <= 10) {
            const std::uint64_t value = std::stoull(significant);
            expected = value < FTP_UNKNOWN_SIZE ? value : FTP_UNKNOWN_SIZE;
        }
    }
    if (size32 != expected)
        std::abort();
    return 0;
}
