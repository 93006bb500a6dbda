#pragma once

#include <string_view>

namespace varnelo {

// Shown and opened by the credits bar.
inline constexpr std::string_view AUTHOR_NAME = "Equipo Varnelo";
inline constexpr std::string_view MAKER_WEBSITE = "https://varnelo.app";

}  // namespace varnelo
