#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "data/result_format.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace varnelo {

class Dialogs;
class RecordsTableModel;
class UrlOpener;

// The files tab: lists the result files of the "data" folder and previews (as a table and as
// text), deletes and exports them. It only ever acts on a bare name from its list, inside that
// folder.
class FilesTab final : public QWidget {
    Q_OBJECT

  public:
    // Links and the folder open on the desktop.
    FilesTab(std::filesystem::path data_dir, Dialogs& dialogs, QWidget* parent = nullptr);
    FilesTab(std::filesystem::path data_dir, Dialogs& dialogs, UrlOpener& opener,
             QWidget* parent = nullptr);
    ~FilesTab() override;

    void refresh_json_files();
    void view_selected_file();
    void view_json_file();
    void view_json_file_content(const QString& filename);
    void delete_selected_file();
    void export_file();
    void open_data_folder();
    void clear_preview();

    // True while a workbook is being written.
    bool export_running() const { return exporting_; }
    // True while a file is being read for the preview, even one no longer wanted.
    bool view_running() const { return reads_out_ > 0; }
    // True while a big file's text is still going into the "Texto" tab.
    bool text_filling() const { return text_shown_ < text_.size(); }
    // The text a turn of the event loop adds to the "Texto" tab.
    static constexpr qsizetype TEXT_PIECE_CHARS = 256 * 1024;

  private:
    FilesTab(std::filesystem::path data_dir, Dialogs& dialogs,
             std::unique_ptr<UrlOpener> own_opener, UrlOpener* opener, QWidget* parent);

    // The "Vista Previa" box: the summary line above the "Tabla" and "Texto" tabs.
    QGroupBox* setup_preview_group();
    // The selected name, or empty when nothing is selected.
    QString selected_name() const;
    // Fills the "Texto" tab from the file of the table, the first time it is shown.
    void fill_text_preview();
    // Puts `text` into the "Texto" tab: at once when short, else a piece per turn of the event
    // loop (laying out 56 MB at once held the window for 5 s).
    void show_text(QString text);
    void show_next_text_piece();
    struct FileRead;
    // The file's path in the data folder, or none after saying why it cannot be read.
    std::optional<std::filesystem::path> path_of(const QString& filename);
    void show_read_error(const QString& reason);
    // A read on a worker: the busy pointer while it runs; end_read says whether it is still
    // wanted.
    void begin_read();
    bool end_read(std::uint64_t number);
    void show_file_read(const QString& filename, FileRead& read);
    void open_table_link(int row, int column);
    // A file converted to `format` (another than its own), written on a worker.
    void export_in_background(const std::filesystem::path& source, const QString& destination,
                              ResultFormat format);
    // `note`: what the export had to change, said under its success.
    void workbook_exported(const QString& destination, const QString& error, const QString& note);

    std::filesystem::path data_dir_;
    Dialogs& dialogs_;
    std::unique_ptr<UrlOpener> own_opener_;
    UrlOpener* opener_;
    QListWidget* files_listbox_ = nullptr;
    QPushButton* export_file_button_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QTabWidget* preview_tabs_ = nullptr;
    QTableView* records_table_ = nullptr;
    RecordsTableModel* records_model_ = nullptr;
    QPlainTextEdit* preview_text_ = nullptr;
    QString text_pending_;  // the file whose text the "Texto" tab shows once opened
    QString text_;          // the text going into the "Texto" tab piece by piece
    qsizetype text_shown_ = 0;
    QTimer* text_timer_ = nullptr;
    bool reading_ = false;  // the file chosen last is being read
    int reads_out_ = 0;
    std::uint64_t view_number_ = 0;  // counts the files chosen, so a late read is dropped
    bool exporting_ = false;
    std::shared_future<void> export_done_;  // ready once the workbook's worker is done
};

}  // namespace varnelo
