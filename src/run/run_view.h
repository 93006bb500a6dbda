#pragma once

#include <string>

#include "common/log_sink.h"

namespace varnelo {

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
};

}  // namespace varnelo
