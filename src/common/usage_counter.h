#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace varnelo {

// The count of billable Places calls and their estimated cost. Thread-safe.
class UsageCounter {
  public:
    void increment(double cost);
    void reset();
    int count() const;
    double cost() const;
    // "API Calls: 0 | Costo estimado: $0.00" before the first call, three decimals after.
    std::string stats_line() const;

  private:
    mutable std::mutex mutex_;
    int count_ = 0;
    double cost_ = 0.0;
};

std::string format_usage_line(int count, double cost);

}  // namespace varnelo
