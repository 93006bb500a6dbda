#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnelo {

class StopSignal;

using Params = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url{};           // without the query; `query` is appended in order
    Params query{};              // application/x-www-form-urlencoded ("+" for a blank)
    Params headers{};            // extra headers, sent as given
    std::string body{};          // POST body
    double connect_timeout = 10.0;
    double read_timeout = 10.0;   // longest wait for data (low-speed limit)
    double total_timeout = 30.0;  // the whole request, redirects included; 0 for none
    long max_redirects = 10;
    // Headers such as an API key must not reach a host the caller did not choose, so by default
    // a redirect to another origin (scheme, host, port) is refused before anything is sent
    // there. Plain page fetches, whose only header is the browser name, may allow it.
    bool cross_origin_redirects = false;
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
    unreachable,       // name not resolved, connection refused, connect time-out
    timeout,           // no data for longer than the read time-out, or over the total time
    too_large,         // body over max_body_bytes
    redirect_refused,  // a redirect to another origin, with cross_origin_redirects off
    stopped,           // the stop signal ended it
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

    // Once `stop` is requested, a request in progress ends within a fraction of a second and no
    // new one starts (error kind `stopped`). The signal must outlive the client's requests.
    void set_stop_signal(const StopSignal* stop);
    bool stop_requested() const;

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

// The parts of an http or https address, as a browser reads them.
struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without brackets for IPv6
    int port = 0;        // explicit, or the scheme's default
    std::string path;    // percent-encoded as written, "/" at least
    std::string query;   // without "?", may be empty
};

// Absent for anything but a well-formed http or https address.
std::optional<UrlParts> parse_url(std::string_view url);

// `reference` (absolute, or relative like a link's href) resolved against `base`, fragment
// dropped; absent when the result is not an http or https address.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// "scheme://host:port" with the default port made explicit, for comparing origins.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace varnelo
