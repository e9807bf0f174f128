// The reply's header block as curl hands it over, line by line, and the answers of
// HttpQueryInfoA read from it. What a server sends here is outside input.
#include "ReplyHeaders.h"

#include "host/files.h"
#include "host/kernel.h"

#include <cstring>
#include <strings.h>

namespace host::inet {
namespace {

constexpr std::size_t kMaxLines = 1000;

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

const char* HeaderNameOf(DWORD level) {
    switch (level) {
    case HTTP_QUERY_CONTENT_TYPE:
        return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH:
        return "Content-Length";
    case HTTP_QUERY_LAST_MODIFIED:
        return "Last-Modified";
    case HTTP_QUERY_LOCATION:
        return "Location";
    default:
        return nullptr;
    }
}

// The status line's code and text.
void SplitStatus(const std::vector<std::string>& lines, std::string& code, std::string& text) {
    // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, giving the code "404" and the text "Not
    // Found". With no second space the code runs to the end of the line and the text is empty.
    const std::string status = lines.empty() ? std::string() : lines[0];
    const std::size_t first = status.find(' ');
    const std::size_t second = first == std::string::npos ? first : status.find(' ', first + 1);
    code =
        first == std::string::npos ? std::string() : status.substr(first + 1, second - first - 1);
    text = second == std::string::npos ? std::string() : status.substr(second + 1);
}

// The text a level asks for; false when the response has none.
bool QueryText(const std::vector<std::string>& lines, DWORD level, const std::string& custom,
               DWORD n, std::string& value) {
    std::string code, text;
    SplitStatus(lines, code, text);
    switch (level) {
    case HTTP_QUERY_STATUS_CODE:
        value = code;
        // The status levels and the raw block exist once, so any index above 0 finds nothing,
        // which ends a caller's loop over the index.
        return n == 0 && !code.empty();
    case HTTP_QUERY_STATUS_TEXT:
        value = text;
        return n == 0 && !lines.empty();
    case HTTP_QUERY_RAW_HEADERS_CRLF:
        value.clear();
        for (const std::string& line : lines)
            value += line + "\r\n";
        // The stored lines have lost their line ends; each gets CRLF back, and this extra one is
        // the empty line that closes the block.
        value += "\r\n";
        return n == 0 && !lines.empty();
    case HTTP_QUERY_CUSTOM:
        return FindHeader(lines, custom, n, value);
    default:
        // The null test must come first: FindHeader takes a std::string, which cannot be built
        // from a null pointer.
        return HeaderNameOf(level) && FindHeader(lines, HeaderNameOf(level), n, value);
    }
}

bool ParseNumber(const std::string& text, DWORD& number) {
    // Ten digits always fit in 64 bits, so stoull cannot throw here. The range check below then
    // refuses ten-digit values beyond a DWORD: 4294967295 passes, 4294967296 does not.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long value = std::stoull(text);
    number = DWORD(value);
    return value <= 0xFFFFFFFFull;
}

} // namespace

bool AddHeaderLine(std::vector<std::string>& lines, const char* data, std::size_t size, long code) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A status line replaces whatever was collected, so the headers of an interim or earlier reply
    // do not mix with those of the next one. It also keeps the status line at index 0, where
    // SplitStatus and FindHeader expect it.
    if (line.size() >= 5 && strncasecmp(line.c_str(), "HTTP/", 5) == 0) {
        lines.assign(1, line);
    } else if (line.empty()) {
        // An interim 1xx block is followed by the real one.
        return code >= 200;
    } else if (lines.size() < kMaxLines) {
        // Past the limit lines are dropped without an error, while the empty line is still
        // recognised and can end the block.
        lines.push_back(line);
    }
    return false;
}

// The value of the nth header called `name` in the block's lines.
bool FindHeader(const std::vector<std::string>& lines, const std::string& name, DWORD n,
                std::string& value) {
    // Index 0 is the status line, not a header.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t colon = line.find(':');
        // Comparing the colon's position with the name's length demands a whole-name match, and
        // drops lines without a colon, since npos equals no name's length.
        if (colon != name.size() || strncasecmp(line.c_str(), name.c_str(), colon) != 0)
            continue;
        // Only matching lines count down, so n = 1 skips the first match and takes the second.
        if (n-- != 0)
            continue;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        const std::size_t end = line.find_last_not_of(" \t");
        // For "Age:  5 " the colon is at 3 and start and end are both 6, giving "5". A header with
        // only blanks after the colon is found, with an empty value.
        value = start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
        return true;
    }
    return false;
}

BOOL QueryInfo(const std::vector<std::string>& lines, DWORD infoLevel, void* buffer, DWORD* length,
               DWORD* index) {
    // A null buffer is allowed only with a length of 0, which then always ends in
    // ERROR_INSUFFICIENT_BUFFER and the needed size.
    if (!length || (!buffer && *length))
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD level = infoLevel & 0xFFFF;
    std::string custom;
    if (level == HTTP_QUERY_CUSTOM) {
        if (!buffer)
            return Fail(ERROR_INVALID_PARAMETER);
        const char* name = static_cast<const char*>(buffer);
        // For a custom query the buffer brings the header's name in and takes the value out, so
        // the name is copied before anything is written. It may lack a terminator within *length.
        custom.assign(name, strnlen(name, *length));
    }
    std::string value;
    if (!QueryText(lines, level, custom, index ? *index : 0, value))
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        DWORD number = 0;
        if (!ParseNumber(value, number))
            return Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        if (*length < sizeof number) {
            *length = sizeof number;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, &number, sizeof number);
        *length = sizeof number;
    } else {
        // The value needs room for its terminator: "text/html" has 9 characters, so a length of 9
        // fails and reports 10, while a length of 10 succeeds and reports 9.
        if (*length <= value.size()) {
            *length = DWORD(value.size() + 1);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        *length = DWORD(value.size());
    }
    // Only a successful answer advances the index, so a call that failed for lack of room can be
    // repeated for the same header.
    if (index)
        ++*index;
    return TRUE;
}

} // namespace host::inet
