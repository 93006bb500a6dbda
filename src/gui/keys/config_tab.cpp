/*
 * Builds the form for the Places API key and carries out what its buttons ask. A key can be in
 * three places: the text in the entry, the holder with the key in use, and the saved copy. Reading
 * a file changes only the entry, while saving and clearing work on the saved copy first and touch
 * the holder once that has succeeded. update_api_status then brings the label and entry in line
 * with the holder, so it follows each change of the holder here.
 */
#include "gui/keys/config_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <exception>

#include "gui/style.h"
#include "keys/key_text.h"

namespace varnelo {

namespace {

// Masks with "*" rather than the platform's bullet.
class AsteriskMaskStyle final : public QProxyStyle {
  public:
    // Overrides a single hint, the password character; the rest go to the proxied style, so the
    // entry otherwise looks like its surroundings.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) {
            return '*';
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Text of a caught failure, without the key.
std::string failure_text(std::string_view key) {
    // Rethrows the exception being handled to find out its type, so this may be called only inside
    // a catch block; with no exception active, `throw;` ends the program. What isn't a
    // std::exception has no message to show and gets a fixed text.
    try {
        throw;
    } catch (const std::exception& e) {
        return redact(e.what(), key);
    } catch (...) {
        return "error desconocido";
    }
}

// The entries of the "Servicio de Places" drop-down, in order.
struct ServiceOption {
    const char* label;
    ServiceChoice choice;
};

// The position in this table is also the drop-down's index: setup_service_row adds the labels in
// this order and places_service_choice looks the choice up by index. An entry added or moved here
// therefore needs no change elsewhere, but the first one is what the form starts with.
constexpr ServiceOption SERVICE_OPTIONS[] = {
    {"Automático", ServiceChoice::automatic},
    {"Places API (clásica)", ServiceChoice::legacy},
    {"Places API (New)", ServiceChoice::places_new},
};

}  // namespace

// The config, key holder, dialogs and log are kept as references, so they must outlive the tab.
// The widget pointers stay null until setup_config_tab has run, which is why it is called here and
// not left to the owner.
ConfigTab::ConfigTab(SecureConfig& secure_config, ApiKeyHolder& api_key, Dialogs& dialogs,
                     LogSink& log, std::filesystem::path program_folder, QWidget* parent)
    : QWidget(parent),
      secure_config_(secure_config),
      api_key_(api_key),
      dialogs_(dialogs),
      log_(log),
      program_folder_(std::move(program_folder)) {
    setObjectName(QStringLiteral("config_tab"));
    setup_config_tab();
}

void ConfigTab::setup_config_tab() {
    // Without auto-fill a child widget leaves its background to its parent, and the palette colour
    // set below would not be painted.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
    setPalette(background);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* title = heading(QStringLiteral("Configuración de API Key"), this);
    title->setObjectName(QStringLiteral("config_title_label"));
    layout->addWidget(title);

    auto* group = new QGroupBox(QStringLiteral("Google Places API Key"), this);
    group->setObjectName(QStringLiteral("api_frame"));
    // The stretch of 1 gives the group the height left over by the title; the stretch at the end
    // of `inner` then keeps the rows together at the top.
    layout->addWidget(group, 1);
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(20, 20, 20, 20);

    // The order of these calls is the order of the rows on screen.
    setup_status_row(group, inner);
    setup_key_entry(group, inner);
    setup_key_buttons(group, inner);
    setup_service_row(group, inner);
    inner->addStretch(1);

    // Has to come after the rows, since it writes to the status label and may write to the entry.
    // It replaces the label's initial text with the holder's actual state.
    update_api_status();
}

void ConfigTab::setup_status_row(QGroupBox* group, QVBoxLayout* inner) {
    auto* status_frame = new QFrame(group);
    status_frame->setObjectName(QStringLiteral("status_frame"));
    // The selector names this one frame because QLabel is itself a QFrame: a plain `QFrame` rule
    // would draw the border round both labels inside as well.
    status_frame->setStyleSheet(
        QStringLiteral("QFrame#status_frame { background-color: white; border: 1px solid "
                       "#a0a0a0; }"));
    auto* status_row = new QHBoxLayout(status_frame);
    status_row->setContentsMargins(10, 10, 10, 10);
    auto* status_title = new QLabel(QStringLiteral("Estado:"), status_frame);
    status_title->setFont(make_font("Arial", 11, true));
    status_row->addWidget(status_title);
    api_status_label_ = new QLabel(QStringLiteral("No configurada"), status_frame);
    api_status_label_->setObjectName(QStringLiteral("api_status_label"));
    api_status_label_->setFont(make_font("Arial", 11));
    api_status_label_->setStyleSheet(QStringLiteral("color: red;"));
    status_row->addWidget(api_status_label_);
    status_row->addStretch(1);
    inner->addWidget(status_frame);
}

void ConfigTab::setup_key_entry(QGroupBox* group, QVBoxLayout* inner) {
    const QStringList instructions = {
        QString(),
        QStringLiteral("Para usar esta aplicación necesitas una API Key de Google Places."),
        QString(),
        QStringLiteral("Pasos para obtener tu API Key:"),
        QStringLiteral("1. Ve a: https://console.cloud.google.com/"),
        QStringLiteral("2. Crea un nuevo proyecto o selecciona uno existente"),
        QStringLiteral("3. Habilita \"Places API (New)\" en el proyecto"),
        QStringLiteral("    (la Places API clásica solo funciona en proyectos que ya la tenían)"),
        QStringLiteral("4. Ve a \"Credenciales\" y crea una API Key"),
        QStringLiteral("5. Copia la API Key y pégala abajo"),
        QString(8, QLatin1Char(' ')),
    };
    auto* instructions_label = new QLabel(instructions.join(QLatin1Char('\n')), group);
    instructions_label->setObjectName(QStringLiteral("instructions_label"));
    instructions_label->setFont(make_font("Arial", 9));
    instructions_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    instructions_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(instructions_label);

    auto* entry_label = new QLabel(QStringLiteral("Ingresa tu API Key:"), group);
    entry_label->setFont(make_font("Arial", 10, true));
    inner->addWidget(entry_label);

    api_key_entry_ = new QLineEdit(group);
    api_key_entry_->setObjectName(QStringLiteral("api_key_entry"));
    api_key_entry_->setFont(make_font("Arial", 10));
    api_key_entry_->setEchoMode(QLineEdit::Password);
    // The mask character comes from the widget's style; a style of its own keeps it "*" whatever
    // style or style sheet the window around it uses.
    auto* mask_style = new AsteriskMaskStyle();
    // QWidget::setStyle does not take ownership, so the entry is made the style's parent and
    // deletes it along with itself.
    mask_style->setParent(api_key_entry_);
    api_key_entry_->setStyle(mask_style);
    // Room for about 60 digits in the entry's own font, so the font must be set before this is
    // measured. If a "0" is 7 pixels wide, the minimum is 420.
    api_key_entry_->setMinimumWidth(
        QFontMetrics(api_key_entry_->font()).horizontalAdvance(QLatin1Char('0')) * 60);
    inner->addWidget(api_key_entry_);

    show_api_var_ = new QCheckBox(QStringLiteral("Mostrar API Key"), group);
    show_api_var_->setObjectName(QStringLiteral("show_api_var"));
    // Unchecked matches the Password echo mode set above; the two must start out agreeing, because
    // toggle_api_visibility runs only when the box changes.
    show_api_var_->setChecked(false);
    connect(show_api_var_, &QCheckBox::toggled, this, [this] { toggle_api_visibility(); });
    inner->addWidget(show_api_var_);
}

void ConfigTab::setup_key_buttons(QGroupBox* group, QVBoxLayout* inner) {
    auto* buttons = new QHBoxLayout();
    const ButtonLook look{.points = 11, .padding_x = 20, .padding_y = 5};
    auto* save_api_button = coloured_button(QStringLiteral("Guardar API Key"), "save_api_button",
                                            "#4CAF50", look, group);
    auto* load_api_file_button = coloured_button(QStringLiteral("Cargar desde archivo"),
                                                 "load_api_file_button", "#2196F3", look, group);
    auto* clear_api_button =
        coloured_button(QStringLiteral("Limpiar"), "clear_api_button", "#f44336", look, group);
    // The tab is the context object of these connections, so Qt drops them when it is destroyed
    // and no lambda runs with a dangling `this`.
    connect(save_api_button, &QPushButton::clicked, this, [this] { save_api_key(); });
    connect(load_api_file_button, &QPushButton::clicked, this, [this] { load_api_from_file(); });
    connect(clear_api_button, &QPushButton::clicked, this, [this] { clear_api_key(); });
    buttons->addWidget(save_api_button);
    buttons->addWidget(load_api_file_button);
    buttons->addWidget(clear_api_button);
    buttons->addStretch(1);
    inner->addLayout(buttons);
}

void ConfigTab::setup_service_row(QGroupBox* group, QVBoxLayout* inner) {
    auto* service_row = new QHBoxLayout();
    auto* service_label = new QLabel(QStringLiteral("Servicio de Places"), group);
    service_label->setFont(make_font("Arial", 10, true));
    places_service_var_ = new QComboBox(group);
    places_service_var_->setObjectName(QStringLiteral("places_service_var"));
    places_service_var_->setEditable(false);
    places_service_var_->setFont(make_font("Arial", 10));
    for (const auto& option : SERVICE_OPTIONS) {
        places_service_var_->addItem(QString::fromUtf8(option.label));
    }
    places_service_var_->setCurrentIndex(0);
    service_label->setBuddy(places_service_var_);
    service_row->addWidget(service_label);
    service_row->addWidget(places_service_var_);
    service_row->addStretch(1);
    inner->addLayout(service_row);
}

void ConfigTab::show_status(const QString& text, const char* colour) {
    api_status_label_->setText(text);
    api_status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void ConfigTab::update_api_status() {
    // A holder with no key and one with an empty key count alike as not configured.
    if (auto key = api_key_.get(); key && !key->empty()) {
        show_status(QStringLiteral("✅ Configurada correctamente"), "green");
        // Overwrites whatever was typed with the key in use, hidden or readable according to the
        // check box. The other branch leaves the entry alone, so a caller that removes the key has
        // to clear it too.
        api_key_entry_->setText(q(*key));
    } else {
        show_status(QStringLiteral("❌ No configurada"), "red");
    }
}

void ConfigTab::toggle_api_visibility() {
    api_key_entry_->setEchoMode(show_api_var_->isChecked() ? QLineEdit::Normal
                                                           : QLineEdit::Password);
}

void ConfigTab::load_api_key() {
    // When the search finds nothing, the holder and status stay as they are. set_environment and
    // set_output affect this search only if called before it.
    if (auto key = find_api_key(secure_config_, program_folder_, log_, *out_, environment_)) {
        api_key_.set(std::move(key));
        update_api_status();
    }
}

void ConfigTab::save_api_key() {
    // Declared outside the try so that the handler below can still pass it to failure_text, which
    // removes it from the message.
    const std::string key(trim_key_text(api_key_entry_->text().toStdString()));
    try {
        if (key.empty()) {
            dialogs_.error(QStringLiteral("Error"),
                           QStringLiteral("Por favor ingresa una API Key"));
            return;
        }
        // A short key is questioned, not refused: a length of 19 asks first, 20 goes straight on
        // to saving. Answering no saves nothing and leaves the text in the entry to be corrected.
        // The empty key was turned away above, so this question never comes up for it.
        if (utf8_length(key) < 20 &&
            !dialogs_.ask_yes_no(
                QStringLiteral("Advertencia"),
                QStringLiteral("La API Key parece muy corta. ¿Estás seguro que es correcta?"))) {
            return;
        }
        // Saved before it is put to use: if this returns false or throws, the holder still has the
        // previous key and the status still describes it.
        if (!secure_config_.save_api_key(key)) {
            dialogs_.error(QStringLiteral("Error"),
                           QStringLiteral("No se pudo guardar la API Key"));
            return;
        }
        api_key_.set(key);
        // Also puts the trimmed key back in the entry, so spaces pasted around it disappear from
        // view.
        update_api_status();
        dialogs_.information(
            QStringLiteral("Éxito"),
            QStringLiteral("✅ API Key guardada correctamente\n\n"
                           "Tu API Key se ha guardado de forma segura y cifrada.\n"
                           "Se cargará automáticamente al iniciar la aplicación."));
        log_.log("✅ API Key configurada y guardada de forma segura");
    } catch (...) {
        dialogs_.error(QStringLiteral("Error"),
                       QStringLiteral("No se pudo guardar la API Key:\n") + q(failure_text(key)));
    }
}

void ConfigTab::load_api_from_file() {
    const QString chosen = dialogs_.open_file(
        QStringLiteral("Seleccionar archivo con API Key"),
        {QStringLiteral("Archivos de texto (*.txt)"), QStringLiteral("Todos los archivos (*)")});
    // An empty path means there is no file to read; the entry keeps its text and no message
    // appears.
    if (chosen.isEmpty()) {
        return;
    }
    std::string key;
    try {
        key = read_key_text_file(to_path(chosen));
    } catch (...) {
        dialogs_.error(QStringLiteral("Error"),
                       QStringLiteral("No se pudo leer el archivo:\n") + q(failure_text(key)));
        return;
    }
    // Checked before the entry is touched, so an empty file does not wipe out what was typed
    // there.
    if (key.empty()) {
        dialogs_.error(QStringLiteral("Error"), QStringLiteral("El archivo está vacío"));
        return;
    }
    // Only placed in the entry: it becomes the key in use when the user saves it.
    api_key_entry_->setText(q(key));
    dialogs_.information(QStringLiteral("Éxito"), QStringLiteral("API Key cargada desde archivo"));
}

void ConfigTab::clear_api_key() {
    if (!dialogs_.ask_yes_no(
            QStringLiteral("Confirmar"),
            QStringLiteral("¿Estás seguro de que quieres eliminar la API Key guardada?"))) {
        return;
    }
    try {
        // The saved copy goes first. If that fails, the key stays in use and in the entry, and the
        // status remains true.
        if (!secure_config_.delete_api_key()) {
            dialogs_.error(QStringLiteral("Error"),
                           QStringLiteral("No se pudo eliminar la API Key"));
            return;
        }
        api_key_.set(std::nullopt);
        // Needed here because update_api_status does not empty the entry when there is no key.
        api_key_entry_->clear();
        update_api_status();
        log_.log("❌ API Key eliminada");
        dialogs_.information(QStringLiteral("Éxito"),
                             QStringLiteral("API Key eliminada correctamente"));
    } catch (...) {
        // The holder is asked again because no local copy of the key exists here; value_or covers
        // the case of none being set.
        dialogs_.error(QStringLiteral("Error"),
                       QStringLiteral("No se pudo eliminar la API Key:\n") +
                           q(failure_text(api_key_.get().value_or(""))));
    }
}

ServiceChoice ConfigTab::places_service_choice() const {
    const int index = places_service_var_->currentIndex();
    // A combo box reports -1 when nothing is selected, which must not reach the table. With three
    // entries, 0 to 2 are valid: 1 gives `legacy`, while -1 or 3 falls back to `automatic`.
    if (index < 0 || index >= static_cast<int>(std::size(SERVICE_OPTIONS))) {
        return ServiceChoice::automatic;
    }
    return SERVICE_OPTIONS[index].choice;
}

}  // namespace varnelo
