#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// One text as a quoted literal: single quotes unless it holds a single quote and no double
// quote; backslash and the enclosing quote escaped; \t \n \r; every other character that is not
// printable (controls, format characters, line and paragraph separators, unassigned, private-use
// and surrogate code points, space separators other than the ASCII blank) as \xhh, \uhhhh or
// \Uhhhhhhhh. A byte that is not valid UTF-8 is kept as the escape \udcXX of its value.
std::string quoted_literal(std::string_view text);

// The weekday lines of a place's opening hours stored as one text: "['Lunes: ...', ...]",
// "[]" for none.
std::string opening_hours_list_form(const std::vector<std::string>& items);

}  // namespace varnelo
