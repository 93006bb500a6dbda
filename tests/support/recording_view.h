#pragma once

#include <charconv>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/scrape_run.h"
#include "support/test_support.h"

namespace varnelo::testing {

// `base` for `keywords` into `filename`: how the run tests plan each run of a fixture.
inline RunPlan plan_of(RunPlan base, std::vector<std::string> keywords, std::string filename,
                       ResultFormat format = ResultFormat::json) {
    base.keywords = std::move(keywords);
    base.filename = std::move(filename);
    base.output_format = format;
    return base;
}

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
            // The comparison adds 1 only for a match at position 0; an empty prefix counts every
            // line.
            n += line.rfind(prefix, 0) == 0;
        }
        return n;
    }

    // The quote's total line before buying: its places and dollars (none: not logged once).
    struct Quoted {
        std::size_t places = 0;
        double cost = 0.0;
    };
    // Read by hand: a C library's scanf need not match UTF-8 text in its format byte for byte.
    std::optional<Quoted> quoted() const {
        constexpr std::string_view head = "🧾 Antes de comprar: ";
        constexpr std::string_view middle = " negocios nuevos · coste estimado $";
        std::optional<Quoted> found;
        int lines = 0;
        for (const auto& line : capture.lines()) {
            const std::size_t at =
                line.starts_with(head) ? line.find(middle, head.size()) : std::string::npos;
            if (at == std::string::npos) {
                continue;
            }
            Quoted quote;
            const char* first = line.data() + head.size();
            const auto count = std::from_chars(first, line.data() + at, quote.places);
            const std::string cost = line.substr(at + middle.size());
            char* end = nullptr;
            quote.cost = std::strtod(cost.c_str(), &end);
            if (count.ec == std::errc() && count.ptr == line.data() + at && end != cost.c_str()) {
                found = quote;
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
