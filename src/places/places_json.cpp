/*
 * Reads typed values out of parsed JSON without throwing on a wrong shape. The object readers go
 * through json_member, which folds a non-object, a missing member and a null into one null
 * pointer, so each of them only has to check the type it wants. json_integer and json_coordinates
 * build on json_number in turn.
 */
#include "places/places_json.h"

#include <cmath>
#include <limits>

namespace varnelo {

using nlohmann::json;

const json* json_member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // The pointer leads into `object`, so it is good only while that document lives unchanged.
    return &*it;
}

std::optional<std::string> json_string(const json& object, std::string_view name) {
    const json* v = json_member(object, name);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<Number> json_number(const json& object, std::string_view name) {
    const json* v = json_member(object, name);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        // An unsigned value above the int64 maximum would wrap to a negative number, so it is kept
        // as a double, rounded if need be.
        if (v->is_number_unsigned() &&
            v->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Number{static_cast<double>(v->get<std::uint64_t>())};
        }
        return Number{v->get<std::int64_t>()};
    }
    if (v->is_number_float()) {
        return Number{v->get<double>()};
    }
    return std::nullopt;
}

std::optional<std::int64_t> json_integer(const json& object, std::string_view name) {
    auto n = json_number(object, name);
    if (!n) {
        return std::nullopt;
    }
    if (const auto* i = std::get_if<std::int64_t>(&n->value)) {
        return *i;
    }
    const double d = std::get<double>(n->value);
    // 4.0 gives 4 and 4.5 gives nothing; the bound keeps the cast inside int64 and also rejects
    // infinity.
    if (std::trunc(d) == d && std::fabs(d) < 9.0e18) {
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::vector<std::string> json_strings(const json* array) {
    std::vector<std::string> items;
    if (array == nullptr || !array->is_array()) {
        return items;
    }
    for (const auto& item : *array) {
        if (item.is_string()) {
            items.push_back(item.get<std::string>());
        }
    }
    return items;
}

std::optional<Coordinates> json_coordinates(const json& object, std::string_view latitude,
                                            std::string_view longitude) {
    auto lat = json_number(object, latitude);
    auto lng = json_number(object, longitude);
    if (!lat || !lng) {
        return std::nullopt;
    }
    return Coordinates{*lat, *lng};
}

ParsedBody parse_body(const std::string& body) {
    ParsedBody parsed;
    try {
        parsed.json = json::parse(body);
    } catch (const json::exception& e) {
        parsed.error = e.what();
    }
    return parsed;
}

}  // namespace varnelo
