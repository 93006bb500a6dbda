#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "data/business_data.h"

namespace varnelo {

// The records a run has collected, each with its place id whatever the boxes: the worker adds
// them, the front end copies them from any thread.
class RunRecords {
  public:
    struct Held {
        std::vector<BusinessData> records;
        std::vector<std::string> place_ids;  // of each record
    };

    // Returns how many are held with it.
    std::size_t add(const BusinessData& record, const std::string& place_id) {
        std::lock_guard lock(mutex_);
        held_.records.push_back(record);
        held_.place_ids.push_back(place_id);
        return held_.records.size();
    }
    void replace(Held held) {
        std::lock_guard lock(mutex_);
        held_ = std::move(held);
    }
    Held held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    std::vector<BusinessData> records() const {
        std::lock_guard lock(mutex_);
        return held_.records;
    }

  private:
    mutable std::mutex mutex_;
    Held held_;
};

}  // namespace varnelo
