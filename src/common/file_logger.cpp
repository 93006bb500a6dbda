/*
 * Appends time-stamped ASCII lines to a log file and keeps a fixed number of older generations
 * beside it. info builds the whole line before it takes the mutex, then checks the size, rotates
 * if needed, and opens, appends to and closes the file under that lock. rotate takes no lock
 * itself, so its caller must hold mutex_.
 */
#include "common/file_logger.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <system_error>

#include "common/log_text.h"
#include "common/platform.h"

namespace varnelo {

namespace {

std::string format_local_time(const char* format) {
    std::time_t now = std::time(nullptr);
    const std::tm tm = platform::local_time(now);
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace

std::string strip_non_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c);
        }
    }
    return out;
}

std::string local_time_of_day() {
    return format_local_time("%H:%M:%S");
}

FileLogger::FileLogger(std::filesystem::path file) : file_(std::move(file)) {}

void FileLogger::rotate() {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto generation = [this](int n) {
        return platform::path_from_utf8(platform::utf8_of(file_) + "." + std::to_string(n));
    };
    fs::remove(generation(BACKUP_COUNT), ec);
    // Goes from the oldest generation down, so that no rename lands on one still to be moved: .4
    // becomes .5, then .3 becomes .4, and last the live file becomes .1.
    for (int n = BACKUP_COUNT - 1; n >= 1; --n) {
        if (fs::exists(generation(n), ec)) {
            fs::rename(generation(n), generation(n + 1), ec);
        }
    }
    fs::rename(file_, generation(1), ec);
}

void FileLogger::info(std::string_view message) {
    std::string line = format_local_time("%Y-%m-%d %H:%M:%S");
    line += " - INFO - ";
    line += strip_non_ascii(sanitize_log_line(message));
    line += '\n';

    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file_, ec)) {
        auto size = std::filesystem::file_size(file_, ec);
        // The new line counts too: with 1048500 bytes in the file, a line of 76 bytes reaches
        // 1048576 and rotates first.
        if (!ec && size + line.size() >= MAX_BYTES) {
            rotate();
        }
    }
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << line;
    out.flush();
    if (!out && !reported_failure_) {
        reported_failure_ = true;
        std::cerr << "No se pudo escribir en el archivo de registro " << platform::utf8_of(file_)
                  << "\n";
    }
}

}  // namespace varnelo
