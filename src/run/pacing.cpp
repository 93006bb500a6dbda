/*
 * Spaces requests with random waits and adds a longer pause between batches. The settings are
 * parsed again at each call, so a change takes effect at the next place. Only the batch count is
 * carried from call to call.
 */
#include "run/pacing.h"

#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace varnelo {

namespace {

std::string format_pause(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

double uniform(double a, double b) {
    // Each thread seeds its own engine once, so no lock is needed.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The settings may hold a minimum above the maximum, and the distribution requires ordered
    // bounds.
    if (a > b) {
        std::swap(a, b);
    }
    if (a == b) {
        return a;
    }
    return std::uniform_real_distribution<double>(a, b)(engine);
}

}  // namespace

DelayRange request_delay_range(const SettingsStore& settings) {
    auto min_delay = read_real(settings.text(Setting::min_delay));
    auto max_delay = read_real(settings.text(Setting::max_delay));
    if (!min_delay || !max_delay) {
        return {2.0, 2.0};
    }
    return {*min_delay == 0 ? 1.5 : *min_delay, *max_delay == 0 ? 3.0 : *max_delay};
}

BatchPlan batch_plan(const SettingsStore& settings) {
    auto batch_size = read_int(settings.text(Setting::batch_size));
    auto batch_delay = read_real(settings.text(Setting::batch_delay));
    BatchPlan plan;
    if (batch_size && batch_delay) {
        plan.size = *batch_size == 0 ? 5 : *batch_size;
        plan.delay = *batch_delay == 0 ? 10.0 : *batch_delay;
    }
    return plan;
}

double Pacing::request_delay() const {
    const DelayRange range = request_delay_range(settings_);
    return uniform(range.low, range.high);
}

void Pacing::after_request(bool more) {
    sleeper_.sleep(request_delay());
    ++batch_count_;
    const BatchPlan batch = batch_plan(settings_);
    // With a size of 5 the fifth call pauses. When nothing follows, the count is not reset.
    if (batch_count_ >= batch.size && more) {
        const double pause = uniform(batch.delay, batch.delay + 5.0);
        log_.log("⏳ Pausa entre lotes: " + format_pause(pause) + "s");
        sleeper_.sleep(pause);
        batch_count_ = 0;
    }
}

}  // namespace varnelo
