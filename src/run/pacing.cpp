/*
 * Turns the delay and batch settings into random waits between Places requests. after_request()
 * sleeps one delay, counts the place and, when the batch is full and more places follow, takes a
 * longer pause and counts from zero again.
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
    // One generator per thread, seeded on first use, so threads share no state and need no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The distribution requires a <= b, so a minimum set above the maximum is swapped instead of
    // refused.
    if (a > b) {
        std::swap(a, b);
    }
    if (a == b) {
        return a;
    }
    return std::uniform_real_distribution<double>(a, b)(engine);
}

// The value a setting of 0 stands for: the one a new form starts with.
double default_value(Setting setting) {
    return read_real(setting_info(setting).default_text).value_or(0.0);
}

double or_default(double value, Setting setting) {
    return value == 0 ? default_value(setting) : value;
}

}  // namespace

DelayRange request_delay_range(const SettingsStore& settings) {
    auto min_delay = read_real(settings.text(Setting::min_delay));
    auto max_delay = read_real(settings.text(Setting::max_delay));
    if (!min_delay || !max_delay) {
        return {2.0, 2.0};
    }
    return {or_default(*min_delay, Setting::min_delay), or_default(*max_delay, Setting::max_delay)};
}

BatchPlan batch_plan(const SettingsStore& settings) {
    auto batch_size = read_int(settings.text(Setting::batch_size));
    auto batch_delay = read_real(settings.text(Setting::batch_delay));
    if (!batch_size || !batch_delay) {
        // Zeroing both makes the return below put the default in place of each.
        batch_size = 0;
        batch_delay = 0.0;
    }
    const auto size = static_cast<long long>(default_value(Setting::batch_size));
    return {*batch_size == 0 ? size : *batch_size, or_default(*batch_delay, Setting::batch_delay)};
}

double Pacing::request_delay() const {
    const DelayRange range = request_delay_range(settings_);
    return uniform(range.low, range.high);
}

void Pacing::after_request(bool more) {
    sleeper_.sleep(request_delay());
    ++batch_count_;
    const BatchPlan batch = batch_plan(settings_);
    // With >=, a batch size lowered in mid-run still takes effect. With a batch delay of 10.0 the
    // pause falls between 10 and 15 seconds.
    if (batch_count_ >= batch.size && more) {
        const double pause = uniform(batch.delay, batch.delay + 5.0);
        log_.log("⏳ Pausa entre lotes: " + format_pause(pause) + "s");
        sleeper_.sleep(pause);
        batch_count_ = 0;
    }
}

}  // namespace varnelo
