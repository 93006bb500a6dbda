#pragma once

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "data/business_data.h"

namespace varnelo {

struct SaveSummary {
    std::size_t records_in_file = 0;  // elements (JSON) or data rows (CSV) of the file as saved
    std::size_t left_out = 0;         // records not written: their place was in the file already
    std::size_t same_name_and_address = 0;  // of those, the ones found by name and address
    std::size_t repeated = 0;  // records not written: an earlier one of the save has their id
};

// Write `records` to a JSON / CSV result file, creating its folder. With `merge_with_existing`
// the records are added to what the file holds at that moment, except those whose place id it
// already holds (another run may have saved them since this one started). Saves of one file
// take turns across processes (SaveLock). A failure throws std::exception whose what() is its
// description; the file then keeps its former content. A target that cannot be merged into
// (damaged JSON, a CSV ending inside quotes) is kept beside it as "<name>.damaged-<time>", the
// records go to a new file and a warning naming both is logged. Of records with the same place
// id only the first is written. Also logged: records left out, and a wait for another run's save. A
// CSV file keeps the separator of its heading (',' or ';').
SaveSummary save_data_to_json(const std::filesystem::path& filepath,
                              const std::vector<BusinessData>& records,
                              const FieldSelection& fields, bool merge_with_existing, LogSink& log);
SaveSummary save_data_to_csv(const std::filesystem::path& filepath,
                             const std::vector<BusinessData>& records, const FieldSelection& fields,
                             bool merge_with_existing, LogSink& log);
// The same with the place id of each record (empty: its own `place_id`), known whatever the
// boxes. The file's place index (see place_index.h) is written with it: its ids are those of the
// file's records, whether or not the file shows them; a record whose id is there, or, where
// the index cannot vouch for every record, whose name and address a record without an id has,
// is left out.
SaveSummary save_data_to_json(const std::filesystem::path& filepath,
                              const std::vector<BusinessData>& records,
                              std::span<const std::string> place_ids, const FieldSelection& fields,
                              bool merge_with_existing, LogSink& log);
SaveSummary save_data_to_csv(const std::filesystem::path& filepath,
                             const std::vector<BusinessData>& records,
                             std::span<const std::string> place_ids, const FieldSelection& fields,
                             bool merge_with_existing, LogSink& log);

// Writes `records` as JSON to a new file "varnelo-recuperado-<date>-<time>.json" in `folder`
// ("-2", "-3", ... added when that name is taken), never replacing an existing file; returns
// its path. Each place id (as for the saves above) is written once, the first record of it.
// Throws std::exception on failure.
std::filesystem::path save_recovery_file(const std::filesystem::path& folder,
                                         const std::vector<BusinessData>& records,
                                         const FieldSelection& fields,
                                         std::span<const std::string> place_ids = {});

// The separator of a CSV file judged by its first row (`start`, the beginning of the text): ';'
// when that reads as more known headings (then more cells) with ';' than with ',', else ','.
// Spreadsheets set to Spanish save with ';'.
char detect_csv_separator(std::string_view start);
char csv_separator_of(const std::filesystem::path& path);

// The place ids of a JSON / CSV result file. Throws when it cannot be read. CSV rows that are not
// well-formed UTF-8 are skipped with one warning; the other rows still count.
std::set<std::string> read_json_place_ids(const std::filesystem::path& path);
std::set<std::string> read_csv_place_ids(const std::filesystem::path& path, LogSink& log);

}  // namespace varnelo
