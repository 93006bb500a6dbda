#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/field_table.h"
#include "common/social_networks.h"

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
    std::optional<std::string> more_emails;                                 // "; " between them
    std::array<std::optional<std::string>, SOCIAL_NETWORK_COUNT> social{};  // by SocialNetwork
    std::optional<std::string> whatsapp;                                    // E.164
    std::optional<std::string> tax_id;                                      // NIF/CIF/NIE
    std::optional<std::string> legal_name;
    std::optional<std::string> email_status;  // "válido", "sin correo", "dominio inexistente",
                                              // "desconocido"
    // "sí" for a business that serves its customers where they are and shows no address.
    std::optional<std::string> service_area;
    std::optional<std::string> fetched_at;  // local day its Places data came, "2026-12-15"

    bool operator==(const BusinessData&) const = default;
};

// Where a field's values are in a record: the accessor column of FIELD_TABLE, one row per field
// in the same order. A record member is reached through `value_of`; each has the name the
// journal stores it under.
struct SocialMember {
    SocialNetwork network;
};
using RecordMember =
    std::variant<std::string BusinessData::*, std::optional<std::string> BusinessData::*,
                 std::optional<std::int64_t> BusinessData::*, std::optional<Number> BusinessData::*,
                 std::optional<Coordinates> BusinessData::*,
                 std::optional<BusinessStatus> BusinessData::*, SocialMember>;
struct RecordValue {
    std::string_view journal_name;  // empty past a field's last value
    RecordMember member = &BusinessData::title;
};
struct FieldValues {
    FieldKey key;
    std::array<RecordValue, SOCIAL_NETWORK_COUNT> values;
};

constexpr std::array<RecordValue, SOCIAL_NETWORK_COUNT> social_values() {
    std::array<RecordValue, SOCIAL_NETWORK_COUNT> values{};
    for (const auto& info : SOCIAL_NETWORKS) {
        values[static_cast<std::size_t>(info.network)] = {info.name, SocialMember{info.network}};
    }
    return values;
}

inline constexpr std::array<FieldValues, FIELD_COUNT> FIELD_VALUES{{
    {FieldKey::title, {{{"title", &BusinessData::title}}}},
    {FieldKey::phone, {{{"phone", &BusinessData::phone}}}},
    {FieldKey::website, {{{"website", &BusinessData::website}}}},
    {FieldKey::address, {{{"address", &BusinessData::address}}}},
    {FieldKey::place_id, {{{"place_id", &BusinessData::place_id}}}},
    {FieldKey::rating, {{{"rating", &BusinessData::rating}}}},
    {FieldKey::total_ratings, {{{"total_ratings", &BusinessData::total_ratings}}}},
    {FieldKey::opening_hours, {{{"opening_hours", &BusinessData::opening_hours}}}},
    {FieldKey::price_level, {{{"price_level", &BusinessData::price_level}}}},
    {FieldKey::email, {{{"email", &BusinessData::email}}}},
    {FieldKey::maps_url, {{{"maps_url", &BusinessData::maps_url}}}},
    // One value, two columns: latitude and longitude.
    {FieldKey::coordinates, {{{"coordinates", &BusinessData::coordinates}}}},
    {FieldKey::category, {{{"category", &BusinessData::category}}}},
    {FieldKey::business_status, {{{"business_status", &BusinessData::business_status}}}},
    {FieldKey::search_phrase, {{{"search_phrase", &BusinessData::search_phrase}}}},
    {FieldKey::more_emails, {{{"more_emails", &BusinessData::more_emails}}}},
    {FieldKey::social, social_values()},
    {FieldKey::whatsapp, {{{"whatsapp", &BusinessData::whatsapp}}}},
    {FieldKey::legal,
     {{{"tax_id", &BusinessData::tax_id}, {"legal_name", &BusinessData::legal_name}}}},
    {FieldKey::email_status, {{{"email_status", &BusinessData::email_status}}}},
    {FieldKey::service_area, {{{"service_area", &BusinessData::service_area}}}},
    {FieldKey::fetched_at, {{{"fetched_at", &BusinessData::fetched_at}}}},
}};

constexpr bool values_follow_fields() {
    for (std::size_t i = 0; i < FIELD_VALUES.size(); ++i) {
        if (FIELD_VALUES[i].key != FIELD_TABLE[i].key ||
            FIELD_VALUES[i].values[0].journal_name.empty()) {
            return false;
        }
    }
    return true;
}
static_assert(values_follow_fields(), "one row per field, in FIELD_TABLE order");

constexpr const FieldValues& field_values(FieldKey key) {
    return FIELD_VALUES[static_cast<int>(key)];
}

// Calls `use` with the record's member that `member` names (a reference of its own type).
template <typename Record, typename Use>
decltype(auto) value_of(Record& record, const RecordMember& member, Use&& use) {
    return std::visit(
        [&](const auto& which) -> decltype(auto) {
            if constexpr (std::is_same_v<std::decay_t<decltype(which)>, SocialMember>) {
                return use(record.social[static_cast<std::size_t>(which.network)]);
            } else {
                return use(record.*which);
            }
        },
        member);
}

// Makes absent every field of `record` whose box is off in `fields`; the title stays.
void keep_fields(BusinessData& record, const FieldSelection& fields);

}  // namespace varnelo
