// The socket line reader over network bytes that arrive in pieces. The first byte sets the
// piece size; every line taken must end at its first line feed, and the lines and what is
// left must give back the bytes in order.
#include "runtime/ESocket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const size_t piece = 1 + data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    EStreamBuffer buffer;
    std::string taken;
    for (size_t at = 0; at < input.size(); at += piece) {
        const size_t n = std::min(piece, input.size() - at);
        if (buffer.Write(input.data() + at, unsigned(n)) != n)
            std::abort();
        EString line;
        for (int length; (length = TakeLine(buffer, line)) >= 0;) {
            const std::string text(line.GetBuffer(), line.GetLength());
            if (text.size() != size_t(length) || text.empty() || text.back() != '\n' ||
                text.find('\n') != text.size() - 1)
                std::abort();
            taken += text;
        }
    }
    std::string rest(buffer.GetLength(), '\0');
    buffer.Read(rest.data(), unsigned(rest.size()));
    if (rest.find('\n') != std::string::npos || taken + rest != input)
        std::abort();
    return 0;
}
