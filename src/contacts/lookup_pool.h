#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"
#include "common/sleeper.h"
#include "contacts/email_finder.h"

namespace varnelo {

// Runs the site look-overs of one run's places on up to `workers` threads, each with its own
// HTTP client and finder; all share the run's caches, so a site is never fetched by two
// lookups at once and a chain's branches cost one search. Results come back in the order the
// lookups were queued. With one worker the log lines carry no place name (as one at a time).
class LookupPool {
  public:
    LookupPool(int workers, LogSink& log, NoEmailCache& no_email, const StopSignal* stop,
               const std::string& ca_file = {});
    ~LookupPool();  // ends the threads once the queued lookups are done or stopped
    LookupPool(const LookupPool&) = delete;
    LookupPool& operator=(const LookupPool&) = delete;

    // `thorough`: for every contact member, not just the address (see EmailFinder::look_over).
    // With a checker, the domain of the address found is checked too.
    void submit(std::string website, std::string place, bool thorough = false,
                MailDomainChecker* mail_checker = nullptr);
    // Lookups queued and not yet taken.
    std::size_t pending() const;
    // Whether the oldest lookup not yet taken is done (false when none is queued).
    bool next_ready() const;
    // Waits for the oldest lookup not yet taken and hands back what it found (nothing when it
    // found nothing or was stopped). Only while pending() > 0.
    ContactDetails take_next();

  private:
    struct Job {
        std::string website;
        std::string place;
        bool thorough = false;
        MailDomainChecker* mail_checker = nullptr;
        bool done = false;
        ContactDetails found;
    };
    // Log lines of the workers reach the run's sink one at a time.
    class SerialLog final : public LogSink {
      public:
        explicit SerialLog(LogSink& out) : out_(out) {}
        void log(std::string_view message) override;

      private:
        LogSink& out_;
        std::mutex mutex_;
    };
    void work();

    SerialLog log_;
    NoEmailCache& no_email_;
    const StopSignal* stop_;
    std::string ca_file_;
    bool name_places_;
    RunEmailCache run_cache_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Job>> results_;  // in queue order, oldest first
    std::deque<std::shared_ptr<Job>> waiting_;  // not yet started
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace varnelo
