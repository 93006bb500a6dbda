// Start, Stop and Restart of the scraper tab.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <thread>

#include "app/scraper_gui.h"
#include "app/scraper_gui_internal.h"
#include "data/files_tab.h"
#include "engine/http_client.h"
#include "engine/places_client.h"
#include "engine/run_text.h"
#include "engine/scrape_run.h"
#include "keys/config_tab.h"

namespace varnelo {

namespace {

// The length is passed on because a string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Busy cursor for a blocking step on the GUI thread.
class BusyCursor {
  public:
    // Qt stacks override cursors, so each set needs its own restore; tying the pair to a scope
    // keeps it balanced on every way out.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Runs on the calling thread and returns once the client has answered. `service` and `reason` are
// filled in for a rejected key too, so the caller can show the reason.
bool VarneloGUI::check_api_key(PlacesService& service, std::string& reason) {
    HttpClient http;
    if (!options_.ca_file.empty()) {
        http.set_ca_file(options_.ca_file);
    }
    // The sleeper needs a signal to watch, but nothing requests this one, so the Stop button has
    // no effect on the check.
    StopSignal unused_stop;
    StoppableSleeper sleeper(unused_stop);
    PlacesClient client(http, *this, *this, sleeper, settings, api_key);
    const std::string choice = config_tab->places_service_choice();
    // "new" and "legacy" force that service; any other text falls to automatic.
    KeyCheck check = client.check_api_key(choice == "new"      ? ServiceChoice::places_new
                                          : choice == "legacy" ? ServiceChoice::legacy
                                                               : ServiceChoice::automatic);
    service = check.service;
    reason = check.reason;
    return check.valid;
}

// Every refusal returns before `is_scraping` and the buttons change, so a rejected start leaves
// nothing to undo. Once accepted, the run is assembled here on the GUI thread and handed to a
// worker.
void VarneloGUI::start_scraping() {
    const QString content = keyword_entry->toPlainText().trimmed();
    if (content.isEmpty()) {
        dialogs_->error(QStringLiteral("Error"),
                        QStringLiteral("Ingresa al menos una palabra clave"));
        return;
    }
    const std::string typed_name = filename_entry->text().trimmed().toStdString();
    const std::vector<std::string> keywords = parse_keywords(content.toStdString());
    // Text that is not blank can still yield no keyword, and `keywords.front()` below needs at
    // least one.
    if (keywords.empty()) {
        dialogs_->error(QStringLiteral("Error"),
                        QStringLiteral("Ingresa al menos una palabra clave válida"));
        return;
    }
    const std::string output_format = format_var->currentText().toStdString();
    const std::string filename = result_file_name(typed_name, keywords.front(), output_format);

    if (!api_key.has_key()) {
        dialogs_->error(QStringLiteral("Error"), QStringLiteral("No se ha cargado la API Key"));
        return;
    }
    PlacesService service = PlacesService::legacy;
    std::string reason;
    bool valid = false;
    {
        // The scope closes before any error box opens, so the box appears with the normal cursor.
        BusyCursor busy;
        valid = check_api_key(service, reason);
    }
    if (!valid) {
        QString text = QStringLiteral(
            "La API Key no es válida o no tiene los permisos necesarios.\n\nVerifica que:\n"
            "1. La API Key sea correcta\n2. Places API esté habilitada en tu proyecto\n"
            "3. La facturación esté activada");
        if (!reason.empty()) {
            text += QLatin1Char('\n') + q(reason);
        }
        dialogs_->error(QStringLiteral("Error"), text);
        return;
    }
    bool any_field = false;
    for (bool on : settings.fields()) {
        any_field = any_field || on;
    }
    if (!any_field) {
        dialogs_->error(QStringLiteral("Error"),
                        QStringLiteral("Selecciona al menos un campo para extraer"));
        return;
    }

    is_scraping.store(true);
    set_buttons_running(true);

    // Kept so that the new worker can wait for the old one even after `current_run_` points to the
    // new run.
    auto previous = current_run_;
    auto run = std::make_shared<ActiveRun>();
    run->number = ++last_run_number_;
    // Either sleeper is bound to this run's own stop signal, the one stop_scraping requests.
    run->sleeper = options_.make_sleeper ? options_.make_sleeper(run->stop)
                                         : std::make_unique<StoppableSleeper>(run->stop);
    run->view = std::make_unique<GuiRunView>(this, run->number);
    // The setup holds plain addresses. The sleeper and stop signal live in `run`, which the
    // worker's shared pointer keeps alive; settings, key and e-mail cache are the window's own
    // members.
    RunSetup setup;
    setup.program_folder = program_folder_;
    setup.settings = &settings;
    setup.api_key = &api_key;
    setup.no_email_cache = &visited_websites_no_email;
    setup.sleeper = run->sleeper.get();
    setup.stop = &run->stop;
    setup.places_service = service;
    setup.ca_file = options_.ca_file;
    run->run = std::make_unique<ScrapeRun>(setup, *run->view);
    current_run_ = run;
    // Stored before the thread starts, so the run is already the current one when its first
    // message arrives.
    current_run_number_.store(run->number);

    // The worker does not keep the process alive: it is detached and owns its run's state.
    std::thread([run, previous, keywords, filename, output_format] {
        // Only one worker acts at a time: a stopped predecessor first finishes its closing.
        if (previous) {
            // The wait happens on the new worker, so the window keeps answering meanwhile.
            previous->wait_done(-1);
        }
        run->run->scrape_data(keywords, filename, output_format);
        // Releases whoever waits on this run: the next worker, refresh_scraper or worker_finished.
        run->mark_done();
    }).detach();
}

// Only asks the worker to stop and does not wait for it. Start is enabled again at once; a run
// started then queues behind the one still closing.
void VarneloGUI::stop_scraping() {
    is_scraping.store(false);
    if (current_run_) {
        current_run_->stop.request_stop();
    }
    set_buttons_running(false);
    progress_label->setText(QStringLiteral("Detenido por el usuario"));
    log("🛑 Scraping detenido por el usuario");
}

// Blocks the GUI thread for up to 5 seconds when a run is active. After an earlier Stop
// `is_scraping` is already false, so there is no wait, even if the worker is still closing.
void VarneloGUI::refresh_scraper() {
    if (is_scraping.load()) {
        stop_scraping();
        // Polls first, so the waiting message appears only if the worker is really still busy.
        if (current_run_ && !current_run_->wait_done(0)) {
            log("⏳ Esperando a que termine el scraping actual...");
            if (!current_run_->wait_done(5.0)) {
                log("⚠️ El thread de scraping no terminó, pero se reiniciará la interfaz");
            }
        }
    }
    // From here on, anything the old worker still sends is dropped.
    current_run_number_.store(0);

    log_text->clear();
    progress_bar->setValue(0);
    progress_label->setText(QStringLiteral("Listo para comenzar"));

    usage_.reset();
    api_stats_label->setText(q(format_usage_line(0, 0.0)));
    // Forgets the sites noted as having no e-mail, so the next run does not skip them on the
    // strength of an earlier one.
    visited_websites_no_email.clear();
    set_buttons_running(false);
    refresh_json_files();
    files_tab->clear_preview();
    log("🔄 Aplicación reiniciada - Lista para nuevo scraping");
}

}  // namespace varnelo
