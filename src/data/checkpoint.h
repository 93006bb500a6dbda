#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/log_sink.h"

namespace varnelo {

inline constexpr const char* CHECKPOINT_FILE_NAME = ".scraper_checkpoint.json";

// Writes (creates or replaces) ".scraper_checkpoint.json" in `program_folder`: filename,
// processed_count, timestamp, scraped_data_count. A symbolic link at that name is replaced by
// the file, never followed. True once written; a failure is logged, never thrown, and gives false.
bool save_checkpoint(const std::filesystem::path& program_folder, const std::string& filename,
                     int processed_count, std::size_t scraped_data_count, LogSink& log);

// Deletes the checkpoint if there is one; silent when there is none, a failure is logged.
void clear_checkpoint(const std::filesystem::path& program_folder, LogSink& log);

}  // namespace varnelo
