#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// A failure's description as a Spanish sentence for the user. The texts the system and the
// libraries give in English ("cannot create a file in /x: Permission denied", "parse error at
// line 1, column 17: ...", "the top-level JSON value is not an array") are put in Spanish, the
// file or folder named; `file` names the file read when the text does not. Other texts (already
// Spanish) come back as they are.
std::string spanish_error(std::string_view what, std::string_view file = {});

}  // namespace varnelo
