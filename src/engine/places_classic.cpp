/*
 * Speaks the classic Places web service: builds the GET requests for key check, text search and
 * place details, and turns the JSON replies into plain values. Nothing is sent from here;
 * PlacesClient sends a built request over its connection and hands the parsed body back to the
 * matching reader. A FieldSelection steers both ends of a details lookup, so a new field has to be
 * added to the requested list and to the record builder alike. The methods keep no state between
 * calls.
 */
#include "engine/places_classic.h"

#include <nlohmann/json.hpp>

#include "engine/key_check.h"
#include "engine/opening_hours.h"
#include "engine/places_json.h"
#include "engine/places_prices.h"

namespace varnelo {

using nlohmann::json;

// The phrase only has to make a well-formed search, since read_key_check accepts ZERO_RESULTS as
// readily as OK.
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
    ParsedBody parsed = parse_body(reply.body);
    if (!parsed.json) {
        answer.verdict = KeyAnswer::Verdict::unreadable;
        answer.detail = parsed.error;
        return answer;
    }
    // When no status can be read, the text UNKNOWN takes its place and ends up in the unexpected
    // branch as the detail.
    const std::string status = json_string(*parsed.json, "status").value_or("UNKNOWN");
    if (status == "REQUEST_DENIED") {
        answer.verdict = KeyAnswer::Verdict::refused;
        answer.refusal = classify_refusal(*parsed.json);
        answer.detail = json_string(*parsed.json, "error_message");
    } else if (status == "INVALID_REQUEST" || status == "ZERO_RESULTS" || status == "OK") {
        // INVALID_REQUEST counts as acceptance because it objects to the parameters, while a
        // turned-down key is reported as REQUEST_DENIED.
        answer.verdict = KeyAnswer::Verdict::accepted;
    } else {
        // Neither accepted nor refused: OVER_QUERY_LIMIT, for example, lands here and becomes the
        // detail itself.
        answer.verdict = KeyAnswer::Verdict::unexpected;
        answer.detail = status;
    }
    return answer;
}

std::string_view ClassicProtocol::key_accepted_line() const {
    return "✅ API Key válida";
}

// This service gives the cause only in words, so the message text is all there is to classify;
// without one the refusal is other.
KeyRefusal ClassicProtocol::classify_refusal(const json& body) const {
    const auto message = json_string(body, "error_message");
    return message ? classify_refusal_message(*message) : KeyRefusal::other;
}

HttpRequest ClassicProtocol::search_request(const PlacesEndpoints& at, const std::string& key,
                                            const SearchRequest& search) const {
    HttpRequest request;
    request.url = at.text_search;
    request.query = {{"query", search.text}, {"key", key}, {"fields", "place_id,name"}};
    // The first page has no token; later pages repeat the phrase and add it.
    if (search.page_token) {
        request.query.emplace_back("pagetoken", *search.page_token);
    }
    return request;
}

SearchPage ClassicProtocol::read_search_page(const json& body) const {
    SearchPage page;
    const json* results = json_member(body, "results");
    if (results != nullptr && results->is_array()) {
        for (const auto& item : *results) {
            auto id = json_string(item, "place_id");
            // An entry without an id is dropped, because a details request could not be made for
            // it. A missing name is kept as nothing, and search_businesses puts in the substitute.
            if (id && !id->empty()) {
                page.places.push_back({std::move(*id), json_string(item, "name")});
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
    // With the empty object standing in, the title is empty and the optional members find nothing,
    // but place_id is still filled when its box is on.
    const json* found = json_member(body, "result");
    return business_from_details((found != nullptr && found->is_object()) ? *found : EMPTY,
                                 place_id, fields);
}

// The boxes play no part in the price here, hence the unnamed parameter.
double ClassicProtocol::price(PlacesCall call, const FieldSelection&) const {
    return listed_price(PlacesService::legacy, call_type_name(call));
}

// The name is always first, so each addition can simply put a comma before itself. Phone and
// rating on give "name,formatted_phone_number,rating,user_ratings_total".
std::string details_field_list(const FieldSelection& fields) {
    std::string list = "name";
    auto add = [&list](std::string_view name) {
        list += ',';
        list += name;
    };
    if (is_on(fields, FieldKey::phone)) {
        add("formatted_phone_number");
    }
    if (is_on(fields, FieldKey::website)) {
        add("website");
    }
    if (is_on(fields, FieldKey::address)) {
        add("formatted_address");
    }
    if (is_on(fields, FieldKey::rating)) {
        add("rating");
        add("user_ratings_total");
    }
    // The rating box has already added this field, so it is added here only when that box is off,
    // which keeps it from being listed twice.
    if (is_on(fields, FieldKey::total_ratings) && !is_on(fields, FieldKey::rating)) {
        add("user_ratings_total");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        add("opening_hours");
    }
    if (is_on(fields, FieldKey::price_level)) {
        add("price_level");
    }
    return list;
}

// Copies only the members whose boxes are on; the others keep the defaults of BusinessData. The
// title does not depend on a box.
BusinessData business_from_details(const json& result, const std::string& place_id,
                                   const FieldSelection& fields) {
    BusinessData record;
    record.title = json_string(result, "name").value_or("");
    if (is_on(fields, FieldKey::phone)) {
        record.phone = json_string(result, "formatted_phone_number");
    }
    if (is_on(fields, FieldKey::website)) {
        record.website = json_string(result, "website");
    }
    if (is_on(fields, FieldKey::address)) {
        record.address = json_string(result, "formatted_address");
    }
    if (is_on(fields, FieldKey::place_id)) {
        // Taken from the argument, not from the reply: details_field_list never asks for the id.
        record.place_id = place_id;
    }
    if (is_on(fields, FieldKey::rating)) {
        record.rating = json_number(result, "rating");
    }
    if (is_on(fields, FieldKey::total_ratings)) {
        record.total_ratings = json_integer(result, "user_ratings_total");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        const json* hours = json_member(result, "opening_hours");
        // The outer object is tested before it is looked into, so a reply without opening hours
        // passes a null pointer on to json_strings.
        const json* weekday_text = hours != nullptr ? json_member(*hours, "weekday_text") : nullptr;
        record.opening_hours = opening_hours_list_form(json_strings(weekday_text));
    }
    if (is_on(fields, FieldKey::price_level)) {
        record.price_level = json_integer(result, "price_level");
    }
    return record;
}

}  // namespace varnelo
