#pragma once

#include <cstddef>
#include <string>

#include "places/places_client.h"
#include "places/places_prices.h"
#include "run/run_records.h"
#include "run/run_setup.h"
#include "run/run_start.h"
#include "run/run_view.h"
#include "run/scrape_run_journal.h"
#include "run/search_phase.h"

namespace varnelo {

// The last phase of a run: the records into the result file (or a recovery file), the journal
// removed or kept for a continued run, the run's last lines, and how it ended. Each ending
// tells the view the run finished.
class SavePhase {
  public:
    // `spent_before`: what the run it continues had spent (none of this run's cost).
    SavePhase(const RunPlan& plan, const RunSetup& setup, RunView& view, const CostBudget& budget,
              double spent_before, RunJournal& journal, RunRecords& records,
              const FoundPlaces& found);

    // The searches found no place new to the file.
    void without_places();
    // A search was left incomplete: the places it paid for are saved, the journal is kept for a
    // continued run to search only what is missing, and the run ends as a failed search.
    void incomplete(const PlacesClient& places);
    // After the detail phase, which collected `processed` records.
    void close(int processed, bool places_failed);

    RunOutcome outcome() const { return outcome_; }
    bool places_failed() const { return places_failed_; }
    bool search_incomplete() const { return search_incomplete_; }

  private:
    // True when the budget ended the run (or did not admit even the zone's lookup).
    bool budget_stopped() const;
    // "💵 Coste de esta ejecución: $X": what this run spent, without the run it continues.
    void log_run_cost();
    // After the budget stopped the run: its last line and the progress text say so.
    void end_at_budget(std::size_t saved);
    // The run's cost line, then "🆕 N negocios nuevos · M ya estaban en el archivo (sin coste)",
    // the run's last line unless the budget stopped it; on the classic service, when the search
    // pages that listed the file's places were billed, what they cost comes between, and the
    // known places are "(no se volvieron a comprar)".
    void log_outcome(std::size_t added);
    // The records could not be saved into the result file: a recovery file keeps them.
    void save_failed(const RunRecords::Held& held, const std::string& error);

    const RunPlan& plan_;
    const RunSetup& setup_;
    RunView& view_;
    const CostBudget& budget_;
    double spent_before_ = 0.0;
    RunJournal& journal_;
    RunRecords& records_;
    const FoundPlaces& found_;
    RunOutcome outcome_ = RunOutcome::not_started;
    bool places_failed_ = false;
    bool search_incomplete_ = false;
};

}  // namespace varnelo
