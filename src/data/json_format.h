#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "data/json_reader.h"

namespace varnelo {

// Appends `text` as a JSON string literal the way the result files write it: only '"', '\\' and
// the control characters are escaped, everything else (non-ASCII included) is kept as it is.
// Ill-formed UTF-8 becomes U+FFFD so the file stays readable.
void append_json_string(std::string& out, std::string_view text);

// Indentation of `level` steps of 2 blanks.
void append_indent(std::string& out, int level);

// `text` written out again with 2 blanks of indentation, one member or element per line,
// non-ASCII characters as they are and numbers in the form they were stored (4.0 stays 4.0).
// Throws std::runtime_error with the parser's description when `text` is not JSON.
std::string reformat_json(std::string_view text);

// Copies the elements of the top-level array read from `input` into `out` as elements of another
// array being written at level 1, each preceded by "\n" (first element) or ",\n" according to
// `element_count`, which it advances. `after_element` runs after each element, and within an
// element whenever `out` holds 256 KiB or more, so the caller can flush it: memory stays bounded
// however large or deep one element is. `observer`, if any, sees every event of the input too.
// Returns an empty text on success, else the description of why the input is not a JSON array.
std::string copy_json_array_elements(const JsonInput& input, std::string& out,
                                     std::size_t& element_count,
                                     const std::function<void()>& after_element,
                                     JsonEvents* observer = nullptr);

}  // namespace varnelo
