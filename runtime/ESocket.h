// A TCP or UDP socket in WinSock's asynchronous mode. The network notices of every socket
// of the process arrive at one hidden window on a thread of its own (the socket window
// thread), which moves data between the sockets and each object's send and receive
// buffers; the owners append, take and wait on events with time limits.
#pragma once

#include "host/winsock.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QOREventObject.h"
#include "runtime/QORResult.h"

// Takes the first line (up to and including its line feed) out of a receive buffer: its
// length, or -1 with nothing taken while the buffer holds no line feed.
int TakeLine(EStreamBuffer& buffer, EString& line);

// Wait results beside QOR_WAIT_SIGNALLED, QOR_WAIT_FAILED and QOR_WAIT_TIMEOUT.
constexpr int ESOCKET_WAIT_CLOSED = 2;

class ESocket : public QORObject {
public:
    static constexpr unsigned kDefaultReceiveLimit = 0x100000;

    ESocket();
    ~ESocket() override;
    ESocket(const ESocket&) = delete;
    ESocket& operator=(const ESocket&) = delete;

    QOR_DECLARE_CLASS(ESocket, QORObject)

    // Starts WinSock and the socket window thread once per process: 0, or 1 when the
    // window could not be made.
    static QORRESULT InitSocket();
    // The socket window, null before InitSocket.
    static HWND GetSocketWindow();

    // type: SOCK_STREAM or SOCK_DGRAM; events: the FD_ bits to be told of; address: dotted,
    // or null for any.
    QORRESULT Create(unsigned port, int type, int events, const char* address = nullptr);
    // Takes `s` (closing a different socket held so far) and has its events posted to the
    // socket window: 0, or 1 when WinSock refuses.
    QORRESULT AsyncSelect(SOCKET s, int events);
    QORRESULT Bind(unsigned port, const char* address);
    // 0 connected at once, 4 under way (the end comes through OnConnect), 1 failed.
    QORRESULT Connect(const char* host, unsigned port);
    SOCKET GetSocket() const { return socket_; }

    virtual void Close();
    // Bytes taken from the receive buffer.
    virtual unsigned Receive(void* buffer, unsigned n);
    // Bytes appended to the send buffer (n, or 0 without memory); the window thread sends.
    virtual unsigned Send(const void* data, unsigned n);
    // Length of the line taken (its line feed and any carriage return before it kept in
    // it), or -1 while the buffer holds no line feed.
    virtual int ReceiveLine(EString& line);
    virtual int WaitConnect(unsigned ms, bool pumpMessages);
    virtual int WaitSend(unsigned ms, bool pumpMessages);
    virtual int WaitReceive(unsigned ms, bool pumpMessages);
    // 0 when `event` is signalled, ESOCKET_WAIT_CLOSED when the connection ended first, 4
    // on time-out, 1 on failure. Pumping dispatches the calling thread's messages meanwhile.
    virtual int WaitEvent(QOREventObject& event, unsigned ms, bool pumpMessages);
    virtual unsigned ReceiveWithTimeout(void* buffer, unsigned n, unsigned ms, bool pumpMessages);
    virtual int ReceiveLineWithTimeout(EString& line, unsigned ms, bool pumpMessages);
    virtual void SetReceiveLimit(unsigned bytes);

    // Notice handlers, on the socket window thread; `error` is the notice's WinSock error.
    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnOutOfBand(int error);
    virtual void OnAccept(int error);
    virtual void OnConnect(int error);
    virtual void OnClose(int error);

    // For tests and diagnostics.
    unsigned GetReceivedLength();
    unsigned GetSendLength();

private:
    static LRESULT WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static unsigned WindowThread(class QORThread* thread, std::uintptr_t ready);
    // Sends from the head of the send buffer until it is empty or the socket refuses.
    void Flush();
    // Receives once into the tail of the receive buffer, within the limit; bytes taken.
    int ReceiveChunk();
    // Called with the lock held after bytes were taken: when they were taken from a full
    // buffer, no FD_READ comes by itself any more, so one is posted.
    void AfterTaking(bool wasFull);
    bool IsFull() const { return receiveBuffer_.GetLength() >= receiveLimit_; }

    SOCKET socket_ = INVALID_SOCKET;
    QOREventObject closed_;
    EStreamBuffer sendBuffer_;
    EStreamBuffer receiveBuffer_;
    QOREventObject connected_;
    QOREventObject sendEmpty_;
    QOREventObject received_;
    QORCriticalSection lock_;
    unsigned receiveLimit_ = kDefaultReceiveLimit;
};
