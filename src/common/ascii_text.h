#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// ASCII-only helpers for protocol words, markup names and option values, where other bytes
// (UTF-8 included) pass through untouched whatever the locale.

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` without the ASCII blanks " \t\r\n\f\v" at either end.
std::string_view trim(std::string_view text);

}  // namespace varnelo
