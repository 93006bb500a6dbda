/*
 * Serves canned replies over HTTP from a background thread and records the requests it receives,
 * and also hands out local ports that refuse connections or stay silent. A single handler takes
 * every GET: under the mutex it logs the request and copies the matching route, then it replies
 * without the lock. Tests may therefore change routes or read the log while a reply is under way.
 * start() binds the port before it launches the thread, and stop() wakes slow replies before it
 * joins it.
 */
#include "support/fake_site.h"

#include <httplib.h>

#include "common/platform_socket.h"

#include <chrono>
#include <stdexcept>

namespace varnelo::testing {

FakeSite::FakeSite() : server_(std::make_unique<httplib::Server>()) {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        Route route;
        bool known = false;
        int latency = 0;
        {
            std::lock_guard lock(mutex_);
            // Logged before the route is looked up and before the delay, so requests for unknown
            // paths and those still waiting show up too.
            requests_.push_back({req.method, req.path, req.get_header_value("User-Agent")});
            const auto it = routes_.find(req.path);
            if (it != routes_.end()) {
                // Copied, because the route may be replaced while this reply is still being sent.
                route = it->second;
                known = true;
            }
            latency = latency_ms_;
        }
        // Sleeps outside the lock, so delayed requests overlap instead of queueing behind one
        // another.
        if (latency > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(latency));
        }
        if (!known) {
            res.status = 404;
            res.set_content("<html><body>Not Found</body></html>", "text/html");
            return;
        }
        if (route.trickle) {
            res.set_chunked_content_provider(
                "text/html", [this](size_t offset, httplib::DataSink& sink) {
                    std::unique_lock lock(mutex_);
                    // 240 bytes at 2 per call make 120 calls, and with half a second after each
                    // that is 60 seconds.
                    if (offset >= 240 || stopping_) {
                        sink.done();
                        return true;
                    }
                    // The write can block on a slow client, so the lock is released for it. A
                    // failed write means the client has gone, and returning false drops the reply.
                    lock.unlock();
                    if (!sink.write("<p", 2)) {
                        return false;
                    }
                    lock.lock();
                    // A wait on the condition rather than a plain sleep, so stop() can cut the
                    // pause short. The next call then sees stopping_ and ends the reply.
                    stopping_cv_.wait_for(lock, std::chrono::milliseconds(500),
                                          [this] { return stopping_; });
                    return true;
                });
            return;
        }
        res.status = route.status;
        if (route.location) {
            res.set_header("Location", *route.location);
        }
        // set_content() would add a Content-Type header, so the body is set directly when none is
        // wanted.
        if (route.content_type.empty()) {
            res.body = route.body;
        } else {
            res.set_content(route.body, route.content_type);
        }
    };
    server_->Get(".*", handle);
    // Without it, a reply written in two parts waits for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // stop() waits for open connections to idle out: keep that short.
    server_->set_keep_alive_timeout(1);
}

FakeSite::~FakeSite() {
    stop();
}

void FakeSite::page(const std::string& path, std::string body, std::string content_type,
                    int status) {
    std::lock_guard lock(mutex_);
    // Replaces whatever the path served before, be it a page, a redirect or a trickle.
    routes_[path] = Route{status, std::move(body), std::move(content_type), std::nullopt};
}

void FakeSite::redirect(const std::string& path, std::string location, int status) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{status, "", "text/html", std::move(location)};
}

void FakeSite::trickle(const std::string& path) {
    std::lock_guard lock(mutex_);
    Route route;
    route.trickle = true;
    routes_[path] = std::move(route);
}

void FakeSite::set_latency_ms(int ms) {
    std::lock_guard lock(mutex_);
    latency_ms_ = ms;
}

void FakeSite::start() {
    // A second call while the site runs changes nothing and keeps the port.
    if (thread_.joinable()) {
        return;
    }
    // Bound and listening once this returns, so no request can arrive too early.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("fake site: no free port on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that is already running; wait for that (a few microseconds).
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void FakeSite::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a trickling reply cannot miss it between testing the flag and
        // going to sleep. The lock is released before the join below, because handlers that are
        // still finishing need it.
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    // False once the thread is joined, so the destructor can follow an explicit stop().
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string FakeSite::base_url() const {
    // The port is 0 until start() has bound one, so ask for the address after that.
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<SiteRequest> FakeSite::requests() const {
    // Hands back a copy, which later requests and clear_requests() do not touch.
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeSite::paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : requests_) {
        out.push_back(r.path);
    }
    return out;
}

void FakeSite::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

int refused_port() {
    platform::start_network();
    const platform::SocketHandle fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == platform::INVALID_SOCKET_HANDLE) {
        throw std::runtime_error("refused_port: no socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free one; getsockname() then tells which it chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        // The port is in network byte order. 8080 is 0x1F90; read unconverted on a little-endian
        // machine it would be 0x901F, or 36895.
        port = ntohs(addr.sin_port);
    }
    // Bound but never listening: connections are refused while the port stays taken.
    // The socket is kept open for the life of the process so no one else gets the port.
    if (port < 0) {
        platform::close_socket(fd);
        throw std::runtime_error("refused_port: bind failed");
    }
    return port;
}

int silent_port() {
    platform::start_network();
    const platform::SocketHandle fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == platform::INVALID_SOCKET_HANDLE) {
        throw std::runtime_error("silent_port: no socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // The kernel completes connections into the backlog; nothing ever accepts or reads them.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        platform::close_socket(fd);
        throw std::runtime_error("silent_port: bind failed");
    }
    // The socket stays open after the return, as the port would otherwise start refusing. A client
    // connects and sends, then waits until its own timeout.
    return ntohs(addr.sin_port);
}

}  // namespace varnelo::testing
