#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fake_places_service.h"

namespace varnelo::sim {

// A city for area search: generated businesses with coordinates, denser towards the centre, a
// place named after the zone whose viewport holds them all, and queries that list them in one
// fixed ranking.
struct AreaCityOptions {
    int places = 3000;
    std::uint64_t seed = 14;
    // Businesses stacked within about 30 m of one corner of the centre, more than one search
    // gives: a cell still full at the smallest size.
    int cluster = 0;
    std::string zone = "Madrid";
    std::vector<std::string> queries = {"restaurantes", "restaurantes Madrid"};
    // Web sites point at http://127.0.0.1:`site_port`/... (0: none), so an e-mail lookup stays
    // local.
    int site_port = 0;
};

struct AreaCity {
    double south = 40.312, west = -3.889, north = 40.643, east = -3.518;  // the zone's viewport
    std::vector<nlohmann::ordered_json> places;  // classic Details form, with geometry.location
    nlohmann::ordered_json zone_place;           // the zone itself, with geometry.viewport
    std::vector<std::string> ranked;             // every business id, best first
    AreaCityOptions options;
};

AreaCity area_city(const AreaCityOptions& options = {});

// Adds the businesses, the zone (a query of its name giving its place) and the area queries.
void load_area_city(FakePlacesService& service, const AreaCity& city);

}  // namespace varnelo::sim
