#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/scrape_run.h"
#include "support/test_support.h"

namespace varnelo::testing {

// Records everything a run shows; the hooks let a test act when a line or a progress step comes.
class RecordingView final : public RunView {
  public:
    void log(std::string_view message) override {
        capture.log(message);
        if (on_line) {
            on_line(std::string(message));
        }
    }
    void increment_api_calls(std::string_view type, double cost) override {
        capture.increment_api_calls(type, cost);
    }
    void set_progress_text(const std::string& text) override {
        std::lock_guard lock(mutex);
        progress_texts.push_back(text);
        if (on_progress) {
            on_progress(text);
        }
    }
    void set_progress_maximum(int maximum) override { progress_maximum = maximum; }
    void set_progress_value(int value) override {
        progress_value = value;
        if (on_progress_value) {
            on_progress_value(value);
        }
    }
    void run_finished() override { ++finished; }
    void files_changed() override { ++files_changed_count; }
    bool confirm_purchase(const PurchaseQuestion& question, const StopSignal&) override {
        questions.push_back(question);
        return buy;
    }

    // The lines logged so far that start with `prefix`.
    int count_starting(std::string_view prefix) const {
        int n = 0;
        for (const auto& line : capture.lines()) {
            n += line.rfind(prefix, 0) == 0;
        }
        return n;
    }

    // The quote's total line before buying: its places and dollars (none: not logged once).
    struct Quoted {
        std::size_t places = 0;
        double cost = 0.0;
    };
    std::optional<Quoted> quoted() const {
        std::optional<Quoted> found;
        int lines = 0;
        for (const auto& line : capture.lines()) {
            unsigned long places = 0;
            double cost = 0.0;
            if (std::sscanf(line.c_str(),
                            "🧾 Antes de comprar: %lu negocios nuevos · coste estimado $%lf",
                            &places, &cost) == 2) {
                found = Quoted{places, cost};
                ++lines;
            }
        }
        return lines == 1 ? found : std::nullopt;
    }

    CaptureLog capture;
    std::mutex mutex;
    std::vector<std::string> progress_texts;
    int progress_maximum = -1;
    int progress_value = -1;
    int finished = 0;
    int files_changed_count = 0;
    std::vector<PurchaseQuestion> questions;  // asked before buying
    bool buy = true;                          // the answer to each
    std::function<void(const std::string&)> on_line;
    std::function<void(const std::string&)> on_progress;
    std::function<void(int)> on_progress_value;
};

}  // namespace varnelo::testing
