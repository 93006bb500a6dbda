/*
 * Builds the main window, with its three tabs and the credits bar, and keeps it up to date while a
 * run goes on. Edits to the form fields and options are copied into `settings` by signal handlers
 * on the GUI thread, and the buttons lead to the start, stop and restart methods. Log lines and
 * usage counts may come from a worker thread: they are recorded at once on that thread, and the
 * widget change is queued to the GUI thread. Construction order matters, because the tabs take
 * references to the dialogs, key store and folder prepared before them, and the first key and file
 * loading goes through the finished tabs.
 */
#include "app/scraper_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_config.h"
#include "app/scraper_gui_internal.h"
#include "app/spin_box.h"
#include "data/files_tab.h"
#include "engine/places_client.h"
#include "engine/run_text.h"
#include "engine/scrape_run.h"
#include "keys/config_tab.h"
#include "keys/secure_config.h"

namespace varnelo {

namespace {

// Takes UTF-8 bytes with an explicit length, since a string_view need not be null-terminated.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The style hint guides Qt's substitute when the family is not installed: "Consolas" falls back to
// a fixed-width font, so the log keeps its columns, and every other name to a sans-serif one.
QFont make_font(const char* family, int points, bool bold = false) {
    QFont f(QString::fromLatin1(family), points);
    f.setBold(bold);
    if (QString::fromLatin1(family) == QLatin1String("Consolas")) {
        f.setStyleHint(QFont::Monospace);
    } else {
        f.setStyleHint(QFont::SansSerif);
    }
    return f;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(make_font("Arial", 16, true));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background-color: #f0f0f0; padding: 10px 0px;"));
    return label;
}

// Each `arg` call fills the lowest-numbered marker left, so the colour must come before the
// padding: "#4CAF50" and 20 give that background and `padding: 4px 20px`. The disabled rule
// changes the text colour alone; the button keeps its background.
QPushButton* coloured_button(const QString& text, const char* colour, int points, int padding,
                             QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(make_font("Arial", points, true));
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; "
                                         "border: none; padding: 4px %2px; }"
                                         "QPushButton:disabled { color: #dddddd; }")
                              .arg(QLatin1String(colour))
                              .arg(padding));
    return button;
}

// The credits link: underlined, darker while the pointer is over it.
class LinkLabel final : public QLabel {
  public:
    LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        QFont f = make_font("Arial", 9);
        f.setUnderline(true);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        set_colour("#0066cc");
    }
    // Stands in for the clicked signal that QLabel lacks. It may stay empty, as the release
    // handler tests it before calling.
    std::function<void()> on_click;
    // Setting a style sheet replaces the previous one whole, so the background has to be repeated
    // with each colour.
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

// Separator line for the plain-text help shown by show_60_limit_info.
const char* const LIMIT_INFO_RULE = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";

}  // namespace

// Default options mean the current folder, the real Qt dialogs and the normal stoppable sleeper.
VarneloGUI::VarneloGUI(QMainWindow* root_window) : VarneloGUI(root_window, Options{}) {}

// The steps depend on each other: folder and dialogs first, then the key store and logger, then
// the widgets that use them, and last the loading that works through those widgets.
VarneloGUI::VarneloGUI(QMainWindow* root_window, Options options)
    : root(root_window), options_(std::move(options)) {
    // An empty option takes the working directory as it is at this moment; the path is then kept,
    // so a later change of directory does not move the key store, the log file or the data folder.
    program_folder_ =
        options_.program_folder.empty() ? std::filesystem::current_path() : options_.program_folder;
    // Dialogs passed in stay the caller's and must outlive this object; otherwise `own_dialogs_`
    // owns the Qt ones. The rest of the class uses `dialogs_` and need not know which case
    // applies.
    if (options_.dialogs) {
        dialogs_ = options_.dialogs;
    } else {
        own_dialogs_ = std::make_unique<QtDialogs>(root);
        dialogs_ = own_dialogs_.get();
    }

    root->setWindowTitle(QStringLiteral("Varnelo v") + q(APP_VERSION));
    root->resize(900, 700);
    root->setStyleSheet(QStringLiteral("QMainWindow { background-color: #f0f0f0; }"));

    // Must exist before setup_ui, which dereferences it for ConfigTab. The logger below comes
    // early as well, because `log` uses it without a test.
    secure_config = std::make_unique<SecureConfig>(program_folder_);
    logger = std::make_unique<FileLogger>(program_folder_ / LOG_FILE_NAME);

    setup_ui();
    // Goes through `config_tab`, and the next call through `files_tab`; neither exists before
    // setup_ui has run.
    load_api_key();
    refresh_json_files();
}

// Defined here, where the key store and logger are complete types, as deleting them requires.
VarneloGUI::~VarneloGUI() = default;

// Creates the tabs, then sets the central widget, then adds the credits bar. The bar comes last
// because it looks up the central widget and its layout from the window.
void VarneloGUI::setup_ui() {
    auto* central = new QWidget(root);
    central->setObjectName(QStringLiteral("central"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* notebook_holder = new QWidget(central);
    auto* notebook_layout = new QVBoxLayout(notebook_holder);
    notebook_layout->setContentsMargins(10, 10, 10, 10);
    notebook = new QTabWidget(notebook_holder);
    notebook->setObjectName(QStringLiteral("notebook"));
    notebook_layout->addWidget(notebook);
    // Stretch 1 gives the tabs all spare height, so the credits bar added below them keeps its
    // natural size.
    layout->addWidget(notebook_holder, 1);

    // The three frames start without a parent; addTab hands them to the notebook, which then
    // deletes them.
    scraping_frame = new QWidget();
    scraping_frame->setObjectName(QStringLiteral("scraping_frame"));
    files_frame = new QWidget();
    files_frame->setObjectName(QStringLiteral("files_frame"));
    config_frame = new QWidget();
    config_frame->setObjectName(QStringLiteral("config_frame"));
    notebook->addTab(scraping_frame, QStringLiteral("Scraper"));
    notebook->addTab(files_frame, QStringLiteral("Gestión de Archivos"));
    notebook->addTab(config_frame, QStringLiteral("Configuración"));

    // Built before ConfigTab, which receives `*this`, so `log_text` already exists if a message is
    // logged from there.
    setup_scraping_tab();

    auto* files_layout = new QVBoxLayout(files_frame);
    files_layout->setContentsMargins(0, 0, 0, 0);
    // Result files are looked for in the "data" folder below the program folder, not in the
    // program folder itself.
    files_tab = new FilesTab(program_folder_ / "data", *dialogs_, files_frame);
    files_layout->addWidget(files_tab);

    auto* config_layout = new QVBoxLayout(config_frame);
    config_layout->setContentsMargins(0, 0, 0, 0);
    config_tab =
        new ConfigTab(*secure_config, api_key, *dialogs_, *this, program_folder_, config_frame);
    config_layout->addWidget(config_tab);

    // The window takes ownership here; setup_credits_section would get a null central widget if it
    // ran earlier.
    root->setCentralWidget(central);
    setup_credits_section();
}

// Appends the bar below the notebook, in the layout that setup_ui gave the central widget.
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
    // The selector names this one frame because QLabel derives from QFrame: a bare QFrame rule
    // would reach the labels inside the bar as well.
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
    credits_link = link;
    bar_layout->addWidget(link);
    // The stretch takes the remaining width and keeps both labels at the left.
    bar_layout->addStretch(1);

    holder_layout->addWidget(bar);
    // The cast relies on setup_ui having installed a QVBoxLayout; changing the layout type there
    // means changing this line too.
    static_cast<QVBoxLayout*>(central->layout())->addWidget(holder);
}

void VarneloGUI::open_website() {
    QDesktopServices::openUrl(QUrl(q(MAKER_WEBSITE)));
}

// Fills the tab from top to bottom. Check boxes and number boxes push their starting values into
// `settings` themselves, so a run started without touching them uses what is shown. Object names
// are for looking widgets up and can differ from the member: `progress_label` is named
// "progress_var".
void VarneloGUI::setup_scraping_tab() {
    auto* outer = new QVBoxLayout(scraping_frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(heading(QStringLiteral("Varnelo"), scraping_frame));
    // Titled groups with their title on the frame line, as compact as the form needs.
    scraping_frame->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid #c0c0c0; border-radius: 2px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0px 3px; }"));

    // Returns the outer wrapper, which goes into the tab, and the grid inside the titled box,
    // which takes the controls. The wrapper supplies the space around the frame. A padding of 10
    // gives grid margins of 10 left, 12 top, 10 right and 6 bottom; below 4 the bottom one would
    // turn negative.
    auto group = [this](const QString& title, int padding) {
        auto* box = new QGroupBox(title, scraping_frame);
        box->setContentsMargins(0, 0, 0, 0);
        auto* wrapper = new QWidget(scraping_frame);
        auto* wrapper_layout = new QVBoxLayout(wrapper);
        wrapper_layout->setContentsMargins(10, 3, 10, 3);
        wrapper_layout->addWidget(box);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(padding, padding + 2, padding, padding - 4);
        grid->setVerticalSpacing(2);
        return std::pair{wrapper, grid};
    };
    auto label = [](const QString& text, QWidget* parent) {
        auto* l = new QLabel(text, parent);
        l->setFont(make_font("Arial", 9));
        return l;
    };

    // Search configuration
    auto [search_wrapper, search] = group(QStringLiteral("Configuración de Búsqueda"), 10);
    // The grid was installed on the titled box, so its parent widget is that box, the right parent
    // for the controls.
    QWidget* search_box = search->parentWidget();
    auto* keyword_labels = new QWidget(search_box);
    auto* keyword_labels_layout = new QVBoxLayout(keyword_labels);
    keyword_labels_layout->setContentsMargins(0, 0, 0, 0);
    keyword_labels_layout->addWidget(
        label(QStringLiteral("Palabras clave para buscar:"), keyword_labels));
    auto* one_per_line = new QLabel(QStringLiteral("(una por línea)"), keyword_labels);
    one_per_line->setFont(make_font("Arial", 8));
    one_per_line->setStyleSheet(QStringLiteral("color: #666666;"));
    keyword_labels_layout->addWidget(one_per_line);
    keyword_labels_layout->addStretch(1);
    search->addWidget(keyword_labels, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    keyword_entry = new QPlainTextEdit(search_box);
    keyword_entry->setObjectName(QStringLiteral("keyword_entry"));
    keyword_entry->setFont(make_font("Arial", 10));
    // Tab moves on to the next control instead of putting a tab character among the keywords.
    keyword_entry->setTabChangesFocus(true);
    {
        // Sizes follow the font instead of fixed pixels: 50 zeros wide at least, and four lines
        // plus 12 pixels high. With a line spacing of 16 pixels the height is 4 * 16 + 12 = 76.
        QFontMetrics fm(keyword_entry->font());
        keyword_entry->setMinimumWidth(fm.horizontalAdvance(QLatin1Char('0')) * 50);
        keyword_entry->setFixedHeight(fm.lineSpacing() * 4 + 12);
    }
    search->addWidget(keyword_entry, 0, 1, 1, 2);

    search->addWidget(label(QStringLiteral("Nombre del archivo:"), search_box), 1, 0);
    filename_entry = new QLineEdit(search_box);
    filename_entry->setObjectName(QStringLiteral("filename_entry"));
    filename_entry->setFont(make_font("Arial", 10));
    filename_entry->setMinimumWidth(
        QFontMetrics(filename_entry->font()).horizontalAdvance(QLatin1Char('0')) * 30);
    search->addWidget(filename_entry, 1, 1);
    search->addWidget(label(QStringLiteral("Formato:"), search_box), 1, 2, Qt::AlignRight);
    format_var = new QComboBox(search_box);
    format_var->setObjectName(QStringLiteral("format_var"));
    format_var->addItems({QStringLiteral("json"), QStringLiteral("csv")});
    format_var->setEditable(false);
    format_var->setMinimumContentsLength(8);
    // Connected after the items are added, so it reports later changes only. start_scraping reads
    // the format from the box itself.
    connect(format_var, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { settings.set_format(text.toStdString()); });
    search->addWidget(format_var, 1, 3, Qt::AlignLeft);
    search->setColumnStretch(1, 1);
    outer->addWidget(search_wrapper);

    // Fields to extract
    auto [fields_wrapper, fields] = group(QStringLiteral("Campos a Extraer"), 10);
    QWidget* fields_box = fields->parentWidget();
    int index = 0;
    for (const auto& info : FIELD_TABLE) {
        auto* box = new QCheckBox(q(info.label), fields_box);
        box->setObjectName(QStringLiteral("field_") + q(info.name));
        box->setChecked(info.default_on);
        if (info.key == FieldKey::email) {
            box->setStyleSheet(QStringLiteral("color: #FF6600;"));
        }
        // The key is copied into the handler, which outlives this loop and its `info` reference.
        connect(box, &QCheckBox::toggled, this,
                [this, key = info.key](bool on) { settings.set_field(key, on); });
        // The box was checked before its signal was connected, so the default has to be stored
        // explicitly.
        settings.set_field(info.key, info.default_on);
        field_vars[info.key] = box;
        // Three boxes to a row: index 4 lands in row 1, column 1, counting from zero.
        fields->addWidget(box, index / 3, index % 3, Qt::AlignLeft);
        ++index;
    }
    auto* email_warning = new QLabel(
        QStringLiteral("⚠️ Email: Función experimental, puede ser lenta"), fields_box);
    email_warning->setObjectName(QStringLiteral("email_warning_label"));
    email_warning->setFont(make_font("Arial", 8));
    email_warning->setStyleSheet(QStringLiteral("color: #FF6600;"));
    // Rounds up to the first row below the boxes: 9 fields fill rows 0 to 2 and give (9 + 2) / 3 =
    // 3, while 10 reach into row 3 and give 4.
    fields->addWidget(email_warning, (index + 2) / 3, 0, 1, 3, Qt::AlignLeft);
    outer->addWidget(fields_wrapper);

    // API configuration
    auto [api_wrapper, api] = group(QStringLiteral("Configuración de API"), 10);
    QWidget* api_box = api->parentWidget();
    // Creates one number box and ties it to its setting. The value travels as text, not as a
    // number, so an empty box can be represented. The starting text is stored directly, since the
    // signal is connected only afterwards.
    auto spin = [&](const char* name, double lo, double hi, double step, int decimals,
                    const QString& initial, Setting setting) {
        auto* box = new TextSpinBox(lo, hi, step, decimals, api_box);
        box->setObjectName(QLatin1String(name));
        box->setFixedWidth(QFontMetrics(box->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 30);
        box->set_text_value(initial);
        settings.set_text(setting, initial.toStdString());
        // `setting` is captured by value because the handler runs long after this function has
        // returned; the enclosing lambda's reference captures would be dangling by then.
        connect(box, &TextSpinBox::text_value_changed, this, [this, setting](const QString& text) {
            settings.set_text(setting, text.toStdString());
        });
        return box;
    };
    api->addWidget(label(QStringLiteral("Delay entre peticiones (seg):"), api_box), 0, 0);
    api->addWidget(label(QStringLiteral("Mín:"), api_box), 0, 1);
    min_delay_var =
        spin("min_delay_var", 0.5, 10.0, 0.5, 1, QStringLiteral("1.5"), Setting::min_delay);
    api->addWidget(min_delay_var, 0, 2);
    api->addWidget(label(QStringLiteral("Máx:"), api_box), 0, 3);
    max_delay_var =
        spin("max_delay_var", 1.0, 20.0, 0.5, 1, QStringLiteral("3.0"), Setting::max_delay);
    api->addWidget(max_delay_var, 0, 4);

    api->addWidget(label(QStringLiteral("Tamaño de lote:"), api_box), 1, 0);
    batch_size_var = spin("batch_size_var", 1, 20, 1, 0, QStringLiteral("5"), Setting::batch_size);
    api->addWidget(batch_size_var, 1, 1);
    api->addWidget(label(QStringLiteral("Delay entre lotes (seg):"), api_box), 1, 2);
    batch_delay_var =
        spin("batch_delay_var", 5.0, 60.0, 5.0, 1, QStringLiteral("10.0"), Setting::batch_delay);
    api->addWidget(batch_delay_var, 1, 3);

    auto* max_results_labels = new QWidget(api_box);
    auto* max_results_layout = new QHBoxLayout(max_results_labels);
    max_results_layout->setContentsMargins(0, 0, 0, 0);
    max_results_layout->addWidget(label(QStringLiteral("Máx resultados:"), max_results_labels));
    auto* info_button = new QPushButton(QStringLiteral("ℹ️"), max_results_labels);
    info_button->setObjectName(QStringLiteral("limit_info_button"));
    info_button->setFont(make_font("Arial", 8));
    info_button->setFlat(true);
    info_button->setCursor(Qt::PointingHandCursor);
    info_button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background-color: #2196F3; border: none; "
                       "padding: 1px 4px; }"));
    connect(info_button, &QPushButton::clicked, this, [this] { show_60_limit_info(); });
    max_results_layout->addWidget(info_button);
    max_results_layout->addStretch(1);
    api->addWidget(max_results_labels, 2, 0);
    // Starts empty, which the label beside it explains as "all"; the range from 1 to 200 is for a
    // typed limit.
    max_results_var = spin("max_results_var", 1, 200, 1, 0, QString(), Setting::max_results);
    api->addWidget(max_results_var, 2, 1);
    api->addWidget(label(QStringLiteral("(vacío = todos)"), api_box), 2, 2, Qt::AlignLeft);
    auto* limit_note =
        new QLabel(QStringLiteral("⚠️ Límite: 60 resultados por palabra clave | 💡 "
                                  "Usa múltiples líneas para más resultados"),
                   api_box);
    limit_note->setObjectName(QStringLiteral("limit_note_label"));
    limit_note->setFont(make_font("Arial", 8));
    limit_note->setStyleSheet(QStringLiteral("color: #FF9800;"));
    api->addWidget(limit_note, 3, 0, 1, 4, Qt::AlignLeft);
    // Columns 0 to 4 hold the controls; the empty column 5 absorbs the extra width so that they
    // stay together at the left.
    api->setColumnStretch(5, 1);
    outer->addWidget(api_wrapper);

    // Buttons
    auto* buttons = new QWidget(scraping_frame);
    auto* buttons_layout = new QHBoxLayout(buttons);
    buttons_layout->setContentsMargins(10, 10, 10, 10);
    buttons_layout->addStretch(1);
    start_button = coloured_button(QStringLiteral("Iniciar Scraping"), "#4CAF50", 12, 20, buttons);
    start_button->setObjectName(QStringLiteral("start_button"));
    stop_button = coloured_button(QStringLiteral("Detener"), "#f44336", 12, 20, buttons);
    stop_button->setObjectName(QStringLiteral("stop_button"));
    // Matches the idle state of set_buttons_running: Start enabled, Stop disabled.
    stop_button->setEnabled(false);
    refresh_button = coloured_button(QStringLiteral("Reiniciar"), "#FF9800", 12, 20, buttons);
    refresh_button->setObjectName(QStringLiteral("refresh_button"));
    connect(start_button, &QPushButton::clicked, this, [this] { start_scraping(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stop_scraping(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_scraper(); });
    buttons_layout->addWidget(start_button);
    buttons_layout->addWidget(stop_button);
    buttons_layout->addWidget(refresh_button);
    buttons_layout->addStretch(1);
    outer->addWidget(buttons);

    // Activity log
    auto* log_box = new QGroupBox(QStringLiteral("Registro de Actividad"), scraping_frame);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(5, 5, 5, 5);
    log_text = new QPlainTextEdit(log_box);
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setReadOnly(true);
    log_text->setFont(make_font("Consolas", 9));
    // Ten lines when there is room; fewer rather than pushing the window past its size.
    log_text->setMinimumHeight(QFontMetrics(log_text->font()).lineSpacing() * 4);
    log_layout->addWidget(log_text);
    auto* log_wrapper = new QWidget(scraping_frame);
    auto* log_wrapper_layout = new QVBoxLayout(log_wrapper);
    log_wrapper_layout->setContentsMargins(10, 5, 10, 5);
    log_wrapper_layout->addWidget(log_box);
    // The log is the only part of this tab with a stretch factor, so it takes the height left over
    // when the window grows.
    outer->addWidget(log_wrapper, 1);

    progress_label = new QLabel(QStringLiteral("Listo para comenzar"), scraping_frame);
    progress_label->setObjectName(QStringLiteral("progress_var"));
    progress_label->setFont(make_font("Arial", 10));
    progress_label->setAlignment(Qt::AlignCenter);
    outer->addWidget(progress_label);

    progress_bar = new QProgressBar(scraping_frame);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    // Progress is given in percent; refresh_scraper puts it back to 0.
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    auto* bar_wrapper = new QWidget(scraping_frame);
    auto* bar_layout = new QVBoxLayout(bar_wrapper);
    bar_layout->setContentsMargins(10, 5, 10, 5);
    bar_layout->addWidget(progress_bar);
    outer->addWidget(bar_wrapper);

    // Uses the same formatter and zero values as refresh_scraper, so a restart brings back exactly
    // this text.
    api_stats_label = new QLabel(q(format_usage_line(0, 0.0)), scraping_frame);
    api_stats_label->setObjectName(QStringLiteral("api_stats_var"));
    api_stats_label->setFont(make_font("Arial", 9));
    api_stats_label->setStyleSheet(QStringLiteral("color: #666666;"));
    api_stats_label->setAlignment(Qt::AlignCenter);
    outer->addWidget(api_stats_label);
}

// Joins the lines with line breaks; an empty QString makes a blank line. The totals in the
// examples are upper bounds from the limit of 60 per search: four lines give 4 * 60 = 240 and
// three give 180, before duplicates are removed.
void VarneloGUI::show_60_limit_info() {
    const QStringList lines = {
        QStringLiteral("Google Places API limita cada búsqueda a 60 resultados máximos."),
        QString(),
        QStringLiteral("✅ BÚSQUEDAS MÚLTIPLES AUTOMÁTICAS:"),
        q(LIMIT_INFO_RULE),
        QString(),
        QStringLiteral("Escribe una palabra clave por línea en el campo de búsqueda:"),
        QString(),
        QStringLiteral("   restaurantes Madrid Centro"),
        QStringLiteral("   restaurantes Madrid Norte"),
        QStringLiteral("   restaurantes Madrid Sur"),
        QString(),
        QStringLiteral("El sistema buscará automáticamente en cada una y"),
        QStringLiteral("combinará los resultados sin duplicados."),
        QString(),
        q(LIMIT_INFO_RULE),
        QString(),
        QStringLiteral("🔹 Ejemplo por ubicación específica:"),
        q(LIMIT_INFO_RULE),
        QStringLiteral("   Escribe cada línea:"),
        QStringLiteral("      restaurantes Madrid Centro"),
        QStringLiteral("      restaurantes Madrid Norte"),
        QStringLiteral("      restaurantes Madrid Sur"),
        QStringLiteral("      restaurantes Madrid Este"),
        QString(),
        QStringLiteral("   Resultado: 240 resultados únicos"),
        QString(),
        QStringLiteral("🔹 Ejemplo por tipo de negocio:"),
        q(LIMIT_INFO_RULE),
        QStringLiteral("   Escribe cada línea:"),
        QStringLiteral("      restaurantes italianos Madrid"),
        QStringLiteral("      restaurantes japoneses Madrid"),
        QStringLiteral("      restaurantes mexicanos Madrid"),
        QString(),
        QStringLiteral("   Resultado: 180 resultados únicos"),
        QString(),
        q(LIMIT_INFO_RULE),
        QString(),
        QStringLiteral("💡 También puedes separar por comas:"),
        QStringLiteral("   \"restaurantes Madrid, cafeterías Madrid, bares Madrid\""),
        QString(),
        QStringLiteral("💡 El sistema detecta automáticamente duplicados"),
        QStringLiteral("   entre búsquedas y con el archivo existente."),
    };
    dialogs_->information(QStringLiteral("Cómo obtener más de 60 resultados"),
                          lines.join(QLatin1Char('\n')));
}

// The label is the only place the text is kept, so this reads a widget and belongs on the GUI
// thread. The same goes for api_stats_var.
QString VarneloGUI::progress_var() const {
    return progress_label->text();
}
QString VarneloGUI::api_stats_var() const {
    return api_stats_label->text();
}

// Touches widgets, so it must run on the GUI thread; `log` sees to that for other threads.
void VarneloGUI::append_log_line(const QString& line) {
    // The view holds whole lines; the line break ends this one.
    QString text = line;
    // appendPlainText starts a new paragraph by itself, so a kept line break would show as an
    // empty line. One break at most is removed: "a\n\n" still leaves one.
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    log_text->appendPlainText(text);
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
    // Paints at once instead of waiting for the event loop, which does not run while the GUI
    // thread is blocked, for example when refresh_scraper waits for a worker.
    log_text->viewport()->repaint();
}

QString VarneloGUI::view_line(std::string_view message) {
    return q(local_time_of_day()) + QStringLiteral(" - ") + q(message);
}

// May be called from any thread. The file gets the message right away on the calling thread, while
// the view may get it later, so a line logged by the GUI thread can appear above a worker's queued
// line that was written to the file first.
void VarneloGUI::log(std::string_view message) {
    // The time is taken before queueing, so the view shows when the message was logged, not when
    // it was displayed.
    QString line = view_line(message);
    logger->info(message);
    if (QThread::currentThread() == thread()) {
        append_log_line(line);
    } else {
        // The line is copied into the queued call because the message is only a view of the
        // caller's text. With `this` as context, Qt drops the call if the window object is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this, line] { append_log_line(line); }, Qt::QueuedConnection);
    }
}

// Reads the totals when it runs, not when it was queued: after two quick increments both queued
// calls may show the second total.
void VarneloGUI::show_usage() {
    api_stats_label->setText(q(usage_.stats_line()));
    api_stats_label->repaint();
}

void VarneloGUI::increment_api_calls(std::string_view, double cost) {
    // Counted immediately on the calling thread, so the totals are right even while the label
    // still lags behind.
    usage_.increment(cost);
    if (QThread::currentThread() == thread()) {
        show_usage();
    } else {
        QMetaObject::invokeMethod(
            this, [this] { show_usage(); }, Qt::QueuedConnection);
    }
}

// Needs the files tab, so it can be called only once setup_ui has finished.
void VarneloGUI::refresh_json_files() {
    files_tab->refresh_json_files();
}

void VarneloGUI::load_api_key() {
    config_tab->load_api_key();
}

// Keeps exactly one of Start and Stop enabled. Restart is left alone and stays available in both
// states.
void VarneloGUI::set_buttons_running(bool running) {
    start_button->setEnabled(!running);
    stop_button->setEnabled(running);
}

// True when no run was ever started; otherwise asks without waiting. It can still be false after
// Stop has reset the buttons, because the worker closes in its own time.
bool VarneloGUI::worker_finished() const {
    return !current_run_ || current_run_->wait_done(0);
}

std::vector<BusinessData> VarneloGUI::scraped_data() const {
    // A restart leaves `current_run_` in place and only sets the number to 0, so the number has to
    // be tested as well; without it the old run's records would still be returned.
    if (!current_run_ || !current_run_->run || current_run_number_.load() == 0) {
        return {};
    }
    return current_run_->run->scraped_data();
}

}  // namespace varnelo
