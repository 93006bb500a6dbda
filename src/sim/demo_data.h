#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "sim/fake_dns.h"
#include "sim/fake_places_service.h"

namespace varnelo::sim {

// One page of a business's web site, served on its own loopback address.
struct DemoSite {
    std::string host;  // "127.0.0.N"
    std::string path;  // "/", "/contacto", ...
    int status = 200;
    std::string html;
};

// A fixed set of Madrid businesses over a few queries, some shared between queries, one query
// with more than one page; and a city of 60 generated businesses.
struct DemoData {
    std::vector<nlohmann::ordered_json> places;
    std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> queries;
    std::vector<DemoSite> sites;
};

// Keys the demonstration refuses, and how; any other key is accepted by both services.
inline constexpr const char* DEMO_KEY_INVALID = "clave-invalida";
inline constexpr const char* DEMO_KEY_NEW_ONLY = "clave-solo-new";
inline constexpr const char* DEMO_KEY_LEGACY_ONLY = "clave-solo-clasica";
inline constexpr const char* DEMO_KEY_NO_BILLING = "clave-sin-facturacion";
inline constexpr const char* DEMO_KEY_RESTRICTED = "clave-restringida";

// The query of 60 generated businesses (three full pages) on which runs of both flows compare.
inline constexpr const char* DEMO_CITY_QUERY = "restaurantes Valencia";
// 20 plumbers, 12 of them without a shop (found only when a search asks for such businesses).
inline constexpr const char* DEMO_TRADES_QUERY = "fontaneros Madrid";

// The data set; web sites point at http://127.0.0.N:`site_port`/.
DemoData demo_data(int site_port);

// The DNS records of the demonstration's e-mail domains, one of each kind "Verificar email"
// tells apart: MX records, an address record only, a null MX; others do not exist.
void load_demo_dns(FakeDns& dns);

// Adds the places, the queries and the refused keys to `service`.
void load_demo_data(FakePlacesService& service, const DemoData& data);

}  // namespace varnelo::sim
