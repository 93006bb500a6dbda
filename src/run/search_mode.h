#pragma once

#include <set>
#include <string>
#include <vector>

#include "places/places_protocol.h"

namespace varnelo {

// What the search of one keyword gave.
struct KeywordResult {
    std::vector<SearchEntry> entries;  // the known places included
    bool answered = false;             // a request of it was answered
    bool failed = false;               // every request it sent failed
};

// How a run searches for each keyword's places. The run opens one at its start (which logs its
// opening lines) and then asks it keyword after keyword.
class SearchMode {
  public:
    virtual ~SearchMode() = default;

    // The places of `keyword`; `known` holds those in the result file or found for an earlier
    // keyword.
    virtual KeywordResult search(const std::string& keyword,
                                 const std::set<std::string>& known) = 0;

    // Places this search already paid for with their fields are still taken after Stop.
    virtual bool keeps_places_after_stop() const { return false; }
};

}  // namespace varnelo
