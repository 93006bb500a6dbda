#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/api_key_holder.h"
#include "common/log_sink.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "data/business_data.h"
#include "data/result_format.h"
#include "data/run_journal.h"
#include "places/places_client.h"
#include "run/lead_filters.h"
#include "run/run_start.h"
#include "run/run_view.h"
#include "run/search_mode.h"
#include "run/zone.h"

namespace varnelo {

class NoEmailCache;

// How a run ended.
enum class RunOutcome { not_started, saved, no_new_results, nothing_saved, save_failed };

// Where a run works and with what, besides its plan: the front end's folder, boxes, key and
// caches, and the run's own waits and stop signal (each run owns its stop signal and records).
struct RunSetup {
    std::filesystem::path program_folder;     // holds data/ and the checkpoint
    const SettingsStore* settings = nullptr;  // the boxes, read live (pacing, fields)
    const ApiKeyHolder* api_key = nullptr;
    NoEmailCache* no_email_cache = nullptr;
    Sleeper* sleeper = nullptr;  // waits of the run; ends early on stop
    StopSignal* stop = nullptr;  // the run's running flag (set = not running)
    // Extra certificate authority for the HTTP clients (tests); empty for the system's.
    std::string ca_file;
    // E-mail lookups of different places run side by side on up to this many threads; 1 runs
    // them one after another in the worker.
    int email_workers = 4;
};

// The body of the worker thread of one run.
class ScrapeRun {
  public:
    ScrapeRun(RunPlan plan, RunSetup setup, RunView& view);
    ~ScrapeRun();

    // Searches, asks for the places' details, looks their sites over and saves them.
    void run();

    // Goes on with the run `journal` recorded (its plan this run's, and its boxes in this run's
    // settings): no search it finished is made again and no place it finished is asked for
    // again; then it ends as any run.
    // `lock` holds the journal from the decision on; the run appends to it.
    void resume(const JournalContents& journal, std::shared_ptr<JournalLock> lock);

    RunOutcome outcome() const { return outcome_; }
    // Places failed the run rather than found nothing: every search made failed, or every
    // details request did (an outage or a refused key, not an empty result).
    bool places_failed() const { return places_failed_; }
    // A search was left incomplete: its journal is kept for a continued run.
    bool search_incomplete() const { return search_incomplete_; }
    // The records collected so far (copy; safe from any thread).
    std::vector<BusinessData> scraped_data() const;

  private:
    // What the search phase found.
    struct Found {
        std::vector<SearchEntry> places;  // new to the file, each once, in the order found
        std::size_t total = 0;            // every place the searches gave, known ones included
        int answered = 0;                 // searches a request of which was answered
        int failed = 0;                   // searches every request of which failed
        std::string last_keyword;
        bool listed = false;      // the journal's list of places: no keyword was searched again
        bool incomplete = false;  // a search left part of its places out (a failing service)
    };
    class RunSearchJournal;
    struct DetailPhase;
    // One place of the detail phase: its record, or nothing when it could not be had.
    struct PlaceStep {
        std::optional<BusinessData> record;
        bool asked_places = false;  // a Places request was made for it: pacing follows
    };

    void log_keywords(const std::vector<std::string>& keywords);
    std::set<std::string> load_known_ids(const std::string& filename, ResultFormat output_format);
    // The keyword or the area search, after its opening lines; none when it cannot search.
    std::unique_ptr<SearchMode> open_search(PlacesClient& places, CostBudget& budget);
    Found search_phase(const std::vector<std::string>& keywords, PlacesClient& places,
                       SearchMode* mode, std::set<std::string>& known_ids);
    // One keyword's places: from the journal when the run it continues searched it.
    std::vector<SearchEntry> search_keyword(std::size_t step, const std::string& keyword,
                                            SearchMode& mode, const PlacesClient& places,
                                            const std::set<std::string>& known_ids, Found& found);
    // A search left incomplete: the places it paid for are saved, the journal is kept for a
    // continued run to search only what is missing, and the run ends as a failed search.
    void end_incomplete(const Found& found, PlacesClient& places, const std::string& filename,
                        ResultFormat output_format);
    // The places of `entries` not known yet join `found`, tagged with their keyword.
    void add_fresh(const std::string& keyword, std::vector<SearchEntry> entries,
                   std::set<std::string>& known_ids, Found& found);
    void end_without_places(const Found& found);
    // True when the budget ended the run (or did not admit even the zone's lookup).
    bool budget_stopped() const;
    // "💵 Coste de esta ejecución: $X": what this run spent, without the run it continues.
    void log_run_cost();
    // After the budget stopped the run: its last line and the progress text say so.
    void end_at_budget(std::size_t saved);
    // The run's cost line, then "🆕 N negocios nuevos · M ya estaban en el archivo (sin coste)",
    // the run's last line unless the budget stopped it.
    void log_outcome(std::size_t added);
    void log_summary(const Found& found);
    // Returns how many records were collected.
    int detail_phase(PlacesClient& places, const SearchMode* mode,
                     const std::vector<SearchEntry>& entries, const std::string& filename);
    // False when the run ends at this place (the budget is spent).
    bool detail_place(DetailPhase& phase, std::size_t index);
    // The collected record: into the results, the checkpoint every 10, and its lines.
    void keep(DetailPhase& phase, const BusinessData& record, std::size_t index, bool replayed);
    // The record from the search result when that holds every field the boxes ask for, else
    // from a details request.
    PlaceStep fetch_place(PlacesClient& places, const SearchEntry& entry, std::size_t index) const;

    // The run's journal (scrape_run_journal.cpp). A failure to write it is logged once; the
    // run then goes on without it.
    void open_journal(CostBudget& budget);
    // The journal's side for the search modes (pages, counted cells).
    SearchJournal& search_journal();
    bool replay_place_list(std::vector<SearchEntry>& combined, std::size_t& total_found);
    bool replay_search(std::size_t step, std::vector<SearchEntry>& entries, int& answered,
                       int& failed);
    void journal_search(std::size_t step, const std::vector<SearchEntry>& entries,
                        const PlacesClient& places, bool answered, bool failed);
    JournalPlace journal_place(const SearchEntry& entry) const;
    void journal_places(const std::vector<SearchEntry>& combined, std::size_t total_found,
                        const PlacesClient& places);
    const std::optional<BusinessData>* journaled_done(std::size_t index) const;
    const BusinessData* journaled_fetched(std::size_t index) const;
    std::optional<BusinessData> search_record(const PlacesClient& places,
                                              const std::string& place_id) const;
    void journal_fetched(std::size_t index, const BusinessData& record);
    void journal_done(std::size_t index, const std::optional<BusinessData>& record);
    // At the run's end: removes the journal (after noting that the file was saved).
    void end_journal(bool saved);
    // Leaves the journal for a continued run, noting the places saved meanwhile.
    void keep_journal(const std::vector<std::string>& saved_ids);
    void write_journal(const std::function<void(RunJournalWriter&)>& write);

    bool running() const { return !setup_.stop->stop_requested(); }
    void close_run(const std::string& filename, ResultFormat output_format,
                   const std::string& last_keyword, int processed);

    RunPlan plan_;
    RunSetup setup_;
    RunView& view_;
    mutable std::mutex data_mutex_;
    std::vector<BusinessData> scraped_data_;
    std::vector<std::string> scraped_ids_;  // the place id of each record, whatever the boxes
    RunOutcome outcome_ = RunOutcome::not_started;
    bool places_failed_ = false;
    bool search_incomplete_ = false;
    std::unique_ptr<RunJournalWriter> journal_;
    const CostBudget* journal_budget_ = nullptr;
    const JournalContents* resumed_ = nullptr;
    std::shared_ptr<JournalLock> resumed_lock_;
    const PlacesClient* places_ = nullptr;  // the run's client, while it runs
    const CostBudget* budget_ = nullptr;    // the run's budget, while it runs
    double spent_before_ = 0.0;             // of that, what the interrupted run had spent
    std::set<std::string> file_ids_;        // the places the result file held at the start
    std::set<std::string> found_in_file_;   // of those, the ones the searches found again
    std::unique_ptr<SearchJournal> search_journal_;
    // Records of places from the search results the journal kept, by place id.
    std::unordered_map<std::string, BusinessData> search_records_;
};

}  // namespace varnelo
