#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace varnelo {

// Every wait of a run goes through this, so tests never really sleep and Stop can end a wait.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void sleep(double seconds) = 0;
};

// The stop flag of one run. Waits on it end early once stop is requested.
class StopSignal {
  public:
    void request_stop();
    bool stop_requested() const { return stopped_.load(); }
    // Waits up to `seconds`; returns true when it ended because stop was requested.
    bool wait_for(double seconds);

  private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Real sleeping that a StopSignal can cut short.
class StoppableSleeper final : public Sleeper {
  public:
    explicit StoppableSleeper(StopSignal& signal) : signal_(signal) {}
    void sleep(double seconds) override { signal_.wait_for(seconds); }

  private:
    StopSignal& signal_;
};

}  // namespace varnelo
