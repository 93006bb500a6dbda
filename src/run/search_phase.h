#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "places/places_client.h"
#include "places/places_prices.h"
#include "run/quote.h"
#include "run/run_setup.h"
#include "run/run_start.h"
#include "run/run_view.h"
#include "run/scrape_run_journal.h"
#include "run/search_mode.h"

namespace varnelo {

// What the search phase found.
struct FoundPlaces {
    std::vector<SearchEntry> places;  // new to the file, each once, in the order found
    std::size_t total = 0;            // every place the searches gave, known ones included
    int answered = 0;                 // searches a request of which was answered
    int failed = 0;                   // searches every request of which failed
    std::string last_keyword;
    bool listed = false;      // the journal's list of places: no keyword was searched again
    bool incomplete = false;  // a search left part of its places out (a failing service)
    std::set<std::string> found_in_file;  // places of the result file the searches found again
    int billed_pages = 0;                 // search pages this run paid for, and their cost
    double billed_pages_cost = 0.0;
    bool declined = false;  // "No" to the question before buying: nothing was bought
};

// The first phase of a run: its opening lines, the places its result file holds, then every
// keyword's search (or the continued run's list), each place new to the file kept once.
class SearchPhase {
  public:
    SearchPhase(const RunPlan& plan, const RunSetup& setup, RunView& view, PlacesClient& places,
                CostBudget& budget, RunJournal& journal);
    ~SearchPhase();

    FoundPlaces run();
    // Only the quote before buying: the opening lines, the free requests and the quote lines.
    void quote_only();
    // The keyword or the area search, for the detail phase; none when it could not search.
    const SearchMode* mode() const { return mode_.get(); }

    // "📊 Resumen de búsquedas", before the detail phase.
    static void log_summary(const FoundPlaces& found, RunView& view);

  private:
    void log_opening();
    std::set<std::string> load_known_ids();
    // Every keyword's search (or the continued run's list) into `found`.
    void search_all(FoundPlaces& found, std::set<std::string>& known_ids);
    // Each keyword's quote, logged with the total.
    RunQuote quote_keywords(std::set<std::string> known);
    // The quote of a new run's keywords and, above the setting, the question; false for "No".
    bool quote_first(const std::set<std::string>& known_ids, bool ask);
    // The keyword or the area search, after its opening lines; none when it cannot search.
    std::unique_ptr<SearchMode> open_search();
    // One keyword's places: from the journal when the run it continues searched it.
    std::vector<SearchEntry> search_keyword(std::size_t step, const std::string& keyword,
                                            const std::set<std::string>& known_ids,
                                            FoundPlaces& found);
    // The places of `entries` not known yet join `found`, tagged with their keyword.
    void add_fresh(const std::string& keyword, std::vector<SearchEntry> entries,
                   std::set<std::string>& known_ids, FoundPlaces& found);

    const RunPlan& plan_;
    const RunSetup& setup_;
    RunView& view_;
    PlacesClient& places_;
    CostBudget& budget_;
    RunJournal& journal_;
    std::unique_ptr<SearchJournal> searches_;  // the search modes' side of the journal
    std::unique_ptr<SearchMode> mode_;
    std::set<std::string> file_ids_;  // the places the result file held at the start
};

}  // namespace varnelo
