#include "run/zone.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "common/ascii_text.h"
#include "common/settings_store.h"
#include "places/zone_lookup.h"

namespace varnelo {

namespace {

std::string degrees(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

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

ZoneText read_zone(std::string_view text) {
    text = trim(text);
    ZoneText out;
    if (text.empty()) {
        return out;
    }
    AreaZone zone;
    zone.text = std::string(text);
    // Digits with signs, points, exponents and separators are numbers, never a place to look up
    // (and pay for).
    const bool numeric = text.find_first_not_of("0123456789+-.,;eE \t") == std::string_view::npos &&
                         text.find_first_of("0123456789") != std::string_view::npos;
    if (!numeric) {
        out.zone = std::move(zone);
        return out;
    }
    // "40,3;-3,8;40,5;-3,6": semicolons between the numbers, decimal commas within them.
    const bool semicolons = text.find(';') != std::string_view::npos;
    const char separator = semicolons ? ';' : ',';
    std::vector<double> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(separator, start);
        std::string part(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (semicolons) {
            std::replace(part.begin(), part.end(), ',', '.');
        }
        auto value = read_number(part);
        if (!value) {
            out.valid = false;
            return out;
        }
        numbers.push_back(*value);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (numbers.size() != 4) {
        out.valid = false;
        return out;
    }
    const GeoRect rect{numbers[0], numbers[1], numbers[2], numbers[3]};
    if (!usable_rect(rect)) {
        out.valid = false;
        return out;
    }
    zone.rect = rect;
    out.zone = std::move(zone);
    return out;
}

std::string bad_zone_message(std::string_view text) {
    return "La zona '" + std::string(trim(text)) +
           "' no es un rectángulo válido. Escribe el nombre de un lugar (por ejemplo Madrid o "
           "Valencia, España) o cuatro números lat_sur,lng_oeste,lat_norte,lng_este, con el sur "
           "por debajo del norte y el oeste antes del este (por ejemplo "
           "40.312,-3.889,40.643,-3.518)";
}

std::string rect_text(const GeoRect& rect) {
    return degrees(rect.south) + "," + degrees(rect.west) + " – " + degrees(rect.north) + "," +
           degrees(rect.east);
}

std::string zone_line(const AreaZone& zone) {
    return "🗺️ Zona '" + zone.text + "': " + (zone.rect ? rect_text(*zone.rect) : "?");
}

void log_area_opening(LogSink& log, const AreaZone& zone, std::string_view limit_text) {
    log.log(zone_line(zone));
    if (auto limit = read_int_strict(limit_text); limit && *limit > 0) {
        log.log("📋 Configurado para extraer hasta " + std::to_string(*limit) +
                " resultados por palabra clave en la zona");
    } else {
        log.log("📋 Configurado para extraer TODOS los negocios de la zona");
    }
    log.log("💡 La zona se divide en celdas hasta que ninguna llega al límite de 60 resultados");
}

}  // namespace varnelo
