// A reply's header block from outside, as curl hands it over line by line: the lines are
// gathered into blocks (interim ones replaced), and every query HttpQueryInfoA answers is
// asked of the final block, as text and as a number, with short and long buffers, and the
// Content-Length answer goes through the internet file's reader. The first byte of each
// line chooses the response code curl would report when the line ends a block.
#include "host/inet/ReplyHeaders.h"
#include "runtime/EInternetSession.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    bool done = false;
    for (std::size_t at = 0; at < input.size() && !done;) {
        std::size_t end = input.find('\n', at);
        end = end == std::string::npos ? input.size() : end + 1;
        const long code = 100 + static_cast<unsigned char>(input[at]) % 5 * 50;
        done = host::inet::AddHeaderLine(lines, input.data() + at, end - at, code);
        at = end;
    }
    const DWORD levels[] = {
        HTTP_QUERY_CONTENT_TYPE, HTTP_QUERY_CONTENT_LENGTH, HTTP_QUERY_LAST_MODIFIED,
        HTTP_QUERY_STATUS_CODE,  HTTP_QUERY_STATUS_TEXT,    HTTP_QUERY_RAW_HEADERS_CRLF,
        HTTP_QUERY_LOCATION,     HTTP_QUERY_CUSTOM,         HTTP_QUERY_CUSTOM};
    const char* const custom[] = {"Transfer-Encoding", ""};
    for (std::size_t i = 0; i < sizeof levels / sizeof *levels; ++i) {
        for (const DWORD flag : {DWORD{0}, HTTP_QUERY_FLAG_NUMBER}) {
            for (const DWORD room : {DWORD{4}, DWORD{1 << 17}}) {
                std::vector<char> buffer(room, 0);
                if (levels[i] == HTTP_QUERY_CUSTOM)
                    std::strncpy(buffer.data(), custom[i % 2], room - 1);
                DWORD length = room, index = 0;
                while (host::inet::QueryInfo(lines, levels[i] | flag, buffer.data(), &length,
                                             &index)) {
                    volatile unsigned sum = 0;
                    for (DWORD k = 0; k < length; ++k)
                        sum = sum + static_cast<unsigned char>(buffer[k]);
                    if (levels[i] == HTTP_QUERY_CONTENT_LENGTH && !flag)
                        sum = sum + ParseContentLength(buffer.data());
                    if (index > 1000)
                        break;
                    length = room;
                    if (levels[i] == HTTP_QUERY_CUSTOM)
                        std::strncpy(buffer.data(), custom[i % 2], room - 1);
                }
            }
        }
    }
    return 0;
}
