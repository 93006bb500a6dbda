#include "places/zone_lookup.h"

#include <cmath>

#include "http/http_status.h"
#include "places/places_connection.h"
#include "places/places_json.h"
#include "places/places_new.h"
#include "places/places_prices.h"

namespace varnelo {

bool usable_rect(const GeoRect& r) {
    return std::isfinite(r.south) && std::isfinite(r.west) && std::isfinite(r.north) &&
           std::isfinite(r.east) && r.south >= -90.0 && r.north <= 90.0 && r.west >= -180.0 &&
           r.east <= 180.0 && r.south < r.north && r.west < r.east && r.east - r.west <= 180.0;
}

double zone_lookup_price() {
    return sku_price(PlacesService::places_new, PlacesCall::search,
                     new_mask_sku(PlacesCall::search, NEW_ZONE_FIELD_MASK));
}

ZoneLookup find_zone(PlacesConnection& connection, const std::string& zone) {
    ZoneLookup out;
    const std::string not_found =
        "No se encontró la zona '" + zone +
        "'. Escribe el nombre de una ciudad o región (por ejemplo Madrid o Valencia, España) o "
        "cuatro números lat_sur,lng_oeste,lat_norte,lng_este";
    HttpResult result =
        connection.send(new_zone_request(connection.endpoints(), connection.key(), zone));
    if (!result.ok()) {
        out.failure = "No se pudo buscar la zona '" + zone + "': " + connection.clean(result.error);
        return out;
    }
    const long status = result.response->status;
    if (status >= 400) {
        out.failure = "No se pudo buscar la zona '" + zone + "': " +
                      connection.clean(http_status_description(status, result.response->final_url));
        return out;
    }
    ParsedBody parsed = parse_body(result.response->body);
    if (!parsed.json) {
        out.failure = "No se pudo buscar la zona '" + zone + "': " + connection.clean(parsed.error);
        return out;
    }
    out.cost = zone_lookup_price();
    auto rect = read_new_viewport(*parsed.json);
    if (!rect || !usable_rect(*rect)) {
        out.failure = not_found;
        return out;
    }
    out.rect = rect;
    return out;
}

}  // namespace varnelo
