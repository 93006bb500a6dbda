/*
 * Builds the scraper tab from top to bottom (search, fields, API settings, buttons, log, progress)
 * and carries values between its boxes and a run. Field boxes, settings and the format write to
 * the settings store through their change signals; start_form reads the other inputs, and the
 * format again, when asked. show_plan fills the same boxes with a run's values and keeps the
 * user's own in typed_form_ until set_running(false) puts them back. Log lines arrive in batches
 * from log_queue_ at append_log_lines, which limits repainting and the view's length. The three
 * buttons emit signals and start nothing here themselves.
 */
#include "gui/scraper_tab.h"
#include "data/result_format.h"

#include "common/log_text.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "common/field_table.h"
#include "common/file_logger.h"
#include "common/settings_store.h"
#include "common/usage_counter.h"
#include "gui/dialogs.h"
#include "gui/form_memory.h"
#include "gui/log_view_queue.h"
#include "gui/style.h"
#include "gui/text_spin_box.h"
#include "places/place_types.h"
#include "run/run_resume.h"

namespace varnelo {

namespace {

const char* const LIMIT_INFO_RULE = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
// Shared by the button and by the code that treats it apart from the form's other inputs:
// show_plan and set_form_enabled both pick it out by this name, so a second spelling would let a
// run fold or disable it.
const QLatin1String MORE_OPTIONS_NAME("more_options_button");

// A caption beside a field of the form.
QLabel* label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(make_font("Arial", 9));
    return l;
}

// A row of "Más opciones", its boxes side by side.
std::pair<QWidget*, QHBoxLayout*> compact_row(QVBoxLayout* more_layout, const char* name) {
    // The row's parent is the widget more_layout is installed on, so that layout must already
    // belong to a widget when this is called. The caller gets the layout as well, to add boxes and
    // a closing stretch.
    auto* row = new QWidget(more_layout->parentWidget());
    row->setObjectName(QLatin1String(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    more_layout->addWidget(row);
    return {row, layout};
}

// The arrow that unfolds "Más opciones".
QToolButton* more_options_button(QWidget* fields_box, QWidget* more_options) {
    auto* more_button = new QToolButton(fields_box);
    more_button->setObjectName(MORE_OPTIONS_NAME);
    more_button->setText(QStringLiteral("Más opciones"));
    more_button->setToolTip(
        QStringLiteral("Más campos, los datos de la web del negocio y los filtros"));
    more_button->setCheckable(true);
    more_button->setAutoRaise(true);
    more_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more_button->setArrowType(Qt::RightArrow);
    more_button->setCursor(Qt::PointingHandCursor);
    // No taller than the check boxes of its row.
    more_button->setFont(make_font("Arial", 9, true));
    more_button->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; border: none; }"));
    // Hidden by hand because the button starts unchecked and emits no toggled signal for that.
    // From here on the signal keeps the arrow and the box in step, also when code rather than a
    // click changes the checked state.
    more_options->setVisible(false);
    QObject::connect(more_button, &QToolButton::toggled, more_button,
                     [more_button, more_options](bool open) {
                         more_button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
                         more_options->setVisible(open);
                     });
    return more_button;
}

// The object name of a setting's box, which the form memory keeps its text under.
QString setting_box_name(const SettingInfo& info) {
    // A setting named "x" gives "x_var". The box is created under this name in setup_api_group and
    // looked up by it in show_plan, so both must go through this function.
    return q(info.name) + QStringLiteral("_var");
}

}  // namespace

// The widgets are built before the log queue exists, since the queue's callback appends to
// log_text_ and uses log_repaint_timer_, both created in setup_log_and_progress.
ScraperTab::ScraperTab(SettingsStore& settings, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), settings_(settings), dialogs_(dialogs) {
    setObjectName(QStringLiteral("scraping_frame"));
    setup_scraping_tab();
    log_queue_ = std::make_shared<LogViewQueue>(
        this, [this](const QStringList& lines) { append_log_lines(lines); });
}

void ScraperTab::setup_scraping_tab() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(heading(QStringLiteral("Varnelo"), this));

    // The order is the order on screen, and it also matters for the wiring: setup_api_group
    // connects to area_entry_, which setup_search_group creates, so the search group has to come
    // first.
    setup_search_group(outer);
    setup_fields_group(outer);
    setup_api_group(outer);
    setup_buttons(outer);
    setup_log_and_progress(outer);
}

// Returns the wrapper, which goes into the tab's layout, and the grid inside the framed box.
// Callers reach the box itself as the grid's parentWidget() and use it as the parent of what they
// put in the grid.
std::pair<QWidget*, QGridLayout*> ScraperTab::titled_group(const QString& title, int padding) {
    auto* box = new QGroupBox(title, this);
    // A widget does not take ownership of a style set on it, so the shared style has to outlive
    // the boxes that use it.
    box->setStyle(compact_group_box_style());  // sets the box's margins around its frame
    auto* wrapper = new QWidget(this);
    auto* wrapper_layout = new QVBoxLayout(wrapper);
    wrapper_layout->setContentsMargins(10, 2, 10, 2);
    wrapper_layout->addWidget(box);
    auto* grid = new QGridLayout(box);
    // With a padding of 10 the margins are 10 left, 12 top, 10 right and 6 bottom. A padding under
    // 4 would make the bottom one negative.
    grid->setContentsMargins(padding, padding + 2, padding, padding - 4);
    grid->setVerticalSpacing(2);
    return std::pair{wrapper, grid};
}

// The grid's first row holds the captions in column 0, the keywords across columns 1 and 2, the
// zone in 3 and the category in 4. The second row holds the file name and the format. Column 1
// alone stretches, so a wider window gives its width to the keywords and the file name.
void ScraperTab::setup_search_group(QVBoxLayout* outer) {
    auto [search_wrapper, search] = titled_group(QStringLiteral("Configuración de Búsqueda"), 10);
    QWidget* search_box = search->parentWidget();
    auto* keyword_labels = new QWidget(search_box);
    auto* keyword_labels_layout = new QVBoxLayout(keyword_labels);
    keyword_labels_layout->setContentsMargins(0, 0, 0, 0);
    keyword_labels_layout->addWidget(
        label(QStringLiteral("Palabras clave para buscar:"), keyword_labels));
    auto* one_per_line = new QLabel(QStringLiteral("(una por línea)"), keyword_labels);
    one_per_line->setFont(make_font("Arial", 8));
    set_text_colour(one_per_line, "#666666");
    keyword_labels_layout->addWidget(one_per_line);
    keyword_labels_layout->addStretch(1);
    search->addWidget(keyword_labels, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    keyword_entry_ = new QPlainTextEdit(search_box);
    keyword_entry_->setObjectName(QStringLiteral("keyword_entry"));
    keyword_entry_->setFont(make_font("Arial", 10));
    // Tab moves on to the next box; otherwise it would put a tab character into the keywords and
    // keep the keyboard focus here.
    keyword_entry_->setTabChangesFocus(true);
    {
        QFontMetrics fm(keyword_entry_->font());
        // Sizes in this form are counted in widths of the digit 0 in the box's own font, so they
        // follow the font in use: here room for about 50 digits.
        keyword_entry_->setMinimumWidth(fm.horizontalAdvance(QLatin1Char('0')) * 50);
        // Three lines: as tall as the zone's column beside it; more scroll.
        keyword_entry_->setFixedHeight(fm.lineSpacing() * 3 + 12);
    }
    search->addWidget(keyword_entry_, 0, 1, 1, 2);

    // The zone sits beside the keywords: a row of its own would not fit the window's height.
    auto* area_column = new QWidget(search_box);
    auto* area_layout = new QVBoxLayout(area_column);
    area_layout->setContentsMargins(0, 0, 0, 0);
    area_layout->setSpacing(2);
    area_layout->addWidget(label(QStringLiteral("Zona:"), area_column));
    area_entry_ = new QLineEdit(area_column);
    area_entry_->setObjectName(QStringLiteral("area_entry"));
    area_entry_->setFont(make_font("Arial", 10));
    area_entry_->setPlaceholderText(QStringLiteral("p. ej. Madrid"));
    area_entry_->setToolTip(
        QStringLiteral("Busca cada palabra clave en toda la zona, sin el límite de 60: un lugar "
                       "(Madrid, «Valencia, España»), cuatro números "
                       "lat_sur,lng_oeste,lat_norte,lng_este o un círculo lat,lng,radio en km "
                       "(40.4168,-3.7038,1.5km). Necesita Places API (New)."));
    area_entry_->setFixedWidth(
        QFontMetrics(area_entry_->font()).horizontalAdvance(QLatin1Char('0')) * 18 + 12);
    area_layout->addWidget(area_entry_);
    auto* area_hint = new QLabel(QStringLiteral("(vacía = búsqueda normal)"), area_column);
    area_hint->setFont(make_font("Arial", 8));
    set_text_colour(area_hint, "#666666");
    area_layout->addWidget(area_hint);
    area_layout->addStretch(1);
    search->addWidget(area_column, 0, 3, Qt::AlignTop | Qt::AlignLeft);
    search->addWidget(category_column(search_box), 0, 4, Qt::AlignTop | Qt::AlignLeft);

    search->addWidget(label(QStringLiteral("Nombre del archivo:"), search_box), 1, 0);
    filename_entry_ = new QLineEdit(search_box);
    filename_entry_->setObjectName(QStringLiteral("filename_entry"));
    filename_entry_->setFont(make_font("Arial", 10));
    filename_entry_->setMinimumWidth(
        QFontMetrics(filename_entry_->font()).horizontalAdvance(QLatin1Char('0')) * 30);
    search->addWidget(filename_entry_, 1, 1);
    search->addWidget(label(QStringLiteral("Formato:"), search_box), 1, 2, Qt::AlignRight);
    format_var_ = new QComboBox(search_box);
    format_var_->setObjectName(QStringLiteral("format_var"));
    for (const auto& format : result_formats()) {
        format_var_->addItem(q(format.name));
    }
    format_var_->setEditable(false);
    format_var_->setMinimumContentsLength(8);
    // Connected after the items are in, so filling the list, which selects its first entry, writes
    // nothing to the settings store. Later changes do, including those show_plan and the restored
    // form make.
    connect(format_var_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { settings_.set_format(to_utf8(text)); });
    search->addWidget(format_var_, 1, 3, Qt::AlignLeft);
    search->setColumnStretch(1, 1);
    outer->addWidget(search_wrapper);
}

void ScraperTab::setup_fields_group(QVBoxLayout* outer) {
    auto [fields_wrapper, fields] = titled_group(QStringLiteral("Campos a Extraer"), 10);
    // Replaces the margins titled_group has just set; the bottom one goes from 6 to 3 to save
    // height.
    fields->setContentsMargins(10, 12, 10, 3);
    QWidget* fields_box = fields->parentWidget();
    // The first fields three to a row, the e-mail box alone in the last with its warning beside
    // it. The later fields, what the web site tells besides the e-mail, and the filters wait in
    // "Más opciones", folded at first, so the activity log keeps its room.
    auto* more_options = new QWidget(fields_box);
    more_options->setObjectName(QStringLiteral("more_options"));
    auto* more_layout = new QVBoxLayout(more_options);
    more_layout->setContentsMargins(0, 0, 0, 0);
    more_layout->setSpacing(0);
    auto [extra_row, extra_layout] = compact_row(more_layout, "extra_fields_row");
    auto [site_row, site_layout] = compact_row(more_layout, "site_fields_row");
    int index = 0;
    for (const auto& info : FIELD_TABLE) {
        const bool first = index < FIRST_FIELD_COUNT;
        // A first field stays in the main grid whatever is_site_field says of it; the question of
        // which row of "Más opciones" it belongs to arises for the later ones alone.
        const bool from_site = !first && is_site_field(info.key);
        auto* box =
            new QCheckBox(q(info.label), first ? fields_box : (from_site ? site_row : extra_row));
        // show_plan finds the box again by this name, built from the same table entry, so the
        // prefix must match there.
        box->setObjectName(QStringLiteral("field_") + q(info.name));
        box->setChecked(info.default_on);
        if (info.key == FieldKey::email) {
            set_text_colour(box, "#FF6600");
        }
        if (from_site) {
            // Smaller, as the warning of the e-mail they come with.
            box->setFont(make_font("Arial", 8));
        }
        // The key is copied into the handler, which runs long after this loop has ended.
        connect(box, &QCheckBox::toggled, this,
                [this, key = info.key](bool on) { settings_.set_field(key, on); });
        // The box was ticked before its signal was connected, so the store has not heard of the
        // default yet. Without this line it would differ from the screen until the user touched
        // the box.
        settings_.set_field(info.key, info.default_on);
        // Places count from 0, three to a row: index 4 lands in row 1, column 1. Later fields go
        // side by side in their own row, in table order.
        if (first) {
            fields->addWidget(box, index / 3, index % 3, Qt::AlignLeft);
        } else {
            (from_site ? site_layout : extra_layout)->addWidget(box);
        }
        ++index;
    }
    // The stretches come after the last box, so the spare width gathers at the right and the boxes
    // stay together at the left.
    extra_layout->addStretch(1);
    site_layout->addStretch(1);
    // The warning and the "Más opciones" button take columns 1 and 2 of the last row, so exactly
    // one field may stand there. With 7 first fields, for example, index 6 falls in row 2, column
    // 0, and 7 / 3 gives the same row 2; with 8, a field would share column 1 with the warning.
    static_assert(FIRST_FIELD_COUNT % 3 == 1, "the e-mail box is alone in its row");
    const int email_row = FIRST_FIELD_COUNT / 3;
    auto* email_warning = new QLabel(
        QStringLiteral("⚠️ Email: Función experimental, puede ser lenta"), fields_box);
    email_warning->setObjectName(QStringLiteral("email_warning_label"));
    email_warning->setFont(make_font("Arial", 8));
    set_text_colour(email_warning, "#FF6600");
    fields->addWidget(email_warning, email_row, 1, Qt::AlignLeft);
    fields->addWidget(more_options_button(fields_box, more_options), email_row, 2, Qt::AlignRight);
    auto [filters_row, filters_layout] = compact_row(more_layout, "filters_row");
    setup_filters_row(filters_row, filters_layout);
    // Spans the three columns just under the e-mail row. While folded it is hidden and takes no
    // room in the grid.
    fields->addWidget(more_options, email_row + 1, 0, 1, 3);
    outer->addWidget(fields_wrapper);
}

// Unlike the fields, these boxes are not connected to the settings store. Their state is read by
// start_form, and show_plan sets them back from the plan's filters.
void ScraperTab::setup_filters_row(QWidget* filters_row, QHBoxLayout* filters_layout) {
    // Tighter than the other rows: with "Incluir negocios sin local" it is the window's widest.
    filters_layout->setSpacing(4);
    auto* filters_label = new QLabel(QStringLiteral("Filtros:"), filters_row);
    filters_label->setFont(make_font("Arial", 9, true));
    filters_layout->addWidget(filters_label);
    auto filter_box = [&](const QString& text, const char* name) {
        auto* box = new QCheckBox(text, filters_row);
        box->setObjectName(QLatin1String(name));
        filters_layout->addWidget(box);
        return box;
    };
    skip_closed_box_ = filter_box(QStringLiteral("Omitir cerrados"), "skip_closed_var");
    require_phone_box_ = filter_box(QStringLiteral("Solo con teléfono"), "require_phone_var");
    require_website_box_ = filter_box(QStringLiteral("Solo con web"), "require_website_var");
    without_website_box_ = filter_box(QStringLiteral("Solo sin web"), "without_website_var");
    // With and without a web site exclude each other.
    connect(require_website_box_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            without_website_box_->setChecked(false);
        }
    });
    connect(without_website_box_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            require_website_box_->setChecked(false);
        }
    });
    service_area_box_ =
        filter_box(QStringLiteral("Incluir negocios sin local"), "service_area_var");
    // The one filter box that starts ticked, so businesses without premises are included unless
    // the user says otherwise.
    service_area_box_->setChecked(true);
    // As small as the site boxes: the row has little room left.
    service_area_box_->setFont(make_font("Arial", 8));
    service_area_box_->setToolTip(
        QStringLiteral("Negocios que van al cliente y no muestran dirección en Maps "
                       "(fontaneros, cerrajeros, limpieza...). Solo Places API (New)."));
    filters_layout->addWidget(label(QStringLiteral("Rating mínimo:"), filters_row));
    min_rating_box_ = new TextSpinBox(0.0, 5.0, 0.1, 1, filters_row);
    min_rating_box_->setObjectName(QStringLiteral("min_rating_var"));
    min_rating_box_->setFixedWidth(
        QFontMetrics(min_rating_box_->font()).horizontalAdvance(QLatin1Char('0')) * 5 + 30);
    filters_layout->addWidget(min_rating_box_);
    filters_layout->addStretch(1);
}

void ScraperTab::setup_api_group(QVBoxLayout* outer) {
    auto [api_wrapper, api] = titled_group(QStringLiteral("Configuración de API"), 10);
    QWidget* api_box = api->parentWidget();
    // Makes the box of one setting and ties it to the store. Seconds get one decimal, dollars two
    // and other kinds none; the range and the step come from the setting's table entry.
    auto spin = [&](Setting setting) {
        const SettingInfo& info = setting_info(setting);
        auto* box = new TextSpinBox(info.arrows_low, info.arrows_high, info.step,
                                    info.kind == SettingKind::seconds   ? 1
                                    : info.kind == SettingKind::dollars ? 2
                                                                        : 0,
                                    api_box);
        box->setObjectName(setting_box_name(info));
        box->setFixedWidth(QFontMetrics(box->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 30);
        box->set_text_value(q(info.default_text));
        // The default text went into the box before its signal was connected, so the store is
        // given it here. Both must start from the same default_text.
        settings_.set_text(setting, std::string(info.default_text));
        // The handler keeps the setting by value, since it outlives this function. The text is
        // passed on as it stands, empty or not; nothing is checked here.
        connect(box, &TextSpinBox::text_value_changed, this, [this, setting](const QString& text) {
            settings_.set_text(setting, to_utf8(text));
        });
        return box;
    };
    // A setting's caption at (row, column) and its box just after it.
    auto captioned = [&](Setting setting, int row, int column) {
        api->addWidget(label(q(setting_info(setting).label), api_box), row, column);
        api->addWidget(spin(setting), row, column + 1);
    };
    api->addWidget(label(QStringLiteral("Delay entre peticiones (seg):"), api_box), 0, 0);
    captioned(Setting::min_delay, 0, 1);
    captioned(Setting::max_delay, 0, 3);
    captioned(Setting::batch_size, 1, 0);
    captioned(Setting::batch_delay, 1, 2);
    // Dollars, above the budget box; empty: never ask before buying.
    auto* ask_above = new QWidget(api_box);
    auto* ask_layout = new QHBoxLayout(ask_above);
    ask_layout->setContentsMargins(0, 0, 0, 0);
    ask_layout->addWidget(label(q(setting_info(Setting::ask_above).label), ask_above));
    ask_layout->addWidget(spin(Setting::ask_above));
    ask_layout->addStretch(1);
    api->addWidget(ask_above, 1, 4, Qt::AlignLeft);

    auto* max_results_labels = new QWidget(api_box);
    auto* max_results_layout = new QHBoxLayout(max_results_labels);
    max_results_layout->setContentsMargins(0, 0, 0, 0);
    max_results_layout->addWidget(
        label(q(setting_info(Setting::max_results).label), max_results_labels));
    // An icon, not the "ℹ️" character: without a colour emoji font it shows as a bare "i".
    auto* info_button = new QPushButton(max_results_labels);
    info_button->setObjectName(QStringLiteral("limit_info_button"));
    info_button->setIcon(info_icon());
    info_button->setIconSize(QSize(16, 16));
    info_button->setToolTip(QStringLiteral("Cómo obtener más de 60 resultados"));
    info_button->setAccessibleName(QStringLiteral("Cómo obtener más de 60 resultados"));
    info_button->setFlat(true);
    info_button->setCursor(Qt::PointingHandCursor);
    info_button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 1px; }"));
    connect(info_button, &QPushButton::clicked, this, [this] { show_60_limit_info(); });
    max_results_layout->addWidget(info_button);
    max_results_layout->addStretch(1);
    api->addWidget(max_results_labels, 2, 0);
    api->addWidget(spin(Setting::max_results), 2, 1);
    api->addWidget(label(QStringLiteral("(vacío = todos)"), api_box), 2, 2, Qt::AlignLeft);
    // Dollars, blank for no cap; read once at Start.
    api->addWidget(label(QStringLiteral("Presupuesto máx. ($)"), api_box), 2, 3);
    // A plain line edit outside the settings table: its text is not sent to the store but handed
    // over by start_form, unparsed.
    max_cost_entry_ = new QLineEdit(api_box);
    max_cost_entry_->setObjectName(QStringLiteral("max_cost_var"));
    max_cost_entry_->setToolTip(QStringLiteral("Vacío = sin límite. Admite coma decimal."));
    max_cost_entry_->setFixedWidth(
        QFontMetrics(max_cost_entry_->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 30);
    api->addWidget(max_cost_entry_, 2, 4, Qt::AlignLeft);
    auto* limit_note =
        new QLabel(QStringLiteral("⚠️ Límite: 60 resultados por palabra clave | 💡 "
                                  "Usa múltiples líneas para más resultados"),
                   api_box);
    limit_note->setObjectName(QStringLiteral("limit_note_label"));
    limit_note->setFont(make_font("Arial", 8));
    set_text_colour(limit_note, "#FF9800");
    api->addWidget(limit_note, 3, 0, 1, 4, Qt::AlignLeft);
    // The note follows the zone as it is typed and also when show_plan or the restored form fills
    // it in. A zone of nothing but spaces counts as empty. The handler keeps a copy of the usual
    // text, so clearing the zone brings it back.
    connect(
        area_entry_, &QLineEdit::textChanged, limit_note,
        [limit_note, normal = limit_note->text()](const QString& zone) {
            limit_note->setText(zone.trimmed().isEmpty()
                                    ? normal
                                    : QStringLiteral("🗺️ Zona: cada palabra clave se busca "
                                                     "en toda la zona, sin el límite de 60"));
        });
    // Nothing is placed in column 5; it takes the spare width so that the captions stay close to
    // their boxes.
    api->setColumnStretch(5, 1);
    outer->addWidget(api_wrapper);
}

void ScraperTab::setup_buttons(QVBoxLayout* outer) {
    auto* buttons = new QWidget(this);
    auto* buttons_layout = new QHBoxLayout(buttons);
    buttons_layout->setContentsMargins(10, 4, 10, 4);
    buttons_layout->addStretch(1);
    const ButtonLook look{.points = 12, .padding_x = 20};
    start_button_ = coloured_button(QStringLiteral("Iniciar Scraping"), "start_button", "#4CAF50",
                                    look, buttons);
    stop_button_ =
        coloured_button(QStringLiteral("Detener"), "stop_button", "#f44336", look, buttons);
    // Nothing runs yet. From here set_running switches Start and Stop in opposite directions,
    // while Reiniciar is left enabled throughout.
    stop_button_->setEnabled(false);
    refresh_button_ =
        coloured_button(QStringLiteral("Reiniciar"), "refresh_button", "#FF9800", look, buttons);
    // Clicks are passed on as the tab's own signals. Whoever handles them decides what happens and
    // then calls set_running or set_start_enabled to change the buttons.
    connect(start_button_, &QPushButton::clicked, this, &ScraperTab::start_requested);
    connect(stop_button_, &QPushButton::clicked, this, &ScraperTab::stop_requested);
    connect(refresh_button_, &QPushButton::clicked, this, &ScraperTab::restart_requested);
    buttons_layout->addWidget(start_button_);
    buttons_layout->addWidget(stop_button_);
    buttons_layout->addWidget(refresh_button_);
    buttons_layout->addStretch(1);
    outer->addWidget(buttons);
}

void ScraperTab::setup_log_and_progress(QVBoxLayout* outer) {
    auto* log_box = new QGroupBox(QStringLiteral("Registro de Actividad"), this);
    log_box->setStyle(compact_group_box_style());
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(5, 5, 5, 5);
    log_text_ = new QPlainTextEdit(log_box);
    log_text_->setObjectName(QStringLiteral("log_text"));
    log_text_->setReadOnly(true);
    log_repaint_timer_ = new QTimer(this);
    log_repaint_timer_->setSingleShot(true);
    log_repaint_timer_->setInterval(LOG_REPAINT_MS);
    // Together with append_log_lines this paints a steady stream of lines once per LOG_REPAINT_MS.
    // If lines came while painting was off, it is turned on and a new period starts; if none came,
    // the timer is left stopped and the next batch is painted at once. Painting is off only while
    // the timer runs, so held-back lines are sure to appear.
    connect(log_repaint_timer_, &QTimer::timeout, this, [this] {
        if (!log_text_->viewport()->updatesEnabled()) {
            log_text_->viewport()->setUpdatesEnabled(true);  // repaints what came meanwhile
            log_repaint_timer_->start();
        }
    });
    log_text_->setFont(make_font("Consolas", 9));
    // Ten lines when there is room; fewer rather than pushing the window past its size.
    log_text_->setMinimumHeight(QFontMetrics(log_text_->font()).lineSpacing() * 4);
    log_layout->addWidget(log_text_);
    auto* log_wrapper = new QWidget(this);
    auto* log_wrapper_layout = new QVBoxLayout(log_wrapper);
    log_wrapper_layout->setContentsMargins(10, 3, 10, 3);
    log_wrapper_layout->addWidget(log_box);
    // The only part of the tab with a stretch factor, so extra window height goes to the log.
    outer->addWidget(log_wrapper, 1);

    progress_label_ = new QLabel(QStringLiteral("Listo para comenzar"), this);
    progress_label_->setObjectName(QStringLiteral("progress_var"));
    progress_label_->setFont(make_font("Arial", 10));
    progress_label_->setAlignment(Qt::AlignCenter);
    outer->addWidget(progress_label_);

    progress_bar_ = new QProgressBar(this);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    // A starting scale; set_progress_maximum replaces the upper end once the amount of work is
    // known.
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    progress_bar_->setTextVisible(false);
    auto* bar_wrapper = new QWidget(this);
    auto* bar_layout = new QVBoxLayout(bar_wrapper);
    bar_layout->setContentsMargins(10, 3, 10, 3);
    bar_layout->addWidget(progress_bar_);
    outer->addWidget(bar_wrapper);

    api_stats_label_ = new QLabel(q(format_usage_line(0, 0.0)), this);
    api_stats_label_->setObjectName(QStringLiteral("api_stats_var"));
    api_stats_label_->setFont(make_font("Arial", 9));
    set_text_colour(api_stats_label_, "#666666");
    api_stats_label_->setAlignment(Qt::AlignCenter);
    outer->addWidget(api_stats_label_);
}

QWidget* ScraperTab::category_column(QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(label(QStringLiteral("Categoría:"), column));
    category_var_ = new QComboBox(column);
    category_var_->setObjectName(QStringLiteral("category_var"));
    category_var_->setFont(make_font("Arial", 10));
    category_var_->setEditable(true);
    // Typed text is for searching the list and is not added to it when Enter is pressed.
    category_var_->setInsertPolicy(QComboBox::NoInsert);
    // The empty first entry lets the user return to no category from the list, and being the
    // current one it leaves the placeholder visible.
    category_var_->addItem(QString());  // any type
    for (const auto& type : place_types()) {
        // Name and id are built from a pointer and a length, which does not rely on a terminating
        // zero. The name is shown; the id travels along as the item's data.
        category_var_->addItem(QString::fromUtf8(type.name.data(), qsizetype(type.name.size())),
                               QString::fromUtf8(type.id.data(), qsizetype(type.id.size())));
    }
    category_var_->setCurrentIndex(0);
    category_var_->lineEdit()->setPlaceholderText(QStringLiteral("cualquiera"));
    // Search as you type: any part of a name, case aside.
    auto* completer = new QCompleter(category_var_->model(), category_var_);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    category_var_->setCompleter(completer);
    category_var_->setToolTip(
        QStringLiteral("Solo negocios de este tipo de Google. Con palabras clave, cada una se "
                       "busca dentro de la categoría; sin ellas, se busca la categoría."));
    category_var_->setFixedWidth(
        QFontMetrics(category_var_->font()).horizontalAdvance(QLatin1Char('0')) * 11 + 24);
    // The list shows whole names, wider than the box.
    category_var_->view()->setMinimumWidth(
        QFontMetrics(category_var_->font()).horizontalAdvance(QLatin1Char('0')) * 26);
    layout->addWidget(category_var_);
    layout->addStretch(1);
    return column;
}

// Takes a snapshot of the form and checks nothing: the budget, the minimum rating, the zone and
// the category are handed over as typed. Fields and settings are absent because their boxes have
// already written them to the settings store. During a run that show_plan has displayed, this
// would return the plan's values, not the user's.
StartForm ScraperTab::start_form() const {
    StartForm form;
    form.keywords_text = to_utf8(keyword_entry_->toPlainText());
    form.typed_filename = to_utf8(filename_entry_->text());
    // A name format_from_name does not know falls back to the default format instead of failing.
    form.output_format =
        format_from_name(to_utf8(format_var_->currentText())).value_or(DEFAULT_RESULT_FORMAT);
    form.max_cost_text = to_utf8(max_cost_entry_->text());
    form.filters.skip_closed = skip_closed_box_->isChecked();
    form.filters.require_phone = require_phone_box_->isChecked();
    form.filters.require_website = require_website_box_->isChecked();
    form.filters.without_website = without_website_box_->isChecked();
    form.min_rating_text = to_utf8(min_rating_box_->text_value());
    form.area_text = to_utf8(area_entry_->text());
    // The text in the box, not the id of a list entry, so a category typed but not found in the
    // list is handed over too.
    form.category_text = to_utf8(category_var_->currentText());
    form.service_area = service_area_box_->isChecked();
    return form;
}

// Shows what a run works with, which may differ from what is typed in the form. The boxes are set
// through their normal signals, so the settings store takes on the plan's fields, settings and
// format as well, until set_running(false) restores the typed form.
void ScraperTab::show_plan(const RunPlan& plan) {
    // Saved once: a second plan shown before the form is restored would otherwise store the first
    // plan's values as if the user had typed them.
    if (!typed_form_) {
        typed_form_ = FormMemory::read_inputs(*this);
        // Folded or not is the user's choice during the run too.
        typed_form_->remove(MORE_OPTIONS_NAME);
    }
    // Edits would change nothing of the run and be lost when the typed form comes back.
    set_form_enabled(false);
    QStringList keywords;
    for (const auto& keyword : plan.keywords) {
        keywords << q(keyword);
    }
    keyword_entry_->setPlainText(keywords.join(QLatin1Char('\n')));
    // Start adds the extension back.
    QString name = q(plan.filename);
    const QString extension = q(format_extension(plan.output_format));
    // "clientes.csv" with the extension ".csv" becomes "clientes". A name that is nothing but the
    // extension is kept whole, since cutting it would leave the box empty.
    if (name.endsWith(extension) && name.size() > extension.size()) {
        name.chop(extension.size());
    }
    filename_entry_->setText(name);
    format_var_->setCurrentText(q(format_name(plan.output_format)));
    // Fifteen digits: the number as typed, without the binary noise of a double.
    auto number = [](std::optional<double> value) {
        return value ? QString::number(*value, 'g', 15) : QString();
    };
    max_cost_entry_->setText(number(plan.max_cost));
    skip_closed_box_->setChecked(plan.filters.skip_closed);
    require_phone_box_->setChecked(plan.filters.require_phone);
    require_website_box_->setChecked(plan.filters.require_website);
    without_website_box_->setChecked(plan.filters.without_website);
    min_rating_box_->set_text_value(number(plan.filters.min_rating));
    area_entry_->setText(plan.area ? q(plan.area->text) : QString());
    for (const auto& info : FIELD_TABLE) {
        // A field without a box under that name is skipped; the same goes for the settings below.
        if (auto* box = findChild<QCheckBox*>(QStringLiteral("field_") + q(info.name))) {
            box->setChecked(is_on(plan.fields, info.key));
        }
    }
    for (const auto& info : SETTING_TABLE) {
        if (auto* box = findChild<TextSpinBox*>(setting_box_name(info))) {
            box->set_text_value(q(plan.settings[setting_index(info.setting)]));
        }
    }
}

// The user's own inputs, also while a plan is on screen. All boxes are read first, then the saved
// values overwrite those with the same name. What is missing from typed_form_, the state of "Más
// opciones", therefore keeps its current value.
QVariantMap ScraperTab::typed_inputs() const {
    QVariantMap values = FormMemory::read_inputs(*this);
    if (typed_form_) {
        values.insert(*typed_form_);
    }
    return values;
}

void ScraperTab::set_form_enabled(bool enabled) {
    for (auto* input : FormMemory::inputs(*this)) {
        // Folding "Más opciones" only shows or hides boxes.
        if (input->objectName() != MORE_OPTIONS_NAME) {
            input->setEnabled(enabled);
        }
    }
}

// With true it changes the two buttons alone; locking the form is left to show_plan. With false it
// also undoes show_plan if one was shown, so a run whose plan was displayed has to end with this
// call or the form stays disabled.
void ScraperTab::set_running(bool running) {
    start_button_->setEnabled(!running);
    stop_button_->setEnabled(running);
    if (!running && typed_form_) {
        // Put back through the boxes' own signals, so the settings store follows them.
        FormMemory::write_inputs(*this, *typed_form_);
        // Emptied once the values are back, so that typed_inputs reads the live boxes again and
        // the next show_plan saves a fresh copy.
        typed_form_.reset();
        set_form_enabled(true);
    }
}

// Touches Start alone, for the time in which a start is being prepared and there is no run for
// Stop to end.
void ScraperTab::set_start_enabled(bool enabled) {
    start_button_->setEnabled(enabled);
}

QString ScraperTab::progress_text() const {
    return progress_label_->text();
}

void ScraperTab::set_progress_text(const QString& text) {
    progress_label_->setText(text);
}

void ScraperTab::set_progress_maximum(int maximum) {
    // A progress bar whose minimum and maximum are both 0 shows an endless busy animation, so a
    // maximum of 0 or less becomes 1.
    progress_bar_->setMaximum(std::max(maximum, 1));
}

void ScraperTab::set_progress_value(int value) {
    // QProgressBar ignores a value outside its range, so the maximum has to be set before values
    // beyond the old one.
    progress_bar_->setValue(value);
}

void ScraperTab::show_usage(const QString& line) {
    api_stats_label_->setText(line);
}

// Adds one batch in a fixed order: painting is held back if needed, the lines are appended, old
// ones are trimmed, and the view scrolls last, so that it goes to the end of the trimmed text. It
// scrolls down on each batch, even if the user had scrolled up.
void ScraperTab::append_log_lines(const QStringList& lines) {
    // The view holds whole lines; the line break ends each one.
    QStringList texts;
    texts.reserve(lines.size());
    for (const QString& line : lines) {
        // Appending starts a new paragraph by itself, so a line break left at the end would show
        // as an empty line. Only one is removed: "a\n\n" keeps its second break.
        texts << (line.endsWith(QLatin1Char('\n')) ? line.chopped(1) : line);
    }
    // Painting a screenful of colour emoji costs more than the lines: the first batch is painted
    // at once, those that follow within LOG_REPAINT_MS together when it has passed.
    QWidget* viewport = log_text_->viewport();
    if (log_repaint_timer_->isActive()) {
        // The lines still enter the document now; just their painting waits, until the timer's
        // handler turns updates on again.
        viewport->setUpdatesEnabled(false);
    } else {
        log_repaint_timer_->start();
    }
    // One append for the whole batch instead of one for each line.
    log_text_->appendPlainText(texts.join(QLatin1Char('\n')));
    trim_log_view();
    log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
}

void ScraperTab::trim_log_view() {
    // A long run's lines would make every append slower; the whole log is in scraper.log. Not
    // the document's own block limit: it walks the cursor over each line it drops, laying it
    // out, and a line's colour emoji is decoded again at each layout. Selecting by position
    // inside an edit block lays out nothing.
    QTextDocument* document = log_text_->document();
    // Each log line is one block of the document. With LOG_VIEW_LINES + 3 blocks the excess is 3.
    const int excess = document->blockCount() - LOG_VIEW_LINES;
    if (excess <= 0) {
        return;
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // The cursor starts at position 0 and selects up to the start of block number excess. Blocks
    // count from 0, so with an excess of 3 this is the start of the fourth line, and the first
    // three go together with their line breaks. The early return ensures that there is such a
    // block.
    cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

void ScraperTab::clear_log() {
    // Lines still waiting in the queue go first; otherwise they would turn up in the view just
    // after it was emptied.
    log_queue_->drop_pending();
    log_text_->clear();
}

QString ScraperTab::view_line(std::string_view message) {
    // The time is that of this call, so a line should be built when its event happens, not when it
    // is displayed. The message passes through sanitize_log_line before it is joined to the time.
    return q(local_time_of_day()) + QStringLiteral(" - ") + q(sanitize_log_line(message));
}

void ScraperTab::show_60_limit_info() {
    // One entry per line of the dialog; an empty QString becomes a blank line once they are
    // joined.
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
        QString(),
        QStringLiteral(
            "🗺️ Sin el límite de 60: escribe una ciudad o un rectángulo en «Zona:»"),
        QStringLiteral("   y cada palabra clave se busca en toda la zona (necesita Places API "
                       "(New))."),
    };
    dialogs_.information(QStringLiteral("Cómo obtener más de 60 resultados"),
                         lines.join(QLatin1Char('\n')));
}

}  // namespace varnelo
