/*
 * Builds the tab that lists the result files and lets the user view, delete or export the selected
 * one. The list holds file names only; an action takes the selected name, turns it into a path
 * with result_file_path() and hands the work to the functions of file_actions. That work runs
 * inside the click handler, where its exceptions are caught and shown through `dialogs_`. The list
 * is empty until refresh_json_files() runs.
 */
#include "data/files_tab.h"

#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/ui/dialogs.h"
#include "data/file_actions.h"

namespace varnelo {
namespace {

QString from_utf8(const std::string& text) {
    // The size is passed so that a NUL inside the text does not cut it short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QFont font_of(const QString& family, int points, QFont::StyleHint hint, bool bold = false) {
    QFont font(family, points);
    // The hint steers Qt to a similar font when `family` is not installed, as may happen with
    // Arial or Consolas.
    font.setStyleHint(hint);
    font.setBold(bold);
    return font;
}

QPushButton* make_button(const QString& text, const char* name, const char* colour,
                         QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // The object name is what findChild() and style sheet selectors match, independent of the text
    // shown.
    button->setObjectName(name);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; "
                                         "padding: 4px 15px; border: none; }")
                              .arg(QLatin1String(colour)));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

FilesTab::FilesTab(std::filesystem::path data_dir, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), data_dir_(std::move(data_dir)), dialogs_(dialogs) {
    setObjectName("files_tab");
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QStringLiteral("Gestión de Archivos JSON"), this);
    heading->setObjectName("files_title_label");
    heading->setFont(font_of("Arial", 16, QFont::SansSerif, true));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet("QLabel { background-color: #f0f0f0; }");
    layout->addSpacing(10);
    layout->addWidget(heading);
    layout->addSpacing(10);

    auto* files_group = new QGroupBox(QStringLiteral("Archivos JSON Existentes"), this);
    auto* files_layout = new QVBoxLayout(files_group);
    files_layout->setContentsMargins(10, 10, 10, 10);
    files_listbox = new QListWidget(files_group);
    files_listbox->setObjectName("files_listbox");
    files_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    files_listbox->setFont(font_of("Arial", 10, QFont::SansSerif));
    files_layout->addWidget(files_listbox, 1);

    auto* buttons = new QHBoxLayout();
    refresh_files_button = make_button(QStringLiteral("Actualizar Lista"), "refresh_files_button",
                                       "#2196F3", files_group);
    view_file_button =
        make_button(QStringLiteral("Ver Contenido"), "view_file_button", "#FF9800", files_group);
    delete_file_button = make_button(QStringLiteral("Eliminar Archivo"), "delete_file_button",
                                     "#f44336", files_group);
    export_file_button =
        make_button(QStringLiteral("Exportar"), "export_file_button", "#9C27B0", files_group);
    for (auto* button :
         {refresh_files_button, view_file_button, delete_file_button, export_file_button}) {
        buttons->addWidget(button);
    }
    // Takes up the spare width, so the buttons stay together at one side.
    buttons->addStretch(1);
    files_layout->addLayout(buttons);
    layout->addWidget(files_group, 1);

    auto* preview_group = new QGroupBox(QStringLiteral("Vista Previa"), this);
    auto* preview_layout = new QVBoxLayout(preview_group);
    preview_layout->setContentsMargins(5, 5, 5, 5);
    preview_text = new QPlainTextEdit(preview_group);
    preview_text->setObjectName("preview_text");
    preview_text->setReadOnly(true);
    preview_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const QFont mono = font_of("Consolas", 9, QFont::Monospace);
    preview_text->setFont(mono);
    // Room for eight lines of the preview font: with a line spacing of 14 and a frame of 1 this
    // gives 8 * 14 + 2 * 1 + 8 = 122 pixels.
    preview_text->setMinimumHeight(QFontMetrics(mono).lineSpacing() * 8 +
                                   2 * preview_text->frameWidth() + 8);
    preview_layout->addWidget(preview_text);
    layout->addWidget(preview_group, 1);

    connect(refresh_files_button, &QPushButton::clicked, this, &FilesTab::refresh_json_files);
    connect(view_file_button, &QPushButton::clicked, this, &FilesTab::view_selected_file);
    connect(delete_file_button, &QPushButton::clicked, this, &FilesTab::delete_selected_file);
    connect(export_file_button, &QPushButton::clicked, this, &FilesTab::export_file);
    // A double click goes to the quiet variant, which shows no warning when nothing is selected;
    // the lambda drops the item argument.
    connect(files_listbox, &QListWidget::itemDoubleClicked, this, [this] { view_json_file(); });
}

QString FilesTab::selected_name() const {
    const auto selected = files_listbox->selectedItems();
    // An empty string means no selection. The text is returned by value, so callers can still use
    // it after the list has been cleared.
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void FilesTab::refresh_json_files() {
    // Clearing also drops the selection. list_result_files() returns its names whole before the
    // first is added, so a failure there leaves an empty list rather than half of one.
    files_listbox->clear();
    try {
        for (const auto& name : list_result_files(data_dir_)) {
            files_listbox->addItem(from_utf8(name));
        }
    } catch (const std::exception& e) {
        dialogs_.error("Error",
                       QStringLiteral("Error al listar archivos: %1").arg(from_utf8(e.what())));
    }
}

void FilesTab::view_selected_file() {
    const QString name = selected_name();
    if (name.isEmpty()) {
        dialogs_.warning("Advertencia", "Selecciona un archivo para ver");
        return;
    }
    view_json_file_content(name);
}

void FilesTab::view_json_file() {
    const QString name = selected_name();
    if (!name.isEmpty()) {
        view_json_file_content(name);
    }
}

void FilesTab::view_json_file_content(const QString& filename) {
    // Cleared before reading, so a failure does not leave another file's text on show.
    clear_preview();
    try {
        // Inside the try block, since a name that is not bare throws here and Qt does not support
        // exceptions leaving a slot.
        const auto path = result_file_path(data_dir_, to_utf8(filename));
        const bool csv = filename.toLower().endsWith(".csv");
        // The extension picks the reader: "x.csv" is shown as rows, and a name with another ending
        // is parsed as JSON.
        preview_text->setPlainText(from_utf8(csv ? csv_preview(path) : json_preview(path)));
    } catch (const std::exception& e) {
        dialogs_.error("Error",
                       QStringLiteral("Error al leer el archivo: %1").arg(from_utf8(e.what())));
    }
}

void FilesTab::delete_selected_file() {
    const QString name = selected_name();
    if (name.isEmpty()) {
        dialogs_.warning("Advertencia", "Selecciona un archivo para eliminar");
        return;
    }
    if (!dialogs_.ask_yes_no("Confirmar", QStringLiteral("¿Eliminar el archivo %1?").arg(name))) {
        return;
    }
    try {
        delete_result_file(result_file_path(data_dir_, to_utf8(name)));
    } catch (const std::exception& e) {
        dialogs_.error("Error",
                       QStringLiteral("Error al eliminar archivo: %1").arg(from_utf8(e.what())));
        return;
    }
    // Reached only after a successful delete, so a failed one leaves list and preview as they
    // were. The preview is emptied even when it showed another file than the deleted one.
    refresh_json_files();
    clear_preview();
    dialogs_.information(QStringLiteral("Éxito"), QStringLiteral("Archivo %1 eliminado").arg(name));
}

void FilesTab::export_file() {
    const QString name = selected_name();
    if (name.isEmpty()) {
        dialogs_.warning("Advertencia", "Selecciona un archivo para exportar");
        return;
    }
    const QString csv_filter = QStringLiteral("CSV files (*.csv)");
    const QString json_filter = QStringLiteral("JSON files (*.json)");
    const QString all_filter = QStringLiteral("All files (*)");
    // The source's format only sets the suggested extension and puts its filter first; the user
    // may still pick another.
    const bool csv = name.endsWith(".csv");
    const QString destination =
        dialogs_.save_file(QStringLiteral("Guardar archivo como"), csv ? "csv" : "json",
                           csv ? QStringList{csv_filter, json_filter, all_filter}
                               : QStringList{json_filter, csv_filter, all_filter});
    if (destination.isEmpty()) {
        return;
    }
    try {
        // The export copies text and does not convert between formats: a CSV saved as .json still
        // holds CSV. The destination's name, not the chosen filter, decides whether a byte-order
        // mark is added.
        export_result_file(result_file_path(data_dir_, to_utf8(name)),
                           std::filesystem::path(to_utf8(destination)));
    } catch (const std::exception& e) {
        dialogs_.error("Error", QStringLiteral("Error al exportar: %1").arg(from_utf8(e.what())));
        return;
    }
    dialogs_.information(QStringLiteral("Éxito"),
                         QStringLiteral("Archivo exportado a %1").arg(destination));
}

void FilesTab::clear_preview() {
    preview_text->clear();
}

}  // namespace varnelo
