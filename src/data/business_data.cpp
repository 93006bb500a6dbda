/*
 * Turns the values of a business record into text and back, and blanks the fields a user has not
 * selected. Numbers keep the integer or floating form they arrived in, and code that needs only
 * the magnitude goes through as_double.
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

// Comparing as double makes the integer 0 and 0.0 both zero, although operator== on two Number
// values tells them apart because they hold different alternatives.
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
    // Reached only by a value outside the enumeration, which gives empty text.
    return {};
}

// The match is exact and case-sensitive, and the Spanish words from business_status_text are not
// accepted back.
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

// Works in place and can only remove values. An optional field added to BusinessData needs its own
// line here, or it will survive with its box off.
void keep_fields(BusinessData& record, const FieldSelection& fields) {
    auto keep = [&fields](FieldKey key, auto& value) {
        if (!is_on(fields, key)) {
            value.reset();
        }
    };
    keep(FieldKey::phone, record.phone);
    keep(FieldKey::website, record.website);
    keep(FieldKey::address, record.address);
    keep(FieldKey::place_id, record.place_id);
    keep(FieldKey::rating, record.rating);
    keep(FieldKey::total_ratings, record.total_ratings);
    keep(FieldKey::opening_hours, record.opening_hours);
    keep(FieldKey::price_level, record.price_level);
    keep(FieldKey::email, record.email);
    keep(FieldKey::maps_url, record.maps_url);
    keep(FieldKey::coordinates, record.coordinates);
    keep(FieldKey::category, record.category);
    keep(FieldKey::business_status, record.business_status);
    keep(FieldKey::search_phrase, record.search_phrase);
    keep(FieldKey::more_emails, record.more_emails);
    // One box governs all the network links, so they go or stay together.
    for (auto& profile : record.social) {
        keep(FieldKey::social, profile);
    }
    keep(FieldKey::whatsapp, record.whatsapp);
    // The id and the name share a box as well.
    keep(FieldKey::legal, record.tax_id);
    keep(FieldKey::legal, record.legal_name);
    keep(FieldKey::email_status, record.email_status);
    keep(FieldKey::service_area, record.service_area);
    keep(FieldKey::fetched_at, record.fetched_at);
}

// An integer beyond 2^53 in magnitude may be rounded here, while to_text prints it exactly.
double Number::as_double() const {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*i);
    }
    return std::get<double>(value);
}

}  // namespace varnelo
