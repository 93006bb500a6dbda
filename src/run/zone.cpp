#include "run/zone.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "common/ascii_text.h"
#include "common/settings_store.h"
#include "places/zone_lookup.h"

namespace varnelo {

namespace {

// On a sphere of the Earth's mean radius, as within_circle measures.
constexpr double EARTH_RADIUS_KM = 6371.0088;
// About 111.195 km for a degree of latitude; a degree of longitude is shorter by the cosine of the
// latitude.
constexpr double KM_PER_DEGREE = EARTH_RADIUS_KM * std::numbers::pi / 180.0;

// Three decimals are steps of some 111 m in latitude: enough to show, too coarse to compute with.
std::string degrees(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// std::from_chars accepts neither leading spaces nor a plus sign, so both are removed first. It
// ignores the locale, and the whole text must be used up: "2x" gives nothing.
std::optional<double> read_number(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

namespace {

// The numbers of a zone typed as numbers, and whether a "km" ended it; nothing when a part is
// not a number.
struct ZoneNumbers {
    std::vector<double> values;
    bool unit = false;
};

// "2 km", "2km", "2 KM": the text without its unit.
std::string_view without_unit(std::string_view text, bool& unit) {
    // The flag is set when the unit is found but never cleared, so the caller must start it at
    // false.
    text = trim(text);
    if (text.size() >= 2 && ascii_iequals(text.substr(text.size() - 2), "km")) {
        unit = true;
        return trim(text.substr(0, text.size() - 2));
    }
    return text;
}

// Only looks at the characters, so "1-2" passes and is refused later by zone_numbers(). The digit
// is required because "e" alone would otherwise count as a number.
bool numeric_text(std::string_view text) {
    return text.find_first_not_of("0123456789+-.,;eE \t") == std::string_view::npos &&
           text.find_first_of("0123456789") != std::string_view::npos;
}

// The parts of a zone typed as numbers: between semicolons (decimal commas within them, read as
// points) when it has any, else between commas.
std::vector<std::string> zone_parts(std::string_view text) {
    const bool semicolons = text.find(';') != std::string_view::npos;
    const char separator = semicolons ? ';' : ',';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        std::string part(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (semicolons) {
            std::replace(part.begin(), part.end(), ',', '.');
        }
        parts.push_back(std::move(part));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// Units a radius may come with (only "km" is read) and the words for numbers that are none: a
// part made of them is a number typed wrong, never part of a place's name.
constexpr std::string_view UNIT_WORDS[] = {
    "km",   "kms",   "kilometro", "kilometros", "kilómetro", "kilómetros", "m",
    "mt",   "mts",   "metro",     "metros",     "mi",        "milla",      "millas",
    "mile", "miles", "ft",        "pies",       "yd",        "yardas",     "nm"};
constexpr std::string_view NON_FINITE_WORDS[] = {"nan", "inf", "infinity", "infinito"};
// Degrees as a map writes them ("40.4168°N"): numbers, though not in the form read.
constexpr std::string_view DEGREE_WORDS[] = {"°",  "º",  "°n", "°s", "°e", "°w",
                                             "°o", "ºn", "ºs", "ºe", "ºw", "ºo"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// "40.4", "-3,7" (semicolon form), "2 km", "2mi", "40.4°N", "nan", "-inf": a number as typed,
// right or wrong, with or without a unit.
bool number_like_part(std::string_view part) {
    part = trim(part);
    std::size_t end = part.size();
    // The word at the end: ASCII letters and any UTF-8 ("°", "ó"), whatever the locale.
    auto in_word = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    };
    while (end > 0 && in_word(static_cast<unsigned char>(part[end - 1]))) {
        --end;
    }
    const std::string_view digits = trim(part.substr(0, end));
    const std::string word = ascii_lower(part.substr(end));
    if (listed(NON_FINITE_WORDS, word)) {
        return digits.empty() || digits == "-" || digits == "+";
    }
    return (word.empty() || listed(UNIT_WORDS, word) || listed(DEGREE_WORDS, word)) &&
           digits.find_first_not_of("0123456789+-.eE \t") == std::string_view::npos &&
           digits.find_first_of("0123456789") != std::string_view::npos;
}

// Text that can only be meant as numbers: digits and separators alone, or parts that are each a
// number as typed (a word for a non-number, a unit) with a digit somewhere.
bool numeric_zone_text(std::string_view text) {
    bool unit = false;
    if (numeric_text(without_unit(text, unit))) {
        return true;
    }
    const auto parts = zone_parts(text);
    return std::all_of(parts.begin(), parts.end(), number_like_part) &&
           text.find_first_of("0123456789") != std::string_view::npos;
}

std::optional<ZoneNumbers> zone_numbers(std::string_view text) {
    ZoneNumbers out;
    text = without_unit(text, out.unit);
    // "40,3;-3,8;40,5;-3,6": semicolons between the numbers, decimal commas within them.
    const bool semicolons = text.find(';') != std::string_view::npos;
    std::vector<std::string> parts = zone_parts(text);
    // "40.41,-3.70,2,5 km": a radius with a decimal comma after points in the centre.
    if (out.unit && !semicolons && parts.size() == 4 && parts[0].find('.') != std::string::npos &&
        parts[1].find('.') != std::string::npos && parts[2].find('.') == std::string::npos &&
        parts[3].find('.') == std::string::npos) {
        parts[2] = std::string(trim(parts[2])) + "." + std::string(trim(parts[3]));
        parts.pop_back();
    }
    for (const auto& part : parts) {
        auto value = read_number(part);
        if (!value) {
            return std::nullopt;
        }
        out.values.push_back(*value);
    }
    return out;
}

}  // namespace

// Finiteness is tested first because comparisons with NaN are false and would let it pass the
// range checks.
std::optional<GeoRect> circle_bounds(const GeoCircle& c) {
    if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude) || !std::isfinite(c.radius_km) ||
        c.radius_km <= 0.0 || c.radius_km > MAX_RADIUS_KM || std::abs(c.latitude) > 90.0 ||
        std::abs(c.longitude) > 180.0) {
        return std::nullopt;
    }
    // A hair wider than the circle, so no place within the radius falls outside by rounding;
    // the width taken at the circle's latitude nearest the pole, where it is widest in degrees.
    const double lat_span = c.radius_km / KM_PER_DEGREE * 1.001;
    // For 2 km around latitude 40.4168, lat_span is about 0.0180 degrees and the cosine about
    // 0.761, so lng_span comes to about 0.0237.
    const double cosine = std::cos((std::abs(c.latitude) + lat_span) * std::numbers::pi / 180.0);
    if (std::abs(c.latitude) + lat_span >= 90.0 || cosine <= 1e-6) {
        return std::nullopt;  // at a pole every longitude is near
    }
    const double lng_span = lat_span / cosine;
    const GeoRect rect{c.latitude - lat_span, c.longitude - lng_span, c.latitude + lat_span,
                       c.longitude + lng_span};
    // Near the 180th meridian the added span can carry a longitude past 180, so the finished
    // rectangle is checked as well as the centre.
    if (!usable_rect(rect)) {
        return std::nullopt;
    }
    return rect;
}

bool within_circle(const GeoCircle& c, double latitude, double longitude) {
    // Haversine distance.
    const double to_radians = std::numbers::pi / 180.0;
    const double dlat = (latitude - c.latitude) * to_radians;
    const double dlng = (longitude - c.longitude) * to_radians;
    const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(c.latitude * to_radians) * std::cos(latitude * to_radians) *
                         std::sin(dlng / 2) * std::sin(dlng / 2);
    // Rounding can lift the root slightly above 1, where asin gives NaN and the comparison below
    // would fail; min prevents that. A place exactly at the radius counts as inside.
    const double distance = 2.0 * EARTH_RADIUS_KM * std::asin(std::min(1.0, std::sqrt(a)));
    return distance <= c.radius_km;
}

ZoneText read_zone(std::string_view text) {
    text = trim(text);
    ZoneText out;
    if (text.empty()) {
        return out;
    }
    AreaZone zone;
    zone.text = std::string(text);
    // Numbers as typed (digits with signs, points, exponents and separators, a radius's unit, a
    // "nan") are never a place to look up: they make a zone or are refused before any request.
    if (!numeric_zone_text(text)) {
        out.zone = std::move(zone);
        return out;
    }
    const auto numbers = zone_numbers(text);
    if (numbers && numbers->values.size() == 3) {
        const GeoCircle circle{numbers->values[0], numbers->values[1], numbers->values[2]};
        if (auto rect = circle_bounds(circle)) {
            zone.rect = rect;
            zone.circle = circle;
            out.zone = std::move(zone);
            return out;
        }
    } else if (numbers && numbers->values.size() == 4 && !numbers->unit) {
        const GeoRect rect{numbers->values[0], numbers->values[1], numbers->values[2],
                           numbers->values[3]};
        if (usable_rect(rect)) {
            zone.rect = rect;
            out.zone = std::move(zone);
            return out;
        }
    }
    out.valid = false;
    return out;
}

std::string bad_zone_message(std::string_view text) {
    const auto numbers = zone_numbers(trim(text));
    // Three parts, or a unit, whatever is wrong within them ("40.4,-3.7,2 mi"): meant as a circle.
    const bool circle =
        numbers ? numbers->values.size() == 3 || numbers->unit : zone_parts(trim(text)).size() == 3;
    if (circle) {
        return "La zona '" + std::string(trim(text)) +
               "' no es un círculo válido. Escribe tres números lat,lng,radio: la latitud del "
               "centro entre -90 y 90, su longitud entre -180 y 180 y un radio en km mayor que 0 "
               "y de hasta 500 (por ejemplo 40.4168,-3.7038,2 o 40.4168,-3.7038,2,5 km)";
    }
    return "La zona '" + std::string(trim(text)) +
           "' no es un rectángulo válido. Escribe el nombre de un lugar (por ejemplo Madrid o "
           "Valencia, España) o cuatro números lat_sur,lng_oeste,lat_norte,lng_este, con el sur "
           "por debajo del norte y el oeste antes del este (por ejemplo "
           "40.312,-3.889,40.643,-3.518); o un centro y un radio en km: lat,lng,radio (por "
           "ejemplo 40.4168,-3.7038,2)";
}

std::string rect_text(const GeoRect& rect) {
    return degrees(rect.south) + "," + degrees(rect.west) + " – " + degrees(rect.north) + "," +
           degrees(rect.east);
}

std::string zone_line(const AreaZone& zone) {
    std::string line =
        "🗺️ Zona '" + zone.text + "': " + (zone.rect ? rect_text(*zone.rect) : "?");
    if (zone.circle) {
        char radius[32];
        // %g drops trailing zeros, so a radius of 2.0 shows as 2 and 2.5 stays 2.5.
        std::snprintf(radius, sizeof radius, "%g", zone.circle->radius_km);
        line += std::string(" (círculo de ") + radius +
                " km: se guardan solo los negocios a esa "
                "distancia del centro y los que no tienen ubicación)";
    }
    return line;
}

void count_zone_lookup(const AreaZone& zone, CostBudget& budget, CallCounter& counter) {
    for (const ZoneLookupCall& call : zone.lookup_calls) {
        counter.increment_api_calls(call_type_name(call.call), call.price);
    }
    if (zone.lookup_cost > 0.0) {
        budget.spend(zone.lookup_cost);
    }
}

void log_area_opening(LogSink& log, const AreaZone& zone, std::string_view limit_text) {
    log.log(zone_line(zone));
    if (!zone.found_address.empty() && zone.found_address != zone.text) {
        log.log("📍 Zona encontrada en Google: " + zone.found_address);
    }
    if (auto limit = read_int_strict(limit_text); limit && *limit > 0) {
        log.log("📋 Configurado para extraer hasta " + std::to_string(*limit) +
                " resultados por palabra clave en la zona");
    } else {
        log.log("📋 Configurado para extraer TODOS los negocios de la zona");
    }
    log.log("💡 La zona se divide en celdas hasta que ninguna llega al límite de 60 resultados");
}

}  // namespace varnelo
