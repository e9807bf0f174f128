// The POSIX side of the WinSock layer, with neither the system's socket headers nor
// winsock.h in view, so that each side can use its own names. Failures set the thread's
// last error to a WinSock number and answer -1 (INVALID_SOCKET for sockets).
#pragma once

#include "host/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host::net {

// An IPv4 address and port, both in network byte order.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

constexpr std::uintptr_t kInvalidSocket = ~std::uintptr_t(0);

int Startup();
int Cleanup();
std::uintptr_t Open(int type, int protocol);
int Bind(std::uintptr_t s, const Endpoint& endpoint);
int Connect(std::uintptr_t s, const Endpoint& endpoint);
int Listen(std::uintptr_t s, int backlog);
std::uintptr_t Accept(std::uintptr_t s, Endpoint* peer);
int LocalName(std::uintptr_t s, Endpoint* endpoint);
int PeerName(std::uintptr_t s, Endpoint* endpoint);
int Send(std::uintptr_t s, const void* data, int length, int flags);
int Receive(std::uintptr_t s, void* buffer, int length, int flags);
int Close(std::uintptr_t s);
int Select(std::uintptr_t s, HWND window, UINT message, long events);
// 0 with the host's IPv4 addresses (network order) and its canonical name, else a WinSock
// error number.
int Resolve(const char* name, std::vector<std::uint32_t>& addresses, std::string& canonical);
// The dotted forms inet_aton takes, in network order; false for anything else.
bool ParseDotted(const char* text, std::uint32_t* address);

} // namespace host::net
