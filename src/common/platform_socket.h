#pragma once

// The socket calls of the DNS code and its stand-in, the same on POSIX and on Windows (Winsock):
// the socket headers, a socket's handle, closing, waiting on sockets and reading IP addresses.
// On Windows every socket call needs start_network() first. Only .cpp files include this: it
// brings <winsock2.h> (and with it <windows.h>) on Windows.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>

namespace varnelo::platform {

#ifdef _WIN32
using SocketHandle = SOCKET;
using SocketPoll = WSAPOLLFD;  // fd, events, revents as in struct pollfd
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = INVALID_SOCKET;
#else
using SocketHandle = int;
using SocketPoll = pollfd;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;
#endif

// Makes sockets usable: Winsock 2.2 started once for the process (safe from any thread), nothing
// elsewhere. False when the system has no sockets to give.
bool start_network();

// Closes a socket; 0, or -1 when the system refuses.
int close_socket(SocketHandle socket);

// Waits up to `timeout_ms` (-1: no limit) for the events asked for in `entries`, as poll() does:
// the number of entries with events, 0 on time-out, -1 on error. With no entries it only waits.
int poll_sockets(SocketPoll* entries, std::size_t count, int timeout_ms);

// inet_pton(): 1 when `text` is an address of `family` (AF_INET, AF_INET6), written to `address`.
int inet_pton(int family, const char* text, void* address);

}  // namespace varnelo::platform
