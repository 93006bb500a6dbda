/*
 * Keeps records in a queue while enrichment steps work on them, and hands them on strictly from
 * the front. A finished record behind an unfinished one therefore waits.
 */
#include "run/release_queue.h"

#include <utility>

namespace varnelo {

void ReleaseQueue::add(BusinessData record, std::size_t index, const std::string& place) {
    Held held{std::move(record), index, false, {}};
    held.begun.reserve(steps_.size());
    for (EnrichmentStep* step : steps_) {
        held.begun.push_back(step->begin(held.record, place));
    }
    held_.push_back(std::move(held));
}

void ReleaseQueue::add_replayed(BusinessData record, std::size_t index) {
    held_.push_back(Held{std::move(record), index, true, std::vector<bool>(steps_.size(), false)});
}

bool ReleaseQueue::ready(const Held& held) const {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        // A step that did not begin on this record cannot hold it back.
        if (held.begun[i] && !steps_[i]->next_ready()) {
            return false;
        }
    }
    return true;
}

void ReleaseQueue::release(bool wait) {
    // With `wait` set, ready() is not asked, and finish() is called even on steps still at work.
    while (!held_.empty() && (wait || ready(held_.front()))) {
        Held next = std::move(held_.front());
        held_.pop_front();
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (next.begun[i]) {
                steps_[i]->finish(next.record);
            }
        }
        release_(next.record, next.index, next.replayed);
    }
}

}  // namespace varnelo
