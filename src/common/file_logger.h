#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace varnelo {

// Keeps the ASCII characters of a UTF-8 text; everything else is dropped without a replacement.
std::string strip_non_ascii(std::string_view text);

// Local time of day as "%H:%M:%S", the prefix of a line in the activity view.
std::string local_time_of_day();

// "scraper.log" with up to five older generations (.1 newest ... .5 oldest). Lines read
// "YYYY-MM-DD HH:MM:SS - INFO - message". Safe to call from any thread; a failed write is
// reported once on standard error and never stops the program.
class FileLogger {
  public:
    static constexpr std::uintmax_t MAX_BYTES = 1048576;
    static constexpr int BACKUP_COUNT = 5;

    explicit FileLogger(std::filesystem::path file);

    // Writes the ASCII form of `message` at level INFO.
    void info(std::string_view message);

    const std::filesystem::path& path() const { return file_; }

  private:
    void rotate();

    std::filesystem::path file_;
    std::mutex mutex_;
    bool reported_failure_ = false;
};

// The program's logger: "scraper.log" in the program folder.
inline constexpr std::string_view LOG_FILE_NAME = "scraper.log";

}  // namespace varnelo
