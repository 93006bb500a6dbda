#include "cli/cli_console.h"

#include "common/log_text.h"
#include "common/platform.h"

#include <algorithm>

namespace varnelo::cli {

namespace {

int terminal_columns(std::FILE* stream) {
    const int columns = platform::terminal_columns(stream);
    return columns > 0 ? columns : 80;
}

// Cuts UTF-8 text to at most `columns` characters, so the line never wraps and can be rewritten.
std::string fit(const std::string& text, int columns) {
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes look like 10xxxxxx and are not counted, so "é" (C3 A9) counts
        // once. The cut falls only on a first byte, which keeps characters whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == columns) {
                return text.substr(0, i);
            }
            ++count;
        }
    }
    return text;
}

void write_all(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

bool is_terminal(std::FILE* stream) {
    return platform::is_terminal(stream);
}

ConsoleRunView::ConsoleRunView(std::FILE* lines, FileLogger* logger, std::FILE* progress)
    : lines_(lines),
      logger_(logger),
      progress_(progress),
      lines_on_terminal_(progress != nullptr && is_terminal(lines)) {}

ConsoleRunView::~ConsoleRunView() {
    clear_progress();
}

void ConsoleRunView::log(std::string_view message) {
    std::string line = local_time_of_day() + " - " + sanitize_log_line(message) + "\n";
    // The file logger gets the message without the time prefix, and before the lock is taken, so a
    // slow log file does not hold up progress updates.
    if (logger_ != nullptr) {
        logger_->info(message);
    }
    std::lock_guard lock(mutex_);
    if (!lines_on_terminal_) {
        write_all(lines_, line);
        return;
    }
    erase_progress_locked();
    write_all(lines_, line);
    draw_progress_locked();
}

void ConsoleRunView::increment_api_calls(std::string_view, double cost) {
    usage_.increment(cost);
    std::lock_guard lock(mutex_);
    draw_progress_locked();
}

void ConsoleRunView::set_progress_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    progress_text_ = text;
    draw_progress_locked();
}

void ConsoleRunView::set_progress_maximum(int maximum) {
    std::lock_guard lock(mutex_);
    maximum_ = maximum;
    draw_progress_locked();
}

void ConsoleRunView::set_progress_value(int value) {
    std::lock_guard lock(mutex_);
    value_ = value;
    draw_progress_locked();
}

void ConsoleRunView::run_finished() {
    std::lock_guard lock(mutex_);
    // Must come before the pointer is cleared, because erasing writes to that stream.
    erase_progress_locked();
    progress_ = nullptr;  // the closing lines stay readable; no progress line after them
}

std::string ConsoleRunView::usage_line() const {
    return usage_.stats_line();
}

void ConsoleRunView::clear_progress() {
    std::lock_guard lock(mutex_);
    erase_progress_locked();
}

void ConsoleRunView::erase_progress_locked() {
    // The flag is set only after a draw to a non-null stream, so it also guards against writing to
    // a null one.
    if (progress_shown_) {
        write_all(progress_, "\r\033[K");
        progress_shown_ = false;
    }
}

void ConsoleRunView::draw_progress_locked() {
    if (progress_ == nullptr || progress_text_.empty()) {
        return;
    }
    std::string text;
    if (maximum_ > 0) {
        constexpr int WIDTH = 20;
        // A value outside 0 to maximum would give a negative string length below. For 7 of 30, 7 *
        // 20 / 30 fills 4 of the 20 cells and 700 / 30 shows 23%; the wider type keeps the
        // products from overflowing.
        const int value = std::clamp(value_, 0, maximum_);
        const int filled = static_cast<int>(static_cast<long long>(value) * WIDTH / maximum_);
        text = "[" + std::string(filled, '#') + std::string(WIDTH - filled, '-') + "] " +
               std::to_string(static_cast<long long>(value) * 100 / maximum_) + "% ";
    }
    text += progress_text_ + " | " + usage_.stats_line();
    // One column stays free so the cursor does not move to the next row, where "\r" could no
    // longer reach this line. The closing escape clears what a longer previous text left behind.
    write_all(progress_, "\r" + fit(text, terminal_columns(progress_) - 1) + "\033[K");
    progress_shown_ = true;
}

}  // namespace varnelo::cli
