#include "run/scrape_run.h"

#include "http/http_client.h"
#include "places/places_client.h"
#include "run/detail_phase.h"
#include "run/run_resume.h"
#include "run/save_phase.h"
#include "run/search_phase.h"

namespace varnelo {

ScrapeRun::ScrapeRun(RunPlan plan, RunSetup setup, RunView& view)
    : plan_(std::move(plan)),
      setup_(std::move(setup)),
      view_(view),
      budget_(plan_.max_cost),
      journal_(plan_, setup_, budget_, view) {}

ScrapeRun::~ScrapeRun() = default;

namespace {

// The Places client of one run, over its own HTTP client.
struct RunPlaces {
    HttpClient http;
    PlacesClient places;
    RunPlaces(const RunPlan& plan, const RunSetup& setup, RunView& view, CostBudget& budget)
        : places(http, view, view, *setup.sleeper, *setup.settings, *setup.api_key) {
        http.set_stop_signal(setup.stop);
        if (!setup.ca_file.empty()) {
            http.set_ca_file(setup.ca_file);
        }
        places.set_service(plan.service);
        places.set_budget(&budget);
        places.set_extra_fields(filter_fields(plan.filters));
        places.set_search_scope(plan.scope);
    }
};

}  // namespace

void ScrapeRun::quote() {
    RunPlaces run_places(plan_, setup_, view_, budget_);
    // The journal is never opened: nothing is written.
    SearchPhase(plan_, setup_, view_, run_places.places, budget_, journal_).quote_only();
    outcome_ = RunOutcome::nothing_saved;
    view_.set_progress_text("Presupuesto calculado");
    view_.run_finished();
}

void ScrapeRun::run() {
    RunPlaces run_places(plan_, setup_, view_, budget_);
    PlacesClient& places = run_places.places;

    journal_.open();
    const double spent_before = budget_.spent();
    SearchPhase search(plan_, setup_, view_, places, budget_, journal_);
    const FoundPlaces found = search.run();
    if (found.declined) {
        // Nothing was bought: nothing to continue or to save.
        journal_.end(false);
        outcome_ = RunOutcome::nothing_saved;
        view_.set_progress_text("Compra cancelada");
        view_.run_finished();
        return;
    }
    SavePhase save(plan_, setup_, view_, budget_, spent_before, journal_, records_, found);
    if (found.incomplete) {
        save.incomplete(places);
    } else if (found.places.empty()) {
        save.without_places();
    } else {
        if (!found.listed) {
            journal_.add_places(found.places, found.total, places);
        }
        SearchPhase::log_summary(found, view_);
        int processed = 0;
        bool details_failed = false;
        {
            // Its e-mail lookups are over before anything is saved.
            DetailPhase details(plan_, setup_, view_, places, journal_, records_, found.places);
            processed = details.run(search.mode());
            details_failed = details.places_failed();
        }
        save.close(processed, details_failed);
    }
    outcome_ = save.outcome();
    places_failed_ = save.places_failed();
    search_incomplete_ = save.search_incomplete();
}

void ScrapeRun::resume(const JournalContents& journal, std::shared_ptr<JournalLock> lock) {
    if (!journal_.continue_from(journal, std::move(lock))) {
        view_.log(std::string(JOURNAL_IN_USE_LINE));
        outcome_ = RunOutcome::not_started;
        view_.run_finished();
        return;
    }
    // The journal is its caller's: it is not looked at once the run is over, however it ends.
    struct LetGo {
        RunJournal& journal;
        ~LetGo() { journal.let_go(); }
    } let_go{journal_};
    run();
}

}  // namespace varnelo
