#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "data/result_sheet.h"

namespace varnelo {

inline constexpr std::string_view XLSX_SHEET_NAME = "Contactos";
// Excel's limits: longer links and links past the count stay plain text.
inline constexpr std::size_t XLSX_MAX_LINK_LENGTH = 255;
inline constexpr std::size_t XLSX_MAX_LINKS = 65530;
inline constexpr std::size_t XLSX_MAX_ROWS = 1048576;
inline constexpr std::size_t XLSX_MAX_COLUMNS = 16384;
inline constexpr std::size_t XLSX_MAX_CELL_CHARACTERS = 32767;
// Column widths follow the content up to this many characters.
inline constexpr double XLSX_MAX_COLUMN_WIDTH = 60;

struct XlsxExportResult {
    std::size_t records = 0;
    std::size_t columns = 0;
    std::size_t links = 0;
    std::size_t cut_cells = 0;  // cells whose text was cut at Excel's limit
};

// Writes the records of the result file `source` (read in the format of its name) as
// a workbook at `target`: one sheet "Contactos" with a bold, frozen heading row and an autofilter,
// one row per record in file order, the columns of read_sheet_layout(). Text stays text (phones,
// place ids, anything that looks like a formula), number columns hold numbers, web sites and Maps
// links are hyperlinks and e-mails mailto: links. Text beyond Excel's 32767 characters per cell
// is cut there, and counted in `cut_cells`.
//
// The workbook is built beside `target` and renamed over it when complete, so a failure never
// leaves a partial workbook there. Throws ResultFileError when `source` is damaged, unreadable or
// empty (then nothing is written), std::exception for any other failure.
XlsxExportResult export_xlsx(const std::filesystem::path& source,
                             const std::filesystem::path& target);

}  // namespace varnelo
