#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace varnelo {

// One of Google's place types (classic and Places API (New)) with its Spanish names: the one shown
// where a file stores the id, and the one the category search offers.
struct PlaceTypeNames {
    std::string_view id;       // "plumber"
    std::string_view shown;    // "Fontanero"; empty: shown by its offered name, else as the id
    std::string_view offered;  // "Fontanero"; empty: a search cannot be limited to it
};

// Every type we name, sorted by id.
std::span<const PlaceTypeNames> place_type_table();

// The Spanish name of a Google place type id ("restaurant" → "Restaurante"); none for an id the
// table does not hold. Shown where a file stores the id, never written into the file.
std::optional<std::string_view> place_type_name_es(std::string_view type_id);

}  // namespace varnelo
