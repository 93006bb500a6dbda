/*
 * Carries a run from a typed form, or from the journal of an interrupted run, to its end. With a
 * journal, the caller reads it first, decide turns it and a policy into an action, and the caller
 * carries that out through keep_records or by handing the journal to prepare. A new run gets its
 * RunPlan from plan, or from check_form and then confirm. The session's context is shared by
 * pointer with its runs, while a PreparedRun adds its own sleeper and stop signal to a copy of the
 * setup. Its execute turns a standard exception into a result after trying to save the records.
 */
#include "run/run_session.h"

#include <exception>

#include "common/error_text.h"
#include "common/platform.h"
#include "contacts/email_finder.h"
#include "data/result_files.h"
#include "http/http_client.h"
#include "keys/key_text.h"
#include "places/places_client.h"

namespace varnelo {

namespace {

// The result file is not known for every journal; '?' takes its place so that the log line still
// reads whole.
std::string interrupted_file(const FoundJournal& found) {
    return found.filename.empty() ? std::string("?") : found.filename;
}

// Starts from keep_records and changes to resume when the file is not saved yet and the user says
// yes; without a prompt nobody can, so the records are kept. It relies on decide having dealt with
// none, in_use and newer: those states would reach the question below and could be offered for
// continuing.
InterruptedDecision offer(std::shared_ptr<const FoundJournal> found, LogSink& log,
                          InterruptedRunPrompt* prompt) {
    // The pointer is copied, not moved, because `found` is still read below.
    InterruptedDecision decision{InterruptedDecision::Action::keep_records, found};
    if (found->state == FoundJournal::State::not_resumable) {
        log.log(found->problem);
        if (prompt != nullptr) {
            prompt->tell_not_resumable(*found);
        }
    } else if (!found->contents.saved && prompt != nullptr && prompt->ask_to_continue(*found)) {
        // Its file was saved already: only the journal is left to remove.
        decision.action = InterruptedDecision::Action::resume;
    }
    return decision;
}

// With done 12 and total 40 the line reads "(12 de 40 negocios)". Logging comes before the return
// because the move leaves `found` empty.
InterruptedDecision keep(std::shared_ptr<const FoundJournal> found, LogSink& log) {
    log.log("⏸️ Se encontró una ejecución interrumpida de '" + interrupted_file(*found) +
            "' (" + std::to_string(found->done) + " de " + std::to_string(found->total) +
            " negocios): se guardan sus negocios terminados");
    if (found->state == FoundJournal::State::not_resumable) {
        log.log(found->problem);
    }
    return {InterruptedDecision::Action::keep_records, std::move(found)};
}

InterruptedDecision resume(std::shared_ptr<const FoundJournal> found, LogSink& log) {
    using Action = InterruptedDecision::Action;
    switch (found->state) {
        case FoundJournal::State::none:
            log.log("❌ No hay ninguna ejecución interrumpida que continuar");
            return {Action::refuse, nullptr};
        case FoundJournal::State::in_use:
            log.log(std::string(JOURNAL_IN_USE_LINE));
            return {Action::refuse, nullptr};
        case FoundJournal::State::newer:
            log.log(found->problem);
            return {Action::refuse, nullptr};
        case FoundJournal::State::not_resumable:
            log.log(found->problem);
            // Unlike the other refusals, this one hands the journal back, so that the caller can
            // still save the records it holds.
            return {Action::refuse, std::move(found)};
        case FoundJournal::State::resumable:
            break;
    }
    // Past the switch the journal is resumable, but once its results are in the file there is
    // nothing left to run: finish starts no run.
    if (found->contents.saved) {
        return {Action::finish, std::move(found)};
    }
    return {Action::resume, std::move(found)};
}

}  // namespace

// The settings, key and cache are kept as pointers and copied into each PreparedRun, so they must
// outlive the session and its runs. The sleeper and stop signal stay null here;
// RunSetup::running() must not be called on this context, since it reads through the stop pointer.
RunSession::RunSession(std::filesystem::path program_folder, SettingsStore& settings,
                       const ApiKeyHolder& api_key, NoEmailCache& no_email_cache,
                       std::string ca_file, int email_workers) {
    context_.setup.program_folder = std::move(program_folder);
    context_.setup.settings = &settings;
    context_.setup.api_key = &api_key;
    context_.setup.no_email_cache = &no_email_cache;
    context_.setup.ca_file = std::move(ca_file);
    context_.setup.email_workers = email_workers;
    context_.endpoints = PlacesEndpoints::from_environment();
}

bool RunSession::has_interrupted_run() const {
    return run_journal_present(context_.setup.program_folder);
}

std::shared_ptr<const FoundJournal> RunSession::find_interrupted_run(bool hold) const {
    return std::make_shared<const FoundJournal>(
        find_run_journal(context_.setup.program_folder, context_.setup.api_key->get(), hold));
}

InterruptedDecision RunSession::decide(std::shared_ptr<const FoundJournal> found,
                                       InterruptedPolicy policy, LogSink& log,
                                       InterruptedRunPrompt* prompt) const {
    // Tested before the states below because an explicit request to continue needs an answer even
    // for none and in_use, which the other policies pass over in silence.
    if (policy == InterruptedPolicy::resume) {
        return resume(std::move(found), log);
    }
    if (found->state == FoundJournal::State::none || found->state == FoundJournal::State::in_use) {
        return {};
    }
    if (found->state == FoundJournal::State::newer) {
        // Left as it is: the run goes on without a journal of its own.
        log.log(found->problem);
        return {};
    }
    return policy == InterruptedPolicy::offer ? offer(std::move(found), log, prompt)
                                              : keep(std::move(found), log);
}

bool RunSession::keep_records(const FoundJournal& found, LogSink& log) const {
    return merge_run_journal(context_.setup.program_folder, found, log);
}

std::variant<RunPlan, StartRefusal> RunSession::check_form(const StartForm& form) const {
    return check_start_form(form, context_.setup.api_key->has_key());
}

// The client lives for this call alone. The lambdas hold it by reference, which works because
// confirm_plan calls them before it returns and does not keep them.
std::variant<RunPlan, StartRefusal> RunSession::confirm(RunPlan plan, ServiceChoice choice,
                                                        LogSink& log, CallCounter& counter,
                                                        Sleeper& sleeper) const {
    HttpClient http;
    if (!context_.setup.ca_file.empty()) {
        http.set_ca_file(context_.setup.ca_file);
    }
    PlacesClient places(http, log, counter, sleeper, *context_.setup.settings,
                        *context_.setup.api_key, context_.endpoints);
    return confirm_plan(
        std::move(plan), [&] { return places.check_api_key(choice); },
        context_.setup.settings->fields(),
        [&](const std::string& zone) {
            ZoneLookup lookup = places.look_up_zone(zone);
            // A zone found is counted by the run that searches it; one not found is counted
            // here, each request as it was billed.
            if (!lookup.rect) {
                // A failed lookup of two requests adds two entries, each at its own price. The
                // refusal drops the plan that would have carried them to the run.
                for (const ZoneLookupCall& call : lookup.calls) {
                    counter.increment_api_calls(call_type_name(call.call), call.price);
                }
            }
            return lookup;
        });
}

// A refusal by the form checks comes back before any request is sent.
std::variant<RunPlan, StartRefusal> RunSession::plan(const StartForm& form, ServiceChoice choice,
                                                     LogSink& log, CallCounter& counter,
                                                     Sleeper& sleeper) const {
    auto checked = check_form(form);
    if (const auto* plan = std::get_if<RunPlan>(&checked)) {
        return confirm(*plan, choice, log, counter, sleeper);
    }
    return checked;
}

std::unique_ptr<PreparedRun> RunSession::prepare(const RunPlan& plan, RunView& view,
                                                 StopSignal& stop, Sleeper& sleeper,
                                                 std::shared_ptr<const FoundJournal> resumed,
                                                 std::optional<double> new_max_cost) const {
    return std::make_unique<PreparedRun>(context_, plan, view, stop, sleeper, std::move(resumed),
                                         new_max_cost);
}

// `resumed` may be null; when it is not, its plan must be present, since it is read unchecked. For
// a new run the given plan stands and new_max_cost is ignored.
PreparedRun::PreparedRun(const SessionContext& context, RunPlan plan, RunView& view,
                         StopSignal& stop, Sleeper& sleeper,
                         std::shared_ptr<const FoundJournal> resumed,
                         std::optional<double> new_max_cost)
    : view_(view), resumed_(std::move(resumed)), setup_(context.setup) {
    setup_.sleeper = &sleeper;
    setup_.stop = &stop;
    if (resumed_) {
        // A continued run keeps the plan it was started with, whatever the boxes say now.
        plan = *resumed_->plan;
        // The journal's settings go into a store of this run's own, so the user's boxes are
        // neither overwritten nor read by it. The store is declared before run_ in the class and
        // is therefore destroyed after it.
        own_settings_ = std::make_unique<SettingsStore>();
        put_settings(plan, *own_settings_);
        setup_.settings = own_settings_.get();
        if (new_max_cost) {
            // A cap given when continuing covers the whole run, its spending so far included.
            plan.max_cost = new_max_cost;
        }
    }
    // Built last, when setup_ and the plan are final.
    run_ = std::make_unique<ScrapeRun>(std::move(plan), setup_, view_);
}

PreparedRun::~PreparedRun() = default;

SessionResult PreparedRun::execute() {
    SessionResult result;
    try {
        if (resumed_) {
            run_->resume(resumed_->contents, resumed_->lock);
        } else {
            run_->run();
        }
        result.outcome = run_->outcome();
        result.places_failed = run_->places_failed();
        result.incomplete = run_->search_incomplete();
    } catch (const std::exception& e) {
        // The records are saved before the view hears that the run finished, so a recovery file is
        // already there when files_changed is called.
        keep_collected(e);
        result.outcome = RunOutcome::save_failed;
        result.crashed = true;
        view_.run_finished();
        view_.files_changed();
    }
    return result;
}

void PreparedRun::quote() {
    run_->quote();
}

std::vector<BusinessData> PreparedRun::scraped_data() const {
    return run_->scraped_data();
}

void PreparedRun::keep_collected(const std::exception& error) {
    view_.log(std::string("❌ Error inesperado: ") +
              redact(error.what(), setup_.api_key->get().value_or("")));
    const auto records = run_->scraped_data();
    if (records.empty()) {
        return;
    }
    try {
        // For a continued run these are the journal's fields, not the ones ticked now.
        const auto target =
            save_recovery_file(setup_.program_folder, records, setup_.settings->fields());
        view_.log("💾 Datos recuperados guardados en: " + platform::utf8_of(target));
    } catch (const std::exception& e) {
        view_.log("❌ Error guardando datos: " + spanish_error(e.what()));
    }
}

}  // namespace varnelo
