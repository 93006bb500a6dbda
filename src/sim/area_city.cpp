/*
 * Generates a repeatable city of businesses for area searches and loads it into the fake places
 * service. area_city draws a position for each entry from one seeded generator, derives names,
 * phones and addresses from the entry's index, then shuffles the ids into a ranking with that same
 * generator. Since positions, ratings and the shuffle share one stream, adding or removing a draw
 * changes what comes after it. load_area_city then registers the businesses, the zone place, a
 * query that finds the zone by name, and the ranking under each area query.
 */
#include "sim/area_city.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

namespace varnelo::sim {

using nlohmann::ordered_json;

namespace {

constexpr double CENTRE_LAT = 40.4168;
constexpr double CENTRE_LNG = -3.7038;

// Uniform in [0, 1) and normal draws of our own, so a seed gives the same city everywhere.
class Draw {
  public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    // The top 53 bits fill a double's mantissa exactly, so the largest result is 1 - 2^-53 and
    // never 1. The standard fixes the output of mt19937_64 but not that of its distributions,
    // which may differ between libraries.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    // Box-Muller transform: two uniform draws make one normal value. The floor on u keeps log(0)
    // out and caps the result at about 7.4 in size.
    double normal() {
        const double u = std::max(uniform(), 1e-12);
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
    }
    // n must be above zero; the result runs from 0 to n - 1.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(uniform() * n); }

  private:
    std::mt19937_64 engine_;
};

const char* const KINDS[] = {"Restaurante", "Taberna", "Casa",       "Bar",
                             "Asador",      "Mesón",   "Cervecería", "Tasca"};
const char* const NAMES[] = {"Lucía",  "El Olivo", "La Plaza", "Los Arcos", "Manolo",  "La Parra",
                             "Goya",   "Sol",      "El Pozo",  "Ribera",    "Candela", "La Vaca",
                             "Alcalá", "Rosales",  "El Faro",  "Lavapiés"};
const char* const STREETS[] = {"C. de Alcalá",      "Gran Vía",
                               "C. Mayor",          "C. de Atocha",
                               "C. de Toledo",      "C. de Bravo Murillo",
                               "C. de Serrano",     "Paseo de las Delicias",
                               "C. de Embajadores", "C. de Arturo Soria"};

}  // namespace

AreaCity area_city(const AreaCityOptions& options) {
    AreaCity city;
    city.options = options;
    Draw draw(options.seed);
    const double lat_span = city.north - city.south;
    const double lng_span = city.east - city.west;
    auto inside = [&](double lat, double lng) {
        return lat > city.south && lat < city.north && lng > city.west && lng < city.east;
    };
    const int total = std::max(options.places, 0) + std::max(options.cluster, 0);
    for (int i = 0; i < total; ++i) {
        double lat = 0.0;
        double lng = 0.0;
        do {
            // Indexes from options.places on belong to the cluster. The others pick a band with r:
            // 35 % close to the centre, 35 % in a wider spread, the rest uniform over the
            // viewport. A point outside the viewport is drawn again, band included, so the normal
            // tails cannot leave it.
            if (i >= options.places) {
                // About 30 m across, a little off the centre so it is not on a split line.
                lat = CENTRE_LAT + 0.0031 + draw.uniform() * 0.00027;
                lng = CENTRE_LNG + 0.0043 + draw.uniform() * 0.00035;
            } else if (const double r = draw.uniform(); r < 0.35) {
                lat = CENTRE_LAT + draw.normal() * 0.008;
                lng = CENTRE_LNG + draw.normal() * 0.010;
            } else if (r < 0.7) {
                lat = CENTRE_LAT + draw.normal() * 0.03;
                lng = CENTRE_LNG + draw.normal() * 0.04;
            } else {
                lat = city.south + draw.uniform() * lat_span;
                lng = city.west + draw.uniform() * lng_span;
            }
        } while (!inside(lat, lng));

        char id[32];
        std::snprintf(id, sizeof id, "ChIJzona%06d", i + 1);
        ordered_json p = ordered_json::object();
        p["place_id"] = id;
        // Kinds change with each entry and names after eight: i = 9 gives "Taberna El Olivo 10".
        // Pairs repeat after 128 entries, but the number keeps the names distinct.
        p["name"] = std::string(KINDS[i % std::size(KINDS)]) + " " +
                    NAMES[(i / std::size(KINDS)) % std::size(NAMES)] + " " + std::to_string(i + 1);
        if (i % 5 != 3) {
            char phone[32];
            std::snprintf(phone, sizeof phone, "91%d %02d %02d %02d", 1 + i % 8, (i * 7) % 100,
                          (i * 13) % 100, (i * 31) % 100);
            p["formatted_phone_number"] = phone;
        }
        if (options.site_port > 0 && i % 4 == 0) {
            p["website"] = "http://127.0.0.1:" + std::to_string(options.site_port) +
                           "/sitio-zona-" + std::to_string(i + 1);
        }
        p["formatted_address"] = std::string(STREETS[i % std::size(STREETS)]) + ", " +
                                 std::to_string(1 + (i * 7) % 180) + ", 280" +
                                 std::to_string(10 + i % 50) + " Madrid, España";
        // Skipped entries take no draws here, so changing this condition moves later businesses
        // too.
        if (i % 9 != 4) {
            p["rating"] = std::round((3.0 + draw.uniform() * 2.0) * 10.0) / 10.0;
            p["user_ratings_total"] = 5 + static_cast<int>(draw.uniform() * 2500);
        }
        if (i % 3 != 1) {
            p["price_level"] = 1 + i % 4;
        }
        p["business_status"] = i % 41 == 7 ? "CLOSED_PERMANENTLY" : "OPERATIONAL";
        p["types"] = {"restaurant", "food", "point_of_interest", "establishment"};
        p["geometry"] = {{"location", {{"lat", lat}, {"lng", lng}}}};
        city.ranked.push_back(id);
        city.places.push_back(std::move(p));
    }
    // The ranking is the service's business, unrelated to where a place is.
    for (std::size_t i = city.ranked.size(); i > 1; --i) {
        // Fisher-Yates: position i - 1 swaps with one of 0 to i - 1, itself included. places keeps
        // its generation order.
        std::swap(city.ranked[i - 1], city.ranked[draw.below(i)]);
    }

    ordered_json zone = ordered_json::object();
    zone["place_id"] = "ChIJzona-" + options.zone;
    zone["name"] = options.zone;
    zone["formatted_address"] = options.zone + ", España";
    zone["types"] = {"locality", "political"};
    zone["geometry"] = {{"location", {{"lat", CENTRE_LAT}, {"lng", CENTRE_LNG}}},
                        {"viewport",
                         {{"northeast", {{"lat", city.north}, {"lng", city.east}}},
                          {"southwest", {{"lat", city.south}, {"lng", city.west}}}}}};
    city.zone_place = std::move(zone);
    return city;
}

void load_area_city(FakePlacesService& service, const AreaCity& city) {
    for (const auto& place : city.places) {
        service.add_place(place);
    }
    service.add_place(city.zone_place);
    // One page with one id, so a search for the zone's name leads to its place and viewport.
    service.add_query(city.options.zone, {{city.zone_place["place_id"].get<std::string>()}});
    for (const auto& query : city.options.queries) {
        service.add_area_query(query, city.ranked);
    }
}

}  // namespace varnelo::sim
