#include "sim/fake_places_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace varnelo::sim {

using nlohmann::ordered_json;

namespace {

constexpr const char* PROJECT_NUMBER = "123456789012";

struct Reply {
    int status = 200;
    std::string body;
};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string normalize_query(std::string_view query) {
    const auto first = query.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return "";
    }
    const auto last = query.find_last_not_of(" \t\r\n");
    return lower_ascii(query.substr(first, last - first + 1));
}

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

std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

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

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        std::string item(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        const auto first = item.find_first_not_of(' ');
        item = first == std::string::npos ? "" : item.substr(first);
        while (!item.empty() && item.back() == ' ') {
            item.pop_back();
        }
        if (!item.empty()) {
            items.push_back(item);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return items;
}

std::string legacy_status_for(int status) {
    if (status == 429) {
        return "OVER_QUERY_LIMIT";
    }
    if (status == 403 || status == 401) {
        return "REQUEST_DENIED";
    }
    if (status == 404) {
        return "NOT_FOUND";
    }
    if (status >= 500) {
        return "UNKNOWN_ERROR";
    }
    return "INVALID_REQUEST";
}

std::string new_status_for(int status) {
    switch (status) {
        case 400:
            return "INVALID_ARGUMENT";
        case 401:
            return "UNAUTHENTICATED";
        case 403:
            return "PERMISSION_DENIED";
        case 404:
            return "NOT_FOUND";
        case 429:
            return "RESOURCE_EXHAUSTED";
        case 503:
            return "UNAVAILABLE";
        case 504:
            return "DEADLINE_EXCEEDED";
        default:
            return status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION";
    }
}

Reply legacy_error(int status, const std::string& message, bool search,
                   const std::string& status_text = "") {
    ordered_json body = ordered_json::object();
    body["error_message"] = message;
    if (search) {
        body["html_attributions"] = ordered_json::array();
        body["results"] = ordered_json::array();
    }
    body["status"] = status_text.empty() ? legacy_status_for(status) : status_text;
    return {status, body.dump()};
}

Reply new_error(int status, const std::string& message, const std::string& reason = "") {
    ordered_json error = ordered_json::object();
    error["code"] = status;
    error["message"] = message;
    error["status"] = new_status_for(status);
    if (!reason.empty()) {
        ordered_json info = ordered_json::object();
        info["@type"] = "type.googleapis.com/google.rpc.ErrorInfo";
        info["reason"] = reason;
        info["domain"] = "googleapis.com";
        info["metadata"] = {{"service", "places.googleapis.com"}};
        error["details"] = ordered_json::array({info});
    }
    ordered_json body = ordered_json::object();
    body["error"] = error;
    return {status, body.dump(2)};
}

Reply generic_error(Endpoint endpoint, int status) {
    const std::string message = "Injected HTTP " + std::to_string(status);
    if (endpoint == Endpoint::new_text_search || endpoint == Endpoint::new_details) {
        if (status == 429) {
            return new_error(429, "Resource has been exhausted (e.g. check quota).");
        }
        return new_error(status, message);
    }
    if (endpoint == Endpoint::other) {
        return {status, "<html><body>Error " + std::to_string(status) + "</body></html>"};
    }
    if (status == 429) {
        return legacy_error(429, "You have exceeded your rate-limit for this API.",
                            endpoint == Endpoint::text_search);
    }
    return legacy_error(status, message, endpoint == Endpoint::text_search);
}

std::optional<std::string> price_level_name(const ordered_json& level) {
    if (!level.is_number_integer()) {
        return std::nullopt;
    }
    static const char* NAMES[] = {"PRICE_LEVEL_FREE", "PRICE_LEVEL_INEXPENSIVE",
                                  "PRICE_LEVEL_MODERATE", "PRICE_LEVEL_EXPENSIVE",
                                  "PRICE_LEVEL_VERY_EXPENSIVE"};
    const auto v = level.get<std::int64_t>();
    if (v < 0 || v > 4) {
        return std::nullopt;
    }
    return NAMES[v];
}

// A classic place in the form of the new service.
ordered_json new_form(const ordered_json& place) {
    ordered_json out = ordered_json::object();
    auto copy = [&](const char* from, const char* to) {
        if (place.contains(from)) {
            out[to] = place[from];
        }
    };
    const std::string id = place.value("place_id", "");
    out["name"] = "places/" + id;
    out["id"] = id;
    if (place.contains("name")) {
        out["displayName"] = {{"text", place["name"]}, {"languageCode", "es"}};
    }
    copy("formatted_phone_number", "nationalPhoneNumber");
    copy("international_phone_number", "internationalPhoneNumber");
    copy("website", "websiteUri");
    copy("formatted_address", "formattedAddress");
    copy("rating", "rating");
    copy("user_ratings_total", "userRatingCount");
    if (place.contains("opening_hours") && place["opening_hours"].is_object()) {
        const auto& hours = place["opening_hours"];
        ordered_json regular = ordered_json::object();
        if (hours.contains("open_now")) {
            regular["openNow"] = hours["open_now"];
        }
        if (hours.contains("weekday_text")) {
            regular["weekdayDescriptions"] = hours["weekday_text"];
        }
        out["regularOpeningHours"] = regular;
    }
    if (place.contains("price_level")) {
        if (auto name = price_level_name(place["price_level"])) {
            out["priceLevel"] = *name;
        }
    }
    if (place.contains("business_status")) {
        out["businessStatus"] = place["business_status"];
    }
    return out;
}

const std::set<std::string, std::less<>> LEGACY_FIELDS = {"place_id",
                                                          "name",
                                                          "formatted_phone_number",
                                                          "international_phone_number",
                                                          "website",
                                                          "formatted_address",
                                                          "rating",
                                                          "user_ratings_total",
                                                          "opening_hours",
                                                          "price_level",
                                                          "business_status",
                                                          "url",
                                                          "vicinity",
                                                          "types",
                                                          "geometry",
                                                          "reviews",
                                                          "utc_offset",
                                                          "adr_address",
                                                          "icon"};

const std::set<std::string, std::less<>> NEW_FIELDS = {"name",
                                                       "id",
                                                       "displayName",
                                                       "nationalPhoneNumber",
                                                       "internationalPhoneNumber",
                                                       "websiteUri",
                                                       "formattedAddress",
                                                       "rating",
                                                       "userRatingCount",
                                                       "regularOpeningHours",
                                                       "priceLevel",
                                                       "businessStatus",
                                                       "types",
                                                       "location",
                                                       "googleMapsUri"};

// Keeps the members of `object` that `mask` names; "a.b" keeps b inside a. Nothing when the
// mask names an unknown field.
std::optional<ordered_json> apply_mask(const ordered_json& object,
                                       const std::vector<std::string>& mask) {
    ordered_json out = ordered_json::object();
    for (const std::string& path : mask) {
        if (path == "*") {
            return object;
        }
        const auto dot = path.find('.');
        const std::string top = path.substr(0, dot);
        if (NEW_FIELDS.find(top) == NEW_FIELDS.end()) {
            return std::nullopt;
        }
        if (!object.contains(top)) {
            continue;
        }
        if (dot == std::string::npos || !object[top].is_object()) {
            out[top] = object[top];
            continue;
        }
        const std::string inner = path.substr(dot + 1);
        if (!out.contains(top)) {
            out[top] = ordered_json::object();
        }
        if (object[top].contains(inner)) {
            out[top][inner] = object[top][inner];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    for (const auto& [k, v] : params) {
        if (k == name) {
            return v;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower_ascii(name);
    for (const auto& [k, v] : headers) {
        if (lower_ascii(k) == wanted) {
            return v;
        }
    }
    return std::nullopt;
}

std::string legacy_denial_message(KeyAccess access) {
    switch (access) {
        case KeyAccess::new_only:
            return "You're calling a legacy API, which is not enabled for your project. To get "
                   "newer features and more functionality, switch to the Places API (New) or "
                   "Routes API. Learn more: "
                   "https://developers.google.com/maps/legacy#LegacyApiNotActivatedMapError";
        case KeyAccess::invalid:
            return "The provided API key is invalid. ";
        case KeyAccess::billing_disabled:
            return "You must enable Billing on the Google Cloud Project at "
                   "https://console.cloud.google.com/project/_/billing/enable Learn more at "
                   "https://developers.google.com/maps/gmp-get-started";
        case KeyAccess::restricted:
            return "This API key is not authorized to use this service or API.";
        case KeyAccess::both:
        case KeyAccess::legacy_only:
            break;
    }
    return "";
}

struct FakePlacesService::State {
    Options options;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;

    std::map<std::string, ordered_json> places;
    struct Query {
        std::string key;
        std::vector<std::vector<std::string>> pages;
    };
    std::vector<Query> queries;
    std::map<std::string, KeyAccess> keys;
    KeyAccess default_access = KeyAccess::both;
    struct PendingFault {
        Endpoint endpoint;
        Fault fault;
        int remaining;
    };
    std::deque<PendingFault> faults;
    int denial_status = 200;
    std::vector<RecordedRequest> log;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::string host = "127.0.0.1";
    int port = 0;

    // ---- with the mutex held ----

    KeyAccess access_of(const std::string& key) const {
        auto it = keys.find(key);
        return it == keys.end() ? default_access : it->second;
    }

    std::optional<Fault> take_fault(Endpoint endpoint) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->endpoint == Endpoint::any || it->endpoint == endpoint) {
                Fault fault = it->fault;
                if (--it->remaining <= 0) {
                    faults.erase(it);
                }
                return fault;
            }
        }
        return std::nullopt;
    }

    static std::string page_token(std::size_t query, std::size_t page) {
        return "AUc7tXW" + std::to_string(query) + "_" + std::to_string(page) + "-pg";
    }

    // (query index, page index) of a page token, or nothing.
    std::optional<std::pair<std::size_t, std::size_t>> read_token(const std::string& token) const {
        for (std::size_t q = 0; q < queries.size(); ++q) {
            for (std::size_t p = 1; p < queries[q].pages.size(); ++p) {
                if (page_token(q, p) == token) {
                    return std::make_pair(q, p);
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> find_query(const std::string& text) const {
        const std::string key = normalize_query(text);
        for (std::size_t q = 0; q < queries.size(); ++q) {
            if (queries[q].key == key) {
                return q;
            }
        }
        return std::nullopt;
    }

    Reply legacy_search(const RecordedRequest& req) const {
        const auto key = req.param("key");
        if (!key || key->empty()) {
            return legacy_error(denial_status,
                                "You must use an API key to authenticate each request to Google "
                                "Maps Platform APIs. For additional information, please refer to "
                                "http://g.co/dev/maps-no-account",
                                true, "REQUEST_DENIED");
        }
        if (auto denial = legacy_denial_message(access_of(*key)); !denial.empty()) {
            return legacy_error(denial_status, denial, true, "REQUEST_DENIED");
        }
        std::optional<std::pair<std::size_t, std::size_t>> at;
        if (auto token = req.param("pagetoken")) {
            at = read_token(*token);
            if (!at) {
                ordered_json body = {{"html_attributions", ordered_json::array()},
                                     {"results", ordered_json::array()},
                                     {"status", "INVALID_REQUEST"}};
                return {200, body.dump()};
            }
        } else {
            const auto query = req.param("query");
            if (!query || normalize_query(*query).empty()) {
                return legacy_error(200, "Missing the query parameter.", true);
            }
            if (auto q = find_query(*query); q && !queries[*q].pages.empty()) {
                at = std::make_pair(*q, std::size_t{0});
            }
        }
        ordered_json results = ordered_json::array();
        ordered_json body = ordered_json::object();
        body["html_attributions"] = ordered_json::array();
        if (at) {
            const auto& pages = queries[at->first].pages;
            for (const std::string& id : pages[at->second]) {
                ordered_json item = ordered_json::object();
                auto it = places.find(id);
                if (it != places.end()) {
                    for (const char* member : {"business_status", "formatted_address", "name"}) {
                        if (it->second.contains(member)) {
                            item[member] = it->second[member];
                        }
                    }
                }
                item["place_id"] = id;
                if (it != places.end() && it->second.contains("rating")) {
                    item["rating"] = it->second["rating"];
                }
                results.push_back(item);
            }
            if (at->second + 1 < pages.size()) {
                body["next_page_token"] = page_token(at->first, at->second + 1);
            }
        }
        body["results"] = results;
        body["status"] = results.empty() ? "ZERO_RESULTS" : "OK";
        return {200, body.dump(2)};
    }

    Reply legacy_details(const RecordedRequest& req) const {
        const auto key = req.param("key");
        if (!key || key->empty()) {
            return legacy_error(denial_status,
                                "You must use an API key to authenticate each request to Google "
                                "Maps Platform APIs.",
                                false, "REQUEST_DENIED");
        }
        if (auto denial = legacy_denial_message(access_of(*key)); !denial.empty()) {
            return legacy_error(denial_status, denial, false, "REQUEST_DENIED");
        }
        const auto id = req.param("place_id");
        if (!id || id->empty()) {
            return legacy_error(200, "Missing the placeid or reference parameter.", false);
        }
        std::vector<std::string> fields;
        if (auto list = req.param("fields")) {
            fields = split_list(*list);
            for (const auto& f : fields) {
                if (LEGACY_FIELDS.find(f) == LEGACY_FIELDS.end()) {
                    return legacy_error(200,
                                        "Error while parsing 'fields' parameter: Unsupported "
                                        "field name '" +
                                            f + "'. ",
                                        false);
                }
            }
        }
        auto it = places.find(*id);
        if (it == places.end()) {
            ordered_json body = {{"html_attributions", ordered_json::array()},
                                 {"status", "NOT_FOUND"}};
            return {200, body.dump()};
        }
        ordered_json result = ordered_json::object();
        if (!req.param("fields")) {
            result = it->second;
        } else {
            for (const auto& [name, value] : it->second.items()) {
                if (std::find(fields.begin(), fields.end(), name) != fields.end()) {
                    result[name] = value;
                }
            }
        }
        ordered_json body = ordered_json::object();
        body["html_attributions"] = ordered_json::array();
        body["result"] = result;
        body["status"] = "OK";
        return {200, body.dump(2)};
    }

    // Nothing when the key may call the new service, else the refusal.
    std::optional<Reply> new_denial(const RecordedRequest& req, const char* method) const {
        auto key = req.header("X-Goog-Api-Key");
        if (!key) {
            key = req.param("key");
        }
        if (!key || key->empty()) {
            return new_error(403,
                             "Method doesn't allow unregistered callers (callers without "
                             "established identity). Please use API Key or other form of API "
                             "consumer identity to call this API.");
        }
        const std::string project = PROJECT_NUMBER;
        switch (access_of(*key)) {
            case KeyAccess::invalid:
                return new_error(400, "API key not valid. Please pass a valid API key.",
                                 "API_KEY_INVALID");
            case KeyAccess::legacy_only:
                return new_error(
                    403,
                    "Places API (New) has not been used in project " + project +
                        " before or it is disabled. Enable it by visiting "
                        "https://console.developers.google.com/apis/api/places.googleapis.com/"
                        "overview?project=" +
                        project +
                        " then retry. If you enabled this API recently, wait a few minutes for "
                        "the action to propagate to our systems and retry.",
                    "SERVICE_DISABLED");
            case KeyAccess::billing_disabled:
                return new_error(403,
                                 "This API method requires billing to be enabled. Please enable "
                                 "billing on project #" +
                                     project +
                                     " by visiting https://console.developers.google.com/billing/"
                                     "enable?project=" +
                                     project + " then retry.",
                                 "BILLING_DISABLED");
            case KeyAccess::restricted:
                return new_error(403,
                                 std::string("Requests to this API places.googleapis.com method "
                                             "google.maps.places.v1.Places.") +
                                     method + " are blocked.",
                                 "API_KEY_SERVICE_BLOCKED");
            case KeyAccess::both:
            case KeyAccess::new_only:
                break;
        }
        return std::nullopt;
    }

    static std::optional<std::vector<std::string>> field_mask(const RecordedRequest& req) {
        auto mask = req.header("X-Goog-FieldMask");
        if (!mask) {
            mask = req.param("fields");
        }
        if (!mask || split_list(*mask).empty()) {
            return std::nullopt;
        }
        return split_list(*mask);
    }

    Reply new_search(const RecordedRequest& req) const {
        if (auto denial = new_denial(req, "SearchText")) {
            return *denial;
        }
        auto mask = field_mask(req);
        if (!mask) {
            return new_error(400,
                             "FieldMask is a required parameter. See "
                             "https://cloud.google.com/apis/docs/system-parameters on how to "
                             "provide it. As an example, you can set the header "
                             "'X-Goog-FieldMask' to value 'places.displayName'.");
        }
        std::vector<std::string> place_mask;
        bool want_token = false;
        for (const std::string& m : *mask) {
            if (m == "*") {
                place_mask.push_back("*");
                want_token = true;
            } else if (m == "nextPageToken") {
                want_token = true;
            } else if (m.rfind("places.", 0) == 0) {
                place_mask.push_back(m.substr(7));
            } else if (m != "places") {
                return new_error(400, "Invalid field: " + m);
            }
        }
        ordered_json request;
        try {
            request = ordered_json::parse(req.body);
        } catch (const ordered_json::exception&) {
            return new_error(400, "Invalid JSON payload received.");
        }
        if (!request.is_object() || !request.contains("textQuery") ||
            !request["textQuery"].is_string()) {
            return new_error(400, "Missing required field: textQuery.");
        }
        std::optional<std::pair<std::size_t, std::size_t>> at;
        if (request.contains("pageToken") && request["pageToken"].is_string() &&
            !request["pageToken"].get<std::string>().empty()) {
            at = read_token(request["pageToken"].get<std::string>());
            if (!at) {
                return new_error(400, "Invalid page token.");
            }
        } else if (auto q = find_query(request["textQuery"].get<std::string>());
                   q && !queries[*q].pages.empty()) {
            at = std::make_pair(*q, std::size_t{0});
        }
        ordered_json body = ordered_json::object();
        if (!at) {
            return {200, body.dump()};
        }
        ordered_json list = ordered_json::array();
        const auto& pages = queries[at->first].pages;
        for (const std::string& id : pages[at->second]) {
            auto it = places.find(id);
            ordered_json place =
                it != places.end() ? new_form(it->second) : ordered_json{{"id", id}};
            auto masked = apply_mask(place, place_mask);
            if (!masked) {
                return new_error(400, "Invalid field mask.");
            }
            list.push_back(*masked);
        }
        if (!place_mask.empty()) {
            body["places"] = list;
        }
        if (want_token && at->second + 1 < pages.size()) {
            body["nextPageToken"] = page_token(at->first, at->second + 1);
        }
        return {200, body.dump(2)};
    }

    Reply new_details(const RecordedRequest& req, const std::string& id) const {
        if (auto denial = new_denial(req, "GetPlace")) {
            return *denial;
        }
        auto mask = field_mask(req);
        if (!mask) {
            return new_error(400, "FieldMask is a required parameter.");
        }
        auto it = places.find(id);
        if (it == places.end()) {
            return new_error(404,
                             "It looks like the place ID is no longer valid. Please refresh the "
                             "place ID.");
        }
        auto masked = apply_mask(new_form(it->second), *mask);
        if (!masked) {
            return new_error(400, "Invalid field mask.");
        }
        return {200, masked->dump(2)};
    }

    Reply normal_reply(Endpoint endpoint, const RecordedRequest& req) const {
        switch (endpoint) {
            case Endpoint::text_search:
                return legacy_search(req);
            case Endpoint::details:
                return legacy_details(req);
            case Endpoint::new_text_search:
                return new_search(req);
            case Endpoint::new_details: {
                const std::string prefix = "/v1/places/";
                return new_details(req, req.path.substr(prefix.size()));
            }
            default:
                return {404, "<html><body>Not Found</body></html>"};
        }
    }

    // ---- request handling ----

    void handle(Endpoint endpoint, const httplib::Request& http_req, httplib::Response& res) {
        RecordedRequest req;
        req.endpoint = endpoint;
        req.method = http_req.method;
        req.path = http_req.path;
        req.target = http_req.target;
        req.params = parse_query(http_req.target);
        for (const auto& [k, v] : http_req.headers) {
            req.headers.emplace_back(k, v);
        }
        req.body = http_req.body;

        std::unique_lock lock(mutex);
        log.push_back(req);
        std::optional<Fault> fault = take_fault(endpoint);
        if (fault && fault->delay_seconds > 0) {
            released.wait_for(lock, std::chrono::duration<double>(fault->delay_seconds),
                              [this] { return stopping; });
        }
        Reply reply;
        std::string content_type = "application/json; charset=UTF-8";
        if (fault) {
            content_type = fault->content_type;
            if (fault->body) {
                reply = {fault->status, *fault->body};
            } else if (fault->status >= 400) {
                reply = generic_error(endpoint, fault->status);
            } else {
                reply = normal_reply(endpoint, req);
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
        lock.unlock();

        res.status = reply.status;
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
                    const std::size_t n = std::min(chunk.size(), total - sent);
                    sent += n;
                    return sink.write(chunk.data(), n);
                });
            return;
        }
        if (fault && fault->drop_connection) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            if (body->size() < 2) {
                *body = "{\"results\": []}";
            }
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
    std::string id = place.value("place_id", "");
    state_->places[id] = std::move(place);
}

void FakePlacesService::add_query(std::string query, std::vector<std::vector<std::string>> pages) {
    std::lock_guard lock(state_->mutex);
    state_->queries.push_back({normalize_query(query), std::move(pages)});
}

void FakePlacesService::set_key_access(std::string key, KeyAccess access) {
    std::lock_guard lock(state_->mutex);
    state_->keys[std::move(key)] = access;
}

void FakePlacesService::set_default_access(KeyAccess access) {
    std::lock_guard lock(state_->mutex);
    state_->default_access = access;
}

void FakePlacesService::fail_next(Fault fault, Endpoint endpoint, int times) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back({endpoint, std::move(fault), std::max(times, 1)});
}

void FakePlacesService::set_denial_status(int status) {
    std::lock_guard lock(state_->mutex);
    state_->denial_status = status;
}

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
    if (!s.server->is_valid()) {
        s.server.reset();
        return false;
    }
    auto route = [&s](Endpoint endpoint) {
        return [&s, endpoint](const httplib::Request& req, httplib::Response& res) {
            s.handle(endpoint, req, res);
        };
    };
    s.server->Get("/maps/api/place/textsearch/json", route(Endpoint::text_search));
    s.server->Get("/maps/api/place/details/json", route(Endpoint::details));
    s.server->Post("/v1/places:searchText", route(Endpoint::new_text_search));
    s.server->Get(R"(/v1/places/[^:]+)", route(Endpoint::new_details));
    s.server->Get(".*", route(Endpoint::other));
    s.server->Post(".*", route(Endpoint::other));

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
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.released.notify_all();
    s.server->stop();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    s.server.reset();
}

int FakePlacesService::port() const {
    return state_->port;
}

std::string FakePlacesService::base_url() const {
    return std::string(state_->options.https ? "https" : "http") + "://" + state_->host + ":" +
           std::to_string(state_->port);
}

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
    state_->log.clear();
}

}  // namespace varnelo::sim
