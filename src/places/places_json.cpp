/*
 * Turns members of a Places reply into optionals, and copies the simple ones into a BusinessData
 * record. The typed readers all go through json_member, so an absent, null or mistyped member ends
 * as an empty optional. read_plain_value starts from a field key, finds the record member behind
 * it and lets that member's type choose the read_member overload at compile time. parse_body comes
 * first in the path: it turns a parser exception into an error text.
 */
#include "places/places_json.h"

#include <cmath>
#include <limits>

namespace varnelo {

using nlohmann::json;

namespace {

void read_member(const json& place, std::string_view name, std::optional<std::string>& value) {
    value = json_string(place, name);
}

void read_member(const json& place, std::string_view name, std::optional<std::int64_t>& value) {
    value = json_integer(place, name);
}

void read_member(const json& place, std::string_view name, std::optional<Number>& value) {
    value = json_number(place, name);
}

// Unlike the other overloads, this one leaves `value` as it was when the member is absent, instead
// of clearing it.
void read_member(const json& place, std::string_view name, std::optional<BusinessStatus>& value) {
    if (auto status = json_string(place, name)) {
        value = business_status_from_name(*status);
    }
}

// Detected from the overloads above instead of listed by hand, so a value type without a
// read_member of its own makes read_plain_value return false.
template <typename Value>
constexpr bool is_plain = requires(const json& place, std::string_view name, Value& value) {
    read_member(place, name, value);
};

}  // namespace

bool read_plain_value(const json& place, std::string_view name, FieldKey key,
                      BusinessData& record) {
    const auto& values = field_values(key).values;
    // A second named value means that one reply member cannot fill the whole field, so nothing is
    // set.
    if (!values[1].journal_name.empty()) {
        return false;
    }
    return value_of(record, values[0].member, [&](auto& value) {
        if constexpr (is_plain<std::decay_t<decltype(value)>>) {
            read_member(place, name, value);
            return true;
        } else {
            return false;
        }
    });
}

std::vector<std::string_view> places_field_list(const PlacesFieldNames& names) {
    std::vector<std::string_view> list;
    for (const std::string_view name : names) {
        if (!name.empty()) {
            list.push_back(name);
        }
    }
    return list;
}

const json* json_member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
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
        // An unsigned value past the signed maximum is kept as a double, losing some precision.
        // 9223372036854775808 reads as about 9.22e18, where a signed read would turn it negative.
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
    // The bound stays under 2^63 (about 9.22e18), so the cast cannot overflow. 4.0 gives 4, while
    // 4.5 gives nothing.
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
        // `json` stays empty here; callers tell failure by that, and `error` holds the parser's
        // text.
        parsed.error = e.what();
    }
    return parsed;
}

}  // namespace varnelo
