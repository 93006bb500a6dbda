#pragma once

#include <optional>
#include <string>
#include <vector>

#include "places/places_protocol.h"

namespace varnelo {

class PlacesConnection;

// A rectangle an area search can cover: finite, within the globe, south below north, west before
// east, at most half the globe wide.
bool usable_rect(const GeoRect& rect);

// One request of a zone's lookup that the service answered, at the price it bills.
struct ZoneLookupCall {
    PlacesCall call = PlacesCall::search;
    double price = 0.0;
    bool operator==(const ZoneLookupCall&) const = default;
};

// What looking up a zone by name gave.
struct ZoneLookup {
    std::optional<GeoRect> rect;
    std::string address;  // the place found, as the service writes it ("Madrid, España")
    double cost = 0.0;    // what the answered requests cost, summed
    std::vector<ZoneLookupCall> calls;  // the answered requests, in order
    std::string failure;                // why there is no rectangle (Spanish, for the refusal box)
};
// The most one lookup costs: the free search, then the details of the place found.
double zone_lookup_price();
// A free IDs-only Text Search (New) for `zone`, then, when it found a place, that place's
// viewport and address (one Essentials Place Details request).
ZoneLookup find_zone(PlacesConnection& connection, const std::string& zone);

}  // namespace varnelo
