#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/business_data.h"

namespace varnelo {

// Readers of the Places services' JSON replies. A member that is absent, null or of an
// unexpected type reads as absent: a reply is never trusted to have the documented shape.

// The member `name` of `object`, or nothing when `object` is not an object or has no such
// non-null member.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name);
std::optional<std::string> json_string(const nlohmann::json& object, std::string_view name);
// A number in the form it came in (integer or real).
std::optional<Number> json_number(const nlohmann::json& object, std::string_view name);
// An integer; a real without a fraction counts as that integer.
std::optional<std::int64_t> json_integer(const nlohmann::json& object, std::string_view name);
// The strings of an array, other items skipped; empty for anything but an array.
std::vector<std::string> json_strings(const nlohmann::json* array);
// A position from the number members `latitude` and `longitude` of `object`; nothing unless
// both are there.
std::optional<Coordinates> json_coordinates(const nlohmann::json& object, std::string_view latitude,
                                            std::string_view longitude);

// Sets the value of `key` in `record` from the member `name` of `place`, read as the value's own
// kind (text, whole number, number, business status by its name). False, and nothing set, for a
// value of another kind: that field needs a reader of its own.
bool read_plain_value(const nlohmann::json& place, std::string_view name, FieldKey key,
                      BusinessData& record);

// The Places fields in `names` that are set.
std::vector<std::string_view> places_field_list(const PlacesFieldNames& names);

// A reply body parsed, or the parser's description of why it is not JSON.
struct ParsedBody {
    std::optional<nlohmann::json> json;
    std::string error;
};
ParsedBody parse_body(const std::string& body);

}  // namespace varnelo
