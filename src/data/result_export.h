#pragma once

#include <filesystem>

namespace varnelo {

// The types the files tab's save dialog offers for a result file.
enum class ExportType {
    json,       // as a run writes a JSON result file
    csv,        // as a run writes a CSV result file
    csv_excel,  // for a spreadsheet set to Spanish: ';' between cells, decimal comma, UTF-8 with
                // BOM, the values as the table view shows them
};

// Writes the result file `source` (CSV when its name ends in ".csv", else JSON) to
// `destination` as `type`: a plain copy (export_result_file) when the type is the file's own,
// otherwise its records converted, every member kept. The destination is replaced whole, never
// left half-written. Throws ResultFileError when `source` cannot be read (damaged, empty),
// std::exception for any other failure.
void export_result_as(const std::filesystem::path& source, const std::filesystem::path& destination,
                      ExportType type);

}  // namespace varnelo
