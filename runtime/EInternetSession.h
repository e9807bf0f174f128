// Files read over http and https: the session holds the system's internet session and
// decides where large downloads are cached on disk; the internet file is a stream that its
// own download thread fills while the caller reads it.
#pragma once

#include "host/wininet.h"
#include "runtime/EKMWThread.h"
#include "runtime/EString.h"
#include "runtime/ESyncStreamFile.h"

#include <atomic>

// A Content-Length value: blanks, then decimal digits up to 0x7FFFFFFF, then blanks;
// otherwise ESyncStreamFile::kUnknownLength.
unsigned ParseContentLength(const char* text);

class EInternetSession : public QORObject {
public:
    static constexpr unsigned kDefaultCacheThreshold = 0x100000;
    static constexpr unsigned kDefaultCacheLimit = 0x40000000;

    EInternetSession() = default;
    ~EInternetSession() override;
    EInternetSession(const EInternetSession&) = delete;
    EInternetSession& operator=(const EInternetSession&) = delete;

    QOR_DECLARE_CLASS(EInternetSession, QORObject)

    // Closes any session first: 0, or 1 when none could be opened.
    QORRESULT Open(const char* agent, int accessType, const char* proxy, const char* proxyBypass,
                   int flags);
    void Close();
    HINTERNET GetHandle() const { return session_; }

    // Cache file names are appended to `directory` as it stands (it ends with a separator).
    virtual void SetCacheDirectory(const char* directory, unsigned threshold);
    // Null below the threshold (the download stays in memory); otherwise a new disk file
    // named by the multimedia clock in eight hexadecimal digits, with 1, 2, ... appended
    // while the name is taken. Null when no name could be made.
    virtual QORFileObject* CreateCacheFile(unsigned size);
    // Empties and deletes a file CreateCacheFile made, its disk file too.
    static void DeleteCacheFile(QORFileObject* file);
    // A status hook for derived sessions.
    virtual void OnStatusCallback(DWORD_PTR context, DWORD status, void* information);

    // The most one download keeps, in memory or in its cache or backing file: a longer
    // body ends the download there, its stream finished as failed.
    void SetCacheLimit(unsigned bytes) { cacheLimit_ = bytes; }
    unsigned GetCacheLimit() const { return cacheLimit_; }

private:
    HINTERNET session_ = nullptr;
    EString cacheDirectory_;
    unsigned cacheThreshold_ = kDefaultCacheThreshold;
    unsigned cacheLimit_ = kDefaultCacheLimit;
};

class EInternetFile : public ESyncStreamFile, public EKMWThread {
public:
    static constexpr unsigned kReadStep = 256;
    // The thread message that stops a download.
    static constexpr UINT kStopMessage = WM_USER + 1;

    EInternetFile() = default;
    ~EInternetFile() override;

    // An EKMWThread name (or a base's) yields the second base.
    QOR_DECLARE_CLASS_OF_TWO(EInternetFile, ESyncStreamFile, EKMWThread)

    // Opens the URL and starts its download: 0, or 1. A backing file given is owned from
    // then on, and kept on the disk at Close; otherwise the session's cache file serves.
    QORRESULT Open(EInternetSession* session, const char* url, QORFileObject* backingFile,
                   const char* headers, unsigned headersLength, unsigned flags);
    // Starts the download thread and returns once it can take the stop message.
    QORRESULT StartDownload(unsigned totalLength, QORFileObject* backingFile);
    // 0 when the download thread has ended, 4 on time-out, 1 without a thread.
    int WaitDownload(unsigned ms, bool pumpMessages);
    // Stops the download thread, a read under way included, and waits as WaitDownload
    // does; 1 without a thread. The stream keeps what came and finishes.
    int CancelDownloading(unsigned ms, bool pumpMessages);
    // Stops and forgets the download; a cache file leaves the disk.
    void Close() override;

    // The download thread.
    unsigned Run() override;

protected:
    HINTERNET GetUrlHandle() const { return url_; }

private:
    // The Content-Length of an http(s) response when the transfer counts the body by it,
    // else kUnknownLength.
    unsigned QueryLength(const char* url);
    void DisposeOfBackingFile();

    HINTERNET url_ = nullptr;
    std::atomic<bool> stopping_{false};
    QOREventObject started_;
    QORFileObject* backingFile_ = nullptr;
    bool keepFile_ = false;
};

class EInternetHttpFile : public EInternetFile {
public:
    // The download thread is stopped before the bases come apart under it.
    ~EInternetHttpFile() override { Close(); }

    QOR_DECLARE_CLASS(EInternetHttpFile, EInternetFile)

    // HttpQueryInfoA on the response: 0, or 1 without one or when the query fails.
    QORRESULT QueryInfo(int infoLevel, void* buffer, unsigned* length, unsigned* index);
    QORRESULT QueryStatusCode(int* code);
    QORRESULT QueryContentLength(int* length);

private:
    QORRESULT QueryNumber(DWORD level, int* value);
};
