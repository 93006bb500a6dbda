#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/result_format.h"

namespace varnelo {

// Splits the keyword box: "," and ";" separate like line breaks; pieces are trimmed and empty
// ones dropped. Repeats stay.
std::vector<std::string> parse_keywords(std::string_view text);

// Lower case, blanks to "-", accents removed, only [a-z0-9-_.] kept, "-" runs collapsed and
// trimmed: "Café Niño Ñandú.JSON" -> "cafe-nino-nandu.json".
std::string normalize_filename(std::string_view filename);

// The result file's name as Start derives it: from the typed name, or (when none is typed or
// nothing of it is kept) from the first keyword plus "-data", with ".csv" or ".json" appended
// unless already there. A name too long for the files kept beside it is cut, its extension
// kept; `cut` tells whether it was.
std::string result_file_name(std::string_view typed_name, std::string_view first_keyword,
                             ResultFormat output_format);
std::string result_file_name(std::string_view typed_name, std::string_view first_keyword,
                             ResultFormat output_format, bool& cut);

}  // namespace varnelo
