#pragma once

#include <filesystem>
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

// The formats a result file is written in. A new format is one row of the table below.
enum class ResultFormat { json, csv };

// The folder of the program folder that holds the result files.
inline constexpr std::string_view DATA_FOLDER_NAME = "data";
std::filesystem::path data_folder(const std::filesystem::path& program_folder);

struct ResultFormatInfo {
    ResultFormat format;
    std::string_view name;       // as the format box, --format and the run journal write it
    std::string_view extension;  // with its dot, lower case
    // Writes records into a result file of this format (see save_data_to_json).
    SaveSummary (*save)(const std::filesystem::path& target,
                        const std::vector<BusinessData>& records,
                        std::span<const std::string> place_ids, const FieldSelection& fields,
                        bool merge_with_existing, LogSink& log);
    // The place ids a result file of this format holds; throws when it cannot be read.
    std::set<std::string> (*read_known_ids)(const std::filesystem::path& path, LogSink& log);
};

// Every format, the default (JSON) first.
std::span<const ResultFormatInfo> result_formats();
const ResultFormatInfo& format_info(ResultFormat format);
std::string_view format_name(ResultFormat format);
std::string_view format_extension(ResultFormat format);
// The format of a name as typed in --format or kept in a journal (exact, lower case).
std::optional<ResultFormat> format_from_name(std::string_view name);

// The format a file is read as: its extension in any letter case, JSON when it has none of ours.
ResultFormat format_of_file_name(std::string_view filename);
// A name the files tab lists: one of the extensions, exactly in lower case.
bool is_result_file_name(std::string_view filename);
// A name that ends with the format's own extension (exact case).
bool has_format_extension(std::string_view filename, ResultFormat format);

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
