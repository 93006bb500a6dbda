// Stand-ins a benchmark run needs: waits added up instead of slept, a view that only counts.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/sleeper.h"
#include "engine/scrape_run.h"

namespace varnelo::bench {

// Adds up the waits instead of sleeping.
class TallySleeper final : public Sleeper {
  public:
    void sleep(double seconds) override {
        std::lock_guard lock(mutex_);
        total_ += seconds;
    }
    double total() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

  private:
    mutable std::mutex mutex_;
    double total_ = 0.0;
};

// Counts the calls and their cost; shows nothing.
class QuietView final : public RunView {
  public:
    void log(std::string_view) override {}
    void increment_api_calls(std::string_view, double cost) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        cost_ += cost;
    }
    void set_progress_text(const std::string&) override {}
    void set_progress_maximum(int) override {}
    void set_progress_value(int) override {}
    void run_finished() override {}
    void files_changed() override {}
    double cost() const {
        std::lock_guard lock(mutex_);
        return cost_;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    int calls_ = 0;
    double cost_ = 0.0;
};

}  // namespace varnelo::bench
