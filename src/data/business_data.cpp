/*
 * Gives a record's numbers and status their text forms, reads a status from its service name, and
 * clears the fields a selection leaves out. A number stays in the variant alternative it arrived
 * in, so to_text() tells 4 from 4.0, while is_zero() compares through as_double(). keep_fields()
 * walks FIELD_VALUES and names no member but the title.
 */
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

bool Number::is_zero() const {
    return as_double() == 0.0;
}

std::string_view business_status_text(BusinessStatus status) {
    switch (status) {
        case BusinessStatus::operational:
            return "abierto";
        case BusinessStatus::closed_temporarily:
            return "cerrado temporalmente";
        case BusinessStatus::closed_permanently:
            return "cerrado definitivamente";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::optional<BusinessStatus> business_status_from_name(std::string_view name) {
    if (name == "OPERATIONAL") {
        return BusinessStatus::operational;
    }
    if (name == "CLOSED_TEMPORARILY") {
        return BusinessStatus::closed_temporarily;
    }
    if (name == "CLOSED_PERMANENTLY") {
        return BusinessStatus::closed_permanently;
    }
    return std::nullopt;
}

void keep_fields(BusinessData& record, const FieldSelection& fields) {
    for (const auto& field : FIELD_VALUES) {
        if (field.key == FieldKey::title || is_on(fields, field.key)) {
            continue;
        }
        for (const auto& value : field.values) {
            // Unused slots still point at the title by default, so an empty name has to be passed
            // over.
            if (!value.journal_name.empty()) {
                value_of(record, value.member, [](auto& member) {
                    // The visitor is compiled for each member type, and the plain std::string of
                    // the title has no reset().
                    if constexpr (!std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
                        member.reset();
                    }
                });
            }
        }
    }
}

double Number::as_double() const {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*i);
    }
    return std::get<double>(value);
}

}  // namespace varnelo
