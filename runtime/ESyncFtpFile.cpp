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

QORRESULT ESyncFtpFile::Open(const char* url, const char* user, const char* password, unsigned ms) {
    Close();
    connection_ = new EFtpConnection;
    if (!connection_)
        return QOR_FAILURE;
    replyTimeout_ = ms;
    expectedLength_ = EFtpConnection::kUnknownSize;
    lastData_ = GetTickCount();
    Reset(kUnknownLength, nullptr);
    const QORRESULT result = connection_->Retrieve(*this, url, user, password, ms);
    if (result != QOR_SUCCESS) {
        Close();
        return result;
    }
    expectedLength_ = connection_->GetFileSize();
    // A small file can have come and gone before the reply announced its size.
    if (IsFinished())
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

void ESyncFtpFile::MoveReceived() {
    unsigned char block[kMoveStep];
    while (const unsigned got = Receive(block, sizeof block)) {
        ESyncStreamFile::Write(block, got);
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
    MoveReceived();
}

void ESyncFtpFile::OnClose(int error) {
    ESocket::OnClose(error);
    MoveReceived();
    FinishStream(error != 0);
}
