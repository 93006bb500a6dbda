/*
 * Records how far a run has got in a small JSON file in the program folder, and removes that file
 * again. Both functions turn exceptions derived from std::exception into a log line, so a failed
 * checkpoint does not by itself end the caller's work.
 */
#include "data/checkpoint.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/error_text.h"
#include "common/utf8_text.h"
#include "data/safe_file.h"

namespace varnelo {

bool save_checkpoint(const std::filesystem::path& program_folder, const std::string& filename,
                     int processed_count, std::size_t scraped_data_count, LogSink& log) {
    try {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // Seconds since the epoch with a fraction: 1500000 microseconds become 1.5.
        const double timestamp =
            static_cast<double>(
                std::chrono::duration_cast<std::chrono::microseconds>(now).count()) /
            1e6;
        // The JSON writer throws on invalid UTF-8, which a file name may contain, so the name is
        // cleaned first.
        std::string clean_name;
        append_utf8_sanitized(clean_name, filename);
        // The ordered type writes the keys in the order they are set below.
        nlohmann::ordered_json checkpoint;
        checkpoint["filename"] = clean_name;
        checkpoint["processed_count"] = processed_count;
        checkpoint["timestamp"] = timestamp;
        checkpoint["scraped_data_count"] = scraped_data_count;
        // Replaced whole, so a reader never sees half a checkpoint; whatever is planted at the
        // name (a link to another file) is replaced, never written through.
        SafeFileWriter out(program_folder / CHECKPOINT_FILE_NAME);
        out.write(checkpoint.dump(2, ' ', false));
        out.commit();
        return true;
    } catch (const std::exception& e) {
        log.log("⚠️ Error guardando checkpoint: " + spanish_error(e.what()));
        return false;
    }
}

void clear_checkpoint(const std::filesystem::path& program_folder, LogSink& log) {
    const auto path = program_folder / CHECKPOINT_FILE_NAME;
    try {
        std::error_code ec;
        // Examines the entry itself instead of a link's target, so a link whose target is gone
        // still counts as present and is removed.
        const auto status = std::filesystem::symlink_status(path, ec);
        if (!std::filesystem::exists(status)) {
            return;
        }
        // std::filesystem::remove would delete an empty directory, so one is refused beforehand;
        // the error ends in the log below.
        if (std::filesystem::is_directory(status)) {
            throw_file_error("not a file:", path, EISDIR);
        }
        std::filesystem::remove(path);
    } catch (const std::exception& e) {
        log.log("⚠️ Error eliminando checkpoint: " + spanish_error(e.what()));
    }
}

}  // namespace varnelo
