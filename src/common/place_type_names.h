#pragma once

#include <optional>
#include <string_view>

namespace varnelo {

// The Spanish name of a Google place type id ("restaurant" → "Restaurante"); none for an id the
// table does not hold. Shown where a file stores the id, never written into the file.
std::optional<std::string_view> place_type_name_es(std::string_view type_id);

}  // namespace varnelo
