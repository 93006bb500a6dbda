#pragma once

#include <optional>
#include <string>

#include "places/places_protocol.h"

namespace varnelo {

class PlacesConnection;

// A rectangle an area search can cover: finite, within the globe, south below north, west before
// east, at most half the globe wide.
bool usable_rect(const GeoRect& rect);

// What looking up a zone by name gave.
struct ZoneLookup {
    std::optional<GeoRect> rect;
    double cost = 0.0;    // the request's price when the service billed it
    std::string failure;  // why there is no rectangle (Spanish, for the refusal box)
};
// What one lookup costs when the service bills it.
double zone_lookup_price();
// One Text Search (New) for `zone`, asking for the first place's viewport (one Pro request).
ZoneLookup find_zone(PlacesConnection& connection, const std::string& zone);

}  // namespace varnelo
