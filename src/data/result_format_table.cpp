// The format table. Its rows name the readers and writers of each format, and those ask the
// table in turn (a file is read in the format of its name), so it is kept apart from
// result_format.cpp: the readers include only the table's header.

#include <array>

#include "common/settings_store.h"
#include "data/file_actions.h"
#include "data/result_export.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "data/result_sheet.h"
#include "data/xlsx_export.h"

namespace varnelo {
namespace {

std::set<std::string> json_known_ids(const std::filesystem::path& path, LogSink&) {
    return read_json_place_ids(path);
}

ExportSummary export_as_workbook(const std::filesystem::path& source,
                                 const std::filesystem::path& destination) {
    return {export_xlsx(source, destination).cut_cells};
}

using SaveWithIds = SaveSummary (*)(const std::filesystem::path&, const std::vector<BusinessData>&,
                                    std::span<const std::string>, const FieldSelection&, bool,
                                    LogSink&);

constexpr std::array<ResultFormatInfo, 4> FORMATS{{
    {.format = ResultFormat::json,
     .name = "json",
     .extension = ".json",
     .dialog_filter = "JSON files (*.json)",
     .written_by_runs = true,
     .starts_with_bom = false,
     .save = static_cast<SaveWithIds>(&save_data_to_json),
     .read_known_ids = &json_known_ids,
     .text_preview = &json_preview,
     .sheet_layout = &read_json_sheet_layout,
     .sheet_rows = &read_json_sheet_rows,
     .write_export = &export_as_json},
    {.format = ResultFormat::csv,
     .name = "csv",
     .extension = ".csv",
     .dialog_filter = "CSV files (*.csv)",
     .written_by_runs = true,
     .starts_with_bom = true,
     .save = static_cast<SaveWithIds>(&save_data_to_csv),
     .read_known_ids = &read_csv_place_ids,
     .text_preview = &csv_preview,
     .sheet_layout = &read_csv_sheet_layout,
     .sheet_rows = &read_csv_sheet_rows,
     .write_export = &export_as_csv},
    {.format = ResultFormat::csv_excel,
     .name = "",
     .extension = ".csv",
     .dialog_filter = "CSV para Excel (*.csv)",
     .written_by_runs = false,
     .starts_with_bom = true,
     .save = nullptr,
     .read_known_ids = nullptr,
     .text_preview = nullptr,
     .sheet_layout = nullptr,
     .sheet_rows = nullptr,
     .write_export = &export_as_excel_csv},
    {.format = ResultFormat::xlsx,
     .name = "",
     .extension = ".xlsx",
     .dialog_filter = "Excel (*.xlsx)",
     .written_by_runs = false,
     .starts_with_bom = false,
     .save = nullptr,
     .read_known_ids = nullptr,
     .text_preview = nullptr,
     .sheet_layout = nullptr,
     .sheet_rows = nullptr,
     .write_export = &export_as_workbook},
}};

// result_formats() is the front of the table, the default first.
constexpr bool runs_formats_first() {
    if (FORMATS.front().format != DEFAULT_RESULT_FORMAT) {
        return false;
    }
    bool others = false;
    for (const auto& info : FORMATS) {
        if (info.written_by_runs && (others || info.name.empty())) {
            return false;
        }
        others = others || !info.written_by_runs;
    }
    return true;
}
static_assert(runs_formats_first());
// The settings store, below this layer, starts a new form with the default by its name.
static_assert(FORMATS.front().name == DEFAULT_FORMAT_NAME);

}  // namespace

std::span<const ResultFormatInfo> format_table() {
    return FORMATS;
}

}  // namespace varnelo
