/*
 * Answers the new protocol's search and details requests by converting the classic places the
 * catalog holds. A request passes the key check and needs a field mask; a search then has its JSON
 * body checked and goes first to the area queries, which filter by rectangle, and otherwise to the
 * paged queries. Each place found is converted whole and then cut down to the mask, so the
 * conversion never needs to know what was asked. The same mask decides the billing tier
 * afterwards, from the request and the HTTP status of the reply.
 */
#include "sim/fake_new.h"

#include <algorithm>
#include <set>

namespace varnelo::sim {

using nlohmann::ordered_json;

namespace {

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
            // The codes not listed split at 500: 502 gives INTERNAL, 409 gives
            // FAILED_PRECONDITION.
            return status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION";
    }
}

// `status` is both the HTTP status and the `code` in the body. The details list is added only with
// a `reason`, which lets a client tell apart refusals that share a status, such as
// SERVICE_DISABLED and BILLING_DISABLED, both 403.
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

std::optional<std::string> price_level_name(const ordered_json& level) {
    if (!level.is_number_integer()) {
        return std::nullopt;
    }
    static const char* NAMES[] = {"PRICE_LEVEL_FREE", "PRICE_LEVEL_INEXPENSIVE",
                                  "PRICE_LEVEL_MODERATE", "PRICE_LEVEL_EXPENSIVE",
                                  "PRICE_LEVEL_VERY_EXPENSIVE"};
    const auto v = level.get<std::int64_t>();
    // The level is an index into NAMES, so 2 gives PRICE_LEVEL_MODERATE. Any other number, like a
    // value that is no integer, gives nothing, and new_form then leaves priceLevel out.
    if (v < 0 || v > 4) {
        return std::nullopt;
    }
    return NAMES[v];
}

// A classic place in the form of the new service.
ordered_json new_form(const ordered_json& place) {
    ordered_json out = ordered_json::object();
    // Copies a member under its new name with its value unchanged; one the classic place lacks is
    // left out and not written as null.
    auto copy = [&](const char* from, const char* to) {
        if (place.contains(from)) {
            out[to] = place[from];
        }
    };
    // A place stored without a place_id gets an empty id and the name "places/".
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
    // The member appears whenever the classic place has an hours object, even an empty one; what
    // is inside depends on what that object holds.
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
    if (place.contains("geometry") && place["geometry"].is_object() &&
        place["geometry"].contains("viewport")) {
        const auto& viewport = place["geometry"]["viewport"];
        auto corner = [](const ordered_json& point) {
            return ordered_json{{"latitude", point.value("lat", 0.0)},
                                {"longitude", point.value("lng", 0.0)}};
        };
        // Both corners are needed, or the viewport is left out. A corner that lacks a coordinate
        // gets 0.0 for it, unlike the location below, which leaves a missing coordinate out.
        if (viewport.contains("southwest") && viewport.contains("northeast")) {
            out["viewport"] = {{"low", corner(viewport["southwest"])},
                               {"high", corner(viewport["northeast"])}};
        }
    }
    copy("url", "googleMapsUri");
    // Written only when true; a false or missing flag gives no member at all.
    if (const auto pure = place.find("pure_service_area_business");
        pure != place.end() && pure->is_boolean() && pure->get<bool>()) {
        out["pureServiceAreaBusiness"] = true;
    }
    if (place.contains("geometry") && place["geometry"].is_object() &&
        place["geometry"].contains("location") && place["geometry"]["location"].is_object()) {
        const auto& location = place["geometry"]["location"];
        ordered_json position = ordered_json::object();
        if (location.contains("lat")) {
            position["latitude"] = location["lat"];
        }
        if (location.contains("lng")) {
            position["longitude"] = location["lng"];
        }
        out["location"] = position;
    }
    // The first entry of the list serves as the primary type, so the order of `types` in the
    // catalog matters. An empty list, or one whose first entry is no string, gives none of the
    // three type members.
    if (place.contains("types") && place["types"].is_array() && !place["types"].empty() &&
        place["types"][0].is_string()) {
        const std::string primary = place["types"][0].get<std::string>();
        out["types"] = place["types"];
        out["primaryType"] = primary;
        // Spanish names of the types the stand-in knows; others have none, as happens with
        // types the service cannot name in the language asked for.
        static const std::pair<const char*, const char*> SPANISH[] = {
            {"restaurant", "Restaurante"},
            {"bar", "Bar"},
            {"cafe", "Cafetería"},
            {"bakery", "Panadería"},
            {"meal_takeaway", "Comida para llevar"},
        };
        for (const auto& [type, text] : SPANISH) {
            if (primary == type) {
                out["primaryTypeDisplayName"] = {{"text", text}, {"languageCode", "es"}};
            }
        }
    }
    return out;
}

// The top-level names a mask may use. A member added to new_form needs its name here too, or a
// mask naming it is refused. nextPageToken is absent because it belongs to the reply and not to a
// place; new_search takes it out of the mask beforehand.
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
                                                       "primaryType",
                                                       "primaryTypeDisplayName",
                                                       "location",
                                                       "viewport",
                                                       "googleMapsUri",
                                                       "pureServiceAreaBusiness"};

// Keeps the members of `object` that `mask` names; "a.b" keeps b inside a. Nothing when the
// mask names an unknown field.
std::optional<ordered_json> apply_mask(const ordered_json& object,
                                       const std::vector<std::string>& mask) {
    ordered_json out = ordered_json::object();
    for (const std::string& path : mask) {
        // Returns at once, so paths after the "*" are not checked, while an unknown one before it
        // has already refused the mask.
        if (path == "*") {
            return object;
        }
        const auto dot = path.find('.');
        // Without a dot, `dot` is npos and substr gives the whole path.
        const std::string top = path.substr(0, dot);
        if (NEW_FIELDS.find(top) == NEW_FIELDS.end()) {
            return std::nullopt;
        }
        // A known field that this place does not have is skipped, not refused: only an unknown
        // name makes the mask invalid.
        if (!object.contains(top)) {
            continue;
        }
        // A path into a value that is no object gives the whole value: "types.x" keeps all of
        // `types`.
        if (dot == std::string::npos || !object[top].is_object()) {
            out[top] = object[top];
            continue;
        }
        // Only the first dot splits, so "displayName.text" keeps `text` inside displayName, while
        // a deeper path is looked up as one member name with the dot in it.
        const std::string inner = path.substr(dot + 1);
        // Created once and then added to, so "location.latitude" and "location.longitude" end up
        // in the same object. It stays empty when the inner member does not exist.
        if (!out.contains(top)) {
            out[top] = ordered_json::object();
        }
        if (object[top].contains(inner)) {
            out[top][inner] = object[top][inner];
        }
    }
    return out;
}

// Nothing when the key may call the new service, else the refusal.
std::optional<Reply> new_denial(const FakeCatalog& c, const RecordedRequest& req,
                                const char* method) {
    // The query parameter is read only when the header is missing; a header that is present but
    // empty counts as no key.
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
    // Each refusing state has its own status and reason, so clients can tell them apart. An
    // invalid key gives 400 and the others 403; the two states that may call this service fall out
    // of the switch. `method` appears only in the restricted-key message.
    switch (c.access_of(*key)) {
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

// A locationRestriction as the service reads it.
struct Restriction {
    // Bounds in degrees, each of them inside the rectangle. `west` may be greater than `east`,
    // which means the rectangle crosses the 180 degree meridian.
    double south, west, north, east;
    std::string text;  // as sent, for matching a page token to its request
    bool holds(double lat, double lng) const {
        // With west 170 and east -170 the second form applies: 175 and -175 are inside, 0 is
        // outside.
        const bool lng_in =
            west <= east ? (lng >= west && lng <= east) : (lng >= west || lng <= east);
        return lat >= south && lat <= north && lng_in;
    }
};

// Nothing when absent; the refusal when it is not a rectangle the service accepts.
std::optional<Reply> read_restriction(const ordered_json& request,
                                      std::optional<Restriction>& out) {
    // Leaves `out` empty, which the caller reads as no limit on the area.
    if (!request.contains("locationRestriction")) {
        return std::nullopt;
    }
    const auto& value = request["locationRestriction"];
    // Gives nothing when the corner is missing or no object, or the member is missing or no
    // number, so the check below treats these cases alike.
    auto number = [](const ordered_json& object, const char* corner,
                     const char* member) -> std::optional<double> {
        if (!object.contains(corner) || !object[corner].is_object() ||
            !object[corner].contains(member) || !object[corner][member].is_number()) {
            return std::nullopt;
        }
        return object[corner][member].get<double>();
    };
    if (!value.is_object() || value.size() != 1 || !value.contains("rectangle") ||
        !value["rectangle"].is_object()) {
        return new_error(400, "Invalid locationRestriction: only a rectangle is supported.");
    }
    const auto& rect = value["rectangle"];
    auto south = number(rect, "low", "latitude");
    auto west = number(rect, "low", "longitude");
    auto north = number(rect, "high", "latitude");
    auto east = number(rect, "high", "longitude");
    // Together with the next check this keeps both latitudes between -90 and 90: the low one is
    // not under -90, the high one not over 90, and low must not exceed high.
    if (!south || !west || !north || !east || *south < -90 || *north > 90 || *west < -180 ||
        *east > 180) {
        return new_error(400, "Invalid rectangle in locationRestriction.");
    }
    if (*south > *north) {
        return new_error(400, "Invalid rectangle: low.latitude must not exceed high.latitude.");
    }
    // From 170 to -170 the difference is -340, and adding 360 gives the real width of 20 degrees.
    const double width = *east >= *west ? *east - *west : *east - *west + 360.0;
    if (width > 180.0) {
        return new_error(400, "Invalid rectangle: it must not be wider than 180 degrees.");
    }
    // dump() drops the spacing of the request but keeps the order of its members. The same
    // rectangle written with its members in another order therefore has another text, and a page
    // token from the first no longer fits it.
    out = Restriction{*south, *west, *north, *east, value.dump()};
    return std::nullopt;
}

// The header wins over the `fields` parameter. A mask of nothing but commas and spaces has no
// items and counts as missing.
std::optional<std::vector<std::string>> field_mask(const RecordedRequest& req) {
    auto mask = req.header("X-Goog-FieldMask");
    if (!mask) {
        mask = req.param("fields");
    }
    if (!mask || split_list(*mask).empty()) {
        return std::nullopt;
    }
    return split_list(*mask);
}

// Billing tiers, lowest first, and the tier each field puts a search and a details request in.
enum Tier { IDS_ONLY, ESSENTIALS, PRO, ENTERPRISE, ATMOSPHERE };
// One row of the table: the tier a field costs differs between the two kinds of request, so both
// are kept.
struct FieldTier {
    const char* field;
    Tier search;
    Tier details;
};
// A field without a row is billed at the highest tier, so a new field needs one here.
// formattedAddress, location, types and viewport are the rows where details cost less than a
// search.
constexpr FieldTier FIELD_TIERS[] = {
    {"id", IDS_ONLY, IDS_ONLY},
    {"name", IDS_ONLY, IDS_ONLY},
    {"nextPageToken", IDS_ONLY, IDS_ONLY},
    {"displayName", PRO, PRO},
    {"primaryType", PRO, PRO},
    {"primaryTypeDisplayName", PRO, PRO},
    {"googleMapsUri", PRO, PRO},
    {"businessStatus", PRO, PRO},
    {"pureServiceAreaBusiness", PRO, PRO},
    {"formattedAddress", PRO, ESSENTIALS},
    {"location", PRO, ESSENTIALS},
    {"types", PRO, ESSENTIALS},
    {"viewport", PRO, ESSENTIALS},
    {"nationalPhoneNumber", ENTERPRISE, ENTERPRISE},
    {"internationalPhoneNumber", ENTERPRISE, ENTERPRISE},
    {"websiteUri", ENTERPRISE, ENTERPRISE},
    {"rating", ENTERPRISE, ENTERPRISE},
    {"userRatingCount", ENTERPRISE, ENTERPRISE},
    {"regularOpeningHours", ENTERPRISE, ENTERPRISE},
    {"priceLevel", ENTERPRISE, ENTERPRISE},
};

// What a search asks for besides its text: businesses without a shop, one type only.
struct SearchScope {
    bool service_area = false;
    std::optional<std::string> type;  // with strictTypeFiltering only: otherwise a preference
};

// Values of the wrong kind read as not given; new_search has refused those beforehand. An
// includedType of "bar" filters only when strictTypeFiltering is true, otherwise the search runs
// as if no type had been named.
SearchScope search_scope(const ordered_json& request) {
    SearchScope scope;
    const auto pure = request.find("includePureServiceAreaBusinesses");
    scope.service_area = pure != request.end() && pure->is_boolean() && pure->get<bool>();
    const auto type = request.find("includedType");
    const auto strict = request.find("strictTypeFiltering");
    if (type != request.end() && type->is_string() && strict != request.end() &&
        strict->is_boolean() && strict->get<bool>()) {
        scope.type = type->get<std::string>();
    }
    return scope;
}

// The refusal of scope members of the wrong kind, or of a type that is no type name.
std::optional<Reply> refused_scope(const ordered_json& request) {
    for (const char* name : {"includePureServiceAreaBusinesses", "strictTypeFiltering"}) {
        if (const auto it = request.find(name); it != request.end() && !it->is_boolean()) {
            return new_error(400, std::string("Invalid value at '") + name + "'.");
        }
    }
    if (const auto type = request.find("includedType"); type != request.end()) {
        // A type that is no string becomes "" and is refused with the empty one. Only the letters
        // are checked, not whether the type exists: a made-up name of lower-case letters passes
        // and, when strict, filters out the places that do not list it.
        const std::string text = type->is_string() ? type->get<std::string>() : "";
        if (text.empty() ||
            text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) {
            return new_error(400, "Unsupported types: " + type->dump() + ".");
        }
    }
    return std::nullopt;
}

// The reply to a search of an area query (by its text or its page token), or nothing when
// the request is not one.
std::optional<Reply> area_search_reply(const FakeCatalog& c, const ordered_json& request,
                                       const std::vector<std::string>& place_mask,
                                       bool want_token) {
    // new_search must have checked that textQuery is a string, since get throws on any other kind.
    const std::string text = request["textQuery"].get<std::string>();
    const std::string token = request.contains("pageToken") && request["pageToken"].is_string()
                                  ? request["pageToken"].get<std::string>()
                                  : "";
    const auto query = c.find_area_query(text);
    // rfind with position 0 tests the prefix. A request with an area token is handled here even
    // when its text is no area query, so that it gets the mismatch error below and not the paged
    // search's answer.
    if (!query && token.rfind("AUc7tXZ", 0) != 0) {
        return std::nullopt;
    }
    std::optional<Restriction> restriction;
    // A refusal comes back as a reply; otherwise `restriction` is filled, or left empty when the
    // request has none.
    if (auto refused = read_restriction(request, restriction)) {
        return refused;
    }
    if (restriction && request.contains("locationBias")) {
        return new_error(400, "locationBias and locationRestriction cannot both be set.");
    }
    // Stands for the rectangle both when a token is checked and when the next one is made, so ""
    // must mean no rectangle in both places.
    const std::string rect_text = restriction ? restriction->text : "";
    std::size_t page = 0;
    if (!token.empty()) {
        auto at = c.read_area_token(token);
        if (!at) {
            return new_error(400, "Invalid page token.");
        }
        // A token holds only for the query and rectangle it was made for. This also ensures that
        // `query` is set from here on: without a token the first check has returned already, and
        // with one this check refuses an empty query.
        if (!query || *query != at->query ||
            at->rect_hash != FakeCatalog::area_rect_hash(rect_text)) {
            return new_error(400,
                             "The request parameters must match those of the request that "
                             "returned the page token.");
        }
        page = at->page;
    }
    const SearchScope scope = search_scope(request);
    std::vector<std::string> ids;
    // The whole result is worked out again for each page, and the page is cut from it afterwards.
    // The limit of 60 counts places that passed the filters, so spots outside the rectangle do not
    // use it up.
    for (const auto& spot : c.area_queries[*query].ranked) {
        // A business without a shop is matched by its service area, here around its spot.
        if ((!restriction || restriction->holds(spot.lat, spot.lng)) &&
            c.gives(spot.id, scope.service_area, scope.type)) {
            ids.push_back(spot.id);
            if (ids.size() == 60) {
                break;
            }
        }
    }
    ordered_json body = ordered_json::object();
    ordered_json list = ordered_json::array();
    // Page 1 covers places 20 to 39. A page past the end runs no pass and leaves the list empty.
    for (std::size_t i = page * 20; i < ids.size() && i < page * 20 + 20; ++i) {
        auto it = c.places.find(ids[i]);
        auto masked = apply_mask(new_form(it->second), place_mask);
        if (!masked) {
            return new_error(400, "Invalid field mask.");
        }
        list.push_back(*masked);
    }
    // `places` is left out, not sent as an empty list, when nothing was found or the mask names no
    // member of a place.
    if (!place_mask.empty() && !list.empty()) {
        body["places"] = list;
    }
    // With 45 places, pages 0 and 1 give a token, because 20 and 40 are below 45, and page 2 does
    // not. The token carries the hash of this request's rectangle.
    if (want_token && (page + 1) * 20 < ids.size()) {
        body["nextPageToken"] = FakeCatalog::area_page_token(*query, page + 1, rect_text);
    }
    return Reply{200, body.dump(2)};
}

}  // namespace

// The dearest field of the mask sets the price of the whole request. A mask of id and
// formattedAddress is billed as Essentials for details but as Pro for a search.
std::string new_billed_sku(Endpoint endpoint, const RecordedRequest& req, const Reply& reply) {
    if (reply.status >= 400) {
        return "";
    }
    const bool search = endpoint == Endpoint::new_text_search;
    Tier highest = IDS_ONLY;
    for (const std::string& item : field_mask(req).value_or(std::vector<std::string>{})) {
        // Reduces a path to its field name: "places.displayName.text" becomes "displayName.text"
        // and then "displayName", which is Pro.
        std::string field = item.rfind("places.", 0) == 0 ? item.substr(7) : item;
        field = field.substr(0, field.find('.'));
        Tier tier = ATMOSPHERE;  // "*", "places" and anything unlisted
        for (const auto& entry : FIELD_TIERS) {
            if (field == entry.field) {
                tier = search ? entry.search : entry.details;
            }
        }
        // Works because the enum lists the tiers from lowest to highest; NAMES below is indexed by
        // the same values and must keep that order.
        highest = std::max(highest, tier);
    }
    static const char* const NAMES[] = {"Essentials (IDs Only)", "Essentials", "Pro", "Enterprise",
                                        "Enterprise + Atmosphere"};
    return std::string(search ? "Text Search " : "Place Details ") + NAMES[highest];
}

Reply new_injected_error(int status) {
    if (status == 429) {
        return new_error(429, "Resource has been exhausted (e.g. check quota).");
    }
    return new_error(status, "Injected HTTP " + std::to_string(status));
}

// The order of the checks decides which error a request with several faults gets: key, mask, JSON
// body, textQuery, scope, then page token.
Reply new_search(const FakeCatalog& c, const RecordedRequest& req) {
    if (auto denial = new_denial(c, req, "SearchText")) {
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
    // The mask covers the whole reply, while apply_mask works on one place. The paths are
    // therefore split here: "places.id" goes on as "id", and nextPageToken only sets the flag.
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
    // Everything below reads textQuery as a string, so this must come before it. The text is
    // required even when a page token is sent.
    if (!request.is_object() || !request.contains("textQuery") ||
        !request["textQuery"].is_string()) {
        return new_error(400, "Missing required field: textQuery.");
    }
    if (auto refused = refused_scope(request)) {
        return *refused;
    }
    // Area queries come first, so a text stored in both tables is answered from the area one.
    if (auto area = area_search_reply(c, request, place_mask, want_token)) {
        return *area;
    }
    std::optional<std::pair<std::size_t, std::size_t>> at;
    // An empty pageToken counts as none and the text is looked up instead. With a token the query
    // comes from the token alone; the text is not compared with it here.
    if (request.contains("pageToken") && request["pageToken"].is_string() &&
        !request["pageToken"].get<std::string>().empty()) {
        at = c.read_token(request["pageToken"].get<std::string>());
        if (!at) {
            return new_error(400, "Invalid page token.");
        }
    } else if (auto q = c.find_query(request["textQuery"].get<std::string>());
               q && !c.queries[*q].pages.empty()) {
        at = std::make_pair(*q, std::size_t{0});
    }
    ordered_json body = ordered_json::object();
    // An unknown text, or a query without pages, is not an error: the reply is an empty object
    // with status 200.
    if (!at) {
        return {200, body.dump()};
    }
    ordered_json list = ordered_json::array();
    const SearchScope scope = search_scope(request);
    const auto pages = c.pages_of(at->first, scope.service_area, scope.type);
    // The scope filter can leave fewer pages than are stored, so a token that was read correctly
    // may still point past the end; that gives an empty object too.
    if (at->second >= pages.size()) {
        return {200, body.dump()};
    }
    for (const std::string& id : pages[at->second]) {
        auto it = c.places.find(id);
        // An id the catalog does not hold appears with its id alone, and the mask then keeps that
        // or nothing.
        ordered_json place = it != c.places.end() ? new_form(it->second) : ordered_json{{"id", id}};
        auto masked = apply_mask(place, place_mask);
        if (!masked) {
            return new_error(400, "Invalid field mask.");
        }
        list.push_back(*masked);
    }
    // Empty when the mask asked for nothing inside a place, for example only nextPageToken.
    if (!place_mask.empty()) {
        body["places"] = list;
    }
    // The token is worked out from the filtered page count but sent only when the mask asked for
    // it.
    if (auto token = c.next_token(at->first, at->second, pages.size()); want_token && token) {
        body["nextPageToken"] = *token;
    }
    return {200, body.dump(2)};
}

Reply new_details(const FakeCatalog& c, const RecordedRequest& req, const std::string& id) {
    if (auto denial = new_denial(c, req, "GetPlace")) {
        return *denial;
    }
    // Paths here start at the place itself, so a mask with "places.id" is refused by apply_mask,
    // because "places" is no field of a place.
    auto mask = field_mask(req);
    if (!mask) {
        return new_error(400, "FieldMask is a required parameter.");
    }
    // The id is looked up before the mask's names are checked, so an unknown id with an unknown
    // field gives 404 and not 400.
    auto it = c.places.find(id);
    if (it == c.places.end()) {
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

}  // namespace varnelo::sim
