#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace varnelo::cli {

// Turns SIGINT and SIGTERM into calls on one thread of its own, so nothing runs inside a signal
// handler. `block_signals` must run before any other thread starts, so that every thread
// inherits the blocked set and only the watcher receives them.
class SignalWatcher {
  public:
    // `on_signal(signal, count)`: count is 1 for the first signal, 2 for the second...
    using Handler = std::function<void(int signal, int count)>;

    static void block_signals();

    explicit SignalWatcher(Handler on_signal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    void watch();

    Handler on_signal_;
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

}  // namespace varnelo::cli
