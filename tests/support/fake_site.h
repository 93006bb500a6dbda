#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace varnelo::testing {

// What the fake site saw of one request.
struct SiteRequest {
    std::string method;
    std::string path;  // without the query
    std::string user_agent;
};

// A small web site served from this process on 127.0.0.1 (free port), for tests and
// benchmarks: pages, redirects and status codes by path, an optional delay per request, and a
// record of every request. Paths it does not know answer 404.
class FakeSite {
  public:
    FakeSite();
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    // Serves `body` at `path` with this status; an empty content type sends no Content-Type.
    void page(const std::string& path, std::string body,
              std::string content_type = "text/html; charset=utf-8", int status = 200);
    // Answers `path` with a redirect to `location` (a path of this site or a full address).
    void redirect(const std::string& path, std::string location, int status = 302);
    // Answers `path` with 2 bytes every half second for a minute (or until the site stops).
    void trickle(const std::string& path);
    void set_latency_ms(int ms);

    void start();  // returns once the site accepts connections
    // Waits up to a second for a client that keeps a connection open: close clients first.
    void stop();

    std::string base_url() const;  // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    std::vector<SiteRequest> requests() const;
    std::vector<std::string> paths() const;  // of the requests, in order
    void clear_requests();

  private:
    struct Route {
        int status = 200;
        std::string body;
        std::string content_type;
        std::optional<std::string> location;
        bool trickle = false;
    };

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<SiteRequest> requests_;
    int latency_ms_ = 0;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
};

// A port on 127.0.0.1 that nothing listens on: connecting to it is refused.
int refused_port();

// A port on 127.0.0.1 that takes connections and never answers on them.
int silent_port();

}  // namespace varnelo::testing
