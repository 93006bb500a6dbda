// Stand-ins a benchmark run needs: waits added up instead of slept, a view that only counts,
// and the pieces of a run's setup every benchmark fills the same way.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/api_key_holder.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "run/scrape_run.h"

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
    bool confirm_purchase(const PurchaseQuestion&, const StopSignal&) override { return true; }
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

// What a benchmark's run points at: settings with the given fields, a made-up key, an empty
// e-mail cache, waits added up, a stop never pressed and a view that counts.
struct RunParts {
    SettingsStore settings;
    ApiKeyHolder key;
    NoEmailCache cache;
    TallySleeper sleeper;
    StopSignal stop;
    QuietView view;

    explicit RunParts(const FieldSelection& fields) {
        settings.set_fields(fields);
        key.set(std::string("clave-de-prueba"));
    }

    // A run of `keywords` into `file` on `service`, with the boxes these parts hold.
    RunPlan plan(std::vector<std::string> keywords, std::string file, PlacesService service) {
        RunPlan plan;
        plan.keywords = std::move(keywords);
        plan.filename = std::move(file);
        plan.output_format = ResultFormat::json;
        plan.service = service;
        plan.fields = settings.fields();
        return plan;
    }

    RunSetup setup(const std::filesystem::path& folder) {
        RunSetup setup;
        setup.program_folder = folder;
        setup.settings = &settings;
        setup.api_key = &key;
        setup.no_email_cache = &cache;
        setup.sleeper = &sleeper;
        setup.stop = &stop;
        return setup;
    }
};

}  // namespace varnelo::bench
