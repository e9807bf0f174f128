// Control-connection bytes from outside, arriving in pieces: lines are gathered into
// replies as the connection does; a multi-line reply ends only with its code and a blank,
// and every finished reply goes through the PASV and RETR readers. The first byte sets the
// piece size.
#include "runtime/ESocket.h"
#include "runtime/FtpReplies.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16))
        return 0;
    const size_t piece = 1 + data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    EStreamBuffer buffer;
    EString first, line;
    bool open = false;
    unsigned lines = 0;
    for (size_t at = 0; at < input.size(); at += piece) {
        const size_t n = std::min(piece, input.size() - at);
        if (buffer.Write(input.data() + at, unsigned(n)) != n)
            std::abort();
        while (TakeLine(buffer, line) >= 0) {
            if (!open) {
                first = line;
                lines = 0;
            }
            ++lines;
            open = !IsLastReplyLine(first, line);
            if (open)
                continue;
            const std::string text(line.GetBuffer(), line.GetLength());
            const std::string opening(first.GetBuffer(), first.GetLength());
            if (lines > 1 && (text.size() < 4 || text.compare(0, 3, opening, 0, 3) != 0 ||
                              text[3] != ' ' || opening[3] != '-'))
                std::abort();
            std::uint32_t address = 0;
            unsigned port = 0;
            ParsePassiveReply(line.GetBuffer(), address, port);
            ParseRetrieveSize(line.GetBuffer());
        }
    }
    return 0;
}
