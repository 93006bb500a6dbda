#pragma once

#include "common/log_sink.h"
#include "common/settings_store.h"
#include "common/sleeper.h"

namespace varnelo {

// The seconds between two Places requests, drawn between `low` and `high`.
struct DelayRange {
    double low = 0.0;
    double high = 0.0;
};
// From the minimum and maximum request delays: 0 stands for the default (1.5 and 3.0); either
// one not a number makes both 2.0.
DelayRange request_delay_range(const SettingsStore& settings);

// Every `size` places that asked Places, a pause of `delay` to `delay` + 5 seconds.
struct BatchPlan {
    long long size = 0;
    double delay = 0.0;
};
// From the batch size and the batch delay: 0 stands for the default (5 and 10.0); either one not
// a number gives both defaults.
BatchPlan batch_plan(const SettingsStore& settings);

// Spaces a run's Places requests: a short wait after each place that made one, and a longer
// pause after each batch. The settings are read at every place, as they stand then.
class Pacing {
  public:
    Pacing(const SettingsStore& settings, Sleeper& sleeper, LogSink& log)
        : settings_(settings), sleeper_(sleeper), log_(log) {}

    // A random delay within request_delay_range().
    double request_delay() const;

    // After a place that asked Places: its delay and, when a batch is complete and `more`
    // places follow, the pause between batches ("⏳ Pausa entre lotes: 12.3s").
    void after_request(bool more);

  private:
    const SettingsStore& settings_;
    Sleeper& sleeper_;
    LogSink& log_;
    int batch_count_ = 0;
};

}  // namespace varnelo
