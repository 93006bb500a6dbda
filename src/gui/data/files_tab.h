#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>

class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;

namespace varnelo {

class Dialogs;

// The files tab: lists the result files of the "data" folder and previews, deletes and exports
// them. It only ever acts on a bare name from its list, inside that folder.
class FilesTab final : public QWidget {
    Q_OBJECT

  public:
    FilesTab(std::filesystem::path data_dir, Dialogs& dialogs, QWidget* parent = nullptr);

    void refresh_json_files();
    void view_selected_file();
    void view_json_file();
    void view_json_file_content(const QString& filename);
    void delete_selected_file();
    void export_file();
    void clear_preview();

  private:
    // The selected name, or empty when nothing is selected.
    QString selected_name() const;

    std::filesystem::path data_dir_;
    Dialogs& dialogs_;
    QListWidget* files_listbox_ = nullptr;
    QPlainTextEdit* preview_text_ = nullptr;
};

}  // namespace varnelo
