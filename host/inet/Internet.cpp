// WinINet's synchronous download calls on libcurl's multi interface: the caller's thread
// drives its own transfer, so a request needs no thread of the layer's, and the idle limit
// is watched between polls.
#include "host/files.h"
#include "host/kernel.h"
#include "../kernel/RecordTable.h"
#include "host/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr DWORD kConnectMs = 30000;
constexpr DWORD kIdleMs = 60000;
constexpr int kPollStepMs = 200;
// The system store stays trusted when a test adds a file of its own.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

struct Settings {
    std::mutex lock;
    std::string extraCaFile;
    DWORD connectMs = 0;
    DWORD idleMs = 0;
};

Settings& Shared() {
    static auto* settings = new Settings;
    return *settings;
}

struct Session {
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
};

struct Request {
    ~Request();

    std::mutex lock;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::size_t bodyOffset = 0;
    // The lines of the last response's header block, its status line first.
    std::vector<std::string> headerLines;
    bool headersDone = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    Clock::time_point lastActivity = Clock::now();
    DWORD idleMs = kIdleMs;
};

Request::~Request() {
    if (multi && easy)
        curl_multi_remove_handle(multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
}

struct Handle {
    std::shared_ptr<Session> session;
    std::shared_ptr<Request> request;
};

host::RecordTable<Handle>& Handles() {
    static auto* handles = new host::RecordTable<Handle>(0x6E000000);
    return *handles;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

bool IsHttps(const std::string& url) {
    return StartsWithNoCase(url, "https://");
}

bool IsHttp(const std::string& url) {
    return StartsWithNoCase(url, "http://") || IsHttps(url);
}

DWORD ErrorOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
        return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_WEIRD_SERVER_REPLY:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    request->body.append(data, size * count);
    request->headersDone = true;
    request->lastActivity = Clock::now();
    return size * count;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    std::string line(data, size * count);
    request->lastActivity = Clock::now();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (StartsWithNoCase(line, "HTTP/")) {
        request->headerLines.assign(1, line);
    } else if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &code);
        // An interim 1xx block is followed by the real one.
        if (code >= 200)
            request->headersDone = true;
    } else if (request->headerLines.size() < 1000) {
        request->headerLines.push_back(line);
    }
    return size * count;
}

// Collects the finished transfer's result, if it has finished.
void TakeResult(Request& request) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(request.multi, &left))
        if (message->msg == CURLMSG_DONE) {
            request.finished = true;
            request.result = message->data.result;
        }
}

// Runs the transfer until `ready` holds, it ends, or it has been idle too long.
template <class Ready> void Drive(Request& request, Ready ready) {
    while (!ready() && !request.finished) {
        int running = 0;
        if (curl_multi_perform(request.multi, &running) != CURLM_OK) {
            request.finished = true;
            request.result = CURLE_RECV_ERROR;
            break;
        }
        TakeResult(request);
        if (ready() || request.finished)
            break;
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                              Clock::now() - request.lastActivity)
                              .count();
        if (idle >= long(request.idleMs)) {
            request.finished = true;
            request.result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const int wait = int(std::min<long>(kPollStepMs, long(request.idleMs) - idle));
        curl_multi_poll(request.multi, nullptr, 0, wait, nullptr);
    }
}

curl_slist* HeaderList(const char* headers, DWORD length) {
    if (!headers)
        return nullptr;
    const std::string text(headers, length == DWORD(-1) ? std::strlen(headers) : length);
    curl_slist* list = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line.find('\0') == std::string::npos)
            list = curl_slist_append(list, line.c_str());
        start = end + 1;
    }
    return list;
}

void SetSecurity(CURL* easy) {
    Settings& settings = Shared();
    std::lock_guard guard(settings.lock);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.extraCaFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.extraCaFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, kSystemCaPath);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     long(settings.connectMs ? settings.connectMs : kConnectMs));
}

void SetProxy(CURL* easy, const Session& session) {
    if (session.accessType == INTERNET_OPEN_TYPE_DIRECT)
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    else if (session.accessType == INTERNET_OPEN_TYPE_PROXY)
        curl_easy_setopt(easy, CURLOPT_PROXY, session.proxy.c_str());
}

std::shared_ptr<Request> Start(const Session& session, const std::string& url, const char* headers,
                               DWORD headersLength) {
    auto request = std::make_shared<Request>();
    request->multi = curl_multi_init();
    request->easy = curl_easy_init();
    if (!request->multi || !request->easy)
        return nullptr;
    {
        Settings& settings = Shared();
        std::lock_guard guard(settings.lock);
        request->idleMs = settings.idleMs ? settings.idleMs : kIdleMs;
    }
    CURL* easy = request->easy;
    request->headers = HeaderList(headers, headersLength);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
    SetSecurity(easy);
    SetProxy(easy, session);
    if (curl_multi_add_handle(request->multi, easy) != CURLM_OK)
        return nullptr;
    return request;
}

// The next URL when the response sends the client on, else empty.
std::string RedirectOf(Request& request) {
    long code = 0;
    char* location = nullptr;
    curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(request.easy, CURLINFO_REDIRECT_URL, &location);
    return code >= 300 && code < 400 && location ? std::string(location) : std::string();
}

std::shared_ptr<Request> FindRequest(HINTERNET handle) {
    const auto found = Handles().Find(handle);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!found->request)
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return found->request;
}

} // namespace

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char*,
                        DWORD) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto session = std::make_shared<Session>();
    session->agent = agent ? agent : "";
    session->accessType = accessType;
    session->proxy = proxy ? proxy : "";
    return Handles().Add<HINTERNET>(Handle{std::move(session), nullptr});
}

HINTERNET InternetOpenUrlA(HINTERNET sessionHandle, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR) {
    const auto found = Handles().Find(sessionHandle);
    if (!found || !found->session) {
        SetLastError(found ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!url || !IsHttp(url)) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        std::shared_ptr<Request> request = Start(*found->session, current, headers, headersLength);
        if (!request) {
            SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
            return nullptr;
        }
        Drive(*request, [&] { return request->headersDone; });
        if (!request->headersDone) {
            SetLastError(
                ErrorOf(request->result == CURLE_OK ? CURLE_GOT_NOTHING : request->result));
            return nullptr;
        }
        const std::string next =
            (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? std::string() : RedirectOf(*request);
        if (next.empty())
            return Handles().Add<HINTERNET>(Handle{nullptr, std::move(request)});
        // Never from https down to http, and no other scheme at all.
        if (redirects == kMaxRedirects || !IsHttp(next) || (IsHttps(current) && !IsHttps(next))) {
            SetLastError(ERROR_HTTP_REDIRECT_FAILED);
            return nullptr;
        }
        current = next;
    }
}

BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read) {
    if (!read || (!buffer && toRead))
        return Fail(ERROR_INVALID_PARAMETER);
    *read = 0;
    const std::shared_ptr<Request> request = FindRequest(file);
    if (!request)
        return FALSE;
    std::lock_guard guard(request->lock);
    auto* bytes = static_cast<char*>(buffer);
    DWORD done = 0;
    while (done < toRead) {
        const std::size_t available = request->body.size() - request->bodyOffset;
        const std::size_t take = std::min<std::size_t>(available, toRead - done);
        std::memcpy(bytes + done, request->body.data() + request->bodyOffset, take);
        request->bodyOffset += take;
        done += DWORD(take);
        if (request->bodyOffset == request->body.size()) {
            request->body.clear();
            request->bodyOffset = 0;
        }
        if (done == toRead)
            break;
        if (request->finished) {
            // Bytes already taken are given; the failure comes with the next call.
            if (request->result != CURLE_OK && done == 0)
                return Fail(ErrorOf(request->result));
            break;
        }
        Drive(*request, [&] { return !request->body.empty(); });
    }
    *read = done;
    return TRUE;
}

namespace {

// The value of the nth header called `name` in the block's lines.
bool FindHeader(const std::vector<std::string>& lines, const std::string& name, DWORD n,
                std::string& value) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon != name.size() || strncasecmp(line.c_str(), name.c_str(), colon) != 0)
            continue;
        if (n-- != 0)
            continue;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        const std::size_t end = line.find_last_not_of(" \t");
        value = start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
        return true;
    }
    return false;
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
    const std::string status = lines.empty() ? std::string() : lines[0];
    const std::size_t first = status.find(' ');
    const std::size_t second = first == std::string::npos ? first : status.find(' ', first + 1);
    code =
        first == std::string::npos ? std::string() : status.substr(first + 1, second - first - 1);
    text = second == std::string::npos ? std::string() : status.substr(second + 1);
}

// The text a level asks for; false when the response has none.
bool QueryText(const Request& request, DWORD level, const std::string& custom, DWORD n,
               std::string& value) {
    const std::vector<std::string>& lines = request.headerLines;
    std::string code, text;
    SplitStatus(lines, code, text);
    switch (level) {
    case HTTP_QUERY_STATUS_CODE:
        value = code;
        return n == 0 && !code.empty();
    case HTTP_QUERY_STATUS_TEXT:
        value = text;
        return n == 0 && !lines.empty();
    case HTTP_QUERY_RAW_HEADERS_CRLF:
        value.clear();
        for (const std::string& line : lines)
            value += line + "\r\n";
        value += "\r\n";
        return n == 0 && !lines.empty();
    case HTTP_QUERY_CUSTOM:
        return FindHeader(lines, custom, n, value);
    default:
        return HeaderNameOf(level) && FindHeader(lines, HeaderNameOf(level), n, value);
    }
}

bool ParseNumber(const std::string& text, DWORD& number) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long value = std::stoull(text);
    number = DWORD(value);
    return value <= 0xFFFFFFFFull;
}

} // namespace

BOOL HttpQueryInfoA(HINTERNET file, DWORD infoLevel, void* buffer, DWORD* length, DWORD* index) {
    if (!length || (!buffer && *length))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<Request> request = FindRequest(file);
    if (!request)
        return FALSE;
    const DWORD level = infoLevel & 0xFFFF;
    std::string custom;
    if (level == HTTP_QUERY_CUSTOM) {
        if (!buffer)
            return Fail(ERROR_INVALID_PARAMETER);
        const char* name = static_cast<const char*>(buffer);
        custom.assign(name, strnlen(name, *length));
    }
    std::string value;
    {
        std::lock_guard guard(request->lock);
        if (!QueryText(*request, level, custom, index ? *index : 0, value))
            return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    }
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
        if (*length <= value.size()) {
            *length = DWORD(value.size() + 1);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        *length = DWORD(value.size());
    }
    if (index)
        ++*index;
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    return Handles().Remove(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

void HostSetInternetExtraCaFile(const char* path) {
    Settings& settings = Shared();
    std::lock_guard guard(settings.lock);
    settings.extraCaFile = path ? path : "";
}

void HostSetInternetTimeouts(DWORD connectMs, DWORD idleMs) {
    Settings& settings = Shared();
    std::lock_guard guard(settings.lock);
    settings.connectMs = connectMs;
    settings.idleMs = idleMs;
}
