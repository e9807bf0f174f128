// The Windows side of the WinSock layer: argument checks and address records.
#include "host/winsock.h"

#include "host/kernel.h"
#include "Sockets.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the arguments of the WinSock calls, turns sockaddr_in records into host::net::Endpoint
// and back, and hands the work to the host::net functions. Addresses and ports stay in network
// byte order on both sides, so no step here swaps bytes. Calls refused here go through Fail, which
// sets the last error before the caller gets SOCKET_ERROR, INVALID_SOCKET or null; WSAStartup
// instead returns its error code directly. What gethostbyname answers lives in a record owned by
// the calling thread.
constexpr WORD kVersion = MAKEWORD(1, 1);

int Fail(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// The IPv4 endpoint of an address record, or false with the error set.
bool ToEndpoint(const sockaddr* address, int length, host::net::Endpoint* endpoint) {
    // A longer record is accepted and its surplus ignored; a shorter one is refused before any
    // field is read.
    if (!address || length < int(sizeof(sockaddr_in))) {
        Fail(WSAEFAULT);
        return false;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (in->sin_family != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return false;
    }
    *endpoint = host::net::Endpoint{in->sin_addr.s_addr, in->sin_port};
    return true;
}

// Fills an address record the caller gave, as far as its length allows.
void FromEndpoint(const host::net::Endpoint& endpoint, sockaddr* address, int* length) {
    // Returns without an error when the record is missing or too short, so a caller that must
    // report this has to test first, as NameOf does.
    if (!address || !length || *length < int(sizeof(sockaddr_in)))
        return;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = endpoint.port;
    in.sin_addr.s_addr = endpoint.address;
    std::memcpy(address, &in, sizeof in);
    *length = sizeof in;
}

// The record gethostbyname answers, one per thread.
struct HostRecord {
    // The pointers in entry aim into the members below, so those must live, and stay unchanged, as
    // long as the caller may read entry.
    hostent entry{};
    std::string name;
    std::vector<in_addr> addresses;
    std::vector<char*> list;
    char* noAliases[1] = {nullptr};
};

// getsockname and getpeername: the address `query` finds for the socket.
int NameOf(SOCKET s, sockaddr* address, int* length,
           int (*query)(std::uintptr_t, host::net::Endpoint*)) {
    // Tested before the query, because FromEndpoint would skip a short record silently and the
    // call would seem to succeed.
    if (!address || !length || *length < int(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    host::net::Endpoint endpoint;
    if (query(s, &endpoint) != 0)
        return SOCKET_ERROR;
    FromEndpoint(endpoint, address, length);
    return 0;
}

} // namespace

int WSAStartup(WORD version, LPWSADATA data) {
    if (!data)
        return WSAEFAULT;
    *data = WSADATA{};
    data->wVersion = kVersion;
    data->wHighVersion = kVersion;
    std::strcpy(data->szDescription, "Host sockets over POSIX");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 0xFFFF;
    data->iMaxUdpDg = 65467;
    // The low byte is the major version and the high byte the minor: 0x0001 (1.0) is refused,
    // while 0x0101 (1.1) and 0x0202 (2.2) pass and are answered with 1.1. The record is already
    // filled, so a refused caller can still read the version offered.
    if ((version & 0xFF) < 1 || ((version & 0xFF) == 1 && (version >> 8) < 1))
        return WSAVERNOTSUPPORTED;
    return host::net::Startup();
}

int WSACleanup() {
    return host::net::Cleanup();
}

// Shares its slot with GetLastError, so another call that sets the last error replaces the socket
// error; read it straight after the failure.
int WSAGetLastError() {
    return int(GetLastError());
}

void WSASetLastError(int error) {
    SetLastError(DWORD(error));
}

SOCKET socket(int family, int type, int protocol) {
    if (family != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        Fail(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    return host::net::Open(type, protocol);
}

int bind(SOCKET s, const sockaddr* address, int length) {
    host::net::Endpoint endpoint;
    return ToEndpoint(address, length, &endpoint) ? host::net::Bind(s, endpoint) : SOCKET_ERROR;
}

int connect(SOCKET s, const sockaddr* address, int length) {
    host::net::Endpoint endpoint;
    return ToEndpoint(address, length, &endpoint) ? host::net::Connect(s, endpoint) : SOCKET_ERROR;
}

int listen(SOCKET s, int backlog) {
    return host::net::Listen(s, backlog);
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    host::net::Endpoint peer;
    const SOCKET accepted = host::net::Accept(s, &peer);
    // The connection is handed over even when the peer's address has nowhere to go: a null or
    // short record is left alone.
    if (accepted != INVALID_SOCKET)
        FromEndpoint(peer, address, length);
    return accepted;
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
    return NameOf(s, address, length, host::net::LocalName);
}

int getpeername(SOCKET s, sockaddr* address, int* length) {
    return NameOf(s, address, length, host::net::PeerName);
}

int send(SOCKET s, const char* data, int length, int flags) {
    // Null data with a length of zero is let through.
    if (!data && length > 0)
        return Fail(WSAEFAULT);
    return host::net::Send(s, data, length, flags);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    if (!buffer && length > 0)
        return Fail(WSAEFAULT);
    return host::net::Receive(s, buffer, length, flags);
}

int closesocket(SOCKET s) {
    return host::net::Close(s);
}

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
    return host::net::Select(s, window, message, events);
}

hostent* gethostbyname(const char* name) {
    // One record per thread: the answer holds until the same thread calls again, and the caller
    // must not free it.
    thread_local HostRecord record;
    std::vector<std::uint32_t> addresses;
    const int error = host::net::Resolve(name, addresses, record.name);
    if (error != 0) {
        Fail(error);
        return nullptr;
    }
    record.addresses.clear();
    for (std::uint32_t address : addresses)
        record.addresses.push_back(in_addr{address});
    // Built after the addresses are complete, since push_back may move the elements and leave
    // earlier pointers dangling.
    record.list.clear();
    for (in_addr& address : record.addresses)
        record.list.push_back(reinterpret_cast<char*>(&address));
    // The null pointer marks the end of the list, as hostent has no count.
    record.list.push_back(nullptr);
    record.entry.h_name = record.name.data();
    record.entry.h_aliases = record.noAliases;
    record.entry.h_addrtype = AF_INET;
    record.entry.h_length = sizeof(in_addr);
    record.entry.h_addr_list = record.list.data();
    return &record.entry;
}

std::uint32_t inet_addr(const char* text) {
    std::uint32_t address = 0;
    return host::net::ParseDotted(text, &address) ? address : INADDR_NONE;
}
