#include "gui/run_controller.h"

#include <QGuiApplication>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <variant>

#include "common/usage_counter.h"
#include "gui/async_task.h"
#include "gui/data/files_tab.h"
#include "gui/dialogs.h"
#include "gui/gui_post.h"
#include "gui/gui_run_view.h"
#include "gui/keys/config_tab.h"
#include "gui/log_view_queue.h"
#include "gui/scraper_tab.h"
#include "gui/shared_state.h"
#include "gui/style.h"

namespace varnelo {

// One run's state: its stop signal, sleeper, view and the session's run. The worker thread holds
// it, and through it the shared state, until the run has ended.
struct ActiveRun {
    std::shared_ptr<SharedState> state;
    int number = 0;
    StopSignal stop;
    std::unique_ptr<Sleeper> sleeper;
    std::unique_ptr<RunView> view;
    std::unique_ptr<PreparedRun> run;  // after what it refers to, so it goes first
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    void mark_done() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
    // Waits up to `seconds` (forever when negative); true once the worker has ended.
    bool wait_done(double seconds) {
        std::unique_lock lock(mutex);
        if (seconds < 0) {
            cv.wait(lock, [this] { return done; });
            return true;
        }
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done; });
    }
};

namespace {

// The log of a Start's worker steps: the file at once, the view through the tab's queue while
// `shown` says so.
class StartLog final : public LogSink, public CallCounter {
  public:
    StartLog(std::shared_ptr<SharedState> state, std::shared_ptr<LogViewQueue> queue,
             std::function<bool()> shown)
        : state_(std::move(state)), queue_(std::move(queue)), shown_(std::move(shown)) {}
    void log(std::string_view message) override {
        state_->logger.info(message);
        queue_->add(ScraperTab::view_line(message), shown_);
    }
    void increment_api_calls(std::string_view, double cost) override {
        state_->usage.increment(cost);
    }

  private:
    std::shared_ptr<SharedState> state_;
    std::shared_ptr<LogViewQueue> queue_;
    std::function<bool()> shown_;
};

// The interrupted run's questions, as message boxes.
class DialogPrompt final : public InterruptedRunPrompt {
  public:
    explicit DialogPrompt(Dialogs& dialogs) : dialogs_(dialogs) {}
    bool ask_to_continue(const FoundJournal& found) override {
        return dialogs_.ask_yes_no(TITLE, q(resume_question(found)));
    }
    void tell_not_resumable(const FoundJournal& found) override {
        dialogs_.warning(
            TITLE, q(found.problem + "\n\nSus negocios terminados se guardan en su archivo."));
    }

  private:
    static inline const QString TITLE = QStringLiteral("Ejecución interrumpida");
    Dialogs& dialogs_;
};

}  // namespace

RunController::RunController(std::shared_ptr<SharedState> state, ScraperTab& tab, FilesTab& files,
                             const ConfigTab& config, Dialogs& dialogs, LogSink& log,
                             Options options, QObject* parent)
    : QObject(parent),
      state_(std::move(state)),
      tab_(tab),
      files_(files),
      config_(config),
      dialogs_(dialogs),
      log_(log),
      options_(std::move(options)),
      post_(std::make_shared<GuiPost>(this)) {
    connect(&tab_, &ScraperTab::start_requested, this, &RunController::start_scraping);
    connect(&tab_, &ScraperTab::stop_requested, this, &RunController::stop_scraping);
    connect(&tab_, &ScraperTab::restart_requested, this, &RunController::refresh_scraper);
}

RunController::~RunController() {
    // A worker or Start step still going finishes on its own; nothing of it reaches us any more.
    post_->close();
    if (current_run_) {
        current_run_->stop.request_stop();
    }
    if (start_stop_) {
        start_stop_->request_stop();
    }
    set_busy(false);
}

RunSession RunController::session() const {
    // Made here, on the window's thread: the environment is not touched from other threads.
    return RunSession(options_.program_folder, state_->settings, state_->api_key,
                      state_->visited_websites_no_email, options_.ca_file);
}

void RunController::show_refusal(const StartRefusal& refusal) {
    dialogs_.error(q(refusal.title), q(refusal.message));
}

void RunController::set_busy(bool busy) {
    if (busy != busy_) {
        busy_ = busy;
        busy ? QGuiApplication::setOverrideCursor(Qt::BusyCursor)
             : QGuiApplication::restoreOverrideCursor();
    }
}

void RunController::set_start_number(int start) {
    start_number_ = start;
    live_start_->store(start);
}

int RunController::begin_start() {
    set_start_number(++last_start_number_);
    text_before_start_ = tab_.progress_text();
    start_stop_ = std::make_shared<StopSignal>();
    tab_.set_start_enabled(false);
    return start_number_;
}

void RunController::end_start() {
    set_start_number(0);
    start_stop_.reset();
    set_busy(false);
    tab_.set_progress_text(text_before_start_);
    tab_.set_start_enabled(!run_active());
}

void RunController::offer_resume() {
    if (run_active() || key_check_pending() || restarting_) {
        return;
    }
    const int start = begin_start();
    // A continued run has ended its Start already, and runs now.
    settle_interrupted_run(start, [this](bool resumed) {
        if (!resumed) {
            end_start();
        }
    });
}

void RunController::settle_interrupted_run(int start, std::function<void(bool resumed)> next) {
    if (!session().has_interrupted_run()) {
        next(false);  // the usual case: nothing to read, Start goes straight on
        return;
    }
    set_busy(true);
    // Not held while the question waits for an answer: a run started meanwhile elsewhere may
    // continue it, and the answer is checked against the journal as it is then.
    run_then_callback(
        this, [session = session(), state = state_] { return session.find_interrupted_run(false); },
        [this, start, next = std::move(next)](std::shared_ptr<const FoundJournal> found) {
            if (!start_current(start)) {
                return;  // Restart forgot this Start
            }
            DialogPrompt prompt(dialogs_);
            set_busy(false);
            const InterruptedDecision decision =
                session().decide(found, InterruptedPolicy::offer, log_, &prompt);
            if (!start_current(start)) {
                return;
            }
            switch (decision.action) {
                case InterruptedDecision::Action::resume:
                    continue_interrupted_run(start, next);
                    return;
                case InterruptedDecision::Action::keep_records:
                    keep_interrupted_records(start, next);
                    return;
                default:
                    next(false);
                    return;
            }
        });
}

void RunController::read_held_journal(
    int start, std::function<void(std::shared_ptr<const FoundJournal>)> then) {
    set_busy(true);
    run_then_callback(
        this, [session = session(), state = state_] { return session.find_interrupted_run(); },
        [this, start, then = std::move(then)](std::shared_ptr<const FoundJournal> found) {
            if (start_current(start)) {
                then(std::move(found));
            }
        });
}

void RunController::continue_interrupted_run(int start, std::function<void(bool resumed)> next) {
    read_held_journal(
        start, [this, start, next = std::move(next)](std::shared_ptr<const FoundJournal> found) {
            set_busy(false);
            // As `run --resume`: another run continuing it meanwhile wins, and this one says so.
            const InterruptedDecision decision =
                session().decide(found, InterruptedPolicy::resume, log_);
            switch (decision.action) {
                case InterruptedDecision::Action::resume:
                    end_start();
                    // The form says what runs while it runs; what the user typed comes back after.
                    tab_.show_plan(*decision.journal->plan);
                    begin_run(*decision.journal->plan, decision.journal);
                    next(true);
                    return;
                case InterruptedDecision::Action::refuse:
                    if (!decision.journal) {
                        end_start();  // nothing to do but say why
                        next(true);
                        return;
                    }
                    break;
                default:
                    break;
            }
            save_interrupted_records(start, decision.journal, next);
        });
}

void RunController::keep_interrupted_records(int start, std::function<void(bool resumed)> next) {
    read_held_journal(
        start, [this, start, next = std::move(next)](std::shared_ptr<const FoundJournal> found) {
            const bool ours = found->state == FoundJournal::State::resumable ||
                              found->state == FoundJournal::State::not_resumable;
            if (!ours) {
                set_busy(false);
                next(false);  // gone, or another run holds it now
                return;
            }
            save_interrupted_records(start, found, next);
        });
}

void RunController::save_interrupted_records(int start, std::shared_ptr<const FoundJournal> found,
                                             std::function<void(bool resumed)> next) {
    // Saving may wait for another program's save of the same file.
    set_busy(true);
    run_then_callback(
        this,
        [session = session(), state = state_, journal = std::move(found),
         queue = tab_.log_queue()] {
            StartLog log(state, queue, {});
            return session.keep_records(*journal, log);
        },
        [this, start, next = std::move(next)](bool) {
            files_.refresh_json_files();
            if (start_current(start)) {
                set_busy(false);
                next(false);
            }
        });
}

void RunController::start_scraping() {
    // One run at a time, however Start is asked for: a second would wait and then buy again.
    if (run_active() || key_check_pending() || restarting_) {
        return;
    }
    const int start = begin_start();
    settle_interrupted_run(start, [this, start](bool resumed) {
        if (!resumed) {
            check_and_confirm(start);
        }
    });
}

void RunController::check_and_confirm(int start) {
    const RunSession run_session = session();
    auto checked = run_session.check_form(tab_.start_form());
    if (const auto* refusal = std::get_if<StartRefusal>(&checked)) {
        end_start();
        show_refusal(*refusal);
        return;
    }
    // The window now belongs to this start: a stopped run still closing no longer updates it.
    state_->current_run.store(0);
    tab_.set_progress_text(QStringLiteral("Validando API Key..."));

    // Its lines are shown while this Start is the one under way.
    auto shown = [live = live_start_, start] { return live->load() == start; };
    run_then_callback(
        this,
        [run_session, state = state_, stop = start_stop_, plan = std::get<RunPlan>(checked),
         choice = config_.places_service_choice(), queue = tab_.log_queue(),
         shown = std::move(shown)] {
            StartLog log(state, queue, shown);
            StoppableSleeper sleeper(*stop);
            std::variant<RunPlan, StartRefusal> verdict;
            try {
                verdict = run_session.confirm(plan, choice, log, log, sleeper);
            } catch (const std::exception&) {
                // Not accepted: the refusal box tells the user.
                RunPlan refused = plan;
                verdict = *apply_key_check(refused, KeyCheck{});
            }
            return verdict;
        },
        [this, start](std::variant<RunPlan, StartRefusal> verdict) {
            finish_start(start, std::move(verdict));
        });
}

void RunController::finish_start(int start, std::variant<RunPlan, StartRefusal> verdict) {
    if (!start_current(start)) {
        return;  // Restart forgot it
    }
    end_start();
    if (const auto* refusal = std::get_if<StartRefusal>(&verdict)) {
        // The key check and a zone lookup are counted, even when Start is refused.
        tab_.show_usage(q(state_->usage.stats_line()));
        show_refusal(*refusal);
        return;
    }
    begin_run(std::get<RunPlan>(verdict));
}

void RunController::begin_run(const RunPlan& plan, std::shared_ptr<const FoundJournal> resumed) {
    state_->is_scraping.store(true);
    tab_.set_running(true);

    auto previous = current_run_;
    auto run = std::make_shared<ActiveRun>();
    run->state = state_;
    run->number = ++last_run_number_;
    run->sleeper = options_.make_sleeper ? options_.make_sleeper(run->stop)
                                         : std::make_unique<StoppableSleeper>(run->stop);
    run->view = std::make_unique<GuiRunView>(
        state_, post_, &tab_, [this] { files_.refresh_json_files(); }, run->number, &dialogs_);
    run->run = session().prepare(plan, *run->view, run->stop, *run->sleeper, std::move(resumed));
    current_run_ = run;
    state_->current_run.store(run->number);

    // The worker owns its run's state and does not keep the process alive; the view tells the
    // window how it ends, so nothing is left to call back.
    run_then_callback(
        this,
        [run, previous] {
            // Only one worker acts at a time: a stopped predecessor first finishes its closing.
            if (previous) {
                previous->wait_done(-1);
            }
            const SessionResult result = run->run->execute();
            run->mark_done();
            return result;
        },
        [this, number = run->number](const SessionResult& result) {
            if (result.incomplete && state_->current_run.load() == number) {
                dialogs_.warning(
                    QStringLiteral("Búsqueda incompleta"),
                    QStringLiteral(
                        "El servicio de Google falló varias veces y no se pudo buscar toda la "
                        "zona.\n\nLos negocios encontrados se han guardado. Al pulsar «Iniciar "
                        "Scraping» se ofrece continuar la ejecución y buscar solo lo que falta."));
            }
        });
}

void RunController::stop_scraping() {
    state_->is_scraping.store(false);
    if (current_run_) {
        current_run_->stop.request_stop();
    }
    tab_.set_running(false);
    tab_.set_progress_text(QStringLiteral("Detenido por el usuario"));
    log_.log("🛑 Scraping detenido por el usuario");
}

void RunController::refresh_scraper() {
    if (restarting_) {
        return;
    }
    if (state_->is_scraping.load()) {
        stop_scraping();
        if (current_run_ && !current_run_->wait_done(0)) {
            log_.log("⏳ Esperando a que termine el scraping actual...");
            // From here on, anything the old worker sends is dropped; the wait is a worker's.
            state_->current_run.store(0);
            restarting_ = true;
            tab_.set_start_enabled(false);
            set_busy(true);
            run_then_callback(
                this, [run = current_run_] { return run->wait_done(5.0); },
                [this](bool finished) {
                    if (!finished) {
                        log_.log(
                            "⚠️ El thread de scraping no terminó, pero se reiniciará "
                            "la interfaz");
                    }
                    restarting_ = false;
                    set_busy(false);
                    reset_tab();
                });
            return;
        }
    }
    reset_tab();
}

void RunController::reset_tab() {
    // From here on, anything the old worker or a Start under way still sends is dropped.
    state_->current_run.store(0);
    if (start_stop_) {
        start_stop_->request_stop();
    }
    set_start_number(0);
    start_stop_.reset();
    set_busy(false);

    tab_.clear_log();
    tab_.set_progress_value(0);
    tab_.set_progress_text(QStringLiteral("Listo para comenzar"));

    state_->usage.reset();
    tab_.show_usage(q(format_usage_line(0, 0.0)));
    state_->visited_websites_no_email.clear();
    tab_.set_running(false);
    files_.refresh_json_files();
    files_.clear_preview();
    log_.log("🔄 Aplicación reiniciada - Lista para nuevo scraping");
}

bool RunController::run_active() const {
    return state_->is_scraping.load();
}

bool RunController::worker_finished() const {
    return !current_run_ || current_run_->wait_done(0);
}

std::vector<BusinessData> RunController::scraped_data() const {
    if (!current_run_ || !current_run_->run || state_->current_run.load() == 0) {
        return {};
    }
    return current_run_->run->scraped_data();
}

}  // namespace varnelo
