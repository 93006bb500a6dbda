/*
 * Turns a zone's name into a rectangle with two requests in turn: a search that yields a place
 * identifier, then that place's details, whose viewport must pass usable_rect(). A single
 * ZoneLookup is filled along the way. A step that fails writes the reason there and returns early,
 * keeping the calls and cost counted so far.
 */
#include "places/zone_lookup.h"

#include <cmath>

#include "http/http_status.h"
#include "places/places_connection.h"
#include "places/places_json.h"
#include "places/places_new.h"
#include "places/places_prices.h"

namespace varnelo {

bool usable_rect(const GeoRect& r) {
    // West must be below east, so a rectangle across the 180th meridian, such as west 170 and east
    // -170, is refused.
    return std::isfinite(r.south) && std::isfinite(r.west) && std::isfinite(r.north) &&
           std::isfinite(r.east) && r.south >= -90.0 && r.north <= 90.0 && r.west >= -180.0 &&
           r.east <= 180.0 && r.south < r.north && r.west < r.east && r.east - r.west <= 180.0;
}

namespace {

double price_of(PlacesCall call, std::string_view mask) {
    // The price follows from the fields the mask asks for, so it has to be the mask of the request
    // being sent.
    return sku_price(PlacesService::places_new, call, new_mask_sku(call, mask));
}

// The answered reply's body, or the failure of the lookup in `out`.
std::optional<nlohmann::json> answered_body(PlacesConnection& connection, const HttpResult& result,
                                            const std::string& zone, ZoneLookup& out) {
    const std::string failed = "No se pudo buscar la zona '" + zone + "': ";
    if (!result.ok()) {
        out.failure = failed + connection.clean(result.error);
        return std::nullopt;
    }
    const long status = result.response->status;
    if (status >= 400) {
        out.failure =
            failed + connection.clean(http_status_description(status, result.response->final_url));
        return std::nullopt;
    }
    ParsedBody parsed = parse_body(result.response->body);
    if (!parsed.json) {
        out.failure = failed + connection.clean(parsed.error);
    }
    // Empty after a failed parse, whose reason is already in `out`.
    return std::move(parsed.json);
}

void count(ZoneLookup& out, PlacesCall call, double price) {
    // Both are updated together, so `cost` stays the sum of the listed prices.
    out.calls.push_back({call, price});
    out.cost += price;
}

}  // namespace

double zone_lookup_price() {
    return price_of(PlacesCall::search, NEW_ZONE_SEARCH_MASK) +
           price_of(PlacesCall::details, NEW_ZONE_DETAILS_MASK);
}

ZoneLookup find_zone(PlacesConnection& connection, const std::string& zone) {
    ZoneLookup out;
    const std::string not_found =
        "No se encontró la zona '" + zone +
        "'. Escribe el nombre de una ciudad o región (por ejemplo Madrid o Valencia, España) o "
        "cuatro números lat_sur,lng_oeste,lat_norte,lng_este";
    const auto found = answered_body(
        connection,
        connection.send(new_zone_request(connection.endpoints(), connection.key(), zone)), zone,
        out);
    if (!found) {
        return out;
    }
    // Counted only once a body has been read: a failed, refused or unreadable reply adds no call.
    count(out, PlacesCall::search, price_of(PlacesCall::search, NEW_ZONE_SEARCH_MASK));
    const auto id = read_first_place_id(*found);
    if (!id) {
        // Found nowhere: only the free search was sent.
        out.failure = not_found;
        return out;
    }
    const auto place = answered_body(
        connection,
        connection.send(new_zone_details_request(connection.endpoints(), connection.key(), *id)),
        zone, out);
    if (!place) {
        return out;
    }
    count(out, PlacesCall::details, price_of(PlacesCall::details, NEW_ZONE_DETAILS_MASK));
    // Set before the rectangle is checked, so a lookup that fails below can still carry an
    // address.
    out.address = json_string(*place, "formattedAddress").value_or("");
    auto rect = read_new_viewport(*place);
    if (!rect || !usable_rect(*rect)) {
        // The same message as for no place at all, though here the details call stays counted.
        out.failure = not_found;
        return out;
    }
    out.rect = rect;
    return out;
}

}  // namespace varnelo
