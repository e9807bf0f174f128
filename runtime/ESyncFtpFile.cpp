#include "runtime/ESyncFtpFile.h"

#include <algorithm>

namespace {

constexpr unsigned kIdleStep = 1000;
constexpr unsigned kMoveStep = 16384;
constexpr unsigned kNone = 0xFFFFFFFF;

} // namespace

ESyncFtpFile::~ESyncFtpFile() {
    ESyncFtpFile::Close();
}

QORRESULT ESyncFtpFile::Open(const char* url, const char* user, const char* password, unsigned ms,
                             EInternetSession* cacheSession) {
    Close();
    connection_ = new EFtpConnection;
    if (!connection_)
        return QOR_FAILURE;
    replyTimeout_ = ms;
    expectedLength_ = EFtpConnection::kUnknownSize;
    complete_ = false;
    sizeKnown_ = false;
    lastData_ = GetTickCount();
    // The size comes with the RETR reply, after the data may have begun: the length counts
    // as unknown, which always goes to disk.
    cacheFile_ = cacheSession ? cacheSession->CreateCacheFile(kUnknownLength) : nullptr;
    SetLengthLimit(cacheSession ? cacheSession->GetCacheLimit() : kMaxLength);
    Reset(kUnknownLength, cacheFile_);
    const QORRESULT result = connection_->Retrieve(*this, url, user, password, ms);
    if (result != QOR_SUCCESS) {
        Close();
        return result;
    }
    expectedLength_ = connection_->GetFileSize();
    sizeKnown_ = true;
    MoveReceived(false);
    // A small file can have come and gone before the reply announced its size.
    if (IsFinished() && !complete_)
        FinishStream(false);
    return QOR_SUCCESS;
}

void ESyncFtpFile::Close() {
    // Once the data socket is unregistered no notice of it runs any more.
    ESocket::Close();
    if (connection_) {
        FinishStream(false);
        connection_->Close();
        delete connection_;
        connection_ = nullptr;
    }
    if (cacheFile_) {
        Reset(kUnknownLength, nullptr);
        EInternetSession::DeleteCacheFile(cacheFile_);
        cacheFile_ = nullptr;
    }
}

QORRESULT ESyncFtpFile::SetEndOfFile() {
    Close();
    return QOR_SUCCESS;
}

unsigned ESyncFtpFile::GetLength() {
    if (!connection_)
        return 0;
    const unsigned expected = expectedLength_;
    return expected == EFtpConnection::kUnknownSize ? ESyncStreamFile::GetLength() : expected;
}

unsigned ESyncFtpFile::Read(void* buffer, unsigned bytes) {
    auto* out = static_cast<unsigned char*>(buffer);
    unsigned done = 0;
    while (done < bytes) {
        const bool finished = IsFinished();
        const unsigned got =
            ReadWithTimeout(out + done, bytes - done, finished, std::min(kIdleStep, idleLimit_));
        done += got == kNone ? 0 : got;
        if (done == bytes || finished)
            break;
        if (GetTickCount() - lastData_ >= idleLimit_ && !IsFinished()) {
            ESocket::Close();
            FinishStream(true);
        }
    }
    return done;
}

unsigned ESyncFtpFile::Write(const void* data, unsigned bytes) {
    const unsigned sent = Send(data, bytes);
    WaitSend(replyTimeout_, false);
    return sent;
}

void ESyncFtpFile::MoveReceived(bool closing) {
    QORScopedLock guard(moveLock_);
    // Until the RETR reply has named the size the data wait in the socket, unless the
    // connection has ended.
    if (!sizeKnown_ && !closing)
        return;
    unsigned char block[kMoveStep];
    while (!complete_) {
        // Up to the announced size: what a server sends beyond it stays in the socket,
        // whose full buffer stops the connection.
        const unsigned expected = expectedLength_;
        const unsigned written = ESyncStreamFile::GetLength();
        unsigned want = sizeof block;
        if (expected != EFtpConnection::kUnknownSize)
            want = written < expected ? std::min(want, expected - written) : 0;
        const unsigned got = want ? Receive(block, want) : 0;
        if (want == 0) {
            complete_ = true;
            Finish();
            return;
        }
        if (got == 0)
            return;
        // Past the length limit the stream has finished as failed.
        if (ESyncStreamFile::Write(block, got) < got) {
            complete_ = true;
            return;
        }
        lastData_ = GetTickCount();
    }
}

void ESyncFtpFile::FinishStream(bool failed) {
    const unsigned expected = expectedLength_;
    const bool cut =
        expected != EFtpConnection::kUnknownSize && ESyncStreamFile::GetLength() < expected;
    if (failed || cut)
        FinishFailed();
    else
        Finish();
}

void ESyncFtpFile::OnReceive(int error) {
    ESocket::OnReceive(error);
    MoveReceived(false);
}

void ESyncFtpFile::OnClose(int error) {
    ESocket::OnClose(error);
    MoveReceived(true);
    if (!complete_)
        FinishStream(error != 0);
}
