/*
 * Builds the classic protocol's JSON replies from the catalog. A request passes the key checks
 * first, then its parameters are checked, and only then are places looked up, so a refused key
 * learns nothing about queries or ids. Many failures travel with HTTP 200 and are told apart by
 * the `status` member alone, which is why the billing function parses the reply body. Searches
 * show a cut-down form of each place, while details give the stored members, all of them or those
 * asked for.
 */
#include "sim/fake_classic.h"

#include <algorithm>
#include <set>

namespace varnelo::sim {

using nlohmann::ordered_json;

namespace {

// Whatever is not matched above the last line becomes INVALID_REQUEST, HTTP 200 included. The
// missing-parameter replies rely on that: they pass 200 and no status text.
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

// `status_text` overrides the status derived from the HTTP code. Key refusals need it, because the
// catalog's denial_status may be 200, which would otherwise read INVALID_REQUEST. A search error
// also carries the empty lists a search reply has, so clients can read `results` either way.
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

// The names the `fields` parameter of a details request may hold; one name outside this set
// refuses the whole request, even if the stored place has such a member.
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

// A place as a Text Search result shows it: the basic members only, never the phone, the web
// site or the weekday hours.
ordered_json search_result(const FakeCatalog& c, const std::string& id) {
    ordered_json item = ordered_json::object();
    // An id that a query lists but the catalog does not hold is still shown, with nothing but its
    // place_id.
    auto it = c.places.find(id);
    if (it == c.places.end()) {
        item["place_id"] = id;
        return item;
    }
    const ordered_json& place = it->second;
    // ordered_json keeps members in the order they are added, so the copying is split in two to
    // put opening_hours and place_id between `name` and `price_level`.
    for (const char* member : {"business_status", "formatted_address", "geometry", "name"}) {
        if (place.contains(member)) {
            item[member] = place[member];
        }
    }
    if (place.contains("opening_hours") && place["opening_hours"].is_object() &&
        place["opening_hours"].contains("open_now")) {
        item["opening_hours"] = {{"open_now", place["opening_hours"]["open_now"]}};
    }
    item["place_id"] = id;
    for (const char* member : {"price_level", "rating", "types", "user_ratings_total"}) {
        if (place.contains(member)) {
            item[member] = place[member];
        }
    }
    return item;
}

}  // namespace

// The HTTP status alone cannot decide, since a refusal may come with 200. ZERO_RESULTS and
// NOT_FOUND are billed like OK; a body that does not parse as JSON is not billed.
std::string classic_billed_sku(Endpoint endpoint, const Reply& reply) {
    if (reply.status >= 400) {
        return "";
    }
    std::string status;
    try {
        const auto body = ordered_json::parse(reply.body);
        if (body.is_object() && body.contains("status") && body["status"].is_string()) {
            status = body["status"].get<std::string>();
        }
    } catch (const ordered_json::exception&) {
        return "";
    }
    if (status == "REQUEST_DENIED" || status == "INVALID_REQUEST" || status == "OVER_QUERY_LIMIT") {
        return "";
    }
    return endpoint == Endpoint::text_search ? "Text Search (Legacy)" : "Place Details (Legacy)";
}

// An empty string means the key may call the classic service; both handlers test for that, so each
// refusing case must return some text.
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

Reply classic_injected_error(Endpoint endpoint, int status) {
    if (status == 429) {
        return legacy_error(429, "You have exceeded your rate-limit for this API.",
                            endpoint == Endpoint::text_search);
    }
    return legacy_error(status, "Injected HTTP " + std::to_string(status),
                        endpoint == Endpoint::text_search);
}

Reply classic_search(const FakeCatalog& c, const RecordedRequest& req) {
    const auto key = req.param("key");
    if (!key || key->empty()) {
        return legacy_error(c.denial_status,
                            "You must use an API key to authenticate each request to Google "
                            "Maps Platform APIs. For additional information, please refer to "
                            "http://g.co/dev/maps-no-account",
                            true, "REQUEST_DENIED");
    }
    if (auto denial = legacy_denial_message(c.access_of(*key)); !denial.empty()) {
        return legacy_error(c.denial_status, denial, true, "REQUEST_DENIED");
    }
    std::optional<std::pair<std::size_t, std::size_t>> at;
    // A token takes the place of the query: when one is given, `query` is not read at all. An
    // unreadable token gets HTTP 200 with INVALID_REQUEST and, unlike the other refusals, no
    // error_message.
    if (auto token = req.param("pagetoken")) {
        at = c.read_token(*token);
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
        // An unknown query, or one stored without pages, is no error: `at` stays empty and the
        // reply ends as ZERO_RESULTS.
        if (auto q = c.find_query(*query); q && !c.queries[*q].pages.empty()) {
            at = std::make_pair(*q, std::size_t{0});
        }
    }
    ordered_json results = ordered_json::array();
    ordered_json body = ordered_json::object();
    body["html_attributions"] = ordered_json::array();
    // The classic service has no businesses without a shop.
    std::optional<std::string> type;
    if (auto asked = req.param("type"); asked && !asked->empty()) {
        type = *asked;
    }
    const auto pages =
        at ? c.pages_of(at->first, false, type) : std::vector<std::vector<std::string>>{};
    // The token was matched against the stored pages, while `pages` holds what the type filter
    // left. A token for page 2 with only one page left falls through to ZERO_RESULTS instead of
    // reading past the end.
    if (at && at->second < pages.size()) {
        for (const std::string& id : pages[at->second]) {
            results.push_back(search_result(c, id));
        }
        // The filtered page count decides whether a token follows, so the last filtered page gives
        // none unless the query loops.
        if (auto token = c.next_token(at->first, at->second, pages.size())) {
            body["next_page_token"] = *token;
        }
    }
    body["results"] = results;
    body["status"] = results.empty() ? "ZERO_RESULTS" : "OK";
    return {200, body.dump(2)};
}

Reply classic_details(const FakeCatalog& c, const RecordedRequest& req) {
    const auto key = req.param("key");
    if (!key || key->empty()) {
        return legacy_error(c.denial_status,
                            "You must use an API key to authenticate each request to Google "
                            "Maps Platform APIs.",
                            false, "REQUEST_DENIED");
    }
    if (auto denial = legacy_denial_message(c.access_of(*key)); !denial.empty()) {
        return legacy_error(c.denial_status, denial, false, "REQUEST_DENIED");
    }
    const auto id = req.param("place_id");
    if (!id || id->empty()) {
        return legacy_error(200, "Missing the placeid or reference parameter.", false);
    }
    std::vector<std::string> fields;
    if (auto list = req.param("fields")) {
        fields = split_list(*list);
        // The names are checked before the place is looked up, so an unsupported field gives
        // INVALID_REQUEST even when the id is unknown too.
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
    auto it = c.places.find(*id);
    if (it == c.places.end()) {
        ordered_json body = {{"html_attributions", ordered_json::array()}, {"status", "NOT_FOUND"}};
        return {200, body.dump()};
    }
    ordered_json result = ordered_json::object();
    // Tests whether the parameter was sent, not whether the list has items: without `fields` the
    // whole stored place is returned, while an empty `fields=` gives an empty result.
    if (!req.param("fields")) {
        result = it->second;
    } else {
        // Walks the place and not the request, so members come out in stored order whatever order
        // was asked, a name given twice appears once, and a supported field the place lacks is
        // left out without an error.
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

}  // namespace varnelo::sim
