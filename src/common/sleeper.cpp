#include "common/sleeper.h"

#include <algorithm>
#include <chrono>

namespace varnelo {

void StopSignal::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true);
    }
    cv_.notify_all();
}

bool StopSignal::wait_for(double seconds) {
    // A wait longer than a year is as good as for ever and must not overflow the clock.
    constexpr double LONGEST_WAIT = 365.0 * 24 * 3600;
    seconds = std::min(seconds, LONGEST_WAIT);
    std::unique_lock lock(mutex_);
    if (seconds > 0) {
        cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                     [this] { return stopped_.load(); });
    }
    return stopped_.load();
}

}  // namespace varnelo
