#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/field_table.h"
#include "common/settings_store.h"

namespace varnelo::cli {

// Bad usage: the command line or a file it names cannot be used. The text is one Spanish line.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Largest keywords file read; a bigger one is refused unread.
inline constexpr std::uintmax_t MAX_KEYWORDS_FILE_BYTES = 4 * 1024 * 1024;

// "title,phone, email" -> the selection with exactly those boxes on. Blank items are skipped,
// so "" selects nothing. Throws UsageError naming an unknown key.
FieldSelection parse_field_list(std::string_view text);

// Checks the text given for a setting option against the setting's range: seconds take any
// number in it, counts a whole number. Returns the trimmed text to store, or throws UsageError
// naming `option`.
std::string checked_setting_text(Setting setting, std::string_view option, std::string_view text);

// The help of a setting's option: what it sets, then its default and what 0 means.
std::string setting_help(const SettingInfo& info);

// The whole content of a keywords file ("-" reads standard input), as UTF-8 without a leading
// byte-order mark. Throws UsageError when it cannot be read, is too big or is not UTF-8.
std::string read_keywords_file(const std::string& path);

// A form of the key that is safe to show: its last four characters behind asterisks, and only
// when the key is long enough that they give little away.
std::string mask_key(std::string_view key);

// The folder of the running executable.
std::filesystem::path executable_folder();

}  // namespace varnelo::cli
