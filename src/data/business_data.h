#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/field_table.h"

namespace varnelo {

// A JSON number kept in the form it was received: 4 stays 4, 4.0 stays 4.0, 4.5 stays 4.5.
struct Number {
    std::variant<std::int64_t, double> value;

    // The textual form used in result files and log lines.
    std::string to_text() const;
    bool is_zero() const;
    double as_double() const;
    bool operator==(const Number&) const = default;
};

// One business. Every field but `title` may be absent, and is absent until set.
struct BusinessData {
    std::string title;
    std::optional<std::string> phone;
    std::optional<std::string> website;
    std::optional<std::string> address;
    std::optional<std::string> place_id;
    std::optional<Number> rating;
    std::optional<std::int64_t> total_ratings;
    std::optional<std::string> opening_hours;
    std::optional<std::int64_t> price_level;
    std::optional<std::string> email;

    bool operator==(const BusinessData&) const = default;
};

}  // namespace varnelo
