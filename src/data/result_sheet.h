#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/field_table.h"
#include "data/result_format.h"

namespace varnelo {

// A result file seen as a table: one row per record, one column per member found in the file.
// Both the workbook export and a table view read files this way.

struct SheetColumnInfo {
    std::string_view output_name;  // JSON member / CSV heading
    std::string_view heading;      // the column's name for people
    SheetValueKind kind;
};

// Every member the program writes, in field-table order.
inline constexpr std::array<SheetColumnInfo, OUTPUT_COLUMN_COUNT> SHEET_COLUMNS = [] {
    std::array<SheetColumnInfo, OUTPUT_COLUMN_COUNT> columns{};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i] = {OUTPUT_COLUMNS[i].name, OUTPUT_COLUMNS[i].heading, OUTPUT_COLUMNS[i].kind};
    }
    return columns;
}();

struct SheetColumn {
    std::string name;     // as in the file; empty for cells beyond a CSV heading
    std::string heading;  // a known member's Spanish name, else `name`
    SheetValueKind kind = SheetValueKind::text;
};

// One value of a record. `text` is a string's value, or the JSON text of a number, true, false
// or a nested value; `json_number` tells a JSON number from a string that looks like one.
struct SheetCell {
    bool present = false;
    bool json_number = false;
    std::string text;
};

struct SheetLayout {
    ResultFormat format = DEFAULT_RESULT_FORMAT;  // the format the file was read as
    std::vector<SheetColumn> columns;
    std::size_t records = 0;
    std::vector<std::size_t> csv_positions;  // CSV: the cell position each column is read from
};

// The reason a file cannot be shown or exported: its what() is the text the preview shows after
// "Error al leer el archivo: " (the parser's description, an I/O error, or NO_RECORDS_TEXT).
class ResultFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that reads fine but is no list of records: a JSON value other than an array of objects.
class NotRecordsError final : public ResultFileError {
  public:
    using ResultFileError::ResultFileError;
};

inline constexpr std::string_view NO_RECORDS_TEXT = "El archivo no contiene negocios";

// First pass over the file, read in the format of its name (format_of_file_name): the columns
// (known members in SHEET_COLUMNS order, then the others in order of first appearance) and the
// number of records. Throws ResultFileError when the file is damaged, unreadable or holds no
// record, NotRecordsError when it is no list of records.
SheetLayout read_sheet_layout(const std::filesystem::path& path);

// Second pass: `row` gets each record's cells, indexed like `layout.columns`, in file order. The
// cells are valid only during the call. Throws ResultFileError as read_sheet_layout does.
void read_sheet_rows(const std::filesystem::path& path, const SheetLayout& layout,
                     const std::function<void(std::span<const SheetCell>)>& row);

// The passes of one format, which the format table's rows name: an array of objects, or a CSV
// heading row and a row per record.
SheetLayout read_json_sheet_layout(const std::filesystem::path& path);
SheetLayout read_csv_sheet_layout(const std::filesystem::path& path);
void read_json_sheet_rows(const std::filesystem::path& path, const SheetLayout& layout,
                          const SheetRowHandler& row);
void read_csv_sheet_rows(const std::filesystem::path& path, const SheetLayout& layout,
                         const SheetRowHandler& row);

// The number a cell of a number column holds: a JSON number, or a string written the way JSON
// writes numbers ("4.5", "-3.70", "12"). Nothing for other text or a value beyond double's range.
std::optional<double> sheet_number(const SheetCell& cell);

}  // namespace varnelo
