// Sockets behind a table of the layer's own values, and the one poll thread that turns
// readiness into WinSock's one-shot notices: each kind is posted once and armed again by
// the call that answers it (recv, send that would block, accept).
#include "Sockets.h"

#include "host/kernel.h"
#include "host/user.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace host::net {
namespace {

// WinSock's event bits and error numbers (this side cannot see winsock.h).
constexpr long kRead = 0x01, kWrite = 0x02, kAccept = 0x08, kConnect = 0x10, kClose = 0x20;
constexpr int kPeek = 0x2;
constexpr int kWouldBlock = 10035;
constexpr int kNotSocket = 10038;
constexpr int kInvalid = 10022;
constexpr int kNotInitialised = 10093;
constexpr int kOperationNotSupported = 10045;
constexpr std::uintptr_t kFirstSocket = 0x1000;

// Owns its descriptor. The table, calls in progress and the poll thread share it by RecordPtr, and
// the descriptor closes when the last of them lets go. The fields that change are written under
// State::lock.
struct Record {
    explicit Record(int descriptor, int socketType) : fd(descriptor), type(socketType) {}
    ~Record() { close(fd); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    const int fd;
    const int type;
    HWND window = nullptr;
    UINT message = 0;
    long events = 0;
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    bool failed = false;
    // An armed kind is one the poll thread may still report. Reading starts armed so that the
    // first data is noticed.
    bool readArmed = true;
    // Starts off because an idle socket is nearly always writable: watching for that without need
    // would make poll return at once, over and over.
    bool writeArmed = false;
    bool acceptArmed = true;
    // Set when the end of a stream has been seen, and not taken back; from then on reading is no
    // longer watched.
    bool closePosted = false;
};
using RecordPtr = std::shared_ptr<Record>;

struct Notice {
    HWND window;
    UINT message;
    std::uintptr_t socket;
    long event;
    int error;
};

// Never destroyed: the poll thread runs until the process ends.
struct State {
    std::mutex lock;
    std::map<std::uintptr_t, RecordPtr> table;
    // Rises by 4 for each socket and does not go back on Close, so a stale value is not soon
    // mistaken for a newer socket.
    std::uintptr_t next = kFirstSocket;
    int users = 0;
    // An eventfd that interrupts poll. It is -1 until the first successful Startup, which also
    // makes it the sign that the poll thread runs.
    int wake = -1;
};

State& Shared() {
    static State* state = new State;
    return *state;
}

struct ErrorPair {
    int system;
    int winsock;
};

constexpr ErrorPair kErrors[] = {
    {EINTR, 10004},           {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},
    {EMFILE, 10024},          {ENFILE, 10024},
    {EAGAIN, kWouldBlock},    {EINPROGRESS, kWouldBlock},
    {EALREADY, 10037},        {EBADF, kNotSocket},
    {ENOTSOCK, kNotSocket},   {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, kOperationNotSupported},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ECONNABORTED, 10053},
    {ECONNRESET, 10054},      {EPIPE, 10054},
    {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {EHOSTUNREACH, 10065},
};

// WinSock's number for a system error; WSAEINVAL for one it has none for.
int ErrorOf(int error) {
    for (const ErrorPair& pair : kErrors)
        if (pair.system == error)
            return pair.winsock;
    return kInvalid;
}

int Fail(int wsaError) {
    SetLastError(DWORD(wsaError));
    return -1;
}

// Call it straight after the failed system call, before anything else can change errno.
int FailErrno() {
    return Fail(ErrorOf(errno));
}

std::uintptr_t FailSocket(int wsaError) {
    Fail(wsaError);
    return kInvalidSocket;
}

// Needed after a change that gives the poll thread something new to watch, since it sleeps without
// a timeout on the set it built earlier. Wakes add up in the eventfd's counter, so several before
// the next read cost one round. The descriptor is non-blocking, so this may be called with the
// lock held.
void Wake(State& state) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(state.wake, &one, sizeof one);
}

// The record of a socket value, or null with the error set.
RecordPtr Find(std::uintptr_t s) {
    State& state = Shared();
    std::lock_guard guard(state.lock);
    if (state.users == 0) {
        Fail(kNotInitialised);
        return nullptr;
    }
    auto found = state.table.find(s);
    if (found == state.table.end()) {
        Fail(kNotSocket);
        return nullptr;
    }
    // The returned reference keeps the record and its descriptor alive after the lock is dropped,
    // even if another thread closes the socket meanwhile.
    return found->second;
}

// The event goes in the low 16 bits and the error in the high ones: a refused connection, event
// 0x10 with error 10061 (0x274D), arrives as 0x274D0010.
void Post(const std::vector<Notice>& notices) {
    for (const Notice& notice : notices)
        PostMessageA(notice.window, notice.message, notice.socket,
                     LPARAM((notice.event & 0xFFFF) | (notice.error << 16)));
}

// Drops events the window did not ask for. Callers change the armed flags regardless of whether a
// notice results.
void Add(std::vector<Notice>& notices, std::uintptr_t s, const Record& record, long event,
         int error = 0) {
    if (record.window && (record.events & event))
        notices.push_back({record.window, record.message, s, event, error});
}

// What poll should watch for on this record; 0 leaves it out of the set altogether. Expects
// State::lock to be held.
short Interest(const Record& record) {
    if (!record.window || record.failed)
        return 0;
    // A connection in progress turns writable when it is settled, whether it succeeded or failed.
    if (record.connecting)
        return POLLOUT;
    if (record.listening)
        return record.acceptArmed ? POLLIN : 0;
    // An unconnected stream socket reports a hang-up at once: nothing to watch yet.
    if (record.type == SOCK_STREAM && !record.connected)
        return 0;
    short interest = 0;
    // POLLRDHUP reports the peer closing its sending side, which leads to the close notice through
    // ReadReady.
    if (record.readArmed && !record.closePosted)
        interest |= POLLIN | POLLRDHUP;
    if (record.writeArmed)
        interest |= POLLOUT;
    return interest;
}

void ConnectDone(std::uintptr_t s, Record& record, std::vector<Notice>& notices) {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the outcome of the finished connect: 0 for success, otherwise the error that
    // ended it.
    if (getsockopt(record.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    record.connecting = false;
    if (error) {
        // Takes the record out of polling, where its lasting error state would otherwise wake the
        // thread again and again.
        record.failed = true;
        Add(notices, s, record, kConnect, ErrorOf(error));
        return;
    }
    record.connected = true;
    Add(notices, s, record, kConnect);
    // A fresh connection can be written to, so this is posted directly. writeArmed stays false
    // until a send would block.
    Add(notices, s, record, kWrite);
}

// Data waiting: FD_READ. The peer's end with nothing left unread: FD_CLOSE, once.
void ReadReady(std::uintptr_t s, Record& record, std::vector<Notice>& notices) {
    char byte;
    // Peeking leaves the byte for the real Receive, and MSG_DONTWAIT keeps the poll thread from
    // blocking here with the lock held, even if another thread has just taken the data.
    const ssize_t got = recv(record.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && errno == EAGAIN)
        return;
    // For sockets other than streams, 0 bytes is an empty datagram rather than an end, and an
    // error is left for the next Receive to report.
    if (got > 0 || record.type != SOCK_STREAM) {
        record.readArmed = false;
        Add(notices, s, record, kRead);
        return;
    }
    record.closePosted = true;
    Add(notices, s, record, kClose, got == 0 ? 0 : ErrorOf(errno));
}

// Turns one record's readiness into notices and disarms what it reports. Runs under State::lock;
// the notices are only gathered here and posted later by PollLoop.
void Handle(std::uintptr_t s, Record& record, short ready, std::vector<Notice>& notices) {
    if (record.connecting) {
        ConnectDone(s, record, notices);
    } else if (record.listening) {
        // The listening socket stays readable while a connection waits, so without disarming poll
        // would return at once until Accept is called.
        record.acceptArmed = false;
        Add(notices, s, record, kAccept);
    } else {
        // poll reports these two without being asked. They count as both writable and readable, so
        // that the owner tries a call and learns the error from it.
        const short trouble = POLLERR | POLLHUP;
        if (record.writeArmed && (ready & (POLLOUT | trouble))) {
            record.writeArmed = false;
            Add(notices, s, record, kWrite);
        }
        if (record.readArmed && !record.closePosted && (ready & (POLLIN | POLLRDHUP | trouble)))
            ReadReady(s, record, notices);
    }
}

// Holding the record during poll keeps its descriptor open, so the system cannot give the same
// number to another file while it is being watched.
struct Watched {
    std::uintptr_t socket;
    RecordPtr record;
};

// Each round builds the set from the table under the lock, sleeps in poll without it, then takes
// it again to handle the results. Descriptor 0 is the wake eventfd, so watched[i] belongs to
// descriptors[i + 1].
void PollLoop(State& state) {
    std::vector<pollfd> descriptors;
    std::vector<Watched> watched;
    for (;;) {
        descriptors.assign(1, pollfd{state.wake, POLLIN, 0});
        watched.clear();
        {
            std::lock_guard guard(state.lock);
            // Records without interest must be left out rather than added with no events, since
            // poll would still report their hang-ups and errors.
            for (const auto& [s, record] : state.table)
                if (const short interest = Interest(*record)) {
                    descriptors.push_back(pollfd{record->fd, interest, 0});
                    watched.push_back({s, record});
                }
        }
        if (poll(descriptors.data(), descriptors.size(), -1) < 0)
            continue;
        std::uint64_t count;
        // Reading resets the counter to zero; left unread, the eventfd would stay readable and
        // poll would no longer sleep.
        if (descriptors[0].revents) [[maybe_unused]]
            const ssize_t got = read(state.wake, &count, sizeof count);
        std::vector<Notice> notices;
        {
            std::lock_guard guard(state.lock);
            for (std::size_t i = 0; i < watched.size(); ++i) {
                const short ready = descriptors[i + 1].revents;
                // The socket may have been closed while poll slept without the lock, so a result
                // counts only if the table still holds the same record.
                auto found = state.table.find(watched[i].socket);
                if (ready && found != state.table.end() && found->second == watched[i].record)
                    Handle(watched[i].socket, *watched[i].record, ready, notices);
            }
        }
        // Lets go of the records outside the lock. For a socket closed during the poll this may be
        // the last reference, which closes its descriptor.
        watched.clear();
        Post(notices);
    }
}

// Expects State::lock to be held. The first two sockets get 0x1000 and 0x1004.
std::uintptr_t Insert(State& state, RecordPtr record) {
    const std::uintptr_t s = state.next;
    state.next += 4;
    state.table.emplace(s, std::move(record));
    return s;
}

sockaddr_in ToAddress(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address are copied as they are, so an Endpoint holds both in network byte order.
    address.sin_port = endpoint.port;
    address.sin_addr.s_addr = endpoint.address;
    return address;
}

} // namespace

// Returns the error number itself instead of -1 with the last error set. The eventfd and thread
// are made once; if the eventfd fails, wake stays negative and the next call tries again.
int Startup() {
    State& state = Shared();
    std::lock_guard guard(state.lock);
    if (state.wake < 0) {
        state.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state.wake < 0)
            return ErrorOf(errno);
        std::thread(PollLoop, std::ref(state)).detach();
    }
    ++state.users;
    return 0;
}

// Lowers the count only: sockets stay in the table and the poll thread keeps running. At zero,
// Find, Open and Close refuse with kNotInitialised until Startup is called again.
int Cleanup() {
    State& state = Shared();
    std::lock_guard guard(state.lock);
    if (state.users == 0)
        return Fail(kNotInitialised);
    --state.users;
    return 0;
}

std::uintptr_t Open(int type, int protocol) {
    State& state = Shared();
    std::lock_guard guard(state.lock);
    if (state.users == 0)
        return FailSocket(kNotInitialised);
    // The socket starts out blocking; Select is what makes it non-blocking.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return FailSocket(ErrorOf(errno));
    auto record = std::make_shared<Record>(fd, type);
    if (!record)
        return kInvalidSocket;
    return Insert(state, std::move(record));
}

int Bind(std::uintptr_t s, const Endpoint& endpoint) {
    const RecordPtr record = Find(s);
    if (!record)
        return -1;
    const sockaddr_in address = ToAddress(endpoint);
    if (bind(record->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return FailErrno();
    return 0;
}

int Connect(std::uintptr_t s, const Endpoint& endpoint) {
    const RecordPtr record = Find(s);
    if (!record)
        return -1;
    const sockaddr_in address = ToAddress(endpoint);
    const int result =
        connect(record->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    State& state = Shared();
    std::lock_guard guard(state.lock);
    if (result != 0 && error != EINPROGRESS)
        return Fail(ErrorOf(error));
    if (!record->window || record->type != SOCK_STREAM) {
        record->connected = true;
        return 0;
    }
    // A selected socket always reports its connection through FD_CONNECT, as WinSock's
    // non-blocking connect does, even when the system finished it at once.
    record->connecting = true;
    // The poll thread now watches for the connection to settle, and ConnectDone posts the outcome.
    Wake(state);
    return Fail(kWouldBlock);
}

int Listen(std::uintptr_t s, int backlog) {
    const RecordPtr record = Find(s);
    if (!record)
        return -1;
    if (listen(record->fd, backlog) != 0)
        return FailErrno();
    State& state = Shared();
    std::lock_guard guard(state.lock);
    // From here Interest watches for incoming connections instead of data.
    record->listening = true;
    Wake(state);
    return 0;
}

std::uintptr_t Accept(std::uintptr_t s, Endpoint* peer) {
    const RecordPtr record = Find(s);
    if (!record)
        return kInvalidSocket;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // On Linux an accepted socket does not inherit non-blocking mode from its listener, so it is
    // asked for here when the listener has a window.
    const int fd = accept4(record->fd, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_CLOEXEC | (record->window ? SOCK_NONBLOCK : 0));
    const int error = errno;
    State& state = Shared();
    std::lock_guard guard(state.lock);
    // Armed again even when accept failed. If more connections are queued, the next poll reports
    // the listener again at once.
    record->acceptArmed = true;
    // Waking before the insertion below is fine: the lock is held until this function returns, so
    // the poll thread's next set includes the new socket.
    Wake(state);
    if (fd < 0)
        return FailSocket(ErrorOf(error));
    if (peer)
        *peer = Endpoint{address.sin_addr.s_addr, address.sin_port};
    auto accepted = std::make_shared<Record>(fd, SOCK_STREAM);
    accepted->connected = true;
    // The new socket reports to the listener's window with the same message and events, without a
    // Select of its own.
    accepted->window = record->window;
    accepted->message = record->message;
    accepted->events = record->events;
    std::vector<Notice> notices;
    const std::uintptr_t result = Insert(state, accepted);
    Add(notices, result, *accepted, kWrite);
    Post(notices);
    return result;
}

namespace {

// The socket's own or its peer's address, as `query` (getsockname or getpeername) gives it.
int NameOf(std::uintptr_t s, Endpoint* endpoint, int (*query)(int, sockaddr*, socklen_t*)) {
    const RecordPtr record = Find(s);
    if (!record)
        return -1;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (query(record->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return FailErrno();
    *endpoint = Endpoint{address.sin_addr.s_addr, address.sin_port};
    return 0;
}

} // namespace

int LocalName(std::uintptr_t s, Endpoint* endpoint) {
    return NameOf(s, endpoint, getsockname);
}

int PeerName(std::uintptr_t s, Endpoint* endpoint) {
    return NameOf(s, endpoint, getpeername);
}

int Send(std::uintptr_t s, const void* data, int length, int flags) {
    const RecordPtr record = Find(s);
    if (!record)
        return -1;
    if (flags != 0 || length < 0)
        return Fail(flags ? kOperationNotSupported : kInvalid);
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process. It now fails with EPIPE, reported as 10054.
    const ssize_t sent = send(record->fd, data, std::size_t(length), MSG_NOSIGNAL);
    // May be less than length; the caller has to send the rest. Only a send that would block arms
    // the write notice.
    if (sent >= 0)
        return int(sent);
    const int error = errno;
    if (error == EAGAIN) {
        State& state = Shared();
        std::lock_guard guard(state.lock);
        record->writeArmed = true;
        Wake(state);
    }
    return Fail(ErrorOf(error));
}

int Receive(std::uintptr_t s, void* buffer, int length, int flags) {
    const RecordPtr record = Find(s);
    if (!record)
        return -1;
    if ((flags & ~kPeek) || length < 0)
        return Fail(flags & ~kPeek ? kOperationNotSupported : kInvalid);
    const ssize_t got =
        recv(record->fd, buffer, std::size_t(length), (flags & kPeek) ? MSG_PEEK : 0);
    const int error = errno;
    int waiting = 0;
    // Counts what is still unread after this call. With 1000 bytes waiting on a stream, reading
    // 400 leaves 600 and another notice is posted below; reading all 1000 leaves 0 and the poll
    // thread is armed instead. A peek removes nothing, so its bytes are counted too.
    if (got > 0 && ioctl(record->fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    std::vector<Notice> notices;
    {
        State& state = Shared();
        std::lock_guard guard(state.lock);
        // With data still waiting the next FD_READ is due at once, without the poll thread.
        if (waiting > 0 && !record->readArmed && state.table.count(s))
            Add(notices, s, *record, kRead);
        else if (!record->readArmed) {
            // Also reached when the call got nothing or failed, so that later data or the peer's
            // close is still noticed.
            record->readArmed = true;
            Wake(state);
        }
    }
    Post(notices);
    return got >= 0 ? int(got) : Fail(ErrorOf(error));
}

int Close(std::uintptr_t s) {
    RecordPtr record;
    {
        State& state = Shared();
        std::lock_guard guard(state.lock);
        if (state.users == 0)
            return Fail(kNotInitialised);
        auto found = state.table.find(s);
        if (found == state.table.end())
            return Fail(kNotSocket);
        record = std::move(found->second);
        state.table.erase(found);
        // Makes the poll thread drop its own reference; asleep in poll, it would otherwise hold
        // the descriptor open.
        Wake(state);
    }
    // Wakes a blocking call on the socket in another thread; the descriptor closes with
    // the last reference, so it is never reused under that call.
    shutdown(record->fd, SHUT_RDWR);
    return 0;
}

int Select(std::uintptr_t s, HWND window, UINT message, long events) {
    const RecordPtr record = Find(s);
    if (!record)
        return -1;
    if (window && !IsWindow(window))
        return Fail(kInvalid);
    // The socket becomes non-blocking and stays so, even when events is 0 and the call only
    // withdraws the window.
    const int flags = fcntl(record->fd, F_GETFL);
    if (flags < 0 || fcntl(record->fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return FailErrno();
    std::vector<Notice> notices;
    {
        State& state = Shared();
        std::lock_guard guard(state.lock);
        record->window = events ? window : nullptr;
        record->message = message;
        record->events = events;
        // Arming afresh means data or connections already waiting are reported to the new window
        // too.
        record->readArmed = record->acceptArmed = true;
        record->writeArmed = false;
        // A socket that can already send gets its write notice now, since writeArmed is off and
        // the poll thread would not report it.
        if (record->connected || record->type != SOCK_STREAM)
            Add(notices, s, *record, kWrite);
        Wake(state);
    }
    Post(notices);
    return 0;
}

// Returns 0 or the error number itself, leaving the last error alone. Both outputs are changed
// only once the lookup has succeeded. The lock is released before the lookup, which can take long
// and would hold up the other socket calls.
int Resolve(const char* name, std::vector<std::uint32_t>& addresses, std::string& canonical) {
    {
        State& state = Shared();
        std::lock_guard guard(state.lock);
        if (state.users == 0)
            return kNotInitialised;
    }
    if (!name)
        return 10014;
    // An empty name is no host; asking the resolver would only send it out.
    if (!*name || std::strlen(name) > 255)
        return 11001;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    switch (getaddrinfo(name, nullptr, &hints, &found)) {
    case 0:
        break;
    case EAI_NONAME:
        return 11001;
    case EAI_AGAIN:
        return 11002;
    case EAI_NODATA:
        return 11004;
    default:
        return 11003;
    }
    // The resolver puts the canonical name in the first entry only.
    canonical = found->ai_canonname ? found->ai_canonname : name;
    addresses.clear();
    for (const addrinfo* each = found; each; each = each->ai_next) {
        const std::uint32_t address =
            reinterpret_cast<const sockaddr_in*>(each->ai_addr)->sin_addr.s_addr;
        // Drops duplicates while keeping the resolver's order.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses.empty() ? 11004 : 0;
}

// inet_aton also takes shortened forms, so "127.1" gives 127.0.0.1. The result is in network byte
// order, and the output is left untouched on failure.
bool ParseDotted(const char* text, std::uint32_t* address) {
    in_addr parsed{};
    if (!text || inet_aton(text, &parsed) == 0)
        return false;
    *address = parsed.s_addr;
    return true;
}

} // namespace host::net
