#pragma once

#include <string_view>

namespace varnelo {

// The one way work reports progress and errors. Callable from any thread; never blocks on the GUI.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void log(std::string_view message) = 0;
};

// Counts billable Places calls; `cost` is the estimated price of this call in dollars.
class CallCounter {
  public:
    virtual ~CallCounter() = default;
    virtual void increment_api_calls(std::string_view call_type, double cost) = 0;
};

// Price of one Text Search page or Place Details request of the classic service.
inline constexpr double COST_PER_CALL = 0.017;

}  // namespace varnelo
