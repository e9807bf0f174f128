// WinINet's synchronous download calls on libcurl's multi interface: the caller's thread
// drives its own transfer, so a request needs no thread of the layer's, and the idle limit
// is watched between polls. Another thread may stop a transfer at any time: the reader's
// poll is woken and curl's progress callback ends the transfer.
#include "host/files.h"
#include "host/kernel.h"
#include "../kernel/RecordTable.h"
#include "host/wininet.h"
#include "ReplyHeaders.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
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
// Longest single wait in Drive, so the stop flag and the idle limit are looked at again at least
// this often even when no socket stirs.
constexpr int kPollStepMs = 200;
// A body slower than this over the idle limit fails, so that a server dripping a byte now
// and then cannot hold a reader for ever.
constexpr long kMinimumRate = 64;
// The system store stays trusted when a test adds a file of its own.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

// A limit of 0 here means the built-in default, which is put in when a transfer starts. The lock
// covers the fields because the setters may run while another thread is opening a URL.
struct Settings {
    std::mutex lock;
    std::string extraCaFile;
    DWORD connectMs = 0;
    DWORD idleMs = 0;
};

// The object is never deleted, so it outlives static destruction and a thread still downloading at
// exit finds a live mutex.
Settings& Shared() {
    static auto* settings = new Settings;
    return *settings;
}

struct Session {
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
};

// One transfer and all that curl points back to. Start hands curl the raw address of this object
// for its callbacks, so it must stay in place for as long as the easy handle lives; owning the
// handle ensures that.
struct Request {
    ~Request();

    // Held by the reader while it drives the transfer.
    std::mutex lock;
    // Held around the header lines, which a query reads while a reader drives.
    std::mutex headerLock;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // Bytes received but not yet read; those before bodyOffset have already been given out. Curl
    // runs only inside Drive, so this grows only while a caller is opening or reading.
    std::string body;
    std::size_t bodyOffset = 0;
    // The lines of the last response's header block, its status line first.
    std::vector<std::string> headerLines;
    // Set by the callbacks and by Drive on whichever thread drives: the opening thread before the
    // handle exists, afterwards a reader holding lock.
    bool headersDone = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    // Starts at creation and moves only when header or body bytes arrive, so resolving, connecting
    // and waiting for the first reply all count as idle time.
    Clock::time_point lastActivity = Clock::now();
    DWORD idleMs = kIdleMs;
    // The body's length as curl counts it (a Content-Length that chunked coding overrides
    // is not), -1 when unknown; set once the headers are in.
    curl_off_t bodyLength = -1;
    std::atomic<bool> stopped{false};
};

// The order matters: the easy handle leaves the multi handle before either is cleaned up, and the
// header list goes last because curl uses it without copying it. Each handle is tested since Start
// may drop a request that is only half built.
Request::~Request() {
    if (multi && easy)
        curl_multi_remove_handle(multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
}

// Exactly one of the two is set, and that tells a session handle from a request handle. A request
// keeps no link to its session, so closing the session leaves its open requests working.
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

// Translates curl's results and also those Drive sets itself: its idle limit shares the timeout
// code with curl's low-speed check, and a stop maps to the cancelled error whether the callback or
// Drive noticed it. Codes not listed become the internal error.
DWORD ErrorOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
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

// Runs inside curl_multi_perform on the driving thread. Returning any count but the full one would
// make curl fail the transfer. Body bytes also prove that the headers are over, so headersDone is
// set here as well.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    request->body.append(data, size * count);
    request->headersDone = true;
    request->lastActivity = Clock::now();
    return size * count;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    request->lastActivity = Clock::now();
    long code = 0;
    curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &code);
    std::lock_guard guard(request->headerLock);
    // A true result is what lets the Drive call in InternetOpenUrlA return.
    if (host::inet::AddHeaderLine(request->headerLines, data, size * count, code))
        request->headersDone = true;
    return size * count;
}

// The body's length as curl will count it: unknown under a transfer coding, whatever
// Content-Length claims, since curl then reads to the coding's end.
curl_off_t BodyLength(Request& request) {
    // The lock is held only for the search of the lines; curl's own figure needs none, as the only
    // caller is the thread that drove the transfer. Curl too reports -1 when it knows no length.
    std::string coding;
    {
        std::lock_guard guard(request.headerLock);
        if (host::inet::FindHeader(request.headerLines, "Transfer-Encoding", 0, coding))
            return -1;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(request.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

// Ends the transfer once another thread has stopped it.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<Request*>(user)->stopped.load() ? 1 : 0;
}

// Collects the finished transfer's result, if it has finished.
void TakeResult(Request& request) {
    int left = 0;
    // The queue is read until empty, since other messages could stand before the final one. The
    // result must be copied out here because curl frees the message with the handle.
    while (CURLMsg* message = curl_multi_info_read(request.multi, &left))
        if (message->msg == CURLMSG_DONE) {
            request.finished = true;
            request.result = message->data.result;
        }
}

// Runs the transfer until `ready` holds, it ends, or it has been idle too long.
template <class Ready> void Drive(Request& request, Ready ready) {
    // The condition is tested before any work, so a call whose data is already there never touches
    // the network. It is tested again after each perform because the callbacks run in there and
    // may have fulfilled it.
    while (!ready() && !request.finished) {
        int running = 0;
        if (curl_multi_perform(request.multi, &running) != CURLM_OK) {
            request.finished = true;
            request.result = CURLE_RECV_ERROR;
            break;
        }
        // Collected before the stop and idle checks, so a transfer that completed in this very
        // round keeps its own result instead of being reported as cancelled or timed out.
        TakeResult(request);
        if (ready() || request.finished)
            break;
        // Catches a stop in a round where curl did not call the progress callback.
        if (request.stopped) {
            request.finished = true;
            request.result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                              Clock::now() - request.lastActivity)
                              .count();
        if (idle >= long(request.idleMs)) {
            request.finished = true;
            request.result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // The wait is cut short near the limit: with idleMs 60000 and 59900 ms already idle it is
        // 100 ms, not 200. It stays above 0 because the check before has ruled out idle >= idleMs.
        // Socket activity or curl_multi_wakeup ends the poll early.
        const int wait = int(std::min<long>(kPollStepMs, long(request.idleMs) - idle));
        curl_multi_poll(request.multi, nullptr, 0, wait, nullptr);
    }
}

// Splits at each CR or LF and skips the empty pieces between them. For "A: 1\r\nB: 2" the first
// line ends at 4, the LF at 5 gives an empty line that is dropped, and "B: 2" starts at 6. Lines
// holding a NUL are left out, as curl would see only the part before it. The caller owns the list.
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
    // Curl copies the strings it is given, so the settings may change once the lock is released.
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

// Any access type other than these two, INTERNET_OPEN_TYPE_PRECONFIG included, sets nothing and
// leaves curl to its own choice, which takes in the proxy environment variables.
void SetProxy(CURL* easy, const Session& session) {
    if (session.accessType == INTERNET_OPEN_TYPE_DIRECT)
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    else if (session.accessType == INTERNET_OPEN_TYPE_PROXY)
        curl_easy_setopt(easy, CURLOPT_PROXY, session.proxy.c_str());
}

// Builds a request and attaches it to its multi handle without any network traffic; the first
// Drive begins that. Null means curl could not be set up, and the destructor frees what had been
// made.
std::shared_ptr<Request> Start(const Session& session, const std::string& url, const char* headers,
                               DWORD headersLength) {
    auto request = std::make_shared<Request>();
    request->multi = curl_multi_init();
    request->easy = curl_easy_init();
    if (!request->multi || !request->easy)
        return nullptr;
    {
        // This scope must close before SetSecurity, which takes the same non-recursive mutex. The
        // limit is copied, so later changes leave a running transfer alone.
        Settings& settings = Shared();
        std::lock_guard guard(settings.lock);
        request->idleMs = settings.idleMs ? settings.idleMs : kIdleMs;
    }
    CURL* easy = request->easy;
    request->headers = HeaderList(headers, headersLength);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Curl must not follow redirects itself: InternetOpenUrlA takes each hop, so that it can check
    // the scheme and count.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
    // Curl calls the progress function only with this option at 0; without it OnProgress would
    // never run.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, request.get());
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kMinimumRate);
    // Whole seconds, at least 1: 60000 ms gives 60, but 250 ms would give 0, which switches the
    // speed check off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(request->idleMs / 1000)));
    SetSecurity(easy);
    SetProxy(easy, session);
    if (curl_multi_add_handle(request->multi, easy) != CURLM_OK)
        return nullptr;
    return request;
}

// The next URL when the response sends the client on, else empty.
std::string RedirectOf(Request& request) {
    // Both the 3xx status and a target are needed, so a 304 without a Location is an ordinary
    // reply. Curl has already resolved a relative Location against the current URL. The text
    // belongs to the easy handle and is copied before the request goes away.
    long code = 0;
    char* location = nullptr;
    curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(request.easy, CURLINFO_REDIRECT_URL, &location);
    return code >= 300 && code < 400 && location ? std::string(location) : std::string();
}

// Sets the last error itself, so callers just return on null. The returned reference keeps the
// request alive through the call even if another thread closes the handle meanwhile.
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
    // Curl's global set-up has to come before its other calls and must not run twice at once, so
    // the first session opened does it.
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
    // Each hop gets a fresh Request, and the one before is freed with its unread body. The count
    // starts at 0, so ten redirects are followed and an eleventh fails.
    for (int redirects = 0;; ++redirects) {
        std::shared_ptr<Request> request = Start(*found->session, current, headers, headersLength);
        if (!request) {
            SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
            return nullptr;
        }
        // No lock is needed: the request has no handle yet, so no other thread can reach it. Any
        // HTTP status counts as success here, and the caller asks for it with HttpQueryInfoA.
        Drive(*request, [&] { return request->headersDone; });
        if (!request->headersDone) {
            // A transfer that ended without an error but also without complete headers is reported
            // as an aborted connection.
            SetLastError(
                ErrorOf(request->result == CURLE_OK ? CURLE_GOT_NOTHING : request->result));
            return nullptr;
        }
        // With the flag set, the 3xx reply itself goes to the caller, who can query its Location.
        const std::string next =
            (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? std::string() : RedirectOf(*request);
        if (next.empty()) {
            // Stored before the handle is made, so HostQueryInternetBodyLength can read it later
            // without a lock.
            request->bodyLength = BodyLength(*request);
            return Handles().Add<HINTERNET>(Handle{nullptr, std::move(request)});
        }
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
    // Held for the whole call, waiting included, so a second reader of the same request queues
    // behind the first. Queries and stops avoid this lock for that reason.
    std::lock_guard guard(request->lock);
    auto* bytes = static_cast<char*>(buffer);
    DWORD done = 0;
    // At most two rounds matter: the first gives what is buffered or, finding nothing, drives the
    // transfer; the next gives what came in or reports the end. With toRead 0 the loop is skipped
    // and the call succeeds.
    while (done < toRead) {
        const std::size_t available = request->body.size() - request->bodyOffset;
        const std::size_t take = std::min<std::size_t>(available, toRead - done);
        std::memcpy(bytes + done, request->body.data() + request->bodyOffset, take);
        request->bodyOffset += take;
        done += DWORD(take);
        // Emptying the used-up buffer is required, not just tidy: the Drive condition below is a
        // non-empty body, so leftover bytes would make it return at once and this loop spin.
        if (request->bodyOffset == request->body.size()) {
            request->body.clear();
            request->bodyOffset = 0;
        }
        // What has arrived is given at once; the reader waits only while nothing has.
        if (done != 0)
            break;
        // Reached only with nothing buffered, so data that came in before an error or a stop is
        // handed out first. A clean end gives TRUE with 0 bytes.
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

BOOL HttpQueryInfoA(HINTERNET file, DWORD infoLevel, void* buffer, DWORD* length, DWORD* index) {
    if (!length || (!buffer && *length))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<Request> request = FindRequest(file);
    if (!request)
        return FALSE;
    // Only the header lock is taken, so a query does not wait for a reader blocked on the network.
    std::lock_guard guard(request->headerLock);
    return host::inet::QueryInfo(request->headerLines, infoLevel, buffer, length, index);
}

BOOL InternetCloseHandle(HINTERNET handle) {
    // A reader on another thread gives up at once instead of when the transfer ends.
    if (const auto found = Handles().Find(handle); found && found->request)
        HostStopInternetTransfer(handle);
    // This drops the table's reference only. A reader still inside its call holds its own, and the
    // request is destroyed when the last one goes.
    return Handles().Remove(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL HostStopInternetTransfer(HINTERNET file) {
    const std::shared_ptr<Request> request = FindRequest(file);
    if (!request)
        return FALSE;
    // The flag is set before the wake-up, so the woken Drive is sure to see it. It is atomic
    // because the reader holds the request's lock all this time and it cannot be taken here.
    request->stopped = true;
    curl_multi_wakeup(request->multi);
    return TRUE;
}

BOOL HostQueryInternetBodyLength(HINTERNET file, ULONGLONG* length) {
    const std::shared_ptr<Request> request = FindRequest(file);
    if (!request || !length)
        return FALSE;
    if (request->bodyLength < 0)
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    *length = ULONGLONG(request->bodyLength);
    return TRUE;
}

// Takes effect for transfers started afterwards, later redirect hops included; null removes the
// extra file.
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
