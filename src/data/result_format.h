#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "data/business_data.h"
#include "data/result_files.h"

namespace varnelo {

struct SheetCell;
struct SheetLayout;

// Every format the program writes: those a run writes (its result files), then those the files
// tab only exports to. A new format is one row of the format table (result_format_table.cpp).
enum class ResultFormat { json, csv, csv_excel, xlsx };

// The format of a run when none is chosen.
inline constexpr ResultFormat DEFAULT_RESULT_FORMAT = ResultFormat::json;

// The folder of the program folder that holds the result files.
inline constexpr std::string_view DATA_FOLDER_NAME = "data";
std::filesystem::path data_folder(const std::filesystem::path& program_folder);

using SheetRowHandler = std::function<void(std::span<const SheetCell>)>;

// What an export had to change: cells cut at the workbook's limit.
struct ExportSummary {
    std::size_t cut_cells = 0;
};

struct ResultFormatInfo {
    ResultFormat format;
    // As the format box, --format and the run journal write it; empty for a format only
    // exported to.
    std::string_view name;
    std::string_view extension;      // with its dot, lower case
    std::string_view dialog_filter;  // as the export dialog lists it
    bool written_by_runs;            // a run writes it; the files tab lists, shows and reads it
    bool starts_with_bom;            // spreadsheets take such a file as UTF-8 by its mark

    // A format a run writes (null for the others):
    // Writes records into a result file of this format (see save_data_to_json).
    SaveSummary (*save)(const std::filesystem::path& target,
                        const std::vector<BusinessData>& records,
                        std::span<const std::string> place_ids, const FieldSelection& fields,
                        bool merge_with_existing, LogSink& log);
    // The place ids a result file of this format holds; throws when it cannot be read.
    std::set<std::string> (*read_known_ids)(const std::filesystem::path& path, LogSink& log);
    // The files tab's text preview; throws when the file cannot be read.
    std::string (*text_preview)(const std::filesystem::path& path);
    // The two passes of read_sheet_layout and read_sheet_rows (result_sheet.h).
    SheetLayout (*sheet_layout)(const std::filesystem::path& path);
    void (*sheet_rows)(const std::filesystem::path& path, const SheetLayout& layout,
                       const SheetRowHandler& row);

    // Every format: writes the records of the result file `source` to `destination` in this
    // format, every member kept (see export_result_as).
    ExportSummary (*write_export)(const std::filesystem::path& source,
                                  const std::filesystem::path& destination);
};

// Every row of the table: the formats a run writes first, the default (JSON) first of all,
// then those only exported to, in the order the export dialog offers them.
std::span<const ResultFormatInfo> format_table();
// The formats a run writes, the default first.
std::span<const ResultFormatInfo> result_formats();
const ResultFormatInfo& format_info(ResultFormat format);
std::string_view format_name(ResultFormat format);
std::string_view format_extension(ResultFormat format);
// The format of a name as typed in --format or kept in a journal (exact, lower case).
std::optional<ResultFormat> format_from_name(std::string_view name);
// The names of the formats a run writes in table order: `separator` between them and
// `last_separator` before the last ("json o csv").
std::string format_names(std::string_view separator, std::string_view last_separator);

// The format a file is read as: its extension in any letter case, JSON when it has none of the
// formats a run writes.
ResultFormat format_of_file_name(std::string_view filename);
// A name the files tab lists: one of the extensions of the formats a run writes, exactly in
// lower case.
bool is_result_file_name(std::string_view filename);
// A name that ends with the format's own extension (exact case).
bool has_format_extension(std::string_view filename, ResultFormat format);
// The first row of the table (a run's format before an export's of the same extension) whose
// extension ends `filename` in any letter case; nothing when none does.
std::optional<ResultFormat> format_of_extension(std::string_view filename);

// Saves `records` into `target` in `format`; `place_ids` as save_data_to_json takes them.
SaveSummary save_result_file(ResultFormat format, const std::filesystem::path& target,
                             const std::vector<BusinessData>& records, const FieldSelection& fields,
                             bool merge_with_existing, LogSink& log,
                             std::span<const std::string> place_ids = {});

// Place identifiers of `data_dir`/`filename`, read in `format`: those of its place index when
// the index fits the file as it is, and those the file itself shows. Missing file: empty set.
// Unreadable file: logs "⚠️ Error leyendo archivo existente: {e}" and returns an empty set.
// An index that does not fit the file is left for the next save to rewrite, with a line.
std::set<std::string> load_existing_place_ids(const std::filesystem::path& data_dir,
                                              const std::string& filename, ResultFormat format,
                                              LogSink& log);

}  // namespace varnelo
