#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// The "charset" parameter of a Content-Type value, without quotes or blanks; empty when absent.
std::string charset_from_content_type(std::string_view content_type);

// Converts `bytes` in `charset` to UTF-8, each undecodable byte becoming U+FFFD. Absent when the
// charset is unknown (or its name is not a plain charset name, or the system cannot convert it).
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset);

// The charset guessed from the bytes themselves; empty when no guess.
std::string detect_charset(std::string_view bytes);

// A reply body as UTF-8 text: by the charset the content type declares; as ISO-8859-1 for a
// "text/..." type that declares none; by detection otherwise. An unknown charset (or no guess)
// falls back to UTF-8. Never fails: bytes that do not decode become U+FFFD.
std::string decode_body(std::string_view body, std::string_view content_type);

}  // namespace varnelo
