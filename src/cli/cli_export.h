#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnelo::cli {

// The arguments of `export` as typed.
struct ExportOptions {
    std::string file;  // a result file name in DIR/data/, or a path
    std::string out;   // the workbook to write (.xlsx)
    std::string dir;   // empty: the current folder
};

// The result file `file` names: DIR/data/`file` when it is a bare name found there, else `file`
// as a path. Nothing when neither exists.
std::optional<std::filesystem::path> find_result_file(const std::string& file,
                                                      const std::filesystem::path& folder);

// Writes the workbook and returns the exit code; bad usage found before any work throws
// UsageError.
int export_command(const ExportOptions& options);

}  // namespace varnelo::cli
