#include "common/sleeper.h"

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
    std::unique_lock lock(mutex_);
    if (seconds > 0) {
        cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                     [this] { return stopped_.load(); });
    }
    return stopped_.load();
}

}  // namespace varnelo
