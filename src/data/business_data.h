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

// Whether a business still trades, as both Places services report it.
enum class BusinessStatus { operational, closed_temporarily, closed_permanently };

// "abierto", "cerrado temporalmente", "cerrado definitivamente": the value written to files.
std::string_view business_status_text(BusinessStatus status);
// OPERATIONAL, CLOSED_TEMPORARILY, CLOSED_PERMANENTLY; nothing for any other name.
std::optional<BusinessStatus> business_status_from_name(std::string_view name);

// A position as the service gave it.
struct Coordinates {
    Number latitude;
    Number longitude;
    bool operator==(const Coordinates&) const = default;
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
    std::optional<std::string> maps_url;
    std::optional<Coordinates> coordinates;
    std::optional<std::string> category;
    std::optional<BusinessStatus> business_status;
    std::optional<std::string> search_phrase;  // the keyword that found the place
    // Found on the business's web site:
    std::optional<std::string> more_emails;              // "; " between them
    std::array<std::optional<std::string>, 6> social{};  // facebook, instagram, linkedin,
                                                         // tiktok, youtube, x
    std::optional<std::string> whatsapp;                 // E.164
    std::optional<std::string> tax_id;                   // NIF/CIF/NIE
    std::optional<std::string> legal_name;
    std::optional<std::string> email_status;  // "válido", "sin correo", "dominio inexistente",
                                              // "desconocido"
    // "sí" for a business that serves its customers where they are and shows no address.
    std::optional<std::string> service_area;
    std::optional<std::string> fetched_at;  // local day its Places data came, "2026-12-15"

    bool operator==(const BusinessData&) const = default;
};

// Makes absent every field of `record` whose box is off in `fields`; the title stays.
void keep_fields(BusinessData& record, const FieldSelection& fields);

}  // namespace varnelo
