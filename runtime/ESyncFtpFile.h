// A file downloaded over FTP while the caller reads it: a producer/consumer stream whose
// second base is the data connection, so that the socket window thread appends every byte
// that arrives, and the server's close finishes the stream.
#pragma once

#include "runtime/EFtpConnection.h"
#include "runtime/EInternetSession.h"
#include "runtime/ESyncStreamFile.h"

#include <atomic>

class ESyncFtpFile : public ESyncStreamFile, public ESocket {
public:
    // A stream that receives nothing for this long ends as failed.
    static constexpr unsigned kIdleLimit = 60000;

    ESyncFtpFile() = default;
    ~ESyncFtpFile() override;

    // An ESocket name yields the second base.
    QOR_DECLARE_CLASS_OF_TWO(ESyncFtpFile, ESyncStreamFile, ESocket)

    // Starts the download of the URL: 0, or the failing step's result (1 refused or
    // malformed, 4 time-out, 2 closed). ms bounds every step and every later Write. With a
    // session the download goes to one of its cache files (deleted at Close) and stops at
    // its cache limit; without one it stays in memory. Either way it stops at the size the
    // server announced.
    QORRESULT Open(const char* url, const char* user, const char* password, unsigned ms,
                   EInternetSession* cacheSession = nullptr);

    // The announced size; the stream's length when the server announced none.
    unsigned GetLength() override;
    // Waits for the bytes as the stream does, and ends the stream as failed when nothing
    // has come for the idle limit.
    unsigned Read(void* buffer, unsigned bytes) override;
    // Sends on the data connection; bytes not sent within the reply time-out are lost.
    unsigned Write(const void* data, unsigned bytes) override;
    // Closes the data connection and the control connection: 0.
    QORRESULT SetEndOfFile() override;

    // The data connection's end, which finishes the stream and ends the control connection.
    void Close() override;
    void OnReceive(int error) override;
    void OnClose(int error) override;

    // For tests: a shorter idle limit.
    void SetIdleLimit(unsigned ms) { idleLimit_ = ms; }

private:
    // Moves what the data socket holds into the stream, on the socket window thread or,
    // once the size is known, on the caller's.
    void MoveReceived(bool closing);
    // Finishes the stream; as failed when the announced size was not reached.
    void FinishStream(bool failed);

    EFtpConnection* connection_ = nullptr;
    QORFileObject* cacheFile_ = nullptr;
    // Set once the announced size has come or the length limit was passed: what follows
    // is not taken.    // Set once the announced size has come: what follows is not taken.
    std::atomic<bool> complete_{false};
    std::atomic<bool> sizeKnown_{false};
    QORCriticalSection moveLock_;
    std::atomic<unsigned> expectedLength_{EFtpConnection::kUnknownSize};
    std::atomic<DWORD> lastData_{0};
    unsigned idleLimit_ = kIdleLimit;
    unsigned replyTimeout_ = 0;
};
