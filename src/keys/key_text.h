#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/utf8_text.h"

namespace varnelo {

// A key or a token fits in a few hundred bytes; a bigger file is refused unread, so picking a
// video by mistake neither stalls the window nor fills memory.
inline constexpr std::uintmax_t MAX_KEY_FILE_BYTES = 64 * 1024;

// A file that cannot be taken as holding a key. The text names the file and the reason, never
// its content.
class KeyFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The description of an errno value, and a path in single quotes, for error texts.
std::string errno_text(int error);
std::string in_quotes(const std::filesystem::path& path);

// Removes surrounding white space of valid UTF-8 text: every Unicode white-space character
// (line breaks, tabs, no-break spaces...) and the byte-order mark an editor may put first.
std::string_view trim_key_text(std::string_view text);

// Reads a whole regular file of at most MAX_KEY_FILE_BYTES. Throws KeyFileError.
std::string read_small_file(const std::filesystem::path& path);

// read_small_file, then checks that the bytes are UTF-8 and trims them.
std::string read_key_text_file(const std::filesystem::path& path);

// `text` with every occurrence of `secret` replaced by "***", for error texts that are shown,
// printed or logged.
std::string redact(std::string_view text, std::string_view secret);

}  // namespace varnelo
