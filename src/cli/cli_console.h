#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/file_logger.h"
#include "common/usage_counter.h"
#include "run/run_view.h"

namespace varnelo::cli {

// Shows a run on the console: each log line, with its time prefix, on `lines` (and through the
// file logger, as the window does), and, when `progress` is a terminal, one progress line that is
// rewritten in place. Every call is safe from any thread; output is written at once.
class ConsoleRunView final : public RunView {
  public:
    ConsoleRunView(std::FILE* lines, FileLogger* logger, std::FILE* progress = nullptr);
    ~ConsoleRunView() override;

    void log(std::string_view message) override;
    void increment_api_calls(std::string_view call_type, double cost) override;
    void set_progress_text(const std::string& text) override;
    void set_progress_maximum(int maximum) override;
    void set_progress_value(int value) override;
    void run_finished() override;
    void files_changed() override {}
    // The command line never asks: its budget is --max-cost.
    bool confirm_purchase(const PurchaseQuestion&, const StopSignal&) override { return true; }

    // "API Calls: N | Costo estimado: $X", as the window's usage line.
    std::string usage_line() const;
    // Dollars of the calls counted so far.
    double spent() const { return usage_.cost(); }
    // Removes the progress line, so that a message can follow on the terminal.
    void clear_progress();

  private:
    void draw_progress_locked();
    void erase_progress_locked();

    std::FILE* lines_;
    FileLogger* logger_;
    std::FILE* progress_;     // null when no progress line is shown
    bool lines_on_terminal_;  // log lines share the terminal with the progress line
    mutable std::mutex mutex_;
    UsageCounter usage_;
    std::string progress_text_;
    int maximum_ = 0;
    int value_ = 0;
    bool progress_shown_ = false;
};

// True when `stream` is a terminal.
bool is_terminal(std::FILE* stream);

}  // namespace varnelo::cli
