#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnelo::sim {

// What the stand-in DNS answers about one domain.
struct DnsZone {
    std::vector<std::string> mx;  // mail exchangers; "." is a null MX (no mail taken)
    std::vector<std::string> a;   // IPv4 addresses
    bool silent = false;          // never answers
};

// A small DNS server on UDP for tests and the demonstration: MX and A questions about the
// domains it is given; any other domain does not exist (NXDOMAIN), and a question of another type
// about a known domain has no answer (NODATA).
class FakeDns {
  public:
    FakeDns();
    ~FakeDns();
    FakeDns(const FakeDns&) = delete;
    FakeDns& operator=(const FakeDns&) = delete;

    void set(const std::string& domain, DnsZone zone);
    // Listens on `host`:`port` (0: a free port); false when it cannot.
    bool start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();

    int port() const { return port_; }
    std::string server() const;  // "HOST:PORT", as VARNELO_DNS_SERVER takes it
    // Questions received about `domain` (any type).
    int questions(const std::string& domain) const;

  private:
    void serve();
    std::string answer(const std::string& query);

    mutable std::mutex mutex_;
    std::map<std::string, DnsZone> zones_;
    std::map<std::string, int> asked_;
    std::string host_;
    int port_ = 0;
    struct Socket;  // the UDP socket, kept out of this header with the system's socket headers
    std::unique_ptr<Socket> socket_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace varnelo::sim
