#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/api_key_holder.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "places/places_connection.h"
#include "run/run_resume.h"
#include "run/run_start.h"
#include "run/run_view.h"
#include "run/scrape_run.h"

namespace varnelo {

// What a front end shares with every run it starts.
struct SessionContext {
    // The program folder (data/, the checkpoint and the journal), the boxes as the user left
    // them, the key, the caches and the HTTP options; the sleeper and stop signal are each run's.
    RunSetup setup;
    PlacesEndpoints endpoints;  // read once on the front end's thread: the environment is not
                                // read from other threads
};

// What Start does with an interrupted run it finds.
enum class InterruptedPolicy {
    offer,   // ask whether to continue one that can be (the window); otherwise keep its records
    keep,    // keep its finished records and start anew (a new run from the command line)
    resume,  // continue it, or say why it cannot be (run --resume)
};

// The decision about an interrupted run.
struct InterruptedDecision {
    enum class Action {
        none,          // no journal, or one another run is writing: start as usual
        resume,        // continue it
        keep_records,  // save its finished records into its file, then go on
        refuse,        // nothing to continue (run --resume): its records were kept where possible
        finish,        // its file was already saved (run --resume): the journal is removed, no run
    };
    Action action = Action::none;
    std::shared_ptr<const FoundJournal> journal;
};

// What the session asks the user about an interrupted run (policy `offer`).
class InterruptedRunPrompt {
  public:
    virtual ~InterruptedRunPrompt() = default;
    // "¿Continuarla?" for a run that can be continued.
    virtual bool ask_to_continue(const FoundJournal& found) = 0;
    // A run that cannot be continued (its problem already logged): its records are kept.
    virtual void tell_not_resumable(const FoundJournal& found) = 0;
};

// How a run ended, for the front end.
struct SessionResult {
    RunOutcome outcome = RunOutcome::not_started;
    bool places_failed = false;  // Places failed the run rather than found nothing
    bool crashed = false;        // an unexpected error ended it; its records were saved apart
    bool incomplete = false;     // a search was left incomplete: the run can be continued
};

class PreparedRun;

// The one front door of a run, for the window and the command line: the checks before it, the
// key check and the zone lookup, the interrupted run, the run's settings, and the run itself,
// guarded. Steps that block (network, files) are marked; the window calls them off its thread.
class RunSession {
  public:
    // The front end gives what is its own; the session reads the Places addresses from the
    // environment here, on the front end's thread.
    RunSession(std::filesystem::path program_folder, SettingsStore& settings,
               const ApiKeyHolder& api_key, NoEmailCache& no_email_cache, std::string ca_file = {},
               int email_workers = 4);

    // -- The interrupted run of the program folder.
    // Whether a journal is there at all (one look at the folder; does not block).
    bool has_interrupted_run() const;
    // Reads the journal (files; blocks). With `hold`, the result keeps the journal locked until
    // it (and the run continuing it) is gone: no other run can continue it meanwhile.
    std::shared_ptr<const FoundJournal> find_interrupted_run(bool hold = true) const;
    // Decides under `policy` and logs why; asks `prompt` (offer only). Touches no file.
    InterruptedDecision decide(std::shared_ptr<const FoundJournal> found, InterruptedPolicy policy,
                               LogSink& log, InterruptedRunPrompt* prompt = nullptr) const;
    // Saves the finished records of `found` into its file and removes the journal; false when
    // they could not be saved (the journal stays). Files; blocks (it may wait for another save).
    bool keep_records(const FoundJournal& found, LogSink& log) const;

    // -- The plan.
    // The checks that need no network, in Start's order.
    std::variant<RunPlan, StartRefusal> check_form(const StartForm& form) const;
    // The key check with the service `choice` names, then the field boxes, then the lookup of a
    // zone given by name, all through the Places client. Network; blocks.
    std::variant<RunPlan, StartRefusal> confirm(RunPlan plan, ServiceChoice choice, LogSink& log,
                                                CallCounter& counter, Sleeper& sleeper) const;
    // Both, in order.
    std::variant<RunPlan, StartRefusal> plan(const StartForm& form, ServiceChoice choice,
                                             LogSink& log, CallCounter& counter,
                                             Sleeper& sleeper) const;

    // -- The run: set up once from the plan (or the continued run's journal).
    // `new_max_cost`: for a continued run, a budget that replaces the one it was started with.
    std::unique_ptr<PreparedRun> prepare(const RunPlan& plan, RunView& view, StopSignal& stop,
                                         Sleeper& sleeper,
                                         std::shared_ptr<const FoundJournal> resumed = nullptr,
                                         std::optional<double> new_max_cost = std::nullopt) const;

  private:
    SessionContext context_;
};

// One run, as the session prepared it: its plan whole (a continued run's from its journal) and
// where it runs. The front end keeps it (and the view, stop signal and sleeper it was given)
// alive until execute() has returned.
class PreparedRun {
  public:
    PreparedRun(const SessionContext& context, RunPlan plan, RunView& view, StopSignal& stop,
                Sleeper& sleeper, std::shared_ptr<const FoundJournal> resumed,
                std::optional<double> new_max_cost = std::nullopt);
    ~PreparedRun();

    // Runs to its end. Never throws: an unexpected error ends it as a failed save does (its
    // records into a recovery file, a ❌ line, the view told the run finished).
    SessionResult execute();
    // Only the quote before buying (a new run's): nothing bought or written.
    void quote();

    // The records collected so far (copy; safe from any thread).
    std::vector<BusinessData> scraped_data() const;

  private:
    void keep_collected(const std::exception& error);

    RunView& view_;
    std::shared_ptr<const FoundJournal> resumed_;
    std::unique_ptr<SettingsStore> own_settings_;  // a continued run's, from its journal
    RunSetup setup_;                               // a copy of what the run was given
    std::unique_ptr<ScrapeRun> run_;
};

}  // namespace varnelo
