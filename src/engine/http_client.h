#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnelo {

using Params = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url{};           // without the query; `query` is appended in order
    Params query{};              // application/x-www-form-urlencoded ("+" for a blank)
    Params headers{};            // extra headers, sent as given
    std::string body{};          // POST body
    double connect_timeout = 10.0;
    double read_timeout = 10.0;  // longest wait for data (low-speed limit)
    long max_redirects = 10;
    std::size_t max_body_bytes = 5 * 1024 * 1024;
};

struct HttpResponse {
    long status = 0;           // final status, after redirects
    std::string content_type;  // as sent, or empty
    std::string body;
    std::string final_url;
};

enum class HttpErrorKind {
    none,
    unreachable,  // name not resolved, connection refused, connect time-out
    timeout,      // no data for longer than the read time-out
    too_large,    // body over max_body_bytes
    other,
};

struct HttpResult {
    std::optional<HttpResponse> response;
    HttpErrorKind error_kind = HttpErrorKind::none;
    // Description of the failure; the value of a `key` query parameter is never in it.
    std::string error;

    bool ok() const { return response.has_value(); }
};

// GET/POST over libcurl. TLS verified against the system's authorities, only http and https
// (also after redirects). One client keeps its connection open between requests to the same
// host; use one client per thread.
class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResult perform(const HttpRequest& request);

    // Extra authority file to trust (tests with their own certificate authority).
    void set_ca_file(std::string path);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Initialises libcurl once for the whole process; safe to call from any thread, any number of
// times. HttpClient calls it; call it early in main() before threads start using curl.
void http_global_init();

// "a b,c" -> "a+b%2Cc" for each value, pairs joined by "&".
std::string form_encode(const Params& params);

// Removes the value of every `key=` query parameter from a text that may quote an address.
std::string redact_api_key(std::string text);

}  // namespace varnelo
