#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/fake_request.h"

namespace varnelo::sim {

// An injected reply, used in place of the normal one.
struct Fault {
    int status = 200;
    // Body sent as is. When absent, a status of 400 or above gets the error body the service
    // would send at that endpoint, and a lower one the normal reply.
    std::optional<std::string> body{};
    std::string content_type = "application/json; charset=UTF-8";
    double delay_seconds = 0.0;    // hold the reply back this long (stop() ends the wait)
    bool drop_connection = false;  // send half of the body, then close the connection
    std::size_t stream_bytes = 0;  // instead of a body, stream this many bytes of JSON-ish text

    static Fault http(int status) { return Fault{.status = status}; }
    static Fault raw(std::string body, int status = 200) {
        return Fault{.status = status, .body = std::move(body)};
    }
    static Fault slow(double seconds) { return Fault{.delay_seconds = seconds}; }
    static Fault dropped() { return Fault{.drop_connection = true}; }
    static Fault huge(std::size_t bytes) { return Fault{.stream_bytes = bytes}; }
};

// A local stand-in for the Places web service, classic and new, on 127.0.0.1 with a free port.
// Places are given in the classic Details form (place_id, name, formatted_phone_number, website,
// formatted_address, rating, user_ratings_total, opening_hours.weekday_text, price_level); the
// new service serves the same places in its own form. Thread-safe.
class FakePlacesService {
  public:
    struct Options {
        bool https = false;
        std::string cert_file;  // PEM, for https
        std::string key_file;
        // Requests kept for requests(): past this many the older half is let go, so a long demo
        // or a flood of requests does not grow without end.
        std::size_t max_logged_requests = 50000;
    };
    // Larger request bodies are refused (413): no request of the service comes near.
    static constexpr std::size_t MAX_BODY_BYTES = 1 << 20;
    // A connection that sends nothing for this long is closed; enough threads serve the others.
    static constexpr int READ_TIMEOUT_SECONDS = 2;
    static constexpr int THREADS = 64;

    FakePlacesService();
    explicit FakePlacesService(Options options);
    ~FakePlacesService();
    FakePlacesService(const FakePlacesService&) = delete;
    FakePlacesService& operator=(const FakePlacesService&) = delete;

    void add_place(nlohmann::ordered_json place);
    // The pages of place identifiers a query gives; a query is matched ignoring surrounding
    // blanks and ASCII letter case. Identifiers without a place are listed with no name. A
    // query added again gets the new pages, as a service whose places changed.
    void add_query(std::string query, std::vector<std::vector<std::string>> pages);
    // The last page of `query` (added before) gives the token of its page `back_to` instead of
    // none: a service whose page token loops, its pages coming round again for ever.
    void loop_query(const std::string& query, std::size_t back_to);
    // A query over places already added (each with geometry.location), listed in this ranking:
    // a search with a locationRestriction gives the ones inside it, 20 a page, 60 at most.
    void add_area_query(std::string query, const std::vector<std::string>& ranked_ids);
    // Keys not listed here get `default_access` (both services, unless changed).
    void set_key_access(std::string key, KeyAccess access);
    void set_default_access(KeyAccess access);
    // The next `times` requests to `endpoint` get `fault` instead of their normal reply, once
    // `after` requests to it have had theirs.
    void fail_next(Fault fault, Endpoint endpoint = Endpoint::any, int times = 1, int after = 0);
    // The classic service answers with HTTP 403 (as well as REQUEST_DENIED) when it refuses.
    void set_denial_status(int status);

    // Listens on `host`:`port` (0: a free port). False when the address cannot be taken.
    bool start(int port = 0, const std::string& host = "127.0.0.1");
    void stop();
    int port() const;
    // "http://127.0.0.1:PORT" (or https), to put in VARNELO_PLACES_BASE_URL or
    // VARNELO_PLACES_NEW_BASE_URL.
    std::string base_url() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(Endpoint endpoint) const;
    void clear_requests();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The classic Text Search status that refuses `access` (REQUEST_DENIED), with its message.
std::string legacy_denial_message(KeyAccess access);

}  // namespace varnelo::sim
