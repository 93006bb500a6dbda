#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "common/social_networks.h"

namespace varnelo {

// The field keys, always in this order: record fields, check boxes, output columns. The first ten
// are the original set; the others came later and start off.
enum class FieldKey {
    title,
    phone,
    website,
    address,
    place_id,
    rating,
    total_ratings,
    opening_hours,
    price_level,
    email,
    maps_url,
    coordinates,
    category,
    business_status,
    search_phrase,
    more_emails,
    social,
    whatsapp,
    legal,
    email_status,
    service_area,
    fetched_at,
};

inline constexpr int FIELD_COUNT = 22;

// How a column's values read in a sheet.
enum class SheetValueKind {
    text,    // always text, even when it looks like a number or a formula
    number,  // a number when the value reads as one
    link,    // a web address (http:// or https://)
    email,   // an e-mail address, linked with mailto:
};

// A field's column after its first: JSON member / CSV heading, its name for people, its kind.
struct FieldColumnInfo {
    std::string_view output_name;
    std::string_view heading;
    SheetValueKind kind = SheetValueKind::text;
};

// The Places fields a protocol asks for to fill a field (a Details request's field names); the
// value is read from the first. None for a field the service does not give.
using PlacesFieldNames = std::array<std::string_view, 2>;

// What a field needs of the business's web site: nothing, the address the look-over finds first,
// or every contact the site shows (more pages read).
enum class SiteLookover { none, address, thorough };

// One field, everything about it. Where its values are in a record is FIELD_VALUES
// (data/business_data.h), row for row.
struct FieldInfo {
    FieldKey key;
    std::string_view name;         // field key as text
    std::string_view label;        // check box text
    std::string_view output_name;  // JSON member / CSV heading of its first column
    std::string_view heading;      // the first column's name for people
    SheetValueKind kind = SheetValueKind::text;
    bool default_on = false;
    SiteLookover site = SiteLookover::none;
    // A field written as several columns (coordinates, social profiles, legal) has the others here.
    std::array<FieldColumnInfo, 5> more_columns = {};
    PlacesFieldNames classic = {};
    bool classic_details_only = false;  // a classic search result lacks it
    PlacesFieldNames places_new = {};
};

// The social profiles' columns after the first network's.
constexpr std::array<FieldColumnInfo, 5> social_more_columns() {
    std::array<FieldColumnInfo, 5> columns{};
    for (std::size_t n = 1; n < SOCIAL_NETWORK_COUNT; ++n) {
        columns[n - 1] = {SOCIAL_NETWORKS[n].name, SOCIAL_NETWORKS[n].heading,
                          SheetValueKind::link};
    }
    return columns;
}

// The box labels and the sheet headings are different texts: "Total Reseñas" labels the box whose
// column is "Reseñas". The search phrase, the fetch day and the site fields are no Places fields.
// clang-format off
inline constexpr std::array<FieldInfo, FIELD_COUNT> FIELD_TABLE{{
    {.key = FieldKey::title, .name = "title", .label = "Título",
     .output_name = "titulo", .heading = "Título", .default_on = true,
     .classic = {"name"}, .places_new = {"displayName"}},
    {.key = FieldKey::phone, .name = "phone", .label = "Teléfono",
     .output_name = "telefono", .heading = "Teléfono", .default_on = true,
     .classic = {"formatted_phone_number"}, .classic_details_only = true,
     .places_new = {"nationalPhoneNumber"}},
    {.key = FieldKey::website, .name = "website", .label = "Sitio Web",
     .output_name = "sitio_web", .heading = "Sitio web", .kind = SheetValueKind::link,
     .default_on = true,
     .classic = {"website"}, .classic_details_only = true, .places_new = {"websiteUri"}},
    {.key = FieldKey::address, .name = "address", .label = "Dirección",
     .output_name = "direccion", .heading = "Dirección", .default_on = true,
     .classic = {"formatted_address"}, .places_new = {"formattedAddress"}},
    // The classic service has no field for the id: the request names it.
    {.key = FieldKey::place_id, .name = "place_id", .label = "Place ID",
     .output_name = "place_id", .heading = "Place ID",
     .places_new = {"id"}},
    // The rating asks for the count of ratings too.
    {.key = FieldKey::rating, .name = "rating", .label = "Rating",
     .output_name = "rating", .heading = "Rating", .kind = SheetValueKind::number,
     .default_on = true,
     .classic = {"rating", "user_ratings_total"}, .places_new = {"rating", "userRatingCount"}},
    {.key = FieldKey::total_ratings, .name = "total_ratings", .label = "Total Reseñas",
     .output_name = "total_ratings", .heading = "Reseñas", .kind = SheetValueKind::number,
     .default_on = true,
     .classic = {"user_ratings_total"}, .places_new = {"userRatingCount"}},
    {.key = FieldKey::opening_hours, .name = "opening_hours", .label = "Horarios",
     .output_name = "horarios", .heading = "Horarios",
     .classic = {"opening_hours"}, .classic_details_only = true,
     .places_new = {"regularOpeningHours.weekdayDescriptions"}},
    {.key = FieldKey::price_level, .name = "price_level", .label = "Nivel de Precios",
     .output_name = "nivel_precios", .heading = "Nivel de precios", .kind = SheetValueKind::number,
     .classic = {"price_level"}, .places_new = {"priceLevel"}},
    {.key = FieldKey::email, .name = "email", .label = "Email (desde web)",
     .output_name = "email", .heading = "Email", .kind = SheetValueKind::email,
     .site = SiteLookover::address},
    {.key = FieldKey::maps_url, .name = "maps_url", .label = "Enlace Maps",
     .output_name = "enlace_maps", .heading = "Enlace Maps", .kind = SheetValueKind::link,
     .classic = {"url"}, .classic_details_only = true, .places_new = {"googleMapsUri"}},
    {.key = FieldKey::coordinates, .name = "coordinates", .label = "Coordenadas",
     .output_name = "latitud", .heading = "Latitud", .kind = SheetValueKind::number,
     .more_columns = {{{"longitud", "Longitud", SheetValueKind::number}}},
     .classic = {"geometry"}, .places_new = {"location"}},
    {.key = FieldKey::category, .name = "category", .label = "Categoría",
     .output_name = "categoria", .heading = "Categoría",
     .classic = {"types"}, .places_new = {"primaryTypeDisplayName", "types"}},
    {.key = FieldKey::business_status, .name = "business_status", .label = "Estado",
     .output_name = "estado", .heading = "Estado",
     .classic = {"business_status"}, .places_new = {"businessStatus"}},
    {.key = FieldKey::search_phrase, .name = "search_phrase", .label = "Búsqueda",
     .output_name = "busqueda", .heading = "Búsqueda"},
    {.key = FieldKey::more_emails, .name = "more_emails", .label = "Más emails",
     .output_name = "otros_emails", .heading = "Otros emails",
     .site = SiteLookover::thorough},
    {.key = FieldKey::social, .name = "social", .label = "Redes sociales",
     .output_name = SOCIAL_NETWORKS[0].name, .heading = SOCIAL_NETWORKS[0].heading,
     .kind = SheetValueKind::link,
     .site = SiteLookover::thorough, .more_columns = social_more_columns()},
    {.key = FieldKey::whatsapp, .name = "whatsapp", .label = "WhatsApp",
     .output_name = "whatsapp", .heading = "WhatsApp",
     .site = SiteLookover::thorough},
    {.key = FieldKey::legal, .name = "legal", .label = "CIF y razón social",
     .output_name = "cif", .heading = "CIF",
     .site = SiteLookover::thorough, .more_columns = {{{"razon_social", "Razón social"}}}},
    {.key = FieldKey::email_status, .name = "email_status", .label = "Verificar email",
     .output_name = "email_verificado", .heading = "Email verificado",
     .site = SiteLookover::address},
    // The classic service never returns such places.
    {.key = FieldKey::service_area, .name = "service_area", .label = "Sin local",
     .output_name = "sin_local", .heading = "Sin local",
     .places_new = {"pureServiceAreaBusiness"}},
    {.key = FieldKey::fetched_at, .name = "fetched_at", .label = "Fecha",
     .output_name = "fecha", .heading = "Fecha"},
}};
// clang-format on

// The fields found by looking the business's web site over (one look-over serves them all).
constexpr bool is_site_field(FieldKey key) {
    return FIELD_TABLE[static_cast<int>(key)].site != SiteLookover::none;
}

constexpr bool fields_in_key_order() {
    for (std::size_t i = 0; i < FIELD_TABLE.size(); ++i) {
        if (static_cast<std::size_t>(FIELD_TABLE[i].key) != i) {
            return false;
        }
    }
    return true;
}
static_assert(fields_in_key_order(), "a field's row is at its key's place");

// The first fields, laid out three to a row; the later ones share a compact row below them.
inline constexpr int FIRST_FIELD_COUNT = 10;

// One column of a result file: a JSON member / CSV heading and the field it shows.
struct OutputColumn {
    FieldKey key;
    std::string_view name;
    int part;  // which column of its field: 0 for the first (1 for the longitude)
    std::string_view heading;
    SheetValueKind kind;
};

constexpr int count_output_columns() {
    int count = 0;
    for (const auto& info : FIELD_TABLE) {
        ++count;
        for (const auto& column : info.more_columns) {
            count += column.output_name.empty() ? 0 : 1;
        }
    }
    return count;
}
inline constexpr int OUTPUT_COLUMN_COUNT = count_output_columns();

// Every column a result file may have, in field order.
inline constexpr std::array<OutputColumn, OUTPUT_COLUMN_COUNT> OUTPUT_COLUMNS = [] {
    std::array<OutputColumn, OUTPUT_COLUMN_COUNT> columns{};
    int i = 0;
    for (const auto& info : FIELD_TABLE) {
        columns[i++] = {info.key, info.output_name, 0, info.heading, info.kind};
        int part = 0;
        for (const auto& more : info.more_columns) {
            ++part;
            if (!more.output_name.empty()) {
                columns[i++] = {info.key, more.output_name, part, more.heading, more.kind};
            }
        }
    }
    return columns;
}();

// Which check boxes are on, indexed by FieldKey.
using FieldSelection = std::array<bool, FIELD_COUNT>;

constexpr const FieldInfo& field_info(FieldKey key) {
    return FIELD_TABLE[static_cast<int>(key)];
}
constexpr bool is_on(const FieldSelection& fields, FieldKey key) {
    return fields[static_cast<int>(key)];
}
constexpr FieldSelection default_field_selection() {
    FieldSelection fields{};
    for (const auto& info : FIELD_TABLE) {
        fields[static_cast<int>(info.key)] = info.default_on;
    }
    return fields;
}
constexpr std::optional<FieldKey> field_key_from_name(std::string_view name) {
    for (const auto& info : FIELD_TABLE) {
        if (info.name == name) {
            return info.key;
        }
    }
    return std::nullopt;
}

}  // namespace varnelo
