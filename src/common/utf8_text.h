#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Offset of the first byte that does not start a well-formed UTF-8 sequence, if any.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence starting at `pos` (1 for ASCII), or 0 if ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Appends `text`, each ill-formed sequence replaced by U+FFFD, so what we write always reads back.
void append_utf8_sanitized(std::string& out, std::string_view text);

// Appends code point `cp` as UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
void append_code_point(std::string& out, std::uint32_t cp);

inline bool is_valid_utf8(std::string_view text) {
    return !find_invalid_utf8(text).has_value();
}

// Number of code points of a well-formed UTF-8 text.
std::size_t utf8_length(std::string_view text);

// `text` without a leading byte-order mark.
std::string_view strip_bom(std::string_view text);

}  // namespace varnelo
