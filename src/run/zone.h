#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "places/places_prices.h"
#include "places/places_protocol.h"
#include "places/zone_lookup.h"

namespace varnelo {

// The zone of an area search: every keyword is searched over its whole rectangle.
struct AreaZone {
    std::string text;             // as typed, trimmed
    std::optional<GeoRect> rect;  // four numbers, or (once looked up) the viewport of a place
    double lookup_cost = 0.0;     // what looking it up by name cost; the run counts it
    std::vector<ZoneLookupCall> lookup_calls{};  // the lookup's answered requests
    std::string found_address{};                 // the place the lookup found, as Google names it
    // The lookup by name would have passed the budget: nothing was asked, nothing is searched.
    bool over_budget = false;
    // Three numbers: only places within this circle are kept; `rect` is its bounding rectangle.
    std::optional<GeoCircle> circle{};
};

// The zone box as typed.
struct ZoneText {
    bool valid = true;             // false: numbers that make no rectangle
    std::optional<AreaZone> zone;  // none: blank, the normal search
};
// Blank: no zone. Digits with signs, points, exponents, commas, semicolons and blanks only: four
// numbers "lat_sur,lng_oeste,lat_norte,lng_este" (or "40,3;-3,8;40,5;-3,6": semicolons between
// numbers with decimal commas) that must make a rectangle (south below north, west before east,
// within the globe). Three numbers "lat,lng,radio" (radio in km, "2", "2km", "2,5 km"): a circle,
// searched over its bounding rectangle. Anything else: a place name to look up.
ZoneText read_zone(std::string_view text);

// The most a radius may be, in kilometres.
inline constexpr double MAX_RADIUS_KM = 500.0;

// The rectangle that bounds `circle`; nothing when it would leave the globe.
std::optional<GeoRect> circle_bounds(const GeoCircle& circle);

// Whether `point` (degrees) lies within `circle`.
bool within_circle(const GeoCircle& circle, double latitude, double longitude);

// The refusal text of a zone box that makes no rectangle (or no circle).
std::string bad_zone_message(std::string_view text);

// "40.312,-3.889 – 40.643,-3.518": south-west corner, then north-east.
std::string rect_text(const GeoRect& rect);

// "🗺️ Zona 'Madrid': 40.312,-3.889 – 40.643,-3.518"
std::string zone_line(const AreaZone& zone);

// Counts a zone's lookup in the budget and the usage line, each request as it was billed.
void count_zone_lookup(const AreaZone& zone, CostBudget& budget, CallCounter& counter);

// The opening lines of an area run, in place of the notes on the 60-place limit: the zone, and
// what is taken from it ("Máx resultados" as typed, trimmed).
void log_area_opening(LogSink& log, const AreaZone& zone, std::string_view limit_text);

}  // namespace varnelo
