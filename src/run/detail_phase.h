#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "data/business_data.h"
#include "places/places_client.h"
#include "run/email_lookup.h"
#include "run/lead_filters.h"
#include "run/pacing.h"
#include "run/release_queue.h"
#include "run/run_records.h"
#include "run/run_setup.h"
#include "run/run_start.h"
#include "run/run_view.h"
#include "run/scrape_run_journal.h"
#include "run/search_mode.h"

namespace varnelo {

// The second phase of a run: each place found becomes a record (from its search result, the
// continued run's journal or a details request), goes through the filters and the look-over of
// its web site (the e-mail lookup step), and is kept in the run's records in the order found.
class DetailPhase {
  public:
    DetailPhase(const RunPlan& plan, const RunSetup& setup, RunView& view, PlacesClient& places,
                RunJournal& journal, RunRecords& records, const std::vector<SearchEntry>& entries);

    // Returns how many records were collected. `mode` is the search that found the places.
    int run(const SearchMode* mode);
    // Every details request made failed (an outage or a refused key, not an empty result).
    bool places_failed() const { return details_asked_ > 0 && details_failed_ == details_asked_; }

  private:
    // One place: its record, or nothing when it could not be had.
    struct PlaceStep {
        std::optional<BusinessData> record;
        bool asked_places = false;  // a Places request was made for it: pacing follows
    };

    // False when the run ends at this place (the budget is spent).
    bool detail_place(std::size_t index);
    // The collected record: into the results, the checkpoint every 10, and its lines.
    void keep(const BusinessData& record, std::size_t index, bool replayed);
    // The record from the search result when that holds every field the boxes ask for, else
    // from a details request.
    PlaceStep fetch_place(const SearchEntry& entry, std::size_t index) const;

    const RunPlan& plan_;
    const RunSetup& setup_;
    RunView& view_;
    PlacesClient& places_;
    RunJournal& journal_;
    RunRecords& records_;
    const std::vector<SearchEntry>& entries_;
    LeadSieve sieve_;
    Pacing pacing_;
    EmailLookup email_;
    ReleaseQueue queue_;
    int processed_ = 0;       // records collected
    int details_asked_ = 0;   // details requests made while running
    int details_failed_ = 0;  // of those, the ones that gave no record
};

}  // namespace varnelo
