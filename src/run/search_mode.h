#pragma once

#include <set>
#include <string>
#include <vector>

#include "places/places_protocol.h"
#include "run/quote.h"
#include "run/search_journal.h"

namespace varnelo {

// What the search of one keyword gave.
struct KeywordResult {
    std::vector<SearchEntry> entries;  // the known places included
    bool answered = false;             // a request of it was answered
    bool failed = false;               // every request it sent failed
    // Part of the search is missing (a request still failed after its tries): the run saves
    // what it has, keeps its journal for a continued run to search only what is missing, and
    // ends as a failed search does.
    bool incomplete = false;
};

// How a run searches for each keyword's places. The run opens one at its start (which logs its
// opening lines) and then asks it keyword after keyword.
class SearchMode {
  public:
    virtual ~SearchMode() = default;

    // The places of `keyword`, the `step`th of the plan; `known` holds those in the result file
    // or found for an earlier keyword. What it asks for goes into `journal` as it goes, and
    // what the journal already holds (a continued run) is not asked for again.
    virtual KeywordResult search(std::size_t step, const std::string& keyword,
                                 const std::set<std::string>& known, SearchJournal& journal) = 0;

    // What the search of `keyword` will buy, found with free requests only (or a ceiling where
    // none can tell). The search of the same step that follows reuses what they found.
    virtual KeywordQuote quote(std::size_t step, const std::string& keyword,
                               const std::set<std::string>& known, SearchJournal& journal,
                               const QuotePrices& prices) = 0;

    // Places this search already paid for with their fields are still taken after Stop.
    virtual bool keeps_places_after_stop() const { return false; }
};

}  // namespace varnelo
