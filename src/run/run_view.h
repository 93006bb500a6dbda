#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/log_sink.h"
#include "common/sleeper.h"

namespace varnelo {

// What a run is about to buy, as the question before its first paid request shows it.
struct PurchaseQuestion {
    std::size_t places = 0;        // new places to buy
    double estimate = 0.0;         // dollars, at the price table
    std::optional<double> budget;  // the run's cap (none: no cap)
    double threshold = 0.0;        // the setting the estimate passed
    bool ceiling = false;          // only the most it can cost (the classic service)
};

// Whatever shows a run: the window queues each call to its GUI thread, the command line prints.
// Calls come from the worker and must not block on anything the caller's thread waits for.
class RunView : public LogSink, public CallCounter {
  public:
    virtual void set_progress_text(const std::string& text) = 0;
    virtual void set_progress_maximum(int maximum) = 0;
    virtual void set_progress_value(int value) = 0;
    // The run is over: running flag cleared, Start enabled, Stop disabled.
    virtual void run_finished() = 0;
    // The result files changed: refresh the file list.
    virtual void files_changed() = 0;
    // Whether to buy what `question` says; false ends the run with nothing bought. The worker
    // waits for the answer, and gives up (false) once `stop` is requested.
    virtual bool confirm_purchase(const PurchaseQuestion& question, const StopSignal& stop) = 0;
};

}  // namespace varnelo
