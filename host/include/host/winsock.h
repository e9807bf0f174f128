// WinSock 1.1 in Windows form, on POSIX sockets: Internet sockets (IPv4), blocking until
// WSAAsyncSelect makes one non-blocking and has its network events posted to a window.
// The functions have C++ linkage: the POSIX functions of the same names stay untouched,
// and this header is never included beside the system's socket headers.
#pragma once

#include "host/types.h"

#include <cstdint>

// WinSock's u_short and u_long are written std::uint16_t and std::uint32_t here: the
// system's own u_ names (its u_long is 64-bit) come with nearly every system header.
using SOCKET = UINT_PTR;

constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int PF_INET = AF_INET;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_IP = 0;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;

constexpr std::uint32_t INADDR_ANY = 0x00000000;
constexpr std::uint32_t INADDR_LOOPBACK = 0x7F000001;
constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFF;

constexpr int SOMAXCONN = 5;

constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;

// Network events of WSAAsyncSelect; the window message carries the socket as wParam and
// WSAMAKESELECTREPLY(event, error) as lParam.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr LPARAM WSAMAKESELECTREPLY(unsigned event, unsigned error) {
    return LPARAM((event & 0xFFFF) | (error << 16));
}
constexpr unsigned WSAGETSELECTEVENT(LPARAM lParam) {
    return unsigned(lParam) & 0xFFFF;
}
constexpr unsigned WSAGETSELECTERROR(LPARAM lParam) {
    return (unsigned(lParam) >> 16) & 0xFFFF;
}

// Error numbers of WSAGetLastError.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct in_addr {
    std::uint32_t s_addr; // network byte order
};

struct sockaddr {
    std::uint16_t sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    std::uint16_t sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list; // null-terminated; each entry an in_addr
};

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

constexpr WORD MAKEWORD(unsigned low, unsigned high) {
    return WORD((low & 0xFF) | ((high & 0xFF) << 8));
}

// Version 1.1 or later is granted as 1.1; each successful call needs a WSACleanup.
int WSAStartup(WORD version, LPWSADATA data);
int WSACleanup();
// The calling thread's last error (the same slot as GetLastError).
int WSAGetLastError();
void WSASetLastError(int error);

// Socket values are the layer's own and never repeat, so a notice posted for a closed
// socket can never be taken for a later one.
SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, int length);
// On a socket after WSAAsyncSelect: SOCKET_ERROR with WSAEWOULDBLOCK, then FD_CONNECT.
int connect(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
// The accepted socket inherits the listener's WSAAsyncSelect events and window.
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int getsockname(SOCKET s, sockaddr* address, int* length);
// The connected peer's address.
int getpeername(SOCKET s, sockaddr* address, int* length);
int send(SOCKET s, const char* data, int length, int flags);
// flags: MSG_PEEK only (MSG_OOB fails with WSAEOPNOTSUPP).
int recv(SOCKET s, char* buffer, int length, int flags);
// Ends a blocking call on the socket in another thread; notices still queued for the
// socket stay in the window's queue.
int closesocket(SOCKET s);
// Posts `message` to `window` for each of the events as WinSock does: FD_READ once, and
// again after each recv while data remain; FD_WRITE on connection and once space returns
// after a send that would have blocked; FD_CONNECT with its error; FD_ACCEPT again after
// each accept while connections wait; FD_CLOSE once, when the peer has ended and no data
// remain unread. FD_OOB is never posted. events 0 cancels.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);

// IPv4 only; the record stays valid on the calling thread until its next call.
hostent* gethostbyname(const char* name);
// Dotted form (a.b.c.d and the shorter forms, parts in decimal, octal or hex); INADDR_NONE
// when the text is none.
std::uint32_t inet_addr(const char* text);

constexpr std::uint16_t htons(std::uint16_t value) {
    return std::uint16_t((value >> 8) | (value << 8));
}
constexpr std::uint16_t ntohs(std::uint16_t value) {
    return htons(value);
}
constexpr std::uint32_t htonl(std::uint32_t value) {
    return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) |
           (value >> 24);
}
constexpr std::uint32_t ntohl(std::uint32_t value) {
    return htonl(value);
}
