#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnelo {

// Reads a finished workbook back and checks every XML part is whole: its data inflates to the
// size and CRC the zip records and ends with the closing tag of its root element. The workbook
// writer ignores failed writes to its own temporary files (a full disk), which would otherwise
// give a well-formed zip holding a cut sheet. Returns what is wrong, or nothing when complete.
std::optional<std::string> find_incomplete_workbook_part(const std::filesystem::path& workbook);

}  // namespace varnelo
