/*
 * Builds the main window's contents and ties the shared state, the tabs, the run controller and
 * the form memory into one object. The constructor settles the folder and dialogs first, then the
 * state, then the widgets, and restores the saved form last, because each step uses what the
 * earlier ones made. Run control, file listing and key loading are forwarded to the run controller
 * or the tab concerned. Log lines go both to the logger and to a queue obtained from the scraper
 * tab, while usage changes are posted to the window. The destructor saves the form and removes the
 * tabs before the members they refer to.
 */
#include "gui/varnelo_gui.h"
#include "common/platform.h"
#include "data/result_format.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/program_folder.h"
#include "common/version.h"
#include "gui/credits.h"
#include "gui/data/files_tab.h"
#include "gui/dialogs.h"
#include "gui/form_memory.h"
#include "gui/keys/config_tab.h"
#include "gui/log_view_queue.h"
#include "gui/run_controller.h"
#include "gui/scraper_tab.h"
#include "gui/shared_state.h"
#include "gui/style.h"
#include "keys/secure_config.h"

namespace varnelo {

namespace {

// The credits link: underlined, darker while the pointer is over it.
class LinkLabel final : public QLabel {
  public:
    LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        QFont f = make_font("Arial", 9);
        f.setUnderline(true);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        // The same colour is put back by leaveEvent, so the two literals must stay equal.
        set_colour("#0066cc");
    }
    // May stay empty: the release handler tests it before calling.
    std::function<void()> on_click;
    void set_colour(const char* colour) {
        setStyleSheet(
            QStringLiteral("color: %1; background-color: #f0f0f0;").arg(QLatin1String(colour)));
    }

  protected:
    void enterEvent(QEnterEvent* event) override {
        set_colour("#004499");
        QLabel::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        set_colour("#0066cc");
        QLabel::leaveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (on_click) {
            on_click();
        }
        QLabel::mouseReleaseEvent(event);
    }
};

}  // namespace

VarneloGUI::VarneloGUI(QMainWindow* root_window) : VarneloGUI(root_window, Options{}) {}

VarneloGUI::VarneloGUI(QMainWindow* root_window, Options options)
    : root(root_window), options_(std::move(options)), post_(this) {
    // The working folder is read once, here, so a later change of it does not move the program's
    // files.
    program_folder_ =
        options_.program_folder.empty() ? std::filesystem::current_path() : options_.program_folder;
    // A caller's Dialogs is only borrowed and must outlive this object. Otherwise own_dialogs_
    // keeps the Qt one alive, and dialogs_ points at whichever is in use.
    if (options_.dialogs) {
        dialogs_ = options_.dialogs;
    } else {
        own_dialogs_ = std::make_unique<QtDialogs>(root);
        dialogs_ = own_dialogs_.get();
    }

    root->setWindowTitle(QStringLiteral("Varnelo v") + q(APP_VERSION));
    root->resize(900, 700);

    // Both this and state_ must exist before setup_ui, which dereferences them to build the tabs.
    secure_config_ = std::make_unique<SecureConfig>(program_folder_);
    state_ =
        std::make_shared<SharedState>(program_folder_ / platform::path_from_utf8(LOG_FILE_NAME));

    // Sets the tab pointers, log_queue_ and run_controller_, which the rest of this constructor
    // uses; log, for one, would dereference a null queue before it.
    setup_ui();
    form_memory_ = std::make_unique<FormMemory>(options_.settings_file.empty()
                                                    ? program_folder_ / FORM_SETTINGS_FILE_NAME
                                                    : options_.settings_file);
    restore_form();
    // Kept when the window closes and at each Start, so a crash loses no more than a run's edits.
    root->installEventFilter(this);
    connect(scraper_tab_, &ScraperTab::start_requested, this, &VarneloGUI::save_form);
    log(data_folder_log_line(program_folder_));
    load_api_key();
    refresh_json_files();
    // Once the window is up: a run that was interrupted is offered to be continued.
    QTimer::singleShot(0, run_controller_.get(), [this] { run_controller_->offer_resume(); });
}

// The window is used throughout, so it must still exist when this object is destroyed.
VarneloGUI::~VarneloGUI() {
    // Removed first, so that no event of the window calls save_form or paints during the teardown.
    root->removeEventFilter(this);
    // Reads the tabs' widgets, so it has to run before they are deleted below.
    save_form();
    // The tabs hold references into this object: they go with it, not with the window.
    run_controller_.reset();
    // takeCentralWidget hands ownership back, so the delete destroys the tabs at once, while
    // state_, secure_config_ and the dialogs they were given are still alive.
    delete root->takeCentralWidget();
}

void VarneloGUI::setup_ui() {
    auto* central = new QWidget(root);
    central->setObjectName(QStringLiteral("central"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* notebook_holder = new QWidget(central);
    auto* notebook_layout = new QVBoxLayout(notebook_holder);
    notebook_layout->setContentsMargins(10, 10, 10, 10);
    auto* notebook = new QTabWidget(notebook_holder);
    notebook->setObjectName(QStringLiteral("notebook"));
    notebook_layout->addWidget(notebook);
    // The stretch of 1 gives the tabs all spare height; the credits bar is added later without one
    // and keeps its own height.
    layout->addWidget(notebook_holder, 1);

    // The tabs are made without a parent. addTab puts them into the notebook's widget tree, which
    // owns them from then on, so the members are plain pointers.
    scraper_tab_ = new ScraperTab(state_->settings, *dialogs_);
    log_queue_ = scraper_tab_->log_queue();
    files_tab_ = new FilesTab(data_folder(program_folder_), *dialogs_);
    config_tab_ =
        new ConfigTab(*secure_config_, state_->api_key, *dialogs_, *this, program_folder_);
    notebook->addTab(scraper_tab_, QStringLiteral("Scraper"));
    notebook->addTab(files_tab_, QStringLiteral("Gestión de Archivos"));
    notebook->addTab(config_tab_, QStringLiteral("Configuración"));

    RunController::Options run_options;
    run_options.program_folder = program_folder_;
    run_options.make_sleeper = options_.make_sleeper;
    run_options.ca_file = options_.ca_file;
    // The controller is given references to the three tabs, so it is made after them and must be
    // reset before they are deleted.
    run_controller_ = std::make_unique<RunController>(state_, *scraper_tab_, *files_tab_,
                                                      *config_tab_, *dialogs_, *this, run_options);

    // Must come before the credits section, which fetches the central widget back from the window.
    root->setCentralWidget(central);
    setup_credits_section();
}

void VarneloGUI::setup_credits_section() {
    auto* central = root->centralWidget();
    auto* holder = new QWidget(central);
    auto* holder_layout = new QHBoxLayout(holder);
    holder_layout->setContentsMargins(5, 2, 5, 2);

    auto* bar = new QFrame(holder);
    bar->setObjectName(QStringLiteral("credits_frame"));
    bar->setFrameShape(QFrame::Panel);
    bar->setFrameShadow(QFrame::Sunken);
    bar->setLineWidth(1);
    // QLabel derives from QFrame, so the object name in the selector keeps this rule off the
    // labels inside the bar.
    bar->setStyleSheet(QStringLiteral("QFrame#credits_frame { background-color: #f0f0f0; }"));
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->setSpacing(0);

    auto* credit =
        new QLabel(QStringLiteral("Creado por: ") + q(AUTHOR_NAME) + QStringLiteral(" - "), bar);
    credit->setObjectName(QStringLiteral("credits_label"));
    credit->setFont(make_font("Arial", 9));
    credit->setStyleSheet(
        QStringLiteral("color: #666666; background-color: #f0f0f0; padding: 0px 5px;"));
    bar_layout->addWidget(credit);

    auto* link = new LinkLabel(q(MAKER_WEBSITE), bar);
    link->setObjectName(QStringLiteral("credits_link"));
    link->on_click = [this] { open_website(); };
    bar_layout->addWidget(link);
    bar_layout->addStretch(1);

    holder_layout->addWidget(bar);
    // The cast is unchecked and relies on setup_ui having given the central widget a QVBoxLayout.
    static_cast<QVBoxLayout*>(central->layout())->addWidget(holder);
}

namespace {
// These names are the stored format: a renamed key no longer finds the value saved under the old
// one.
const QString SCRAPER_GROUP = QStringLiteral("scraper");
const QString SERVICE_KEY = QStringLiteral("config/places_service_var");
const QString GEOMETRY_KEY = QStringLiteral("window/geometry");
}  // namespace

void VarneloGUI::restore_form() {
    form_memory_->restore_inputs(*scraper_tab_, SCRAPER_GROUP);
    // Of the configuration tab only the service: its other boxes hold or show the key.
    auto* service = config_tab_->findChild<QComboBox*>(QStringLiteral("places_service_var"));
    const QString choice = form_memory_->value(SERVICE_KEY).toString();
    // findText returns -1 for a service the list does not hold, so an unknown or empty stored
    // choice leaves the box as the tab set it up.
    if (const int index = service->findText(choice); !choice.isEmpty() && index >= 0) {
        service->setCurrentIndex(index);
    }
    // With an empty array restoreGeometry changes nothing, and the 900 by 700 size from the
    // constructor stands.
    root->restoreGeometry(form_memory_->value(GEOMETRY_KEY).toByteArray());
}

// Runs at Start, on the window's Close event and in the destructor, so it must bear being repeated
// within one session.
void VarneloGUI::save_form() {
    // What the user typed, not a continued run's plan the form shows meanwhile.
    form_memory_->save_values(scraper_tab_->typed_inputs(), SCRAPER_GROUP);
    // The box is found by its object name and used without a null test, so the configuration tab
    // must keep that name.
    form_memory_->set_value(
        SERVICE_KEY,
        config_tab_->findChild<QComboBox*>(QStringLiteral("places_service_var"))->currentText());
    form_memory_->set_value(GEOMETRY_KEY, root->saveGeometry());
    // sync is evaluated first, so each later save is still attempted after a failure; the flag
    // only silences the repeated message.
    if (!form_memory_->sync() && !form_save_failed_) {
        form_save_failed_ = true;  // said once a session
        log("⚠️ No se pudo guardar el formulario para el próximo inicio en: " +
            platform::utf8_of(form_memory_->file()));
    }
}

// Only adds to the window's own handling: the base class returns false, so the event still reaches
// the window afterwards.
bool VarneloGUI::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Close) {
        save_form();
    }
    if (watched == root && event->type() == QEvent::Paint) {
        // The window's grey around the tabs, painted here rather than by a style sheet on the
        // window: a sheet there sends every widget inside through the slower style-sheet path.
        QPainter painter(root);
        // Only the exposed rectangle is filled. The colour equals the #f0f0f0 of the credits bar,
        // so the two blend.
        painter.fillRect(static_cast<QPaintEvent*>(event)->rect(), QColor(0xf0, 0xf0, 0xf0));
    }
    return QObject::eventFilter(watched, event);
}

void VarneloGUI::open_website() {
    QDesktopServices::openUrl(QUrl(q(MAKER_WEBSITE)));
}

void VarneloGUI::log(std::string_view message) {
    state_->logger.info(message);
    log_queue_->add(ScraperTab::view_line(message));
}

void VarneloGUI::show_usage() {
    scraper_tab_->show_usage(q(state_->usage.stats_line()));
}

// The total changes on the calling thread, but the text is built when the posted call runs. Two
// quick calls may therefore both show the second total. The call type plays no part.
void VarneloGUI::increment_api_calls(std::string_view, double cost) {
    state_->usage.increment(cost);
    post_([this] { show_usage(); });
}

void VarneloGUI::start_scraping() {
    run_controller_->start_scraping();
}

void VarneloGUI::stop_scraping() {
    run_controller_->stop_scraping();
}

void VarneloGUI::refresh_scraper() {
    run_controller_->refresh_scraper();
}

bool VarneloGUI::run_active() const {
    return run_controller_->run_active();
}

bool VarneloGUI::worker_finished() const {
    return run_controller_->worker_finished();
}

bool VarneloGUI::key_check_pending() const {
    return run_controller_->key_check_pending();
}

std::vector<BusinessData> VarneloGUI::scraped_data() const {
    return run_controller_->scraped_data();
}

void VarneloGUI::refresh_json_files() {
    files_tab_->refresh_json_files();
}

void VarneloGUI::load_api_key() {
    config_tab_->load_api_key();
}

// The reference points into state_ and is good only as long as that object lives.
ApiKeyHolder& VarneloGUI::api_key() {
    return state_->api_key;
}

SettingsStore& VarneloGUI::settings() {
    return state_->settings;
}

}  // namespace varnelo
