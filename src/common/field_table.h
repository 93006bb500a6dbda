#pragma once

#include <array>
#include <optional>
#include <string_view>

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

struct FieldInfo {
    FieldKey key;
    std::string_view name;         // field key as text
    std::string_view label;        // check box text
    std::string_view output_name;  // JSON member / CSV heading
    bool default_on;
    // A field written as several members (coordinates, social profiles) has the others here.
    std::array<std::string_view, 5> more_output_names = {};
};

inline constexpr std::array<FieldInfo, FIELD_COUNT> FIELD_TABLE{{
    {FieldKey::title, "title", "Título", "titulo", true},
    {FieldKey::phone, "phone", "Teléfono", "telefono", true},
    {FieldKey::website, "website", "Sitio Web", "sitio_web", true},
    {FieldKey::address, "address", "Dirección", "direccion", true},
    {FieldKey::place_id, "place_id", "Place ID", "place_id", false},
    {FieldKey::rating, "rating", "Rating", "rating", true},
    {FieldKey::total_ratings, "total_ratings", "Total Reseñas", "total_ratings", true},
    {FieldKey::opening_hours, "opening_hours", "Horarios", "horarios", false},
    {FieldKey::price_level, "price_level", "Nivel de Precios", "nivel_precios", false},
    {FieldKey::email, "email", "Email (desde web)", "email", false},
    {FieldKey::maps_url, "maps_url", "Enlace Maps", "enlace_maps", false},
    {FieldKey::coordinates, "coordinates", "Coordenadas", "latitud", false, {"longitud"}},
    {FieldKey::category, "category", "Categoría", "categoria", false},
    {FieldKey::business_status, "business_status", "Estado", "estado", false},
    {FieldKey::search_phrase, "search_phrase", "Búsqueda", "busqueda", false},
    {FieldKey::more_emails, "more_emails", "Más emails", "otros_emails", false},
    {FieldKey::social,
     "social",
     "Redes sociales",
     "facebook",
     false,
     {"instagram", "linkedin", "tiktok", "youtube", "x"}},
    {FieldKey::whatsapp, "whatsapp", "WhatsApp", "whatsapp", false},
    {FieldKey::legal, "legal", "CIF y razón social", "cif", false, {"razon_social"}},
    {FieldKey::email_status, "email_status", "Verificar email", "email_verificado", false},
    {FieldKey::service_area, "service_area", "Sin local", "sin_local", false},
    {FieldKey::fetched_at, "fetched_at", "Fecha", "fecha", false},
}};

// The fields found by looking the business's web site over (one look-over serves them all).
constexpr bool is_site_field(FieldKey key) {
    return key == FieldKey::email || key == FieldKey::more_emails || key == FieldKey::social ||
           key == FieldKey::whatsapp || key == FieldKey::legal || key == FieldKey::email_status;
}

// The first fields, laid out three to a row; the later ones share a compact row below them.
inline constexpr int FIRST_FIELD_COUNT = 10;

// One column of a result file: a JSON member / CSV heading and the field it shows.
struct OutputColumn {
    FieldKey key;
    std::string_view name;
    int part;  // which member of its field: 0 for the first (1 for the longitude)
};

constexpr int count_output_columns() {
    int count = 0;
    for (const auto& info : FIELD_TABLE) {
        ++count;
        for (std::size_t k = 0; k < info.more_output_names.size(); ++k) {
            count += info.more_output_names[k].empty() ? 0 : 1;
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
        columns[i++] = {info.key, info.output_name, 0};
        for (std::size_t k = 0; k < info.more_output_names.size(); ++k) {
            if (!info.more_output_names[k].empty()) {
                columns[i++] = {info.key, info.more_output_names[k], static_cast<int>(k) + 1};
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
