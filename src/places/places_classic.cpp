#include "places/places_classic.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "places/opening_hours.h"
#include "places/places_json.h"
#include "places/places_prices.h"

namespace varnelo {

using nlohmann::json;

HttpRequest ClassicProtocol::key_check_request(const PlacesEndpoints& at,
                                               const std::string& key) const {
    HttpRequest request;
    request.url = at.text_search;
    request.query = {{"query", "test"}, {"key", key}};
    return request;
}

KeyAnswer ClassicProtocol::read_key_check(const HttpResponse& reply) const {
    // Only the `status` member decides; the HTTP status is not examined.
    KeyAnswer answer;
    // A body that is not JSON says nothing about the key, so it gets its own verdict, with the
    // parser's error as the detail.
    ParsedBody parsed = parse_body(reply.body);
    if (!parsed.json) {
        answer.verdict = KeyAnswer::Verdict::unreadable;
        answer.detail = parsed.error;
        return answer;
    }
    // A missing status becomes "UNKNOWN", matches none of the names below and ends as `unexpected`
    // with "UNKNOWN" as its detail.
    const std::string status = json_string(*parsed.json, "status").value_or("UNKNOWN");
    if (status == "REQUEST_DENIED") {
        answer.verdict = KeyAnswer::Verdict::refused;
        answer.refusal = classify_refusal(*parsed.json);
        answer.detail = json_string(*parsed.json, "error_message");
    } else if (status == "INVALID_REQUEST" || status == "ZERO_RESULTS" || status == "OK") {
        // Only REQUEST_DENIED counts as a refusal of the key. A query that found nothing or was
        // called invalid still got past the key, so it passes too.
        answer.verdict = KeyAnswer::Verdict::accepted;
    } else {
        // OVER_QUERY_LIMIT, for instance, lands here: it neither proves nor disproves the key, and
        // the status itself is handed on for the message.
        answer.verdict = KeyAnswer::Verdict::unexpected;
        answer.detail = status;
    }
    return answer;
}

std::string_view ClassicProtocol::key_accepted_line() const {
    return "✅ API Key válida";
}

KeyRefusal ClassicProtocol::classify_refusal(const json& body) const {
    const auto message = json_string(body, "error_message");
    // A refusal without a message cannot be told apart further, hence `other`.
    return message ? classify_refusal_message(*message) : KeyRefusal::other;
}

HttpRequest ClassicProtocol::search_request(const PlacesEndpoints& at, const std::string& key,
                                            const SearchRequest& search,
                                            const FieldSelection&) const {
    // The service answers a search with the same members whatever is asked.
    HttpRequest request;
    request.url = at.text_search;
    // Of the search, only the text, the type and the page token reach the service; `service_area`
    // and `ids_only` change nothing in this request.
    request.query = {{"query", search.text}, {"key", key}, {"fields", "place_id,name"}};
    if (search.included_type) {
        request.query.emplace_back("type", *search.included_type);
    }
    if (search.page_token) {
        request.query.emplace_back("pagetoken", *search.page_token);
    }
    return request;
}

SearchPage ClassicProtocol::read_search_page(const json& body) const {
    SearchPage page;
    // A missing or non-array `results` gives an empty page, not an error; the page token below is
    // still read.
    const json* results = json_member(body, "results");
    if (results != nullptr && results->is_array()) {
        for (const auto& item : *results) {
            auto id = json_string(item, "place_id");
            if (id && !id->empty()) {
                // `&item` points into `body`, so a page must not be used after the body it was
                // read from is gone. Items without an id are dropped above, since the id is what
                // later lookups go by.
                page.places.push_back({std::move(*id), json_string(item, "name"), &item});
            }
        }
    }
    page.next_page_token = json_string(body, "next_page_token");
    return page;
}

HttpRequest ClassicProtocol::details_request(const PlacesEndpoints& at, const std::string& key,
                                             const std::string& place_id,
                                             const FieldSelection& fields) const {
    HttpRequest request;
    request.url = at.place_details;
    request.query = {{"place_id", place_id}, {"key", key}, {"fields", details_field_list(fields)}};
    return request;
}

BusinessData ClassicProtocol::read_details(const json& body, const std::string& place_id,
                                           const FieldSelection& fields) const {
    // The `status` member is not examined: a reply without `result` gives a bare record.
    static const json EMPTY = json::object();
    // A `result` that is missing or not an object is replaced by EMPTY: the title is then "" and
    // the place id is still filled in when its box is on.
    const json* found = json_member(body, "result");
    return business_from_details((found != nullptr && found->is_object()) ? *found : EMPTY,
                                 place_id, fields);
}

// The boxes at the time of the search are ignored because search_request sends the same thing
// whatever they were; only the boxes on now count. With title and rating on the answer is true;
// turning phone on makes it false, and a details request is needed.
bool ClassicProtocol::search_covers(const FieldSelection&, const FieldSelection& now) const {
    for (const auto& info : FIELD_TABLE) {
        if (is_on(now, info.key) && !classic_search_carries(info.key)) {
            return false;
        }
    }
    return true;
}

BusinessData ClassicProtocol::read_search_place(const json& result, const std::string& place_id,
                                                const FieldSelection& fields) const {
    // A search result names its members as a Details result does.
    return business_from_details(result.is_object() ? result : json::object(), place_id, fields);
}

double ClassicProtocol::price(PlacesCall call, const FieldSelection&) const {
    // One price per kind of call: unlike a tariff by fields, turning boxes on or off does not
    // change it.
    return sku_price(PlacesService::legacy, call, PlacesSku::legacy);
}

// Any status but the three named ones is billed. ZERO_RESULTS is, and so is a reply with no status
// at all, which reads as "" and therefore counts against the budget.
bool ClassicProtocol::billed(const json& body) const {
    // Refused and invalid requests are not billed.
    const std::string status = json_string(body, "status").value_or("");
    return status != "REQUEST_DENIED" && status != "INVALID_REQUEST" &&
           status != "OVER_QUERY_LIMIT";
}

std::vector<std::string_view> classic_fields_of(FieldKey key) {
    return places_field_list(field_info(key).classic);
}

bool classic_search_carries(FieldKey key) {
    return !field_info(key).classic_details_only;
}

// With only the rating box on this gives "name,rating,user_ratings_total"; with total_ratings on
// as well the text still holds user_ratings_total once. After the title, the order is that of
// FIELD_TABLE.
std::string details_field_list(const FieldSelection& fields) {
    std::vector<std::string_view> list;
    auto add = [&list](FieldKey key) {
        for (std::string_view field : classic_fields_of(key)) {
            if (std::find(list.begin(), list.end(), field) == list.end()) {
                list.push_back(field);
            }
        }
    };
    add(FieldKey::title);  // the title is always filled
    for (const auto& info : FIELD_TABLE) {
        if (is_on(fields, info.key)) {
            add(info.key);
        }
    }
    std::string text;
    for (std::string_view field : list) {
        if (!text.empty()) {
            text += ',';
        }
        text += field;
    }
    return text;
}

namespace {

// The fields whose value is more than a member of the result as it comes.
bool read_classic_special(const json& result, const std::string& place_id, FieldKey key,
                          BusinessData& record) {
    switch (key) {
        case FieldKey::place_id:
            record.place_id = place_id;
            return true;
        case FieldKey::opening_hours: {
            const json* hours = json_member(result, "opening_hours");
            const json* weekday_text =
                hours != nullptr ? json_member(*hours, "weekday_text") : nullptr;
            record.opening_hours = opening_hours_list_form(json_strings(weekday_text));
            return true;
        }
        case FieldKey::coordinates: {
            const json* geometry = json_member(result, "geometry");
            const json* location =
                geometry != nullptr ? json_member(*geometry, "location") : nullptr;
            if (location != nullptr) {
                record.coordinates = json_coordinates(*location, "lat", "lng");
            }
            return true;
        }
        case FieldKey::category: {
            const auto types = json_strings(json_member(result, "types"));
            if (!types.empty()) {
                record.category = types.front();
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

BusinessData business_from_details(const json& result, const std::string& place_id,
                                   const FieldSelection& fields) {
    BusinessData record;
    record.title = json_string(result, "name").value_or("");
    for (const auto& info : FIELD_TABLE) {
        if (info.key == FieldKey::title || !is_on(fields, info.key) ||
            read_classic_special(result, place_id, info.key, record) || info.classic[0].empty()) {
            continue;
        }
        read_plain_value(result, info.classic[0], info.key, record);
    }
    return record;
}

}  // namespace varnelo
