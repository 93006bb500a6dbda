#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// Appends every address-like run of `text` (UTF-8), left to right and without overlap:
// local part of ASCII letters, digits and "._%+-", "@", a domain of ASCII letters, digits and
// ".-", ".", a top-level part of 2 to 10 ASCII letters, with a word boundary at both ends.
// A word character is "_" or any Unicode letter or number, so an address glued to an accented
// word does not match.
void append_email_matches(std::string_view text, std::vector<std::string>& out);

std::vector<std::string> find_email_matches(std::string_view text);

}  // namespace varnelo
