/*
 * Counts calls and adds up their estimated cost under one mutex, and formats both as one line of
 * text.
 */
#include "common/usage_counter.h"

#include <cstdio>

namespace varnelo {

std::string format_usage_line(int count, double cost) {
    char buffer[96];
    if (count == 0) {
        std::snprintf(buffer, sizeof buffer, "API Calls: %d | Costo estimado: $%.2f", count, cost);
    } else {
        std::snprintf(buffer, sizeof buffer, "API Calls: %d | Costo estimado: $%.3f", count, cost);
    }
    return buffer;
}

// Both values change under one lock, so stats_line() cannot pair a new count with an old cost.
void UsageCounter::increment(double cost) {
    std::lock_guard lock(mutex_);
    ++count_;
    cost_ += cost;
}

void UsageCounter::reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
    cost_ = 0.0;
}

int UsageCounter::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

double UsageCounter::cost() const {
    std::lock_guard lock(mutex_);
    return cost_;
}

std::string UsageCounter::stats_line() const {
    std::lock_guard lock(mutex_);
    // Reads the members directly, since count() and cost() would lock the same non-recursive mutex
    // again.
    return format_usage_line(count_, cost_);
}

}  // namespace varnelo
