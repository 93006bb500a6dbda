#include "data/business_data.h"

#include <nlohmann/json.hpp>

namespace varnelo {

std::string Number::to_text() const {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*i);
    }
    // The JSON writer prints the shortest form that reads back the same, keeping ".0".
    return nlohmann::json(std::get<double>(value)).dump();
}

bool Number::is_zero() const { return as_double() == 0.0; }

double Number::as_double() const {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*i);
    }
    return std::get<double>(value);
}

}  // namespace varnelo
