#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "data/business_data.h"

namespace varnelo {

// Write `records` to a JSON / CSV result file, creating its folder. With `merge_with_existing`
// the records are added to what the file holds. A failure throws std::exception whose what() is
// its description; the file then keeps its former content. A target that cannot be merged into
// (damaged JSON, a CSV ending inside quotes) is kept beside it as "<name>.damaged-<time>", the
// records go to a new file and a warning naming both is logged: the only thing these log.
void save_data_to_json(const std::filesystem::path& filepath,
                       const std::vector<BusinessData>& records, const FieldSelection& fields,
                       bool merge_with_existing, LogSink& log);
void save_data_to_csv(const std::filesystem::path& filepath,
                      const std::vector<BusinessData>& records, const FieldSelection& fields,
                      bool merge_with_existing, LogSink& log);

// Place identifiers stored in `data_dir`/`filename`, read as CSV when `output_format` is "csv",
// else as JSON. Missing file: empty set. Unreadable file: logs
// "⚠️ Error leyendo archivo existente: {e}" and returns an empty set.
std::set<std::string> load_existing_place_ids(const std::filesystem::path& data_dir,
                                              const std::string& filename,
                                              const std::string& output_format, LogSink& log);

// The value written for `key`, or nothing when the field is off or its value is absent, empty or
// zero. The title is written whenever its box is on, even when empty.
std::optional<std::string> output_value(const BusinessData& record, FieldKey key,
                                        const FieldSelection& fields);

}  // namespace varnelo
