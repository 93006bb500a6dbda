#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// One of Google's place types a search can be limited to, with the name a Spanish user knows it by.
struct PlaceType {
    std::string_view id;    // "plumber": what the services take
    std::string_view name;  // "Fontanero"
};

// The types a lead list is most often made of, sorted by their Spanish name.
std::span<const PlaceType> place_types();

// The type `text` names: its id or its Spanish name, case, accents and blanks at the ends aside
// ("FONTANERO", "cafeteria", "car_repair"). Nothing for any other text.
std::optional<PlaceType> find_place_type(std::string_view text);

// Up to `count` Spanish names closest to `text`, the likeliest first: for the refusal of an
// unknown one.
std::vector<std::string_view> closest_place_types(std::string_view text, std::size_t count = 3);

// `text` in lower case without accents, for comparing what users type.
std::string fold_type_text(std::string_view text);

}  // namespace varnelo
