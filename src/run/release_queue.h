#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "data/business_data.h"
#include "run/enrichment_step.h"

namespace varnelo {

// Holds the records of a run's places until every step begun on them is done, and lets them
// go in place order, so that results and log lines come out as if one place went at a time.
class ReleaseQueue {
  public:
    // Takes a record that leaves: its place's index, and whether a continued run had finished
    // it before.
    using Release = std::function<void(BusinessData& record, std::size_t index, bool replayed)>;

    ReleaseQueue(std::vector<EnrichmentStep*> steps, Release release)
        : steps_(std::move(steps)), release_(std::move(release)) {}

    // A record fresh from Places: each step begins on it.
    void add(BusinessData record, std::size_t index, const std::string& place);
    // A record finished before: it only waits for its turn.
    void add_replayed(BusinessData record, std::size_t index);

    // Lets go the records at the front whose steps are done.
    void release_ready() { release(false); }
    // Lets every record go, waiting for the steps still at work.
    void release_all() { release(true); }

  private:
    struct Held {
        BusinessData record;
        std::size_t index = 0;
        bool replayed = false;
        std::vector<bool> begun;  // by step
    };
    bool ready(const Held& held) const;
    void release(bool wait);

    std::vector<EnrichmentStep*> steps_;
    Release release_;
    std::deque<Held> held_;
};

}  // namespace varnelo
