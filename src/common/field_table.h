#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace varnelo {

// The ten field keys, always in this order: record fields, check boxes, output columns.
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
};

inline constexpr int FIELD_COUNT = 10;

struct FieldInfo {
    FieldKey key;
    std::string_view name;         // field key as text
    std::string_view label;        // check box text
    std::string_view output_name;  // JSON member / CSV heading
    bool default_on;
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
}};

// Which check boxes are on, indexed by FieldKey.
using FieldSelection = std::array<bool, FIELD_COUNT>;

constexpr const FieldInfo& field_info(FieldKey key) { return FIELD_TABLE[static_cast<int>(key)]; }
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
