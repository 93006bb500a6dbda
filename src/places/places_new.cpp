/*
 * Builds the requests of the Places API (New) and reads its replies into the protocol's common
 * types. A field selection becomes one list of service fields in new_place_fields; the search and
 * details masks, the price and the check whether a search result suffices are all derived from it,
 * so they must stay in step. Replies go the other way: a found place and a details reply both end
 * in business_from_new_details, which fills the record box by box. Refusals are sorted by the
 * machine-readable reasons in the error first and by its message after that.
 */
#include "places/places_new.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/ascii_text.h"

#include "places/opening_hours.h"
#include "places/places_json.h"
#include "places/places_prices.h"

namespace varnelo {

using nlohmann::json;

namespace {

// A path segment: everything but the unreserved characters percent-encoded, so an identifier
// can never add a segment, a query or a fragment to the address.
std::string path_segment(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: with a signed char, a byte of 0x80 or more would give a
    // negative index into HEX.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // High half first, then the low half: '/' is 0x2F and becomes "%2F".
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    // Dots are unreserved, so these two come through the loop unchanged, yet as whole segments
    // they mean "here" and "one level up" and an address normaliser would remove them. Longer
    // texts with dots in them are ordinary names and stay as they are.
    if (out == "." || out == "..") {
        out = out == "." ? "%2E" : "%2E%2E";
    }
    return out;
}

// The SKU tier of each place field, by call (Google's Places API (New) documentation).
struct FieldSku {
    std::string_view field;
    PlacesSku search;
    PlacesSku details;
};
// The two columns differ for the address, location and type fields: formattedAddress is pro in a
// search but essentials in a details request. A field without a row here gets the fallback tier of
// new_field_sku, so a newly requested field needs a row to be priced by its own tier.
constexpr FieldSku NEW_FIELD_SKUS[] = {
    {"id", PlacesSku::ids_only, PlacesSku::ids_only},
    {"name", PlacesSku::ids_only, PlacesSku::ids_only},
    {"attributions", PlacesSku::ids_only, PlacesSku::ids_only},
    {"nextPageToken", PlacesSku::ids_only, PlacesSku::ids_only},
    {"displayName", PlacesSku::pro, PlacesSku::pro},
    {"primaryType", PlacesSku::pro, PlacesSku::pro},
    {"primaryTypeDisplayName", PlacesSku::pro, PlacesSku::pro},
    {"googleMapsUri", PlacesSku::pro, PlacesSku::pro},
    {"businessStatus", PlacesSku::pro, PlacesSku::pro},
    {"pureServiceAreaBusiness", PlacesSku::pro, PlacesSku::pro},
    {"formattedAddress", PlacesSku::pro, PlacesSku::essentials},
    {"shortFormattedAddress", PlacesSku::pro, PlacesSku::essentials},
    {"location", PlacesSku::pro, PlacesSku::essentials},
    {"types", PlacesSku::pro, PlacesSku::essentials},
    {"viewport", PlacesSku::pro, PlacesSku::essentials},
    {"addressComponents", PlacesSku::pro, PlacesSku::essentials},
    {"plusCode", PlacesSku::pro, PlacesSku::essentials},
    {"nationalPhoneNumber", PlacesSku::enterprise, PlacesSku::enterprise},
    {"internationalPhoneNumber", PlacesSku::enterprise, PlacesSku::enterprise},
    {"websiteUri", PlacesSku::enterprise, PlacesSku::enterprise},
    {"rating", PlacesSku::enterprise, PlacesSku::enterprise},
    {"userRatingCount", PlacesSku::enterprise, PlacesSku::enterprise},
    {"regularOpeningHours", PlacesSku::enterprise, PlacesSku::enterprise},
    {"currentOpeningHours", PlacesSku::enterprise, PlacesSku::enterprise},
    {"priceLevel", PlacesSku::enterprise, PlacesSku::enterprise},
};

// The items are joined without spaces, the form the field mask header takes.
std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) {
            text += ',';
        }
        text += item;
    }
    return text;
}

// The `error` object of a reply, or nothing.
const json* error_object(const json& body) {
    const json* error = json_member(body, "error");
    return (error != nullptr && error->is_object()) ? error : nullptr;
}

// The key travels in a header, so the address and the body never hold it. The mask header is what
// decides both the fields of the reply and the tier it is billed at.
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

// The body holds fixed ASCII text only, so the plain dump() cannot throw on bad UTF-8 as it could
// with typed text. One place is asked for, as only the outcome matters to read_key_check.
HttpRequest NewProtocol::key_check_request(const PlacesEndpoints& at,
                                           const std::string& key) const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["textQuery"] = "test";
    body["pageSize"] = 1;
    body["languageCode"] = "es";
    return post_json(at.new_origin + std::string(NEW_TEXT_SEARCH_PATH), body.dump(), key,
                     NEW_KEY_CHECK_FIELD_MASK);
}

// Sorts the reply by status: below 300 the key is accepted provided the body is JSON, 400, 401 and
// 403 are refusals, and everything else is unexpected. The body is parsed before that because each
// branch looks at it, and an error page that is not JSON must still give a verdict.
KeyAnswer NewProtocol::read_key_check(const HttpResponse& reply) const {
    KeyAnswer answer;
    ParsedBody parsed = parse_body(reply.body);
    if (reply.status < 300) {
        if (!parsed.json) {
            answer.verdict = KeyAnswer::Verdict::unreadable;
            answer.detail = parsed.error;
        } else {
            answer.verdict = KeyAnswer::Verdict::accepted;
        }
        return answer;
    }
    const json* error = parsed.json ? error_object(*parsed.json) : nullptr;
    if (reply.status == 400 || reply.status == 401 || reply.status == 403) {
        answer.verdict = KeyAnswer::Verdict::refused;
        // Without a JSON body there is no reason to read, so the refusal is `other` and `detail`
        // is left unset.
        answer.refusal = parsed.json ? classify_refusal(*parsed.json) : KeyRefusal::other;
        const std::string message =
            error != nullptr ? json_string(*error, "message").value_or("") : "";
        if (!message.empty()) {
            answer.detail = message;
        }
        return answer;
    }
    // The detail is the service's own status name when there is one. A 503 with an HTML body has
    // none and gives "HTTP 503".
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

// Optional parts go into the body only when the search has them. With ids_only the mask is a fixed
// one and `fields` plays no part, so such a reply cannot be relied on for the values of the boxes.
HttpRequest NewProtocol::search_request(const PlacesEndpoints& at, const std::string& key,
                                        const SearchRequest& search,
                                        const FieldSelection& fields) const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["textQuery"] = search.text;
    body["pageSize"] = 20;
    // The token is added to the full set of parameters, not sent in place of them: the service
    // expects a continued search to repeat those of the page that gave the token.
    if (search.page_token) {
        body["pageToken"] = *search.page_token;
    }
    body["languageCode"] = "es";
    if (search.restriction) {
        body["locationRestriction"] = new_rectangle(*search.restriction);
    }
    // Without strict filtering the service may also return places of other types; the two members
    // belong together.
    if (search.included_type) {
        body["includedType"] = *search.included_type;
        body["strictTypeFiltering"] = true;
    }
    if (search.service_area) {
        body["includePureServiceAreaBusinesses"] = true;
    }
    // Invalid UTF-8 in the phrase becomes U+FFFD rather than failing the request.
    return post_json(
        at.new_origin + std::string(NEW_TEXT_SEARCH_PATH),
        body.dump(-1, ' ', false, json::error_handler_t::replace), key,
        search.ids_only ? std::string(NEW_IDS_ONLY_SEARCH_MASK) : new_search_field_mask(fields));
}

// `low` is the south-west corner and `high` the north-east one. The corners are passed on as they
// come, neither ordered nor range-checked. The nested braces become objects because nlohmann::json
// reads a list of pairs that each start with a string as an object; the result is {"rectangle":
// {"low": {...}, "high": {...}}}.
nlohmann::ordered_json new_rectangle(const GeoRect& rect) {
    nlohmann::ordered_json low = {{"latitude", rect.south}, {"longitude", rect.west}};
    nlohmann::ordered_json high = {{"latitude", rect.north}, {"longitude", rect.east}};
    return {{"rectangle", {{"low", low}, {"high", high}}}};
}

// Asks for a single place, which is as many as read_first_place_id looks at. The zone is free
// text, so bad UTF-8 is replaced here too; a plain dump() would throw on it.
HttpRequest new_zone_request(const PlacesEndpoints& at, const std::string& key,
                             const std::string& zone) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["textQuery"] = zone;
    body["pageSize"] = 1;
    body["languageCode"] = "es";
    return post_json(at.new_origin + std::string(NEW_TEXT_SEARCH_PATH),
                     body.dump(-1, ' ', false, json::error_handler_t::replace), key,
                     NEW_ZONE_SEARCH_MASK);
}

// This request has no body, so the language goes into the query. The identifier becomes part of
// the path and must pass through path_segment first.
HttpRequest new_zone_details_request(const PlacesEndpoints& at, const std::string& key,
                                     const std::string& place_id) {
    HttpRequest request;
    request.url = at.new_origin + std::string(NEW_PLACE_PATH) + path_segment(place_id);
    request.query = {{"languageCode", "es"}};
    request.headers = {{"X-Goog-Api-Key", key},
                       {"X-Goog-FieldMask", std::string(NEW_ZONE_DETAILS_MASK)}};
    return request;
}

// Only the first place counts. When it has no usable id the answer is nothing, even if later
// places have one, so a less fitting match is never taken in its stead.
std::optional<std::string> read_first_place_id(const json& body) {
    const json* places = json_member(body, "places");
    if (places == nullptr || !places->is_array() || places->empty()) {
        return std::nullopt;
    }
    auto id = json_string(places->front(), "id");
    if (!id || id->empty()) {
        return std::nullopt;
    }
    return id;
}

// Gives the rectangle only when all four numbers are there; a partly filled viewport would
// otherwise leave a corner to be made up. The corners keep the reply's order, so it is the inverse
// of new_rectangle: low gives south and west, high gives north and east.
std::optional<GeoRect> read_new_viewport(const json& place) {
    const json* viewport = json_member(place, "viewport");
    const json* low = viewport != nullptr ? json_member(*viewport, "low") : nullptr;
    const json* high = viewport != nullptr ? json_member(*viewport, "high") : nullptr;
    if (low == nullptr || high == nullptr) {
        return std::nullopt;
    }
    // is_number() takes integers as well as reals, so a corner sent as 40 is as good as 40.0.
    auto corner = [](const json& point, const char* name) -> std::optional<double> {
        const json* value = json_member(point, name);
        if (value == nullptr || !value->is_number()) {
            return std::nullopt;
        }
        return value->get<double>();
    };
    auto south = corner(*low, "latitude");
    auto west = corner(*low, "longitude");
    auto north = corner(*high, "latitude");
    auto east = corner(*high, "longitude");
    if (!south || !west || !north || !east) {
        return std::nullopt;
    }
    return GeoRect{*south, *west, *north, *east};
}

SearchPage NewProtocol::read_search_page(const json& body) const {
    SearchPage page;
    const json* places = json_member(body, "places");
    if (places != nullptr && places->is_array()) {
        // Iterated by reference because each entry keeps the address of its item. Those pointers
        // lead into `body`, so the page's places are usable only while `body` lives unchanged;
        // looping over copies would leave them dangling.
        for (const auto& item : *places) {
            auto id = json_string(item, "id");
            // An entry without an id is dropped, since a place is looked up and told apart by its
            // id. One without a name is kept.
            if (!id || id->empty()) {
                continue;
            }
            const json* display = json_member(item, "displayName");
            page.places.push_back(
                {std::move(*id), display != nullptr ? json_string(*display, "text") : std::nullopt,
                 &item});
        }
    }
    // Read whether or not there were places, so an empty page can still lead to the next one.
    page.next_page_token = json_string(body, "nextPageToken");
    return page;
}

// Compares service fields, not boxes. Turning a box off after the search keeps the answer true,
// and so does turning one on whose fields another box had already asked for. One field that was
// not asked for makes it false, and a details request is then needed.
bool NewProtocol::search_covers(const FieldSelection& asked, const FieldSelection& now) const {
    const auto had = new_place_fields(asked);
    for (std::string_view field : new_place_fields(now)) {
        // The search mask always holds places.id.
        if (field != "id" && std::find(had.begin(), had.end(), field) == had.end()) {
            return false;
        }
    }
    return true;
}

BusinessData NewProtocol::read_search_place(const json& result, const std::string& place_id,
                                            const FieldSelection& fields) const {
    // A search result is a Place as Place Details gives it, so both flows build the same record.
    return read_details(result, place_id, fields);
}

// Told by the wording of a 400 error, so other bad requests are not mistaken for a token that
// needs time. Lower-casing lets "Page Token" match the first form and the parameter name
// "pageToken" the second.
bool NewProtocol::token_not_ready(const HttpResponse& reply) const {
    if (reply.status != 400) {
        return false;
    }
    ParsedBody parsed = parse_body(reply.body);
    const json* error = parsed.json ? error_object(*parsed.json) : nullptr;
    if (error == nullptr) {
        return false;
    }
    const std::string message = ascii_lower(json_string(*error, "message").value_or(""));
    return message.find("page token") != std::string::npos ||
           message.find("pagetoken") != std::string::npos;
}

// The mask is built from the same selection that read_details is later given; a box on there but
// not here would find no value in the reply.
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

BusinessData NewProtocol::read_details(const json& body, const std::string& place_id,
                                       const FieldSelection& fields) const {
    // A named constant and not a temporary: both sides of the conditional are then const lvalues,
    // so it yields a reference and `body` is not copied. A body that is not an object is read as a
    // place without members.
    static const json EMPTY = json::object();
    return business_from_new_details(body.is_object() ? body : EMPTY, place_id, fields);
}

// Priced from the text of the mask that search_request or details_request would send for these
// fields, so a change to a mask moves the price with it. The fixed mask of an ids_only search is
// not considered here.
double NewProtocol::price(PlacesCall call, const FieldSelection& fields) const {
    const std::string mask =
        call == PlacesCall::search ? new_search_field_mask(fields) : new_details_field_mask(fields);
    return sku_price(PlacesService::places_new, call, new_mask_sku(call, mask));
}

std::vector<std::string_view> new_fields_of(FieldKey key) {
    return places_field_list(field_info(key).places_new);
}

// Lists each service field once, in a stable order: the id when its box is on, then the title's
// fields, then the rest in table order. The loop meets place_id and title again, and boxes may
// share a field; `add` drops such repeats, so calling it twice for a key is harmless.
std::vector<std::string_view> new_place_fields(const FieldSelection& fields) {
    std::vector<std::string_view> list;
    auto add = [&list](FieldKey key) {
        for (std::string_view field : new_fields_of(key)) {
            if (std::find(list.begin(), list.end(), field) == list.end()) {
                list.push_back(field);
            }
        }
    };
    if (is_on(fields, FieldKey::place_id)) {
        add(FieldKey::place_id);
    }
    add(FieldKey::title);  // the title is always filled
    for (const auto& info : FIELD_TABLE) {
        if (is_on(fields, info.key)) {
            add(info.key);
        }
    }
    return list;
}

// In a details reply the place is the top-level object, so the names go in bare, without the
// "places." prefix of the search mask.
std::string new_details_field_mask(const FieldSelection& fields) {
    std::vector<std::string> items;
    for (std::string_view field : new_place_fields(fields)) {
        items.emplace_back(field);
    }
    return join(items);
}

// Builds the mask from the place's side: rating becomes "places.rating". The id comes first
// whatever the boxes say, because read_search_page drops places without one.
std::string new_search_field_mask(const FieldSelection& fields) {
    std::vector<std::string> items{"places.id"};
    for (std::string_view field : new_place_fields(fields)) {
        // Already in the list as "places.id"; adding it again would only repeat it.
        if (field != "id") {
            items.push_back("places." + std::string(field));
        }
    }
    // The token lies beside `places` in the reply, hence no prefix. The service returns only what
    // the mask names, so without this item every search would end after its first page.
    items.emplace_back("nextPageToken");
    return join(items);
}

PlacesSku new_field_sku(PlacesCall call, std::string_view field) {
    for (const auto& entry : NEW_FIELD_SKUS) {
        if (entry.field == field) {
            return call == PlacesCall::search ? entry.search : entry.details;
        }
    }
    // An unlisted field gets the same tier as "*", so an estimate does not come out low for want
    // of a row.
    return PlacesSku::enterprise_atmosphere;
}

// A request is billed as a whole at the highest tier among its fields, so this walks the
// comma-separated items and keeps the maximum. For a search,
// "places.id,places.location,places.rating" goes through ids_only, pro and enterprise and ends at
// enterprise. An empty mask gives ids_only.
PlacesSku new_mask_sku(PlacesCall call, std::string_view mask) {
    PlacesSku highest = PlacesSku::ids_only;
    std::size_t start = 0;
    // `start` may equal the size after a trailing comma; substr then gives an empty item, which is
    // skipped. It cannot go beyond the size, where substr would throw.
    while (start <= mask.size()) {
        const std::size_t comma = mask.find(',', start);
        std::string_view item = mask.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        while (!item.empty() && item.back() == ' ') {
            item.remove_suffix(1);
        }
        // Brings search and details items to the same bare name for the table; "places.*" becomes
        // "*" and is caught below.
        if (item.rfind("places.", 0) == 0) {
            item.remove_prefix(7);
        }
        // A subfield is priced as its parent: "regularOpeningHours.weekdayDescriptions" is looked
        // up as "regularOpeningHours". Without a dot, find gives npos and the item stays whole.
        item = item.substr(0, item.find('.'));
        if (!item.empty()) {
            // "*" and a bare "places" ask for every field.
            const PlacesSku sku = (item == "*" || item == "places")
                                      ? PlacesSku::enterprise_atmosphere
                                      : new_field_sku(call, item);
            // Compares the enumerators' numeric values, so PlacesSku has to stay declared from the
            // cheapest tier to the dearest.
            if (static_cast<int>(sku) > static_cast<int>(highest)) {
                highest = sku;
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return highest;
}

// The position in the list is the level itself, so the order must not change: PRICE_LEVEL_FREE
// gives 0 and PRICE_LEVEL_VERY_EXPENSIVE gives 4. A name not listed gives nothing instead of a
// made-up level.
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

namespace {

// The fields whose value is more than a member of the place as it comes.
bool read_new_special(const json& place, const std::string& place_id, FieldKey key,
                      BusinessData& record) {
    // True means the key was dealt with here, even when the reply held no value and the record
    // stayed unset. Returning false in that case would send the field on to read_plain_value,
    // which expects the value in its plain form.
    switch (key) {
        case FieldKey::place_id:
            // The id the caller asked with, not the one in the reply, so the record matches the
            // request even when the body has no id.
            record.place_id = place_id;
            return true;
        case FieldKey::opening_hours: {
            const json* hours = json_member(place, "regularOpeningHours");
            const json* lines =
                hours != nullptr ? json_member(*hours, "weekdayDescriptions") : nullptr;
            record.opening_hours = opening_hours_list_form(json_strings(lines));
            return true;
        }
        case FieldKey::price_level:
            // The service sends a name where the record holds a number. An unknown name leaves the
            // price level empty.
            if (auto name = json_string(place, "priceLevel")) {
                record.price_level = price_level_from_name(*name);
            }
            return true;
        case FieldKey::coordinates:
            if (const json* location = json_member(place, "location")) {
                record.coordinates = json_coordinates(*location, "latitude", "longitude");
            }
            return true;
        case FieldKey::category:
            record.category = new_category(place);
            return true;
        case FieldKey::service_area: {
            const json* pure = json_member(place, "pureServiceAreaBusiness");
            // Only a literal true sets the text. False, absent and mistyped all leave the field
            // empty, so an empty value does not prove that the business has a shop.
            if (pure != nullptr && pure->is_boolean() && pure->get<bool>()) {
                record.service_area = "sí";
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// The title is filled whatever the boxes say, and is "" when the reply has no name. Every other
// field is read only when its box is on, so members the reply holds for other boxes do not slip
// into the record.
BusinessData business_from_new_details(const json& place, const std::string& place_id,
                                       const FieldSelection& fields) {
    BusinessData record;
    const json* display_name = json_member(place, "displayName");
    if (display_name != nullptr) {
        record.title = json_string(*display_name, "text").value_or("");
    }
    for (const auto& info : FIELD_TABLE) {
        // The order of these tests matters, since read_new_special also writes to the record. It
        // must run after is_on, or boxes that are off would be filled, and before the check for an
        // empty name, or a special field without a name of its own would be skipped.
        if (info.key == FieldKey::title || !is_on(fields, info.key) ||
            read_new_special(place, place_id, info.key, record) || info.places_new[0].empty()) {
            continue;
        }
        // The result is not needed: when the value is of a kind with no plain reader, the field
        // simply stays unset.
        read_plain_value(place, info.places_new[0], info.key, record);
    }
    return record;
}

std::optional<std::string> new_category(const json& place) {
    // The Spanish name of the primary type when the service has one, else the type's code as
    // the classic service gives it.
    if (const json* shown = json_member(place, "primaryTypeDisplayName")) {
        const std::string language = json_string(*shown, "languageCode").value_or("");
        auto text = json_string(*shown, "text");
        // The language is checked because the service may answer in another one than was asked
        // for. "es" and regional forms such as "es-419" pass; "est" does not, thanks to the hyphen
        // in the prefix.
        if (text && !text->empty() && (language == "es" || language.rfind("es-", 0) == 0)) {
            return text;
        }
    }
    // The fallback is the first string in `types`, which need not equal primaryType. With no types
    // either, the category stays empty.
    const auto types = json_strings(json_member(place, "types"));
    if (types.empty()) {
        return std::nullopt;
    }
    return types.front();
}

// Goes by the reason codes in `details` first, as they are more stable than wording, and turns to
// the message only when no code is recognised. The first recognised entry decides.
KeyRefusal classify_new_refusal(const json& body) {
    const json* error = error_object(body);
    if (error == nullptr) {
        return KeyRefusal::other;
    }
    const json* details = json_member(*error, "details");
    if (details != nullptr && details->is_array()) {
        for (const auto& detail : *details) {
            // Entries of other kinds, such as help links, have no reason; they read as "" and
            // match none of the tests.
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
            // Covers the family of key restrictions by its prefix and suffix, for example
            // API_KEY_HTTP_REFERRER_BLOCKED and API_KEY_SERVICE_BLOCKED. The prefix is eight
            // characters long, so the substr start cannot go below zero.
            if (reason.rfind("API_KEY_", 0) == 0 && reason.size() > 8 &&
                reason.substr(reason.size() - 8) == "_BLOCKED") {
                return KeyRefusal::key_restricted;
            }
        }
    }
    return classify_refusal_message(json_string(*error, "message").value_or(""));
}

}  // namespace varnelo
