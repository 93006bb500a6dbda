#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// URL-safe Base64 (RFC 4648 section 5: "-" and "_" instead of "+" and "/") with "=" padding.
std::string base64url_encode(std::span<const unsigned char> bytes);

// Strict decoding: only the URL-safe alphabet, a length that is a multiple of four, padding
// only at the end and unused low bits set to zero, so every text has exactly one meaning and a
// changed character never decodes to the same bytes. Nothing on any fault.
std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text);

}  // namespace varnelo
