#pragma once

#include <memory>
#include <vector>

#include "data/business_data.h"
#include "data/run_journal.h"
#include "places/places_prices.h"
#include "run/run_records.h"
#include "run/run_setup.h"
#include "run/run_start.h"
#include "run/run_view.h"
#include "run/scrape_run_journal.h"

namespace varnelo {

// The body of the worker thread of one run: its phases in turn (search_phase.h, detail_phase.h
// with the look-over of the sites, save_phase.h), with the journal beside them.
class ScrapeRun {
  public:
    ScrapeRun(RunPlan plan, RunSetup setup, RunView& view);
    ~ScrapeRun();

    // Searches, asks for the places' details, looks their sites over and saves them; once.
    void run();

    // Goes on with the run `journal` recorded (its plan this run's, and its boxes in this run's
    // settings): no search it finished is made again and no place it finished is asked for
    // again; then it ends as any run.
    // `lock` holds the journal from the decision on; the run appends to it.
    void resume(const JournalContents& journal, std::shared_ptr<JournalLock> lock);

    // Only the quote before buying: the free requests and the quote lines; nothing bought,
    // no journal and no file written.
    void quote();

    RunOutcome outcome() const { return outcome_; }
    // Places failed the run rather than found nothing: every search made failed, or every
    // details request did (an outage or a refused key, not an empty result).
    bool places_failed() const { return places_failed_; }
    // A search was left incomplete: its journal is kept for a continued run.
    bool search_incomplete() const { return search_incomplete_; }
    // The records collected so far (copy; safe from any thread).
    std::vector<BusinessData> scraped_data() const { return records_.records(); }

  private:
    RunPlan plan_;
    const RunSetup setup_;
    RunView& view_;
    RunRecords records_;
    CostBudget budget_;   // what the run may spend, the interrupted run's spending included
    RunJournal journal_;  // after what it refers to; kept (and held) as long as the run
    RunOutcome outcome_ = RunOutcome::not_started;
    bool places_failed_ = false;
    bool search_incomplete_ = false;
};

}  // namespace varnelo
