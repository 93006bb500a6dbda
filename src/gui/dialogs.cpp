/*
 * Answers the Dialogs interface with Qt's modal boxes and file dialogs, each opened over parent_
 * and returning only once the user has closed it. The save dialog is built by hand, since its
 * default suffix has to change while it is open.
 */
#include "gui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

namespace varnelo {

void QtDialogs::information(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

void QtDialogs::warning(const QString& title, const QString& text) {
    QMessageBox::warning(parent_, title, text);
}

void QtDialogs::error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

bool QtDialogs::ask_yes_no(const QString& title, const QString& text) {
    // Closing the box or pressing Escape counts as No.
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

QString QtDialogs::open_file(const QString& title, const QStringList& filters) {
    // Qt expects the filters in one string, separated by ";;".
    return QFileDialog::getOpenFileName(parent_, title, QString(), filters.join(";;"));
}

QString QtDialogs::save_file(const QString& title, const QString& default_suffix,
                             const QStringList& filters, const QString& start_path,
                             QString* selected_filter) {
    QFileDialog dialog(parent_, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(default_suffix);
    if (!start_path.isEmpty()) {
        const QFileInfo start(start_path);
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    // The suffix follows the chosen type: "clientes" saved as "Excel (*.xlsx)" is clientes.xlsx.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog, default_suffix](const QString& filter) {
            // Takes the extension that stands right before the closing bracket: "Excel (*.xlsx)"
            // gives "xlsx". A filter such as "(*)" has none and goes back to the caller's default.
            const auto match = QRegularExpression(R"(\*\.(\w+)\))").match(filter);
            dialog.setDefaultSuffix(match.hasMatch() ? match.captured(1) : default_suffix);
        });
    // On cancel the result is empty and `selected_filter` keeps whatever the caller had in it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    if (selected_filter != nullptr) {
        *selected_filter = dialog.selectedNameFilter();
    }
    return dialog.selectedFiles().first();
}

}  // namespace varnelo
