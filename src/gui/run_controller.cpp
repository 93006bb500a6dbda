#include "gui/run_controller.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "common/usage_counter.h"
#include "http/http_client.h"
#include "places/key_check.h"
#include "places/places_connection.h"
#include "run/scrape_run.h"
#include "gui/data/files_tab.h"
#include "gui/dialogs.h"
#include "gui/gui_post.h"
#include "gui/gui_run_view.h"
#include "gui/keys/config_tab.h"
#include "gui/scraper_tab.h"
#include "gui/shared_state.h"
#include "gui/style.h"

namespace varnelo {

// One run's state: its stop signal, sleeper, worker and completion. The worker thread holds it,
// and through it the shared state, until the run has ended.
struct ActiveRun {
    std::shared_ptr<SharedState> state;
    int number = 0;
    StopSignal stop;
    std::unique_ptr<Sleeper> sleeper;
    std::unique_ptr<RunView> view;
    std::unique_ptr<ScrapeRun> run;
    // A continued run: its journal, and settings of its own from the journal's plan.
    std::shared_ptr<const FoundJournal> resumed;
    std::unique_ptr<SettingsStore> resumed_settings;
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

// The key check's log, written from its thread: the file at once, the view on the GUI thread.
class KeyCheckLog final : public LogSink {
  public:
    KeyCheckLog(std::shared_ptr<SharedState> state, std::function<void(QString)> show)
        : state_(std::move(state)), show_(std::move(show)) {}
    void log(std::string_view message) override {
        state_->logger.info(message);
        show_(ScraperTab::view_line(message));
    }

  private:
    std::shared_ptr<SharedState> state_;
    std::function<void(QString)> show_;
};

// What the key check thread needs, copied so that it depends on nothing the window owns.
struct KeyCheckJob {
    std::string key;
    ServiceChoice choice = ServiceChoice::automatic;
    PlacesEndpoints endpoints;
    std::string ca_file;
    std::optional<std::string> zone;  // a zone name to look up once the key is accepted
};

KeyCheck check_key(const KeyCheckJob& job, LogSink& log, std::optional<ZoneLookup>& zone) {
    HttpClient http;
    if (!job.ca_file.empty()) {
        http.set_ca_file(job.ca_file);
    }
    ApiKeyHolder key;
    key.set(job.key);
    PlacesConnection connection(http, key, job.endpoints);
    KeyCheck check = check_places_key(connection, log, job.choice);
    // Off the GUI thread too; only where area search can run.
    if (check.valid && check.service == PlacesService::places_new && job.zone) {
        zone = find_zone(connection, *job.zone);
    }
    return check;
}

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
    // A worker or key check still going finishes on its own; nothing of it reaches us any more.
    post_->close();
    if (current_run_) {
        current_run_->stop.request_stop();
    }
}

void RunController::show_refusal(const StartRefusal& refusal) {
    dialogs_.error(q(refusal.title), q(refusal.message));
}

bool RunController::offer_resume() {
    if (run_active() || key_check_pending()) {
        return false;
    }
    auto found = std::make_shared<FoundJournal>(
        find_run_journal(options_.program_folder, state_->api_key.get()));
    const QString title = QStringLiteral("Ejecución interrumpida");
    switch (found->state) {
        case FoundJournal::State::none:
        case FoundJournal::State::in_use:
            return false;
        case FoundJournal::State::not_resumable:
            log_.log(found->problem);
            dialogs_.warning(title, q(found->problem + "\n\nSus negocios terminados se guardan "
                                                       "en su archivo."));
            break;
        case FoundJournal::State::resumable:
            // Its file was saved already: only the journal is left to remove.
            if (!found->contents.saved && dialogs_.ask_yes_no(title, q(resume_question(*found)))) {
                begin_run(found->plan->plan, found);
                return true;
            }
            break;
    }
    merge_run_journal(options_.program_folder, *found, log_);
    files_.refresh_json_files();
    return false;
}

void RunController::start_scraping() {
    if (key_check_pending()) {
        return;
    }
    if (offer_resume()) {
        return;
    }
    auto checked = check_start_form(tab_.start_form(), state_->api_key.has_key());
    if (const auto* refusal = std::get_if<StartRefusal>(&checked)) {
        show_refusal(*refusal);
        return;
    }
    pending_plan_ = std::get<RunPlan>(std::move(checked));
    // The window now belongs to this start: a stopped run still closing no longer updates it.
    state_->current_run.store(0);

    const int number = ++last_check_number_;
    key_check_number_ = number;
    text_before_check_ = tab_.progress_text();
    tab_.set_start_enabled(false);
    tab_.set_progress_text(QStringLiteral("Validando API Key..."));

    KeyCheckJob job;
    job.key = state_->api_key.get().value_or("");
    job.choice = config_.places_service_choice();
    // Read here: the environment is not touched from other threads.
    job.endpoints = PlacesEndpoints::from_environment();
    job.ca_file = options_.ca_file;
    if (zone_lookup_needed(*pending_plan_) && !check_fields(state_->settings.fields())) {
        job.zone = pending_plan_->area->text;
    }
    auto show = [post = post_, this, number](QString line) {
        (*post)([this, number, line] {
            if (key_check_number_ == number) {
                tab_.append_log_line(line);
            }
        });
    };
    // Detached: closing the window during the check ends the program without waiting for it.
    std::thread([state = state_, post = post_, this, number, job = std::move(job),
                 show = std::move(show)] {
        KeyCheckLog log(state, show);
        KeyCheck check;
        std::optional<ZoneLookup> zone;
        try {
            check = check_key(job, log, zone);
        } catch (const std::exception&) {
            check = KeyCheck{};  // not accepted: the refusal box tells the user
        }
        (*post)([this, number, check, zone] { finish_key_check(number, check, zone); });
    }).detach();
}

void RunController::finish_key_check(int check_number, const KeyCheck& check,
                                     const std::optional<ZoneLookup>& zone) {
    if (check_number != key_check_number_) {
        return;  // Restart forgot it
    }
    key_check_number_ = 0;
    RunPlan plan = std::move(*pending_plan_);
    pending_plan_.reset();
    tab_.set_progress_text(text_before_check_);
    tab_.set_start_enabled(true);

    if (auto refused = apply_key_check(plan, check)) {
        show_refusal(*refused);
        return;
    }
    if (auto refused = check_fields(state_->settings.fields())) {
        show_refusal(*refused);
        return;
    }
    if (zone_lookup_needed(plan)) {
        if (auto refused = apply_zone_lookup(
                plan, zone.value_or(ZoneLookup{std::nullopt, 0.0,
                                               "No se pudo buscar la zona '" + plan.area->text +
                                                   "': vuelve a intentarlo"}))) {
            show_refusal(*refused);
            return;
        }
    }
    begin_run(plan);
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
        state_, post_, &tab_, [this] { files_.refresh_json_files(); }, run->number);
    RunSetup setup;
    setup.program_folder = options_.program_folder;
    setup.settings = &state_->settings;
    setup.api_key = &state_->api_key;
    setup.no_email_cache = &state_->visited_websites_no_email;
    setup.sleeper = run->sleeper.get();
    setup.stop = &run->stop;
    setup.places_service = plan.service;
    setup.max_cost = plan.max_cost;
    setup.filters = plan.filters;
    setup.area = plan.area;
    setup.ca_file = options_.ca_file;
    if (resumed) {
        run->resumed_settings = std::make_unique<SettingsStore>();
        apply_journal_plan(*resumed->plan, *run->resumed_settings, setup);
        setup.settings = run->resumed_settings.get();
        run->resumed = std::move(resumed);
    }
    run->run = std::make_unique<ScrapeRun>(setup, *run->view);
    current_run_ = run;
    state_->current_run.store(run->number);

    // The worker does not keep the process alive: it is detached and owns its run's state.
    std::thread([run, previous, plan] {
        // Only one worker acts at a time: a stopped predecessor first finishes its closing.
        if (previous) {
            previous->wait_done(-1);
        }
        if (run->resumed) {
            run->run->resume(plan.keywords, plan.filename, plan.output_format,
                             run->resumed->contents);
        } else {
            run->run->scrape_data(plan.keywords, plan.filename, plan.output_format);
        }
        run->mark_done();
    }).detach();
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
    if (state_->is_scraping.load()) {
        stop_scraping();
        if (current_run_ && !current_run_->wait_done(0)) {
            log_.log("⏳ Esperando a que termine el scraping actual...");
            if (!current_run_->wait_done(5.0)) {
                log_.log(
                    "⚠️ El thread de scraping no terminó, pero se reiniciará la interfaz");
            }
        }
    }
    // From here on, anything the old worker or a key check under way still sends is dropped.
    state_->current_run.store(0);
    key_check_number_ = 0;
    pending_plan_.reset();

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
