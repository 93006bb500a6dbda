#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// What the files tab does, without any window. Every function throws std::exception whose what()
// describes the failure.

// Names of the entries of `data_dir` that are result files (is_result_file_name), sorted by
// code point; the folder is created when missing.
std::vector<std::string> list_result_files(const std::filesystem::path& data_dir);

// A name of the list, never a path: not empty, no '/', not "." or "..".
bool is_bare_file_name(std::string_view name);

// `data_dir`/`name`; throws when `name` is not a bare file name.
std::filesystem::path result_file_path(const std::filesystem::path& data_dir,
                                       std::string_view name);

inline constexpr int PREVIEW_CSV_ROWS = 20;

// The heading cells joined by " | ", a line of "-" as long, then at most 20 rows the same way and
// "... (archivo truncado para vista previa)" when more follow; lines joined by "\n". A file
// saved with ';' between cells is read that way.
std::string csv_preview(const std::filesystem::path& path);

// The file's JSON written out again with 2 blanks of indentation; nesting deeper than
// MAX_JSON_NESTING is refused as damage.
std::string json_preview(const std::filesystem::path& path);

// The preview of the format the file's name says (format_of_file_name).
std::string text_preview(const std::filesystem::path& path);

// Copies the text of `source` to `destination` with LF line ends; a destination whose format
// starts with a byte-order mark (CSV, by its name in any case) starts with exactly one. The
// destination is replaced whole.
void export_result_file(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

// Deletes a result file and its place index, waiting at most DELETE_PATIENCE for a save of it
// to end; a folder is refused, never removed.
inline constexpr std::chrono::seconds DELETE_PATIENCE{5};
void delete_result_file(const std::filesystem::path& path);

}  // namespace varnelo
