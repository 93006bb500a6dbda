/*
 * Speaks Places API (New): searches and key checks are POST requests with a JSON body, details are
 * a GET with the place id in the path. The key and the field mask travel as headers, and the mask
 * decides which members come back. Replies are mapped to the same SearchPage, KeyAnswer and
 * BusinessData values as the classic service gives, so PlacesClient handles both alike. For
 * details, the boxes drive the mask, the price and the record, and these three have to stay in
 * step when a field is added.
 */
#include "engine/places_new.h"

#include <nlohmann/json.hpp>

#include "engine/key_check.h"
#include "engine/opening_hours.h"
#include "engine/places_json.h"
#include "engine/places_prices.h"

namespace varnelo {

using nlohmann::json;

namespace {

// A path segment: everything but the unreserved characters percent-encoded, so an identifier
// can never add a segment, a query or a fragment to the address.
std::string path_segment(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned so that c >> 4 stays within 0 to 15 for non-ASCII text too. A
    // slash, 0x2F, becomes "%2F", and the byte 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    // Dots pass the loop unchanged, but a segment of just one or two of them has a meaning of its
    // own in a path, so these two cases are encoded whole.
    if (out == "." || out == "..") {
        out = out == "." ? "%2E" : "%2E%2E";
    }
    return out;
}

// One of these boxes is enough to move a details request to the dearer rate. The id, the address
// and the display name are left out because they do not raise it.
bool asks_enterprise_fields(const FieldSelection& fields) {
    for (FieldKey k : {FieldKey::phone, FieldKey::website, FieldKey::rating,
                       FieldKey::total_ratings, FieldKey::opening_hours, FieldKey::price_level}) {
        if (is_on(fields, k)) {
            return true;
        }
    }
    return false;
}

// The `error` object of a reply, or nothing.
const json* error_object(const json& body) {
    // The pointer leads into the given body, so it must not be used after that body is gone.
    const json* error = json_member(body, "error");
    return (error != nullptr && error->is_object()) ? error : nullptr;
}

// The key goes in a header, which keeps it out of the address and so out of any message that
// quotes the address.
HttpRequest post_json(std::string url, std::string body, const std::string& key,
                      std::string_view field_mask) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.headers = {{"X-Goog-Api-Key", key},
                       {"X-Goog-FieldMask", std::string(field_mask)},
                       {"Content-Type", "application/json"}};
    return request;
}

}  // namespace

// Asks for a single place and only its id, which keeps the reply small. The ordered type writes
// members in the order they are set, where plain json would sort them by name.
HttpRequest NewProtocol::key_check_request(const PlacesEndpoints& at,
                                           const std::string& key) const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["textQuery"] = "test";
    body["pageSize"] = 1;
    body["languageCode"] = "es";
    return post_json(at.new_origin + std::string(NEW_TEXT_SEARCH_PATH), body.dump(), key,
                     NEW_KEY_CHECK_FIELD_MASK);
}

// Unlike the classic reader, this one goes by the HTTP status first; the body only supplies the
// reason or the detail.
KeyAnswer NewProtocol::read_key_check(const HttpResponse& reply) const {
    KeyAnswer answer;
    ParsedBody parsed = parse_body(reply.body);
    if (reply.status < 300) {
        if (!parsed.json) {
            answer.verdict = KeyAnswer::Verdict::unreadable;
            answer.detail = parsed.error;
        } else {
            // Any readable JSON is enough, even an empty object, because a search without matches
            // still shows that the key was accepted.
            answer.verdict = KeyAnswer::Verdict::accepted;
        }
        return answer;
    }
    // A body that is not JSON leaves this null, and the branches below then fall back on the
    // status alone.
    const json* error = parsed.json ? error_object(*parsed.json) : nullptr;
    // Status 400 belongs here because Google APIs answer an invalid key with it, not only with 401
    // or 403.
    if (reply.status == 400 || reply.status == 401 || reply.status == 403) {
        answer.verdict = KeyAnswer::Verdict::refused;
        answer.refusal = parsed.json ? classify_refusal(*parsed.json) : KeyRefusal::other;
        const std::string message =
            error != nullptr ? json_string(*error, "message").value_or("") : "";
        // Without a message the detail stays unset instead of becoming an empty text.
        if (!message.empty()) {
            answer.detail = message;
        }
        return answer;
    }
    // The error's own status word is preferred, such as UNAVAILABLE; without one, a 503 is
    // reported as "HTTP 503".
    std::string state = error != nullptr ? json_string(*error, "status").value_or("") : "";
    if (state.empty()) {
        state = "HTTP " + std::to_string(reply.status);
    }
    answer.verdict = KeyAnswer::Verdict::unexpected;
    answer.detail = std::move(state);
    return answer;
}

std::string_view NewProtocol::key_accepted_line() const {
    return "✅ API Key válida (Places API New)";
}

KeyRefusal NewProtocol::classify_refusal(const json& body) const {
    return classify_new_refusal(body);
}

HttpRequest NewProtocol::search_request(const PlacesEndpoints& at, const std::string& key,
                                        const SearchRequest& search) const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["textQuery"] = search.text;
    body["pageSize"] = 20;
    // Later pages repeat the phrase, page size and language of the first and add just the token.
    if (search.page_token) {
        body["pageToken"] = *search.page_token;
    }
    body["languageCode"] = "es";
    // Invalid UTF-8 in the phrase becomes U+FFFD rather than failing the request.
    return post_json(at.new_origin + std::string(NEW_TEXT_SEARCH_PATH),
                     body.dump(-1, ' ', false, json::error_handler_t::replace), key,
                     NEW_SEARCH_FIELD_MASK);
}

SearchPage NewProtocol::read_search_page(const json& body) const {
    SearchPage page;
    const json* places = json_member(body, "places");
    if (places != nullptr && places->is_array()) {
        for (const auto& item : *places) {
            auto id = json_string(item, "id");
            // Without an id no details could be asked for, so the entry is skipped and the rest of
            // the page is still read.
            if (!id || id->empty()) {
                continue;
            }
            // The name sits one level down, in the text member of displayName. If either is
            // missing the entry stays, without a name.
            const json* display = json_member(item, "displayName");
            page.places.push_back({std::move(*id), display != nullptr
                                                       ? json_string(*display, "text")
                                                       : std::nullopt});
        }
    }
    page.next_page_token = json_string(body, "nextPageToken");
    return page;
}

// The method is left at its default, GET. The id is encoded as one path segment, and the mask asks
// for no more than the boxes call for, which also settles the rate that price picks.
HttpRequest NewProtocol::details_request(const PlacesEndpoints& at, const std::string& key,
                                         const std::string& place_id,
                                         const FieldSelection& fields) const {
    HttpRequest request;
    request.url = at.new_origin + std::string(NEW_PLACE_PATH) + path_segment(place_id);
    request.query = {{"languageCode", "es"}};
    request.headers = {{"X-Goog-Api-Key", key},
                       {"X-Goog-FieldMask", new_details_field_mask(fields)}};
    return request;
}

// The whole body is the place here, with no wrapping result member. A body that is not an object
// is replaced by an empty one, giving a record without reply data.
BusinessData NewProtocol::read_details(const json& body, const std::string& place_id,
                                       const FieldSelection& fields) const {
    static const json EMPTY = json::object();
    return business_from_new_details(body.is_object() ? body : EMPTY, place_id, fields);
}

// Only details have two rates: with the address box alone the ordinary one applies, and adding the
// phone box switches to details_enterprise. Searches ignore the boxes.
double NewProtocol::price(PlacesCall call, const FieldSelection& fields) const {
    if (call == PlacesCall::details && asks_enterprise_fields(fields)) {
        return listed_price(PlacesService::places_new, "details_enterprise");
    }
    return listed_price(PlacesService::places_new, call_type_name(call));
}

std::string new_details_field_mask(const FieldSelection& fields) {
    std::string mask;
    auto add = [&mask](std::string_view name) {
        // The id is optional and comes first, so the comma depends on whether anything precedes
        // the name. Id and website on give "id,displayName,websiteUri"; with all boxes off the
        // mask is just "displayName".
        if (!mask.empty()) {
            mask += ',';
        }
        mask += name;
    };
    if (is_on(fields, FieldKey::place_id)) {
        add("id");
    }
    add("displayName");
    if (is_on(fields, FieldKey::phone)) {
        add("nationalPhoneNumber");
    }
    if (is_on(fields, FieldKey::website)) {
        add("websiteUri");
    }
    if (is_on(fields, FieldKey::address)) {
        add("formattedAddress");
    }
    if (is_on(fields, FieldKey::rating)) {
        add("rating");
        add("userRatingCount");
    }
    // The rating box brings the count along already, so this avoids naming it twice in the mask.
    if (is_on(fields, FieldKey::total_ratings) && !is_on(fields, FieldKey::rating)) {
        add("userRatingCount");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        // The dotted path asks for the day lines alone; business_from_new_details steps through
        // the same two levels to read them.
        add("regularOpeningHours.weekdayDescriptions");
    }
    if (is_on(fields, FieldKey::price_level)) {
        add("priceLevel");
    }
    return mask;
}

// The position in the table is the level, so the order of the names must not change:
// PRICE_LEVEL_MODERATE is at index 2 and gives 2.
std::optional<std::int64_t> price_level_from_name(std::string_view name) {
    static constexpr std::string_view NAMES[] = {"PRICE_LEVEL_FREE", "PRICE_LEVEL_INEXPENSIVE",
                                                 "PRICE_LEVEL_MODERATE", "PRICE_LEVEL_EXPENSIVE",
                                                 "PRICE_LEVEL_VERY_EXPENSIVE"};
    for (std::size_t i = 0; i < std::size(NAMES); ++i) {
        if (NAMES[i] == name) {
            return static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

// The counterpart of business_from_details, with the same rules: the title is set regardless of
// the boxes, and a field whose box is off keeps its default even if the reply holds it.
BusinessData business_from_new_details(const json& place, const std::string& place_id,
                                       const FieldSelection& fields) {
    BusinessData record;
    const json* display_name = json_member(place, "displayName");
    if (display_name != nullptr) {
        record.title = json_string(*display_name, "text").value_or("");
    }
    if (is_on(fields, FieldKey::phone)) {
        record.phone = json_string(place, "nationalPhoneNumber");
    }
    if (is_on(fields, FieldKey::website)) {
        record.website = json_string(place, "websiteUri");
    }
    if (is_on(fields, FieldKey::address)) {
        record.address = json_string(place, "formattedAddress");
    }
    if (is_on(fields, FieldKey::place_id)) {
        // The id comes from the caller, so the record keeps the one that was looked up.
        record.place_id = place_id;
    }
    if (is_on(fields, FieldKey::rating)) {
        record.rating = json_number(place, "rating");
    }
    if (is_on(fields, FieldKey::total_ratings)) {
        record.total_ratings = json_integer(place, "userRatingCount");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        const json* hours = json_member(place, "regularOpeningHours");
        const json* lines = hours != nullptr ? json_member(*hours, "weekdayDescriptions") : nullptr;
        record.opening_hours = opening_hours_list_form(json_strings(lines));
    }
    if (is_on(fields, FieldKey::price_level)) {
        // The level arrives as a name, not a number. A missing name and an unrecognised one both
        // leave the record without a price level.
        if (auto name = json_string(place, "priceLevel")) {
            record.price_level = price_level_from_name(*name);
        }
    }
    return record;
}

// Prefers the machine-readable reasons in the error details and falls back on the wording of the
// message. The first detail with a known reason decides; entries without one are passed over.
KeyRefusal classify_new_refusal(const json& body) {
    const json* error = error_object(body);
    if (error == nullptr) {
        return KeyRefusal::other;
    }
    const json* details = json_member(*error, "details");
    if (details != nullptr && details->is_array()) {
        for (const auto& detail : *details) {
            const std::string reason = json_string(detail, "reason").value_or("");
            if (reason == "SERVICE_DISABLED" || reason == "ACCESS_NOT_CONFIGURED") {
                return KeyRefusal::api_not_enabled;
            }
            if (reason == "BILLING_DISABLED") {
                return KeyRefusal::billing_disabled;
            }
            if (reason == "API_KEY_INVALID") {
                return KeyRefusal::key_invalid;
            }
            // Covers the family of restriction reasons by prefix and ending, both 8 characters
            // long: API_KEY_HTTP_REFERRER_BLOCKED matches. The prefix test comes first and ensures
            // at least 8 characters, so the subtraction cannot wrap around.
            if (reason.rfind("API_KEY_", 0) == 0 && reason.size() > 8 &&
                reason.substr(reason.size() - 8) == "_BLOCKED") {
                return KeyRefusal::key_restricted;
            }
        }
    }
    // Reached when there are no details or none was recognised; a missing message is classified as
    // an empty text.
    return classify_refusal_message(json_string(*error, "message").value_or(""));
}

}  // namespace varnelo
