#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/log_sink.h"
#include "data/business_data.h"
#include "data/run_journal.h"
#include "places/places_client.h"
#include "places/places_prices.h"
#include "run/run_setup.h"
#include "run/run_start.h"
#include "run/search_journal.h"

namespace varnelo {

// The journal side of a scrape run: what it writes as it goes, and what a continued run takes
// from the journal of the run it continues instead of asking Places again. A failure to write
// it is logged once; the run then goes on without it. It lives as long as its run: a journal
// left for a continued run stays held until then.
class RunJournal {
  public:
    RunJournal(RunPlan& plan, const RunSetup& setup, CostBudget& budget, LogSink& log);
    ~RunJournal();

    // -- The run it continues. `journal` stays alive until let_go().
    // False when the journal was read without its lock and another run took it since.
    bool continue_from(const JournalContents& journal, std::shared_ptr<JournalLock> lock);
    // After the run: the continued journal's contents and lock are forgotten.
    void let_go();
    // The continued run's journal; nothing for a new run.
    const JournalContents* continued() const { return continued_; }

    // Opens the journal as the run starts (a continued run appends to its own); its plan line
    // takes the boxes as they stand.
    void open();

    // -- What the continued run already had.
    bool replay_place_list(std::vector<SearchEntry>& combined, std::size_t& total_found) const;
    bool replay_search(std::size_t step, std::vector<SearchEntry>& entries, int& answered,
                       int& failed) const;
    const std::optional<BusinessData>* done(std::size_t index) const;
    const BusinessData* fetched(std::size_t index) const;
    // The record of a place from its search result, this run's or the continued one's.
    std::optional<BusinessData> search_record(const PlacesClient& places,
                                              const std::string& place_id) const;

    // -- What this run writes.
    // The search modes' pages and cells, for one run's searches through `places`.
    std::unique_ptr<SearchJournal> for_searches(const PlacesClient& places);
    void add_search(std::size_t step, const std::vector<SearchEntry>& entries,
                    const PlacesClient& places, bool answered, bool failed);
    void add_places(const std::vector<SearchEntry>& combined, std::size_t total_found,
                    const PlacesClient& places);
    void add_fetched(std::size_t index, const BusinessData& record);
    void add_done(std::size_t index, const std::optional<BusinessData>& record);
    // At the run's end: removes the journal (after noting that the file was saved).
    void end(bool saved);
    // Leaves the journal for a continued run, noting the places saved meanwhile.
    void keep(const std::vector<std::string>& saved_ids);

  private:
    class Searches;

    JournalPlace place_of(const SearchEntry& entry, const PlacesClient& places) const;
    void write(const std::function<void(RunJournalWriter&)>& write);

    RunPlan& plan_;
    const RunSetup& setup_;
    CostBudget& budget_;
    LogSink& log_;
    std::unique_ptr<RunJournalWriter> writer_;
    const JournalContents* continued_ = nullptr;
    std::shared_ptr<JournalLock> continued_lock_;
    // Records of places from the search results the continued journal kept, by place id.
    std::unordered_map<std::string, BusinessData> search_records_;
};

}  // namespace varnelo
