/*
 * Builds a tab that lists result files and previews, deletes or exports the selected one, with
 * slow reading and converting done on workers. A chosen file travels as a FileRead from
 * view_json_file_content to a worker and back to show_file_read, which fills the table or, failing
 * that, the text. Behind a table, the text waits in text_pending_ until its tab is open, then
 * takes a second worker read and show_text. clear_preview raises view_number_, and a result
 * carrying an older number is dropped. The busy pointer is application-wide, so each one set must
 * be restored exactly once.
 */
#include "gui/data/files_tab.h"
#include "common/platform.h"
#include "data/result_format.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "common/error_text.h"
#include "data/file_actions.h"
#include "data/result_export.h"
#include "data/result_sheet.h"
#include "gui/async_task.h"
#include "gui/data/records_table_model.h"
#include "gui/data/url_opener.h"
#include "gui/dialogs.h"
#include "gui/style.h"

namespace varnelo {

namespace {

// Wide columns (addresses, opening hours) stop here; the rest shows in the cell's tooltip.
constexpr int MAX_COLUMN_PIXELS = 320;

// The export dialog's types: the file's own format first, then the table's order, then one that
// leaves the type to the name typed.
QStringList export_filters(ResultFormat own) {
    QStringList filters{q(format_info(own).dialog_filter)};
    for (const auto& info : format_table()) {
        // The own format is already in front, so it is skipped here to keep it from being offered
        // twice.
        if (info.format != own) {
            filters.append(q(info.dialog_filter));
        }
    }
    // Equal to no filter of the format table, which is how export_format knows to look at the
    // extension instead.
    filters.append(QStringLiteral("All files (*)"));
    return filters;
}

// The chosen type decides what is written; "All files" leaves it to the name's extension, the
// first format of the table with it (a run's CSV before the spreadsheet's). Nothing: copied.
std::optional<ResultFormat> export_format(const QString& chosen, const QString& destination) {
    // Compared as whole strings, so the filters offered and the ones tested here must come from
    // the same dialog_filter texts.
    for (const auto& info : format_table()) {
        if (chosen == q(info.dialog_filter)) {
            return info.format;
        }
    }
    for (const auto& info : format_table()) {
        // Upper or lower case makes no difference, so a name typed in capitals finds its format
        // too.
        if (destination.endsWith(q(info.extension), Qt::CaseInsensitive)) {
            return info.format;
        }
    }
    return std::nullopt;
}

}  // namespace

// The tab owns this opener through own_opener_ and destroys it with itself.
FilesTab::FilesTab(std::filesystem::path data_dir, Dialogs& dialogs, QWidget* parent)
    : FilesTab(std::move(data_dir), dialogs, std::make_unique<DesktopUrlOpener>(), nullptr,
               parent) {}

// The opener is borrowed: the tab keeps a plain pointer to it, so it must outlive the tab.
FilesTab::FilesTab(std::filesystem::path data_dir, Dialogs& dialogs, UrlOpener& opener,
                   QWidget* parent)
    : FilesTab(std::move(data_dir), dialogs, nullptr, &opener, parent) {}

// Both public constructors end here, each giving one opener and leaving the other null. The
// fallback reads own_opener_, not the parameter, which has been moved from by then; this works
// because own_opener_ is declared before opener_ and so is initialised first.
FilesTab::FilesTab(std::filesystem::path data_dir, Dialogs& dialogs,
                   std::unique_ptr<UrlOpener> own_opener, UrlOpener* opener, QWidget* parent)
    : QWidget(parent),
      data_dir_(std::move(data_dir)),
      dialogs_(dialogs),
      own_opener_(std::move(own_opener)),
      opener_(opener != nullptr ? opener : own_opener_.get()) {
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
    export_file_button_ = coloured_button(QStringLiteral("Exportar"), "export_file_button",
                                          "#9C27B0", look, files_group);
    auto* open_folder_button = coloured_button(QStringLiteral("Abrir carpeta"),
                                               "open_folder_button", "#607D8B", look, files_group);
    for (auto* button : {refresh_files_button, view_file_button, delete_file_button,
                         export_file_button_, open_folder_button}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    files_layout->addLayout(buttons);
    layout->addWidget(files_group, 1);

    // Has to run before the connections below, which use preview_tabs_ and records_table_ as
    // signal senders.
    layout->addWidget(setup_preview_group(), 2);

    connect(refresh_files_button, &QPushButton::clicked, this, &FilesTab::refresh_json_files);
    connect(view_file_button, &QPushButton::clicked, this, &FilesTab::view_selected_file);
    connect(delete_file_button, &QPushButton::clicked, this, &FilesTab::delete_selected_file);
    connect(export_file_button_, &QPushButton::clicked, this, &FilesTab::export_file);
    connect(open_folder_button, &QPushButton::clicked, this, &FilesTab::open_data_folder);
    // A double click goes through the current selection, not the item the signal passes, and stays
    // silent when nothing is selected.
    connect(files_listbox_, &QListWidget::itemDoubleClicked, this, [this] { view_json_file(); });
    // Opening the text tab is what triggers the deferred text. A later visit finds text_pending_
    // empty and reads nothing again.
    connect(preview_tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (preview_tabs_->widget(index) == preview_text_) {
            fill_text_preview();
        }
    });
    // Row and column are positions in the view as currently sorted; the model turns the row into a
    // record.
    connect(records_table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { open_table_link(index.row(), index.column()); });
}

// Creates the preview widgets and keeps pointers to those used later. Qt parents own them, so
// nothing here is deleted by hand.
QGroupBox* FilesTab::setup_preview_group() {
    auto* preview_group = new QGroupBox(QStringLiteral("Vista Previa"), this);
    auto* preview_layout = new QVBoxLayout(preview_group);
    preview_layout->setContentsMargins(5, 5, 5, 5);
    summary_label_ = new QLabel(preview_group);
    summary_label_->setObjectName("summary_label");
    summary_label_->setFont(make_font("Arial", 10, true));
    summary_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Members left out of the table are named here: a long line wraps instead of widening the
    // window.
    summary_label_->setWordWrap(true);
    preview_layout->addWidget(summary_label_);

    preview_tabs_ = new QTabWidget(preview_group);
    preview_tabs_->setObjectName("preview_tabs");

    records_model_ = new RecordsTableModel(this);
    records_table_ = new QTableView(preview_tabs_);
    records_table_->setObjectName("records_table");
    records_table_->setModel(records_model_);
    records_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    records_table_->setSelectionBehavior(QAbstractItemView::SelectItems);
    records_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    records_table_->setWordWrap(false);
    records_table_->setFont(make_font("Arial", 9));
    // Rows of one height: the view then never measures 100 000 rows.
    records_table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    records_table_->verticalHeader()->setDefaultSectionSize(
        QFontMetrics(records_table_->font()).height() + 6);
    // Column widths follow the first hundred rows and the visible ones, not the whole file.
    records_table_->horizontalHeader()->setResizeContentsPrecision(100);
    // Clearable lets further clicks on a heading end in "no sorting", which reaches the model as
    // column -1 and brings back the file's order.
    records_table_->horizontalHeader()->setSortIndicatorClearable(true);
    // Set before sorting is switched on: setSortingEnabled sorts at once by the indicator's
    // column, and -1 means none.
    records_table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    records_table_->setSortingEnabled(true);
    preview_tabs_->addTab(records_table_, QStringLiteral("Tabla"));

    preview_text_ = new QPlainTextEdit(preview_tabs_);
    preview_text_->setObjectName("preview_text");
    preview_text_->setReadOnly(true);
    preview_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const QFont mono = make_font("Consolas", 9);
    preview_text_->setFont(mono);
    // Room for eight lines, the frame above and below, and 8 pixels more. With a line spacing of
    // 14 and a frame of 1 that is 112 + 2 + 8 = 122.
    preview_text_->setMinimumHeight(QFontMetrics(mono).lineSpacing() * 8 +
                                    2 * preview_text_->frameWidth() + 8);
    preview_tabs_->addTab(preview_text_, QStringLiteral("Texto"));
    text_timer_ = new QTimer(this);
    // A zero interval fires once the waiting events are handled, so clicks and repaints get their
    // turn between two pieces of text.
    text_timer_->setInterval(0);
    connect(text_timer_, &QTimer::timeout, this, &FilesTab::show_next_text_piece);
    preview_layout->addWidget(preview_tabs_, 1);
    return preview_group;
}

FilesTab::~FilesTab() {
    // A workbook being written is finished first: it is only renamed into place when complete.
    if (exporting_) {
        // exporting_ still being true means workbook_exported has not run, so the pointer set for
        // the export is still in place and is taken back here.
        export_done_.wait();
        QGuiApplication::restoreOverrideCursor();
    }
    // A file being read for the preview is not waited for: its result is dropped.
    if (reading_) {
        // reading_ stands for one busy pointer however many dropped reads are still running, so a
        // single restore is enough.
        QGuiApplication::restoreOverrideCursor();
    }
}

// Single selection mode means there is at most one item, so the first is the whole selection.
QString FilesTab::selected_name() const {
    const auto selected = files_listbox_->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void FilesTab::refresh_json_files() {
    // Emptied before listing, so a folder that cannot be read does not leave old names behind. The
    // selection goes with the items, while the preview stays as it was.
    files_listbox_->clear();
    try {
        for (const auto& name : list_result_files(data_dir_)) {
            files_listbox_->addItem(q(name));
        }
    } catch (const std::exception& e) {
        dialogs_.error("Error", QStringLiteral("Error al listar archivos: %1")
                                    .arg(q(spanish_error(e.what(), platform::utf8_of(data_dir_)))));
    }
}

// For the button: an empty selection gets a warning here, whereas view_json_file, used by the
// double click, ignores it.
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

// What the worker found in a file chosen for the preview.
struct FilesTab::FileRead {
    // Stays empty when the file could not be read as a table, and also when only the text was
    // asked for.
    std::optional<RecordsTable> table;
    // Without a table: why, and the file's text or why it cannot be read.
    NoTable no_table;
    QString text;
    QString text_error;

    // On the worker: the text preview, or the Spanish reason it could not be made.
    void read_text(const std::filesystem::path& path, const QString& filename) {
        // Errors become text on the worker, because a dialog belongs to the window's thread. After
        // the call either the text or the reason has been set, and an empty reason is taken as
        // success.
        try {
            text = q(text_preview(path));
        } catch (const std::exception& e) {
            text_error = q(spanish_error(e.what(), to_utf8(filename)));
        }
    }
};

// Turns a rejected name into an error dialog, so callers only have to return when they get no
// path.
std::optional<std::filesystem::path> FilesTab::path_of(const QString& filename) {
    try {
        return result_file_path(data_dir_, to_utf8(filename));
    } catch (const std::exception& e) {
        show_read_error(q(spanish_error(e.what(), to_utf8(filename))));
        return std::nullopt;
    }
}

void FilesTab::show_read_error(const QString& reason) {
    dialogs_.error("Error", QStringLiteral("Error al leer el archivo: %1").arg(reason));
}

// Three places undo the pointer set here: end_read for a wanted result, clear_preview for a
// dropped one, and the destructor. Two wanted reads never overlap, as the text read starts from
// text_pending_, which is filled after the table's read has ended.
void FilesTab::begin_read() {
    ++reads_out_;
    reading_ = true;
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

// Every finished read is counted off, wanted or not. If A was started as number 1 and B then as
// number 2, A's late result takes reads_out_ from 2 to 1 and returns false, leaving B's pointer
// alone.
bool FilesTab::end_read(std::uint64_t number) {
    --reads_out_;
    if (number != view_number_) {
        return false;  // another file was chosen meanwhile: clear_preview restored the pointer
    }
    reading_ = false;
    QGuiApplication::restoreOverrideCursor();
    return true;
}

void FilesTab::view_json_file_content(const QString& filename) {
    // Comes before view_number_ is copied below: it raises the number, and a copy taken earlier
    // would make this read look outdated on arrival.
    clear_preview();
    const auto path = path_of(filename);
    if (!path) {
        return;
    }
    // A file of 100 000 records, or one of a few huge cells, takes seconds to read: the window
    // stays usable meanwhile, and the read is dropped if another file is chosen first.
    const std::uint64_t number = view_number_;
    // The worker gets copies of the path and name and touches no member of the tab; only the
    // callback does, after end_read has accepted the number.
    run_then_callback(
        this,
        [path = *path, filename] {
            auto read = std::make_shared<FileRead>();
            try {
                // read either returns a complete table or throws, so a half-read one never gets
                // into the result.
                read->table = RecordsTable::read(path);
                return read;
            } catch (const std::exception&) {
                read->no_table = no_table(std::current_exception());
            }
            // No table: the text says whether the file itself is damaged, as the preview always
            // has.
            read->read_text(path, filename);
            return read;
        },
        [this, number, filename](const std::shared_ptr<FileRead>& read) {
            if (end_read(number)) {
                show_file_read(filename, *read);
            }
        });
    // Done after the start, which relies on the callback arriving later through the event loop. If
    // it ran before this call, end_read would count down first and reading_ would then stay true.
    begin_read();
    summary_label_->setText(QStringLiteral("Leyendo %1…").arg(filename));
}

// Three outcomes: a table, with its text put off; no table but readable text, shown with the
// reason above it; or neither, which leaves an error dialog and an empty preview.
void FilesTab::show_file_read(const QString& filename, FileRead& read) {
    summary_label_->clear();
    if (read.table) {
        records_model_->show(std::move(*read.table));
        // The contents have moved into the model, so the emptied shell is dropped and the summary
        // is taken from the model below.
        read.table.reset();
        summary_label_->setText(summary_line(records_model_->summary()));
        // show has just put the records in file order, so an arrow left over from the previous
        // file's sorting would be wrong.
        records_table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        records_table_->resizeColumnsToContents();
        for (int c = 0; c < records_model_->columnCount(); ++c) {
            // Caps what the resize chose: a column measured at 900 pixels becomes 320, while one
            // of 150 keeps its width.
            if (records_table_->columnWidth(c) > MAX_COLUMN_PIXELS) {
                records_table_->setColumnWidth(c, MAX_COLUMN_PIXELS);
            }
        }
        // The text of a big file takes long to lay out: it is made when its tab is opened.
        text_pending_ = filename;
        // With the text tab already in front no currentChanged signal will come, so the text has
        // to be started from here.
        if (preview_tabs_->currentWidget() == preview_text_) {
            fill_text_preview();
        }
        return;
    }
    if (!read.text_error.isEmpty()) {
        show_read_error(read.text_error);
        return;
    }
    show_text(read.text);
    summary_label_->setText(read.no_table.line);
    // An empty list of records does not ask for this, so the user stays on the tab that was open.
    if (read.no_table.text_first) {
        preview_tabs_->setCurrentWidget(preview_text_);
    }
}

void FilesTab::fill_text_preview() {
    if (text_pending_.isEmpty()) {
        return;
    }
    // Taking the name out makes this a one-time step per file; leaving the tab and returning does
    // not read it again.
    const QString filename = std::exchange(text_pending_, QString());
    const auto path = path_of(filename);
    if (!path) {
        preview_text_->clear();
        return;
    }
    // Writing out 100 000 records again takes about a second: on a worker, as the table's read.
    const std::uint64_t number = view_number_;
    // No try is needed in this worker, as read_text catches its own exceptions.
    run_then_callback(
        this,
        [path = *path, filename] {
            auto read = std::make_shared<FileRead>();
            read->read_text(path, filename);
            return read;
        },
        [this, number](const std::shared_ptr<FileRead>& read) {
            if (!end_read(number)) {
                return;
            }
            if (!read->text_error.isEmpty()) {
                // A failed text leaves the table and its summary in place; only the text tab is
                // emptied.
                preview_text_->clear();
                show_read_error(read->text_error);
                return;
            }
            // Moved rather than copied, since the text can be very large and this callback is its
            // last user.
            show_text(std::move(read->text));
        });
    begin_read();
}

void FilesTab::show_text(QString text) {
    // A previous text may still be going in; without the stop its next piece would be added to the
    // new one.
    text_timer_->stop();
    text_shown_ = 0;
    // The limit is 256 * 1024 = 262144 characters: a text of exactly that size is set at once, one
    // more character starts the piecewise way. Clearing text_ here keeps text_filling false.
    if (text.size() <= TEXT_PIECE_CHARS) {
        text_.clear();
        preview_text_->setPlainText(text);
        return;
    }
    preview_text_->clear();
    text_ = std::move(text);
    text_timer_->start();
}

// Runs only while text_ has characters left, so the piece is never empty and end - 1 is a valid
// position.
void FilesTab::show_next_text_piece() {
    // From text_shown_ 0 in a long text, end starts at 262144. A line break at 262200 moves it to
    // 262201; one at 262143 already closes the piece and leaves it unchanged, which is why the
    // search starts at end - 1. The extension is limited to one more piece length.
    qsizetype end = std::min(text_shown_ + TEXT_PIECE_CHARS, text_.size());
    // Pieces end with a line; a line longer than a piece is cut between two characters.
    if (const qsizetype line_end = text_.indexOf(QLatin1Char('\n'), end - 1);
        end < text_.size() && line_end >= 0 && line_end < end + TEXT_PIECE_CHARS) {
        end = line_end + 1;
    } else if (end < text_.size() && text_.at(end - 1).isHighSurrogate()) {
        // A character outside the basic plane takes two QChars, and splitting them between two
        // insertions would show two broken characters. There is room for the second, as end is
        // below the size here.
        ++end;
    }
    // Appends through a cursor separate from the widget's own. Read-only mode blocks the user's
    // typing, not changes made to the document by code.
    QTextCursor cursor(preview_text_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text_.mid(text_shown_, end - text_shown_));
    text_shown_ = end;
    // After the last piece the copy is released and both values return to zero, so text_filling
    // reports false.
    if (!text_filling()) {
        text_timer_->stop();
        text_.clear();
        text_shown_ = 0;
    }
}

void FilesTab::open_table_link(int row, int column) {
    const QString link = records_model_->cell_link(row, column);
    // Ordinary cells give no link, so double-clicking them does nothing.
    if (link.isEmpty()) {
        return;
    }
    const QUrl url(link);
    // An invalid address is not passed to the opener; it and a failed opening end in the same
    // message.
    if (!url.isValid() || !opener_->open_url(url)) {
        dialogs_.error("Error", QStringLiteral("No se pudo abrir el enlace: %1").arg(link));
    }
}

void FilesTab::open_data_folder() {
    std::error_code ec;
    // A missing folder is created first, as the desktop can open only one that exists. The
    // error_code forms report problems without throwing.
    std::filesystem::create_directories(data_dir_, ec);
    // A file URL needs a full path: started from /srv/run, "./data" becomes /srv/run/data.
    const auto folder = std::filesystem::absolute(data_dir_, ec).lexically_normal();
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        dialogs_.error("Error", QStringLiteral("No se pudo abrir la carpeta %1: %2")
                                    .arg(q(platform::utf8_of(data_dir_)), q(ec.message())));
        return;
    }
    if (!opener_->open_url(QUrl::fromLocalFile(q(platform::utf8_of(folder))))) {
        dialogs_.error(
            "Error",
            QStringLiteral("No se pudo abrir la carpeta %1").arg(q(platform::utf8_of(folder))));
    }
}

void FilesTab::delete_selected_file() {
    const QString name = selected_name();
    if (name.isEmpty()) {
        dialogs_.warning("Advertencia", "Selecciona un archivo para eliminar");
        return;
    }
    // The name was copied from the list, so it stays usable for the final message after the list
    // has been rebuilt.
    if (!dialogs_.ask_yes_no("Confirmar", QStringLiteral("¿Eliminar el archivo %1?").arg(name))) {
        return;
    }
    try {
        delete_result_file(result_file_path(data_dir_, to_utf8(name)));
    } catch (const std::exception& e) {
        dialogs_.error("Error", QStringLiteral("Error al eliminar archivo: %1")
                                    .arg(q(spanish_error(e.what(), to_utf8(name)))));
        // The list and the preview stay as they were when the deletion fails.
        return;
    }
    refresh_json_files();
    // The preview is emptied whichever file it showed, and a read still running is dropped with
    // it.
    clear_preview();
    dialogs_.information(QStringLiteral("Éxito"), QStringLiteral("Archivo %1 eliminado").arg(name));
}

void FilesTab::export_file() {
    const QString name = selected_name();
    if (name.isEmpty()) {
        dialogs_.warning("Advertencia", "Selecciona un archivo para exportar");
        return;
    }
    // The own format comes from the file's name; it decides which filter leads and whether a
    // conversion is needed.
    const ResultFormat format = format_of_file_name(to_utf8(name));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString chosen;
    // Suggests the same name in the documents folder, or in the home folder when the platform
    // names none. The filter picked comes back in chosen.
    const QString destination = dialogs_.save_file(
        QStringLiteral("Guardar archivo como"), q(format_name(format)), export_filters(format),
        QDir(documents.isEmpty() ? QDir::homePath() : documents).filePath(name), &chosen);
    // An empty destination means the dialog was cancelled, so nothing is reported.
    if (destination.isEmpty()) {
        return;
    }
    const std::optional<ResultFormat> target = export_format(chosen, destination);
    try {
        const auto source = result_file_path(data_dir_, to_utf8(name));
        // A conversion is needed only for a known format other than the file's own. The same
        // format, or a name that tells none, is copied byte for byte in meaning below, without a
        // worker.
        if (target && *target != format) {
            export_in_background(source, destination, *target);
            // Success is not announced yet: workbook_exported reports it once the worker is done.
            return;
        }
        export_result_file(source, to_path(destination));
    } catch (const std::exception& e) {
        dialogs_.error(
            "Error",
            QStringLiteral("Error al exportar: %1").arg(q(spanish_error(e.what(), to_utf8(name)))));
        return;
    }
    dialogs_.information(QStringLiteral("Éxito"),
                         QStringLiteral("Archivo exportado a %1").arg(destination));
}

void FilesTab::export_in_background(const std::filesystem::path& source, const QString& destination,
                                    ResultFormat format) {
    if (exporting_) {
        return;  // one export at a time; the button is off meanwhile
    }
    // A file of 100 000 records takes seconds: the window stays usable while it is written.
    const std::filesystem::path target = to_path(destination);
    // The future serves the destructor's wait; the outcome itself comes through the callback.
    // Source, target and format are copied, so the worker does not depend on the caller's
    // variables.
    export_done_ = run_then_callback(
        this,
        [source, target, format] {
            QString error;
            QString note;
            const std::string name = platform::utf8_of(source.filename());
            try {
                // Handlers are tried in order, so ResultFileError stands before the general one:
                // it blames reading the source, and the other blames the export.
                note = q(cut_cells_line(export_result_as(source, target, format)));
            } catch (const ResultFileError& e) {
                error = QStringLiteral("Error al leer el archivo: %1")
                            .arg(q(spanish_error(e.what(), name)));
            } catch (const std::exception& e) {
                error =
                    QStringLiteral("Error al exportar: %1").arg(q(spanish_error(e.what(), name)));
            }
            // An empty error means success, and only then is the note looked at.
            return std::pair{error, note};
        },
        [this, destination](const std::pair<QString, QString>& outcome) {
            workbook_exported(destination, outcome.first, outcome.second);
        });
    // Set once the worker has been started, so a start that throws leaves the button and the
    // pointer unchanged.
    exporting_ = true;
    export_file_button_->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

void FilesTab::workbook_exported(const QString& destination, const QString& error,
                                 const QString& note) {
    // The flag, pointer and button are put back before any dialog, so they are right while it is
    // open and on both ways out.
    exporting_ = false;
    QGuiApplication::restoreOverrideCursor();
    export_file_button_->setEnabled(true);
    if (!error.isEmpty()) {
        dialogs_.error("Error", error);
        return;
    }
    QString text = QStringLiteral("Archivo exportado a %1").arg(destination);
    if (!note.isEmpty()) {
        text += QStringLiteral("\n\n") + note;
    }
    dialogs_.information(QStringLiteral("Éxito"), text);
}

// Can be called at any time and repeatedly. reads_out_ is left alone, because a dropped worker
// still runs and counts itself off in end_read.
void FilesTab::clear_preview() {
    ++view_number_;  // a read still running is no longer wanted
    // Restores the pointer only if one was set for a wanted read; a second call finds false and
    // does not take away the export's pointer.
    if (std::exchange(reading_, false)) {
        QGuiApplication::restoreOverrideCursor();
    }
    text_pending_.clear();
    // Stopped before text_ is emptied, since show_next_text_piece counts on having characters
    // left.
    text_timer_->stop();
    text_.clear();
    text_shown_ = 0;
    records_model_->clear();
    summary_label_->clear();
    preview_text_->clear();
}

}  // namespace varnelo
