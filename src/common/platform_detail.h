#pragma once

// Shared by the platform layer's implementation files, not by its callers.

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelo::platform::detail {

// A replacement file is ".<target name>" + TEMP_MARK + TEMP_SUFFIX_LENGTH hexadecimal digits.
inline constexpr std::string_view TEMP_MARK = ".tmp-";
inline constexpr std::size_t TEMP_SUFFIX_LENGTH = 12;

std::string random_suffix();

}  // namespace varnelo::platform::detail
