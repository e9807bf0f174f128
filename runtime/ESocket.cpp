/*
 * Joins non-blocking WinSock sockets to buffers that other threads fill and empty. WinSock posts
 * notices to one hidden window, whose procedure finds the object by socket number and calls its
 * handler; received bytes go into one buffer and queued ones leave the other through Flush. Owners
 * reach the window thread with SendMessageA, which returns only when the request is done. The
 * handlers take lock_, which guards both buffers and the receive limit, so it must not be held
 * across SendMessageA.
 */
#include "runtime/ESocket.h"

#include "host/messages.h"
#include "host/user.h"
#include "runtime/DebugTrace.h"
#include "runtime/MessageWait.h"
#include "runtime/QORThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// kNotice is posted, by WinSock or by AfterTaking; the other three are sent, so their sender waits
// until the window thread has handled them.
constexpr UINT kNotice = WM_USER;
constexpr UINT kRegister = WM_USER + 2;
constexpr UINT kFlush = WM_USER + 3;
constexpr UINT kUnregister = WM_USER + 4;
constexpr unsigned kReceiveStep = 1024;
constexpr unsigned kPumpStep = 10;

std::atomic<HWND> g_window{nullptr};

// Socket and object, sorted by socket; touched only on the socket window thread. The thread
// outlives any close of the library, so the list lives in memory of its own, never freed.
using SocketEntry = std::pair<SOCKET, ESocket*>;
std::vector<SocketEntry>& Sockets() {
    static auto* sockets = new std::vector<SocketEntry>;
    return *sockets;
}

// The first entry whose socket is not below `s`, which is also where `s` would be inserted: among
// 100, 200 and 300, both 250 and 300 give the entry of 300.
std::vector<SocketEntry>::iterator LowerBound(SOCKET s) {
    return std::lower_bound(Sockets().begin(), Sockets().end(), s,
                            [](const SocketEntry& entry, SOCKET key) { return entry.first < key; });
}

ESocket* FindSocket(SOCKET s) {
    const auto found = LowerBound(s);
    return found != Sockets().end() && found->first == s ? found->second : nullptr;
}

void Register(SOCKET s, ESocket* object) {
    const auto found = LowerBound(s);
    if (found != Sockets().end() && found->first == s)
        found->second = object;
    else
        Sockets().insert(found, SocketEntry(s, object));
}

void Unregister(SOCKET s) {
    const auto found = LowerBound(s);
    if (found != Sockets().end() && found->first == s)
        Sockets().erase(found);
}

} // namespace

// Looks for the line feed block by block, so nothing is joined or copied until a whole line is
// there. With blocks "ab" and "c\r\nd" the length is 2 + 3 = 5; GetBuffer joins those five bytes
// and "d" stays buffered.
int TakeLine(EStreamBuffer& buffer, EString& line) {
    unsigned length = 0;
    bool found = false;
    for (const EStreamBuffer::EBlock* block = buffer.GetHeadBlock(); block && !found;
         block = block->GetNext()) {
        const unsigned char* bytes = block->GetValidBytes();
        const unsigned char* end = bytes + block->GetValidLength();
        const unsigned char* feed = std::find(bytes, end, '\n');
        found = feed != end;
        length += unsigned((found ? feed + 1 : end) - bytes);
    }
    // The length is returned as an int, so a longer line is refused.
    if (!found || length > 0x7FFFFFFFu)
        return -1;
    const EStreamBuffer::EView view = buffer.GetBuffer(length);
    // The view comes back empty when there is no memory to join the blocks; the line then stays
    // buffered.
    if (view.length != length)
        return -1;
    line = EString(reinterpret_cast<const char*>(view.pointer), int(length));
    buffer.Release(length);
    return int(length);
}

// With no socket held the object counts as closed, so closed_ starts signalled; sendEmpty_ does
// too, as nothing is queued.
ESocket::ESocket() {
    closed_.CreateManualReset(true);
    connected_.CreateManualReset(false);
    sendEmpty_.CreateManualReset(true);
    received_.CreateManualReset(false);
}

ESocket::~ESocket() {
    // Must come before the events are closed, because it still sets closed_.
    ESocket::Close();
    closed_.Close();
    connected_.Close();
    sendEmpty_.Close();
    received_.Close();
}

HWND ESocket::GetSocketWindow() {
    return g_window.load();
}

// The window is made here because its messages go to the thread that created it. g_window is
// stored before the event is set, so InitSocket reads the final result; without a window it stays
// null and the thread ends.
unsigned ESocket::WindowThread(QORThread*, std::uintptr_t ready) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &ESocket::WindowProcedure;
    windowClass.lpszClassName = "ESocket_WindowClass";
    HWND window = nullptr;
    if (RegisterClassA(&windowClass))
        window = CreateWindowExA(0, "ESocket_WindowClass", "ESocket_Window", WS_POPUP, 0, 0, 100,
                                 100, nullptr, nullptr, nullptr, nullptr);
    g_window.store(window);
    SetEvent(reinterpret_cast<HANDLE>(ready));
    MSG message;
    while (window && GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
    return 0;
}

QORRESULT ESocket::InitSocket() {
    // The lock and the thread object outlive any close of the library, so they are kept
    // out of its heap, and never destroyed: the thread runs until the process ends.
    alignas(QORCriticalSection) static unsigned char sectionStorage[sizeof(QORCriticalSection)];
    alignas(QORThread) static unsigned char threadStorage[sizeof(QORThread)];
    static auto* section = new (sectionStorage) QORCriticalSection;
    static auto* thread = new (threadStorage) QORThread;
    QORScopedLock guard(*section);
    if (g_window.load())
        return QOR_SUCCESS;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return QOR_FAILURE;
    QOREventObject ready;
    if (ready.CreateManualReset(false) != 0 ||
        thread->Begin(0, 0, &ESocket::WindowThread,
                      reinterpret_cast<std::uintptr_t>(ready.GetHandle())) != 0) {
        WSACleanup();
        return QOR_FAILURE;
    }
    // WindowThread sets the event whether or not it got a window, so this wait ends either way.
    // `ready` must live until then, as the thread holds its handle.
    ready.Wait(INFINITE);
    if (!g_window.load())
        WSACleanup();
    return g_window.load() ? QOR_SUCCESS : QOR_FAILURE;
}

LRESULT ESocket::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kNotice:
        // A notice still queued for a socket that has since been unregistered finds no object and
        // is dropped.
        if (ESocket* socket = FindSocket(SOCKET(wParam))) {
            const int error = int(WSAGETSELECTERROR(lParam));
            switch (WSAGETSELECTEVENT(lParam)) {
            case FD_READ:
                socket->OnReceive(error);
                break;
            case FD_WRITE:
                socket->OnSend(error);
                break;
            case FD_OOB:
                socket->OnOutOfBand(error);
                break;
            case FD_ACCEPT:
                socket->OnAccept(error);
                break;
            case FD_CONNECT:
                socket->OnConnect(error);
                break;
            case FD_CLOSE:
                socket->OnClose(error);
                break;
            default:
                break;
            }
        }
        return 0;
    case kRegister:
        Register(SOCKET(wParam), reinterpret_cast<ESocket*>(lParam));
        return 0;
    case kFlush:
        reinterpret_cast<ESocket*>(lParam)->Flush();
        return 0;
    case kUnregister: {
        auto* socket = reinterpret_cast<ESocket*>(lParam);
        // Closing and unregistering share one message: if the system gives the same number to a
        // new socket, its kRegister is handled only after the old entry is gone.
        closesocket(socket->socket_);
        Unregister(socket->socket_);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// WinSock must already be started, or socket() fails. If only Bind fails, the new socket stays
// held and registered until Close.
QORRESULT ESocket::Create(unsigned port, int type, int events, const char* address) {
    const SOCKET s = socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET)
        return QOR_FAILURE;
    if (AsyncSelect(s, events) != QOR_SUCCESS)
        return QOR_FAILURE;
    return Bind(port, address);
}

QORRESULT ESocket::AsyncSelect(SOCKET s, int events) {
    if (!g_window.load()) {
        DebugTrace("ESocket::InitSocket() が呼び出されていません。\n");
        if (InitSocket() != QOR_SUCCESS)
            return QOR_FAILURE;
    }
    // A socket left registered would outlive this object's unregistering.
    if (socket_ != INVALID_SOCKET && socket_ != s)
        Close();
    const HWND window = g_window.load();
    closed_.Reset();
    connected_.Reset();
    // Registered, and stored in socket_, before WSAAsyncSelect turns the notices on, so that the
    // first one finds its object and the handler finds its socket.
    SendMessageA(window, kRegister, s, reinterpret_cast<LPARAM>(this));
    socket_ = s;
    return WSAAsyncSelect(s, window, kNotice, events) == 0 ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT ESocket::Bind(unsigned port, const char* address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(u_short(port));
    local.sin_addr.s_addr = address ? inet_addr(address) : INADDR_ANY;
    if (local.sin_addr.s_addr == INADDR_NONE)
        return QOR_FAILURE;
    return bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
               ? QOR_SUCCESS
               : QOR_FAILURE;
}

QORRESULT ESocket::Connect(const char* host, unsigned port) {
    if (socket_ == INVALID_SOCKET || !host)
        return QOR_FAILURE;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(u_short(port));
    // A dotted address is used directly; other text goes to gethostbyname, which blocks the
    // calling thread, and the first address listed is taken.
    peer.sin_addr.s_addr = inet_addr(host);
    if (peer.sin_addr.s_addr == INADDR_NONE) {
        const hostent* entry = gethostbyname(host);
        if (!entry || !entry->h_addr_list[0])
            return QOR_FAILURE;
        std::memcpy(&peer.sin_addr, entry->h_addr_list[0], sizeof peer.sin_addr);
    }
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return QOR_SUCCESS;
    // Only a connection under way completes later; any other error is final now.
    return WSAGetLastError() == WSAEWOULDBLOCK ? QOR_TIMEOUT : QOR_FAILURE;
}

void ESocket::Close() {
    if (socket_ == INVALID_SOCKET)
        return;
    // The window thread reads socket_ while handling this message, so socket_ is cleared only
    // afterwards. Setting closed_ releases threads still waiting on this object.
    if (const HWND window = g_window.load())
        SendMessageA(window, kUnregister, 0, reinterpret_cast<LPARAM>(this));
    else
        closesocket(socket_);
    closed_.Set();
    socket_ = INVALID_SOCKET;
}

unsigned ESocket::Send(const void* data, unsigned n) {
    unsigned appended = 0;
    {
        QORScopedLock guard(lock_);
        appended = sendBuffer_.Write(data, n);
        if (sendBuffer_.GetLength())
            sendEmpty_.Reset();
    }
    // Sent after lock_ is released, since Flush takes it on the window thread and would otherwise
    // wait forever. The count returned is what was queued, not what the network took.
    if (const HWND window = g_window.load())
        SendMessageA(window, kFlush, 0, reinterpret_cast<LPARAM>(this));
    return appended;
}

void ESocket::Flush() {
    QORScopedLock guard(lock_);
    while (const EStreamBuffer::EBlock* head = sendBuffer_.GetHeadBlock()) {
        // Asking for just the head's length gives a view of it without joining blocks.
        const EStreamBuffer::EView view = sendBuffer_.GetBuffer(head->GetValidLength());
        if (view.length == 0)
            break;
        // send() takes an int length, hence the cap. It may accept less: of 3000 bytes it may take
        // 1000, and the loop offers the other 2000. Once it refuses, the rest waits for FD_WRITE
        // or the next Send.
        const int sent = send(socket_, reinterpret_cast<const char*>(view.pointer),
                              int(std::min(view.length, 0x40000000u)), 0);
        if (sent <= 0)
            break;
        sendBuffer_.Release(unsigned(sent));
    }
    if (sendBuffer_.GetLength() == 0)
        sendEmpty_.Set();
}

void ESocket::AfterTaking(bool wasFull) {
    if (receiveBuffer_.GetLength() == 0)
        received_.Reset();
    // WinSock repeats FD_READ only after a recv, and OnReceive makes none while the buffer is
    // full. The notice is posted rather than sent because the caller holds lock_, which OnReceive
    // needs.
    if (wasFull && !IsFull() && socket_ != INVALID_SOCKET)
        if (const HWND window = g_window.load())
            PostMessageA(window, kNotice, socket_, WSAMAKESELECTREPLY(FD_READ, 0));
}

unsigned ESocket::Receive(void* buffer, unsigned n) {
    QORScopedLock guard(lock_);
    // Must be read before bytes are taken, as AfterTaking compares the state before and after.
    const bool wasFull = IsFull();
    const unsigned taken = receiveBuffer_.Read(buffer, n);
    AfterTaking(wasFull);
    return taken;
}

int ESocket::ReceiveLine(EString& line) {
    QORScopedLock guard(lock_);
    const bool wasFull = IsFull();
    // A line has to fit within the receive limit, because a full buffer takes in no more bytes.
    const int length = TakeLine(receiveBuffer_, line);
    if (length >= 0)
        AfterTaking(wasFull);
    return length;
}

int ESocket::WaitEvent(QOREventObject& event, unsigned ms, bool pumpMessages) {
    const HANDLE events[2] = {event.GetHandle(), closed_.GetHandle()};
    switch (WaitAnyPumping(2, events, ms, pumpMessages)) {
    case WAIT_OBJECT_0:
        return QOR_WAIT_SIGNALLED;
    case WAIT_OBJECT_0 + 1:
        return ESOCKET_WAIT_CLOSED;
    case WAIT_TIMEOUT:
        return QOR_WAIT_TIMEOUT;
    default:
        return QOR_WAIT_FAILED;
    }
}

int ESocket::WaitConnect(unsigned ms, bool pumpMessages) {
    return WaitEvent(connected_, ms, pumpMessages);
}

int ESocket::WaitSend(unsigned ms, bool pumpMessages) {
    return WaitEvent(sendEmpty_, ms, pumpMessages);
}

int ESocket::WaitReceive(unsigned ms, bool pumpMessages) {
    return WaitEvent(received_, ms, pumpMessages);
}

unsigned ESocket::ReceiveWithTimeout(void* buffer, unsigned n, unsigned ms, bool pumpMessages) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    const DWORD start = GetTickCount();
    unsigned got = 0;
    while (got < n) {
        // All rounds share one deadline counted from `start`. Receive runs even after a time-out
        // or a close, so bytes already buffered are still handed over: asked for 10 with only 4
        // arrived, the call returns 4.
        const int waited = WaitReceive(TimeLeft(start, ms), pumpMessages);
        got += Receive(bytes + got, n - got);
        if (waited != QOR_WAIT_SIGNALLED)
            break;
    }
    return got;
}

int ESocket::ReceiveLineWithTimeout(EString& line, unsigned ms, bool pumpMessages) {
    const DWORD start = GetTickCount();
    for (;;) {
        const int length = ReceiveLine(line);
        if (length >= 0)
            return length;
        if (pumpMessages)
            DispatchPending(start, ms);
        // received_ stays set while part of a line is buffered, so waiting on it would return at
        // once; the loop rests on closed_ for up to kPumpStep milliseconds instead. OnClose stores
        // the last bytes before setting closed_, hence one more try.
        if (closed_.Wait(kPumpStep) == QOR_WAIT_SIGNALLED)
            return ReceiveLine(line);
        if (TimeLeft(start, ms) == 0)
            return -1;
    }
}

void ESocket::SetReceiveLimit(unsigned bytes) {
    QORScopedLock guard(lock_);
    // Raising the limit can make a full buffer accept bytes again, and AfterTaking then restarts
    // reading. Lowering it discards nothing.
    const bool wasFull = IsFull();
    receiveLimit_ = bytes;
    AfterTaking(wasFull);
}

int ESocket::ReceiveChunk() {
    const unsigned length = receiveBuffer_.GetLength();
    // The comparison comes first because the unsigned subtraction would wrap. With a limit of 5000
    // and 4500 bytes buffered, room is 500 rather than 1024.
    const unsigned room =
        length >= receiveLimit_ ? 0 : std::min(kReceiveStep, receiveLimit_ - length);
    if (room == 0)
        return 0;
    unsigned char* tail = receiveBuffer_.PutBuffer(room);
    if (!tail)
        return 0;
    const int got = recv(socket_, reinterpret_cast<char*>(tail), int(room), 0);
    // An error or the end of the stream commits nothing, leaving the buffer's length unchanged.
    receiveBuffer_.Flush(got > 0 ? unsigned(got) : 0);
    return got > 0 ? got : 0;
}

void ESocket::OnReceive(int) {
    bool idle = false;
    {
        QORScopedLock guard(lock_);
        // A full buffer takes nothing: the next FD_READ comes when a reader makes room.
        if (IsFull())
            return;
        // One chunk per notice is enough: recv lets WinSock post FD_READ again if data remains, so
        // busy sockets take turns on this thread.
        idle = ReceiveChunk() == 0;
        if (receiveBuffer_.GetLength())
            received_.Set();
    }
    // Pauses outside the lock so that owners can use the buffers meanwhile.
    if (idle)
        Sleep(1);
}

// FD_WRITE comes once the socket is connected, and again when it has room after refusing a send.
void ESocket::OnSend(int) {
    Flush();
}

void ESocket::OnOutOfBand(int) {}

void ESocket::OnAccept(int) {}

void ESocket::OnConnect(int error) {
    // A connection that failed never comes: the socket is as closed.
    if (error)
        closed_.Set();
    else
        connected_.Set();
}

void ESocket::OnClose(int) {
    {
        QORScopedLock guard(lock_);
        // Data can still be unread when FD_CLOSE arrives, so it is drained until recv gives
        // nothing or the limit is reached. closed_ is set last, so a waiter it wakes finds these
        // bytes.
        while (ReceiveChunk() > 0) {
        }
        if (receiveBuffer_.GetLength())
            received_.Set();
    }
    closed_.Set();
}

unsigned ESocket::GetReceivedLength() {
    QORScopedLock guard(lock_);
    return receiveBuffer_.GetLength();
}

unsigned ESocket::GetSendLength() {
    QORScopedLock guard(lock_);
    return sendBuffer_.GetLength();
}
