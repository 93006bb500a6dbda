#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// What stands in for a character that must not reach a log line as it is. ASCII, so that it
// survives the file logger's removal of everything outside ASCII and stays visible there too.
inline constexpr char LOG_PLACEHOLDER = '?';

// `message` made safe to show as one log line on a terminal, in the window and in the log file:
// C0 controls (U+0000-U+001F), DEL, C1 controls (U+0080-U+009F), the bidirectional embeddings,
// overrides and isolates (U+202A-U+202E, U+2066-U+2069) and bytes that are not well-formed
// UTF-8 each become LOG_PLACEHOLDER, so a name read from the network cannot move the cursor,
// forge a line or reverse the text after it. A single line break at the very start stays: the
// run's headings begin with one to leave an empty-looking line before them.
std::string sanitize_log_line(std::string_view message);

}  // namespace varnelo
