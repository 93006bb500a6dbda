#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "data/result_format.h"

namespace varnelo {

// Writes the result file `source` (read in the format of its name) to `destination` in
// `format`: a plain copy (export_result_file) when that is the file's own format, otherwise its
// records converted, every member kept. The destination is replaced whole, never left
// half-written. Throws ResultFileError when `source` cannot be read (damaged, empty),
// std::exception for any other failure.
ExportSummary export_result_as(const std::filesystem::path& source,
                               const std::filesystem::path& destination, ResultFormat format);

// "⚠️ N celdas recortadas a 32 767 caracteres: el límite de Excel" (one: "1 celda recortada"),
// or nothing when none was.
std::string cut_cells_line(const ExportSummary& summary);

// The conversions the format table's rows name. JSON and CSV as a run writes them; the CSV for
// a spreadsheet set to Spanish has ';' between cells, decimal commas, UTF-8 with a byte-order
// mark and the values as the table view shows them.
ExportSummary export_as_json(const std::filesystem::path& source,
                             const std::filesystem::path& destination);
ExportSummary export_as_csv(const std::filesystem::path& source,
                            const std::filesystem::path& destination);
ExportSummary export_as_excel_csv(const std::filesystem::path& source,
                                  const std::filesystem::path& destination);

}  // namespace varnelo
