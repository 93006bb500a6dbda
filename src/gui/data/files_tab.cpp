#include "gui/data/files_tab.h"

#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/file_actions.h"
#include "gui/dialogs.h"
#include "gui/style.h"

namespace varnelo {

FilesTab::FilesTab(std::filesystem::path data_dir, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), data_dir_(std::move(data_dir)), dialogs_(dialogs) {
    setObjectName("files_tab");
    auto* layout = new QVBoxLayout(this);

    auto* title = heading(QStringLiteral("Gestión de Archivos JSON"), this);
    title->setObjectName("files_title_label");
    layout->addWidget(title);

    auto* files_group = new QGroupBox(QStringLiteral("Archivos JSON Existentes"), this);
    auto* files_layout = new QVBoxLayout(files_group);
    files_layout->setContentsMargins(10, 10, 10, 10);
    files_listbox_ = new QListWidget(files_group);
    files_listbox_->setObjectName("files_listbox");
    files_listbox_->setSelectionMode(QAbstractItemView::SingleSelection);
    files_listbox_->setFont(make_font("Arial", 10));
    files_layout->addWidget(files_listbox_, 1);

    auto* buttons = new QHBoxLayout();
    const ButtonLook look{.padding_x = 15};
    auto* refresh_files_button = coloured_button(
        QStringLiteral("Actualizar Lista"), "refresh_files_button", "#2196F3", look, files_group);
    auto* view_file_button = coloured_button(QStringLiteral("Ver Contenido"), "view_file_button",
                                             "#FF9800", look, files_group);
    auto* delete_file_button = coloured_button(QStringLiteral("Eliminar Archivo"),
                                               "delete_file_button", "#f44336", look, files_group);
    auto* export_file_button = coloured_button(QStringLiteral("Exportar"), "export_file_button",
                                               "#9C27B0", look, files_group);
    for (auto* button :
         {refresh_files_button, view_file_button, delete_file_button, export_file_button}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    files_layout->addLayout(buttons);
    layout->addWidget(files_group, 1);

    auto* preview_group = new QGroupBox(QStringLiteral("Vista Previa"), this);
    auto* preview_layout = new QVBoxLayout(preview_group);
    preview_layout->setContentsMargins(5, 5, 5, 5);
    preview_text_ = new QPlainTextEdit(preview_group);
    preview_text_->setObjectName("preview_text");
    preview_text_->setReadOnly(true);
    preview_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const QFont mono = make_font("Consolas", 9);
    preview_text_->setFont(mono);
    preview_text_->setMinimumHeight(QFontMetrics(mono).lineSpacing() * 8 +
                                    2 * preview_text_->frameWidth() + 8);
    preview_layout->addWidget(preview_text_);
    layout->addWidget(preview_group, 1);

    connect(refresh_files_button, &QPushButton::clicked, this, &FilesTab::refresh_json_files);
    connect(view_file_button, &QPushButton::clicked, this, &FilesTab::view_selected_file);
    connect(delete_file_button, &QPushButton::clicked, this, &FilesTab::delete_selected_file);
    connect(export_file_button, &QPushButton::clicked, this, &FilesTab::export_file);
    connect(files_listbox_, &QListWidget::itemDoubleClicked, this, [this] { view_json_file(); });
}

QString FilesTab::selected_name() const {
    const auto selected = files_listbox_->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void FilesTab::refresh_json_files() {
    files_listbox_->clear();
    try {
        for (const auto& name : list_result_files(data_dir_)) {
            files_listbox_->addItem(q(name));
        }
    } catch (const std::exception& e) {
        dialogs_.error("Error", QStringLiteral("Error al listar archivos: %1").arg(q(e.what())));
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
    clear_preview();
    try {
        const auto path = result_file_path(data_dir_, to_utf8(filename));
        const bool csv = filename.toLower().endsWith(".csv");
        preview_text_->setPlainText(q(csv ? csv_preview(path) : json_preview(path)));
    } catch (const std::exception& e) {
        dialogs_.error("Error", QStringLiteral("Error al leer el archivo: %1").arg(q(e.what())));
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
        dialogs_.error("Error", QStringLiteral("Error al eliminar archivo: %1").arg(q(e.what())));
        return;
    }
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
    const bool csv = name.endsWith(".csv");
    const QString destination =
        dialogs_.save_file(QStringLiteral("Guardar archivo como"), csv ? "csv" : "json",
                           csv ? QStringList{csv_filter, json_filter, all_filter}
                               : QStringList{json_filter, csv_filter, all_filter});
    if (destination.isEmpty()) {
        return;
    }
    try {
        export_result_file(result_file_path(data_dir_, to_utf8(name)),
                           std::filesystem::path(to_utf8(destination)));
    } catch (const std::exception& e) {
        dialogs_.error("Error", QStringLiteral("Error al exportar: %1").arg(q(e.what())));
        return;
    }
    dialogs_.information(QStringLiteral("Éxito"),
                         QStringLiteral("Archivo exportado a %1").arg(destination));
}

void FilesTab::clear_preview() {
    preview_text_->clear();
}

}  // namespace varnelo
