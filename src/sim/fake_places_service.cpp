/*
 * Runs an HTTP or HTTPS server on its own thread that answers place searches and details, classic
 * and new, from a catalog in memory. A routed request goes through State::handle, which logs it,
 * takes a queued fault if one applies, builds the reply and then notes the SKU in the log entry.
 * The public methods fill the catalog, queue faults and read the log, sharing one State with the
 * server threads; its mutex guards catalog, faults, log and the stopping flag. start() returns
 * once the server runs, and stop() wakes delayed replies before joining the thread.
 */
#include "sim/fake_places_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "sim/fake_catalog.h"
#include "sim/fake_classic.h"
#include "sim/fake_new.h"

namespace varnelo::sim {

using nlohmann::ordered_json;

namespace {

// Returns -1 for anything but a hex digit, which is how form_decode tells a real escape from a
// stray percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes in one pass, so decoded text is not decoded again: "a%2Bb" gives "a+b", not "a b". A
// percent sign without two hex digits after it is copied as it stands, as in "50%" or "%zz".
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // For "%4A" this is 4 * 16 + 10 = 74, the letter J.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps the order sent, duplicates included. Splitting comes before decoding, so an encoded & or =
// stays inside its value: "?q=a%26b&&x" gives q as "a&b" and x as "", and the empty piece between
// the two & is skipped.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view target) {
    std::vector<std::pair<std::string, std::string>> params;
    const auto q = target.find('?');
    if (q == std::string_view::npos) {
        return params;
    }
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            params.emplace_back(
                form_decode(pair.substr(0, eq)),
                eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest = rest.substr(amp + 1);
    }
    return params;
}

// Each service has its own error shape, so the endpoint picks the builder; unknown paths get a
// plain HTML page.
Reply injected_error(Endpoint endpoint, int status) {
    switch (endpoint) {
        case Endpoint::new_text_search:
        case Endpoint::new_details:
            return new_injected_error(status);
        case Endpoint::other:
            return {status, "<html><body>Error " + std::to_string(status) + "</body></html>"};
        default:
            return classic_injected_error(endpoint, status);
    }
}

// Works from the finished reply, so an injected error or changed status counts in the billing.
// Endpoints outside the two services give an empty SKU.
std::string billed_sku(Endpoint endpoint, const RecordedRequest& req, const Reply& reply) {
    switch (endpoint) {
        case Endpoint::text_search:
        case Endpoint::details:
            return classic_billed_sku(endpoint, reply);
        case Endpoint::new_text_search:
        case Endpoint::new_details:
            return new_billed_sku(endpoint, req, reply);
        default:
            return "";
    }
}

}  // namespace

// Names must match in case, and the first of several equal ones wins. A parameter sent without a
// value gives an empty string, not nullopt.
std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    for (const auto& [k, v] : params) {
        if (k == name) {
            return v;
        }
    }
    return std::nullopt;
}

// HTTP header names ignore case, so both sides are lowered before comparing; the first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower_ascii(name);
    for (const auto& [k, v] : headers) {
        if (lower_ascii(k) == wanted) {
            return v;
        }
    }
    return std::nullopt;
}

struct FakePlacesService::State {
    Options options;
    mutable std::mutex mutex;
    // Delayed replies wait on this in handle(); stop() sets `stopping` and notifies it to cut them
    // short.
    std::condition_variable released;
    bool stopping = false;

    FakeCatalog catalog;
    struct PendingFault {
        Endpoint endpoint;
        Fault fault;
        // Requests this fault has yet to hit; take_fault removes the entry when it reaches zero.
        int remaining;
        int skip;  // requests that still get their normal reply first
    };
    std::deque<PendingFault> faults;
    // Oldest first. Entry i is request number dropped + i, so a number stays valid while the front
    // is trimmed.
    std::vector<RecordedRequest> log;
    std::size_t dropped = 0;  // requests let go from the front of `log`

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::string host = "127.0.0.1";
    // Zero until start() binds. stop() leaves it alone, so base_url() still gives the last address
    // afterwards.
    int port = 0;

    // ---- with the mutex held ----

    std::optional<Fault> take_fault(Endpoint endpoint) {
        // The oldest entry that matches the endpoint decides alone: while it is still skipping,
        // later entries are not looked at. With remaining 2 and skip 1, matching requests get
        // normal, fault, fault, and then the entry is gone.
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->endpoint == Endpoint::any || it->endpoint == endpoint) {
                if (it->skip > 0) {
                    --it->skip;
                    return std::nullopt;
                }
                // Copied before the erase below, which destroys the entry.
                Fault fault = it->fault;
                if (--it->remaining <= 0) {
                    faults.erase(it);
                }
                return fault;
            }
        }
        return std::nullopt;
    }

    Reply normal_reply(Endpoint endpoint, const RecordedRequest& req) const {
        switch (endpoint) {
            case Endpoint::text_search:
                return classic_search(catalog, req);
            case Endpoint::details:
                return classic_details(catalog, req);
            case Endpoint::new_text_search:
                return new_search(catalog, req);
            case Endpoint::new_details: {
                const std::string prefix = "/v1/places/";
                // The route only matches paths with at least one character after the prefix, so
                // substr stays in range: "/v1/places/abc" gives "abc".
                return new_details(catalog, req, req.path.substr(prefix.size()));
            }
            default:
                return {404, "<html><body>Not Found</body></html>"};
        }
    }

    // ---- request handling ----

    void handle(Endpoint endpoint, const httplib::Request& http_req, httplib::Response& res) {
        // Copied out of the httplib request because the log outlives it.
        RecordedRequest req;
        req.endpoint = endpoint;
        req.method = http_req.method;
        req.path = http_req.path;
        req.target = http_req.target;
        // Parsed from the raw target, so form_decode and parse_query settle how escapes and
        // duplicates are read.
        req.params = parse_query(http_req.target);
        for (const auto& [k, v] : http_req.headers) {
            req.headers.emplace_back(k, v);
        }
        req.body = http_req.body;

        std::unique_lock lock(mutex);
        // Drops the older half at once when the limit is reached. The floor of 2 makes `half` at
        // least 1, so there is always room. With a limit of 4 the fifth request drops two: dropped
        // is 2, the log holds 3 after the push, and `logged` is 2 + 3 - 1 = 4.
        if (log.size() >= std::max<std::size_t>(options.max_logged_requests, 2)) {
            const std::size_t half = log.size() / 2;
            log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(half));
            dropped += half;
        }
        log.push_back(req);
        const std::size_t logged = dropped + log.size() - 1;  // its number, whatever is let go
        std::optional<Fault> fault = take_fault(endpoint);
        if (fault && fault->delay_seconds > 0) {
            // The wait gives up the mutex, so other requests are served and the log may be trimmed
            // or cleared meanwhile. A stop() ends the wait early, and the reply is still built.
            released.wait_for(lock, std::chrono::duration<double>(fault->delay_seconds),
                              [this] { return stopping; });
        }
        Reply reply;
        std::string content_type = "application/json; charset=UTF-8";
        if (fault) {
            content_type = fault->content_type;
            // A body given with the fault wins over everything else; without one, a status of 400
            // or more gets the endpoint's own error.
            if (fault->body) {
                reply = {fault->status, *fault->body};
            } else if (fault->status >= 400) {
                reply = injected_error(endpoint, fault->status);
            } else {
                reply = normal_reply(endpoint, req);
                // 200 means no override here: a normal reply that is itself a refusal keeps its
                // own status.
                if (fault->status != 200) {
                    reply.status = fault->status;
                }
            }
        } else {
            reply = normal_reply(endpoint, req);
            if (endpoint == Endpoint::other) {
                content_type = "text/html; charset=UTF-8";
            }
        }
        // The entry may have gone during the delay, so its number is checked against the present
        // range before indexing. The first test also keeps the unsigned subtraction from wrapping.
        if (logged >= dropped && logged - dropped < log.size() &&
            log[logged - dropped].target == req.target) {
            log[logged - dropped].sku = billed_sku(endpoint, req, reply);
        }
        lock.unlock();

        res.status = reply.status;
        // Streaming takes precedence over a dropped connection, and replaces the reply's body but
        // not its status. The providers below run after handle() returns, so they own what they
        // use.
        if (fault && fault->stream_bytes > 0) {
            const std::size_t total = fault->stream_bytes;
            res.set_chunked_content_provider(
                content_type,
                [total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                    static const std::string chunk = [] {
                        std::string c = "{\"results\":[";
                        c.resize(64 * 1024, ' ');
                        return c;
                    }();
                    if (sent >= total) {
                        sink.done();
                        return true;
                    }
                    // Sends at most 64 KiB per call: a total of 100000 goes out as 65536 and then
                    // 34464 bytes, and the next call ends the body.
                    const std::size_t n = std::min(chunk.size(), total - sent);
                    sent += n;
                    return sink.write(chunk.data(), n);
                });
            return;
        }
        if (fault && fault->drop_connection) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            // Half of a body shorter than 2 bytes is nothing, and the provider's offset would
            // never move past 0.
            if (body->size() < 2) {
                *body = "{\"results\": []}";
            }
            // The full length is announced but only the first half is written; the second call
            // returns false, which makes httplib give up the connection, so the client sees a
            // cut-off body.
            res.set_content_provider(
                body->size(), content_type,
                [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0) {
                        return false;
                    }
                    return sink.write(body->data(), body->size() / 2);
                });
            return;
        }
        res.set_content(reply.body, content_type);
    }
};

FakePlacesService::FakePlacesService() : FakePlacesService(Options{}) {}

FakePlacesService::FakePlacesService(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
}

FakePlacesService::~FakePlacesService() {
    stop();
}

void FakePlacesService::add_place(ordered_json place) {
    std::lock_guard lock(state_->mutex);
    // Read before `place` is moved from. A place without an id is stored under "", and a repeated
    // id replaces the earlier place.
    std::string id = place.value("place_id", "");
    state_->catalog.places[id] = std::move(place);
}

void FakePlacesService::add_query(std::string query, std::vector<std::vector<std::string>> pages) {
    std::lock_guard lock(state_->mutex);
    std::string key = normalize_query(query);
    if (const auto known = state_->catalog.find_query(key)) {
        // A known query gets new pages only; its loop_to stays as it was.
        state_->catalog.queries[*known].pages = std::move(pages);
        return;
    }
    state_->catalog.queries.push_back({std::move(key), std::move(pages)});
}

// Has no effect on a query the catalog does not know, so add_query must come first.
void FakePlacesService::loop_query(const std::string& query, std::size_t back_to) {
    std::lock_guard lock(state_->mutex);
    if (const auto known = state_->catalog.find_query(query)) {
        state_->catalog.queries[*known].loop_to = back_to;
    }
}

// Places must be added first: ids that are unknown or have no location are left out. Coordinates
// are copied now, so replacing a place later does not move it here.
void FakePlacesService::add_area_query(std::string query,
                                       const std::vector<std::string>& ranked_ids) {
    std::lock_guard lock(state_->mutex);
    FakeCatalog::AreaQuery area{normalize_query(query), {}};
    for (const auto& id : ranked_ids) {
        auto it = state_->catalog.places.find(id);
        if (it == state_->catalog.places.end()) {
            continue;
        }
        const auto& place = it->second;
        if (!place.contains("geometry") || !place["geometry"].contains("location")) {
            continue;
        }
        const auto& location = place["geometry"]["location"];
        area.ranked.push_back({id, location.value("lat", 0.0), location.value("lng", 0.0)});
    }
    state_->catalog.area_queries.push_back(std::move(area));
}

void FakePlacesService::set_key_access(std::string key, KeyAccess access) {
    std::lock_guard lock(state_->mutex);
    state_->catalog.keys[std::move(key)] = access;
}

void FakePlacesService::set_default_access(KeyAccess access) {
    std::lock_guard lock(state_->mutex);
    state_->catalog.default_access = access;
}

// Faults queue up in call order. Out-of-range counts are clamped, so times 0 still hits one
// request and a negative `after` skips none.
void FakePlacesService::fail_next(Fault fault, Endpoint endpoint, int times, int after) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back({endpoint, std::move(fault), std::max(times, 1), std::max(after, 0)});
}

void FakePlacesService::set_denial_status(int status) {
    std::lock_guard lock(state_->mutex);
    state_->catalog.denial_status = status;
}

// Returns true without rebinding if a server already exists, whatever port is asked for. On
// failure the server is dropped, so start() can be tried again.
bool FakePlacesService::start(int port, const std::string& host) {
    State& s = *state_;
    if (s.server) {
        return true;
    }
    if (s.options.https) {
        s.server = std::make_unique<httplib::SSLServer>(s.options.cert_file.c_str(),
                                                        s.options.key_file.c_str());
    } else {
        s.server = std::make_unique<httplib::Server>();
    }
    // Headers and body go out as separate writes; without this each reply waits for a delayed
    // acknowledgement.
    s.server->set_tcp_nodelay(true);
    // stop() waits for open keep-alive connections; a client that outlives the service should
    // not hold it up for long.
    s.server->set_keep_alive_timeout(1);
    // A handful of slow or silent clients cannot hold every thread, nor a big body the memory.
    s.server->set_read_timeout(READ_TIMEOUT_SECONDS, 0);
    s.server->set_payload_max_length(MAX_BODY_BYTES);
    // httplib takes ownership of the pool. A delayed reply occupies one of its threads for the
    // whole wait.
    s.server->new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    if (!s.server->is_valid()) {
        s.server.reset();
        return false;
    }
    // The handlers keep a reference to State, which lives on the heap until the destructor has
    // stopped the server.
    auto route = [&s](Endpoint endpoint) {
        return [&s, endpoint](const httplib::Request& req, httplib::Response& res) {
            s.handle(endpoint, req, res);
        };
    };
    s.server->Get("/maps/api/place/textsearch/json", route(Endpoint::text_search));
    s.server->Get("/maps/api/place/details/json", route(Endpoint::details));
    s.server->Post("/v1/places:searchText", route(Endpoint::new_text_search));
    // Ids containing a colon do not match and fall through to the catch-all.
    s.server->Get(R"(/v1/places/[^:]+)", route(Endpoint::new_details));
    // httplib tries patterns in the order they were added, so the catch-alls must stay last or
    // they would hide the routes above.
    s.server->Get(".*", route(Endpoint::other));
    s.server->Post(".*", route(Endpoint::other));

    // Port 0 lets the system choose a free one, which port() then reports.
    if (port == 0) {
        s.port = s.server->bind_to_any_port(host);
    } else {
        s.port = s.server->bind_to_port(host, port) ? port : -1;
    }
    s.host = host;
    if (s.port <= 0) {
        s.server.reset();
        s.port = 0;
        return false;
    }
    {
        std::lock_guard lock(s.mutex);
        // Left true by an earlier stop(); without the reset, delays would end at once after a
        // restart.
        s.stopping = false;
    }
    s.thread = std::thread([&s] { s.server->listen_after_bind(); });
    // stop() before the loop runs would be missed and leave the thread listening for ever.
    while (!s.server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FakePlacesService::stop() {
    State& s = *state_;
    if (!s.server) {
        return;
    }
    {
        // Set under the mutex so that a reply about to wait cannot miss it. This must come before
        // the join, which would otherwise last as long as the longest delay.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.released.notify_all();
    s.server->stop();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    // An empty pointer marks the service as stopped and lets start() run again; catalog, faults
    // and log are kept.
    s.server.reset();
}

int FakePlacesService::port() const {
    return state_->port;
}

std::string FakePlacesService::base_url() const {
    return std::string(state_->options.https ? "https" : "http") + "://" + state_->host + ":" +
           std::to_string(state_->port);
}

// Returns a copy. A request still held by a delay is already listed, but its SKU is not yet filled
// in.
std::vector<RecordedRequest> FakePlacesService::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<RecordedRequest> FakePlacesService::requests(Endpoint endpoint) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : state_->log) {
        if (r.endpoint == endpoint) {
            out.push_back(r);
        }
    }
    return out;
}

void FakePlacesService::clear_requests() {
    std::lock_guard lock(state_->mutex);
    // Counts the cleared entries as dropped, so a request still in handle() finds its number out
    // of range and does not write its SKU into a newer entry.
    state_->dropped += state_->log.size();
    state_->log.clear();
}

}  // namespace varnelo::sim
