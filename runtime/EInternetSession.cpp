/*
 * Downloads a URL on a worker thread into a stream that the caller reads meanwhile. Open opens the
 * URL through the session, settles where the bytes go (the caller's file, a new cache file or
 * memory) and starts the thread, whose Run moves blocks from the connection into the stream.
 * started_ tells the caller that Run can receive messages, and stopping_ tells Run that a failing
 * read was a wanted stop. Close undoes this in a fixed order, thread first, because Run uses the
 * handle and the stream until it ends.
 */
#include "runtime/EInternetSession.h"

#include "host/files.h"
#include "runtime/ERawFile.h"
#include "runtime/MessageWait.h"

#include <cstring>

namespace {

constexpr int kCacheAttempts = 10;
// Numbered names tried after a taken one, before the next clock value is tried.
constexpr unsigned kCacheNumbers = 1000;

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

unsigned ParseContentLength(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    unsigned long long value = 0;
    const char* digits = text;
    // The limit is tested after each digit, so value stays far below 64-bit overflow however long
    // the text is: 2147483647 passes, 2147483648 is refused at its last digit.
    for (; *text >= '0' && *text <= '9'; ++text)
        if ((value = value * 10 + unsigned(*text - '0')) > 0x7FFFFFFF)
            return ESyncStreamFile::kUnknownLength;
    while (*text == ' ' || *text == '\t')
        ++text;
    // Without a digit, or with anything left after the blanks, the length is unknown: " 42 " gives
    // 42, but "42, 42" stops at the comma.
    return text != digits && *text == '\0' ? unsigned(value) : ESyncStreamFile::kUnknownLength;
}

EInternetSession::~EInternetSession() {
    Close();
}

QORRESULT EInternetSession::Open(const char* agent, int accessType, const char* proxy,
                                 const char* proxyBypass, int flags) {
    Close();
    session_ = InternetOpenA(agent, DWORD(accessType), proxy, proxyBypass, DWORD(flags));
    return session_ ? QOR_SUCCESS : QOR_FAILURE;
}

void EInternetSession::Close() {
    if (session_)
        InternetCloseHandle(session_);
    session_ = nullptr;
}

void EInternetSession::SetCacheDirectory(const char* directory, unsigned threshold) {
    cacheDirectory_ = directory ? directory : "";
    cacheThreshold_ = threshold;
}

QORFileObject* EInternetSession::CreateCacheFile(unsigned size) {
    if (size < cacheThreshold_)
        return nullptr;
    // Each attempt reads the clock anew. With the clock at 0x0012D687 the names tried are
    // 0012D687, 0012D6871 and so on up to 0012D687999.
    for (int attempt = 0; attempt < kCacheAttempts; ++attempt) {
        EString base = cacheDirectory_;
        base += EString::FromHex(timeGetTime(), 8);
        // Made only where no file, link or anything else has the name already.
        for (unsigned number = 0; number < kCacheNumbers; ++number) {
            EString name = base;
            if (number)
                name += EString::FromInteger(int(number));
            auto* file = new ERawFile;
            if (!file)
                return nullptr;
            if (file->CreateNew(name.GetBuffer(),
                                QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE) == QOR_SUCCESS)
                return file;
            // Read before the delete, whose own system calls could replace the error code.
            const DWORD error = GetLastError();
            delete file;
            if (error != ERROR_FILE_EXISTS)
                break;
        }
    }
    return nullptr;
}

void EInternetSession::DeleteCacheFile(QORFileObject* file) {
    if (!file)
        return;
    ERawFile* disk = DynamicCastToERawFile(file);
    // The path is copied out while the object exists, because DeleteFileA needs it after the
    // delete.
    const EString path = disk ? EString(disk->GetFilePath()) : EString();
    file->Seek(0, QOR_SEEK_BEGIN);
    file->SetEndOfFile();
    delete file;
    if (path.GetLength())
        DeleteFileA(path.GetBuffer());
}

void EInternetSession::OnStatusCallback(DWORD_PTR, DWORD, void*) {}

EInternetFile::~EInternetFile() {
    EInternetFile::Close();
}

unsigned EInternetFile::QueryLength(const char* url) {
    if (!StartsWith(url, "http:") && !StartsWith(url, "https://"))
        return kUnknownLength;
    char text[32];
    DWORD length = sizeof text;
    if (!HttpQueryInfoA(url_, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr))
        return kUnknownLength;
    // Under chunked coding the header says nothing about what will come.
    const unsigned announced = ParseContentLength(text);
    ULONGLONG counted = 0;
    if (!HostQueryInternetBodyLength(url_, &counted) || counted != announced)
        return kUnknownLength;
    return announced;
}

QORRESULT EInternetFile::Open(EInternetSession* session, const char* url,
                              QORFileObject* backingFile, const char* headers,
                              unsigned headersLength, unsigned flags) {
    Close();
    if (!session || !url)
        return QOR_FAILURE;
    url_ = InternetOpenUrlA(session->GetHandle(), url, headers, headersLength, flags,
                            reinterpret_cast<DWORD_PTR>(this));
    if (!url_)
        return QOR_FAILURE;
    unsigned length = kUnknownLength;
    // The caller's file changes owner only here, once the URL is open: after an earlier failure it
    // still belongs to the caller.
    if (backingFile) {
        backingFile_ = backingFile;
        keepFile_ = true;
    } else {
        length = QueryLength(url);
        // An unknown length counts as the largest: it goes to disk.
        backingFile_ = session->CreateCacheFile(length);
        keepFile_ = false;
    }
    SetLengthLimit(session->GetCacheLimit());
    return StartDownload(length, backingFile_);
}

QORRESULT EInternetFile::StartDownload(unsigned totalLength, QORFileObject* backingFile) {
    if (!url_)
        return QOR_FAILURE;
    stopping_ = false;
    Reset(totalLength, backingFile);
    // The event must be unsignalled before the thread begins: one left set by an earlier download
    // would end the wait below before Run has its message queue.
    if (started_.GetHandle() ? started_.Reset() : started_.CreateManualReset(false))
        return QOR_FAILURE;
    if (const int begun = Begin(); begun != 0)
        return begun;
    // A thread that ended before it started must not leave the caller waiting.
    const HANDLE startedOrEnded[2] = {started_.GetHandle(), GetHandle()};
    WaitForMultipleObjects(2, startedOrEnded, FALSE, INFINITE);
    return QOR_SUCCESS;
}

unsigned EInternetFile::Run() {
    MSG message;
    // Peeking makes the system create this thread's message queue. It has to come before started_
    // is set, since a stop message posted to a thread without a queue is lost.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    started_.Set();
    unsigned char block[kReadStep];
    for (bool stop = false; !stop;) {
        DWORD got = 0;
        if (!InternetReadFile(url_, block, kReadStep, &got)) {
            // A stopped transfer keeps what came as a cancelled one does.
            if (stopping_)
                Finish();
            else
                FinishFailed();
            return 0;
        }
        // Past the length limit the stream has finished as failed: nothing more is taken.
        stop = got == 0 || ESyncStreamFile::Write(block, got) < got;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            stop = stop || message.message == kStopMessage;
        // A short block, say 100 of 256 bytes, suggests that no more has arrived yet, so the
        // thread pauses; after a full block it reads on at once.
        if (!stop && got < kReadStep)
            Sleep(1);
    }
    Finish();
    return 0;
}

int EInternetFile::WaitDownload(unsigned ms, bool pumpMessages) {
    const HANDLE thread = GetHandle();
    if (!thread)
        return QOR_WAIT_FAILED;
    return QORWaitResult(WaitAnyPumping(1, &thread, ms, pumpMessages));
}

int EInternetFile::CancelDownloading(unsigned ms, bool pumpMessages) {
    if (!GetHandle())
        return QOR_FAILURE;
    // Set before the transfer is stopped, because Run looks at it when its read fails and would
    // otherwise finish the stream as failed. The message ends the loop between reads, the stopped
    // transfer a read under way.
    stopping_ = true;
    PostThreadMessageA(GetThreadId(), kStopMessage, 0, 0);
    // A read waiting for a slow server returns at once.
    if (url_)
        HostStopInternetTransfer(url_);
    return WaitDownload(ms, pumpMessages);
}

void EInternetFile::Close() {
    // Run may still use url_ and the stream, so the wait has no limit and everything else follows
    // it. Reset gives the stream a null backing file before DisposeOfBackingFile deletes the old
    // one.
    CancelDownloading(INFINITE, false);
    Reset(kUnknownLength, nullptr);
    EKMWThread::Close();
    if (url_)
        InternetCloseHandle(url_);
    url_ = nullptr;
    started_.Close();
    DisposeOfBackingFile();
}

void EInternetFile::DisposeOfBackingFile() {
    if (!backingFile_)
        return;
    if (keepFile_)
        delete backingFile_;
    else
        EInternetSession::DeleteCacheFile(backingFile_);
    backingFile_ = nullptr;
    keepFile_ = false;
}

QORRESULT EInternetHttpFile::QueryInfo(int infoLevel, void* buffer, unsigned* length,
                                       unsigned* index) {
    const HINTERNET url = GetUrlHandle();
    if (!url || !length)
        return QOR_FAILURE;
    // The system's DWORD is a different type from unsigned, so the values pass through locals.
    // They go back on failure too: when the buffer is too small, size then holds the number of
    // bytes needed.
    DWORD size = *length, at = index ? *index : 0;
    const BOOL done = HttpQueryInfoA(url, DWORD(infoLevel), buffer, &size, index ? &at : nullptr);
    *length = size;
    if (index)
        *index = at;
    return done ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT EInternetHttpFile::QueryNumber(DWORD level, int* value) {
    DWORD number = 0;
    unsigned length = sizeof number;
    if (!value || QueryInfo(int(level | HTTP_QUERY_FLAG_NUMBER), &number, &length, nullptr) != 0)
        return QOR_FAILURE;
    *value = int(number);
    return QOR_SUCCESS;
}

QORRESULT EInternetHttpFile::QueryStatusCode(int* code) {
    return QueryNumber(HTTP_QUERY_STATUS_CODE, code);
}

QORRESULT EInternetHttpFile::QueryContentLength(int* length) {
    return QueryNumber(HTTP_QUERY_CONTENT_LENGTH, length);
}
