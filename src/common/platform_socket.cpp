/*
 * Gives Winsock and POSIX sockets one set of calls, chosen at compile time. On Windows the results
 * are brought to the POSIX form, with -1 for failure, and start_network() has to succeed before
 * sockets are used; elsewhere the calls pass straight through.
 */
#include "common/platform_socket.h"

#ifdef _WIN32
#include <chrono>
#include <thread>
#else
#include <unistd.h>
#endif

namespace varnelo::platform {

#ifdef _WIN32

// The static's initializer runs once even when threads race here, and a failed start is
// remembered, not tried again.
bool start_network() {
    // Never cleaned up: sockets may be in use on other threads until the process ends.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int close_socket(SocketHandle socket) {
    return ::closesocket(socket) == 0 ? 0 : -1;
}

int poll_sockets(SocketPoll* entries, std::size_t count, int timeout_ms) {
    if (count == 0) {
        // WSAPoll refuses an empty set, where poll() just waits.
        if (timeout_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        }
        return 0;
    }
    const int ready = ::WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
    return ready == SOCKET_ERROR ? -1 : ready;
}

// Winsock's inet_pton() also needs the library started, so callers may parse addresses before
// opening a socket.
int inet_pton(int family, const char* text, void* address) {
    start_network();
    return ::inet_pton(family, text, address);
}

#else

bool start_network() {
    return true;
}

int close_socket(SocketHandle socket) {
    return ::close(socket);
}

int poll_sockets(SocketPoll* entries, std::size_t count, int timeout_ms) {
    return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
}

int inet_pton(int family, const char* text, void* address) {
    return ::inet_pton(family, text, address);
}

#endif

}  // namespace varnelo::platform
