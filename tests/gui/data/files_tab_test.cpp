// The files tab, driven through its widgets with scripted boxes and dialogs.
#include "gui/data/files_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>

#include "common/platform.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "gui/data/url_opener.h"
#include "gui/scripted_dialogs.h"
#include "gui/style.h"
#include "support/test_support.h"

// Drives the files tab by clicking its buttons and reads back its list, table, text, boxes and the
// files on disk. Scripted dialogs hold queued answers and record what was shown, while a recording
// opener stands in for the desktop. The usual path is to write a file, refresh the list, select a
// name, click, wait and check. Reading, filling the text and converting finish after the click
// returns, so tests wait on view_running(), text_filling() or export_running() first. The QString
// printer sits in Qt's namespace because GoogleTest finds it by argument-dependent lookup.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::read_file;
using testing::ScriptedDialogs;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The UTF-8 byte order mark, kept as a std::string so that literals can be joined to it with +.
const std::string BOM = "\xEF\xBB\xBF";

QString q(const fs::path& path) {
    return from_path(path);
}

// Records what the tab hands to the desktop instead of opening a browser or a file manager.
class RecordingOpener final : public UrlOpener {
  public:
    // The address is recorded even when the call reports failure, so a test can see what was
    // tried.
    bool open_url(const QUrl& url) override {
        opened.push_back(url);
        return succeed;
    }
    std::vector<QUrl> opened;
    // Set to false to make later calls fail and bring up the tab's error box.
    bool succeed = true;
};

class FilesTabTest : public ::testing::Test {
  protected:
    // Only the path of the data folder is built here. The folder does not exist until a test or
    // the tab creates it, which some tests rely on.
    FilesTabTest() : data(dir / "data"), tab(data, dialogs, opener) {}

    // These lookups go by object name, so renaming a widget in the tab breaks them at run time,
    // not at compile time.
    QListWidget* list() const { return tab.findChild<QListWidget*>("files_listbox"); }
    QPlainTextEdit* preview_box() const { return tab.findChild<QPlainTextEdit*>("preview_text"); }
    QTableView* table() const { return tab.findChild<QTableView*>("records_table"); }
    QTabWidget* preview_tabs() const { return tab.findChild<QTabWidget*>("preview_tabs"); }
    QString summary() const { return tab.findChild<QLabel*>("summary_label")->text(); }

    // Headings of the table, then its rows, cells joined by "|".
    QStringList table_headings() const {
        QStringList headings;
        for (int c = 0; c < table()->model()->columnCount(); ++c) {
            headings << table()->model()->headerData(c, Qt::Horizontal).toString();
        }
        return headings;
    }
    QStringList table_rows() const {
        QStringList rows;
        // Reads the model the view is showing, so rows come in the order on screen, after any
        // sorting. Empty cells keep their separators: a row of six cells whose last two are blank
        // ends in "||".
        const auto* model = table()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) {
                cells << model->index(r, c).data().toString();
            }
            rows << cells.join('|');
        }
        return rows;
    }

    QStringList listed() const {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i) {
            names << list()->item(i)->text();
        }
        return names;
    }

    // Makes the file current without opening it. The count is asserted first because first() on an
    // empty result would be invalid, and that also proves the name is in the list.
    void select(const QString& name) {
        const auto items = list()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name.toStdString();
        list()->setCurrentItem(items.first());
    }

    // Sends a real mouse click, so the button's connection to its action is tested along with the
    // action.
    void click(const char* button) {
        auto* widget = tab.findChild<QPushButton*>(button);
        ASSERT_NE(widget, nullptr) << button;
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // Looks at the latest box alone. File dialogs are recorded in the same place, so after an
    // export this also shows that a message followed the save dialog.
    void expect_box(const std::string& kind, const QString& title, const QString& text) {
        ASSERT_NE(dialogs.last(), nullptr);
        EXPECT_EQ(dialogs.last()->kind, kind);
        EXPECT_EQ(dialogs.last()->title, title);
        EXPECT_EQ(dialogs.last()->text, text);
    }

    // The error box shown last, which must start with `prefix`.
    void expect_error(const QString& prefix) {
        ASSERT_NE(dialogs.last(), nullptr);
        EXPECT_EQ(dialogs.last()->kind, "error");
        EXPECT_EQ(dialogs.last()->title, "Error");
        EXPECT_TRUE(dialogs.last()->text.startsWith(prefix)) << dialogs.last()->text.toStdString();
    }

    // The preview of `name`, once its file is read.
    void view(const QString& name) {
        // Called without going through the list, so a test can also ask for names that are not in
        // it, such as "../fuera.json".
        tab.view_json_file_content(name);
        wait_for_view();
    }
    // Waiting this way runs the event loop, which lets a worker's result reach the tab. It covers
    // reading the file and also writing out its text, but not filling the text box.
    void wait_for_view() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.view_running(); }, 30000));
    }

    // The "Texto" tab, opened as the user would.
    QString preview() {
        // Bringing this tab to the front is what makes the text get written out, so both the
        // worker and the piecewise filling have to end before the box is read.
        preview_tabs()->setCurrentWidget(preview_box());
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !tab.view_running() && !tab.text_filling(); }, 30000));
        return preview_box()->toPlainText();
    }

    TempDir dir;
    fs::path data;
    ScriptedDialogs dialogs;
    RecordingOpener opener;
    // Declared last because its constructor takes the three members above it. It is therefore
    // destroyed first, while the dialogs and the opener are still there.
    FilesTab tab;
};

TEST_F(FilesTabTest, HasTheLayoutOfTheTab) {
    EXPECT_EQ(tab.objectName(), "files_tab");
    // The heading is found as the first label among the tab's children, so a label created before
    // it would break these checks.
    const auto labels = tab.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.first()->text(), "Gestión de Archivos JSON");
    EXPECT_TRUE(labels.first()->font().bold());
    EXPECT_EQ(labels.first()->font().pointSize(), 16);
    QStringList groups;
    for (auto* group : tab.findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    EXPECT_EQ(groups, (QStringList{"Archivos JSON Existentes", "Vista Previa"}));
    const std::vector<std::pair<const char*, QString>> buttons = {
        {"refresh_files_button", "Actualizar Lista"},
        {"view_file_button", "Ver Contenido"},
        {"delete_file_button", "Eliminar Archivo"},
        {"export_file_button", "Exportar"},
        {"open_folder_button", "Abrir carpeta"}};
    for (const auto& [name, text] : buttons) {
        auto* button = tab.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), text);
        EXPECT_TRUE(button->styleSheet().contains("color: white")) << name;
    }
    // The actions work on one current file, so the list must not allow several to be selected.
    EXPECT_EQ(tab.findChild<QListWidget*>("files_listbox")->selectionMode(),
              QAbstractItemView::SingleSelection);
    EXPECT_TRUE(tab.findChild<QPlainTextEdit*>("preview_text")->isReadOnly());
    ASSERT_EQ(preview_tabs()->count(), 2);
    EXPECT_EQ(preview_tabs()->tabText(0), "Tabla");
    // Other tests compare the current page with table() or preview_box(), which holds only while
    // these widgets are the pages themselves and not wrapped in a container.
    EXPECT_EQ(preview_tabs()->widget(0), table());
    EXPECT_EQ(preview_tabs()->tabText(1), "Texto");
    EXPECT_EQ(preview_tabs()->widget(1), preview_box());
}

TEST_F(FilesTabTest, ListsResultFilesSortedByCodePointAndCreatesTheFolder) {
    // Refreshing is what creates the missing folder, and an empty folder gives an empty list
    // without a box.
    EXPECT_FALSE(fs::exists(data));
    click("refresh_files_button");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(listed().isEmpty());

#ifdef _WIN32
    // Names that differ in case alone are one file on Windows.
    const char* const upper = "C.json";
#else
    const char* const upper = "B.json";
#endif
    // Besides plain results this has endings in capitals, another type, a damaged copy and a
    // temporary file, none of which may be listed.
    for (const char* name : {"b.json", "a.csv", upper, "\xC3\xA1.json", "z.JSON", "notas.txt",
                             "x.json.damaged-20240101-000000", ".x.json.tmp-1", "c.CSV"}) {
        // The name is converted from UTF-8 explicitly, since a plain narrow string would be read
        // in the local code page on Windows and spoil "á".
        write_file(data / platform::path_from_utf8(name), "[]");
    }
    click("refresh_files_button");
    // Capitals come before small letters and "á" (U+00E1) after "b", as code points order them.
    // "z.JSON" and "c.CSV" are left out, so the ending is matched with its case.
    EXPECT_EQ(listed(), (QStringList{upper, "a.csv", "b.json", "á.json"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, ListingFailureShowsAnErrorBox) {
    // A plain file where the folder should be makes both creating and listing it fail on every
    // platform, with no need to change permissions.
    write_file(data, "not a folder");
    tab.refresh_json_files();
    expect_error("Error al listar archivos: ");
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(FilesTabTest, ActionsWithoutSelectionWarn) {
    tab.refresh_json_files();
    const std::vector<std::pair<const char*, QString>> cases = {
        {"view_file_button", "Selecciona un archivo para ver"},
        {"delete_file_button", "Selecciona un archivo para eliminar"},
        {"export_file_button", "Selecciona un archivo para exportar"}};
    for (const auto& [button, text] : cases) {
        click(button);
        expect_box("warning", "Advertencia", text);
    }
    // The count is taken after the three warnings, so that one more box of whatever kind would
    // show.
    const auto shown = dialogs.shown.size();
    tab.view_json_file();  // a double click on nothing does nothing
    EXPECT_EQ(dialogs.shown.size(), shown);
}

TEST_F(FilesTabTest, CsvPreviewShowsTwentyRowsThenTheNote) {
    struct Case {
        int rows;
        int lines;
        bool note;
    };
    fs::create_directories(data);
    // The line count is the heading, the dashes, at most 20 rows and perhaps the note: 20 rows
    // give 2 + 20 = 22, 21 rows give 2 + 20 + 1 = 23, and no rows give 2.
    for (const Case c : {Case{20, 22, false}, Case{21, 23, true}, Case{0, 2, false}}) {
        // The file starts with a byte order mark and has a comma inside a quoted heading. The
        // preview must drop the mark and keep "a, b" as one cell.
        std::string csv = BOM + "t\xC3\xADtulo,\"a, b\"\r\n";
        for (int i = 1; i <= c.rows; ++i) {
            // The doubled quote inside a quoted field stands for one quote, so the cell reads x"y.
            csv += "fila " + std::to_string(i) + ",\"x\"\"y\"\r\n";
        }
        write_file(data / "r.csv", csv);
        tab.refresh_json_files();
        select("r.csv");
        click("view_file_button");
        wait_for_view();
        const QStringList lines = preview().split('\n');
        ASSERT_EQ(lines.size(), c.lines) << c.rows;
        EXPECT_EQ(lines[0], "título | a, b");
        // The dashes are as long as the heading line: "título" has 6 characters, " | " 3 and "a,
        // b" 4, which makes 13.
        EXPECT_EQ(lines[1], QString(13, '-'));
        if (c.rows > 0) {
            EXPECT_EQ(lines[2], "fila 1 | x\"y");
        }
        // Compares two truth values, so the case fails both when the note is missing and when it
        // appears without need.
        EXPECT_EQ(lines.last() == "... (archivo truncado para vista previa)", c.note) << c.rows;
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

// A big file's text goes into the "Texto" tab a piece at a time: the window answers in between,
// the tab ends up holding the whole file, and choosing another file stops the filling.
TEST_F(FilesTabTest, ABigFilesTextIsShownInPiecesWithTheWindowAnsweringMeanwhile) {
    CaptureLog log;
    // Enough records for the text to exceed two pieces, which is asserted below. With less text
    // the filling could end before the test looks at it halfway.
    std::vector<BusinessData> records(12000);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].title = "Caf\xC3\xA9 n\xC3\xBAmero " + std::to_string(i);
        records[i].rating = Number{4.5};
    }
    save_data_to_json(data / "grande.json", records, default_field_selection(), false, log);
    const std::string stored = read_file(data / "grande.json");
    // Measured as a QString because pieces are counted in characters: "é" is one there but two
    // bytes in the file.
    ASSERT_GT(QString::fromStdString(stored).size(), 2 * FilesTab::TEXT_PIECE_CHARS);
    write_file(data / "corto.json", "[]");
    tab.refresh_json_files();

    view("grande.json");
    preview_tabs()->setCurrentWidget(preview_box());
    wait_for_view();  // the text is written out on a worker
    EXPECT_TRUE(tab.text_filling());
    EXPECT_LT(preview_box()->toPlainText().size(), QString::fromStdString(stored).size());
    bool answered = false;
    // A queued call stands in for a click by the user. It runs only when control returns to the
    // event loop, so it proves the filling lets go of the window's thread.
    QMetaObject::invokeMethod(
        &tab, [&] { answered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    EXPECT_TRUE(tab.text_filling());  // the click came between two pieces
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.text_filling(); }, 30000));
    EXPECT_EQ(preview_box()->toPlainText().toStdString(), stored);

    view("grande.json");
    preview_tabs()->setCurrentWidget(preview_box());
    wait_for_view();
    // If the filling had already ended here, the check that another file stops it would prove
    // nothing.
    ASSERT_TRUE(tab.text_filling());
    view("corto.json");
    EXPECT_FALSE(tab.text_filling());
    // Leaves time for a leftover piece of the big file to arrive, which would then show up in the
    // small file's text.
    QTest::qWait(50);
    EXPECT_EQ(preview(), "[]");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, JsonPreviewShowsAProgramFileExactlyAsStored) {
    CaptureLog log;
    BusinessData record;
    record.title = "Caf\xC3\xA9";
    // A whole number as a rating: the preview must show it just as the file has it, whatever way
    // the program writes 4.0.
    record.rating = Number{4.0};
    save_data_to_json(data / "r.json", {record, record}, default_field_selection(), false, log);
    // Valid JSON that is not laid out as the program does it. The preview indents it by two
    // spaces, keeps the number as 2.50 instead of turning it into 2.5, and leaves the empty object
    // on one line.
    write_file(data / "compacto.json", R"({"a":[1,2.50],"b":{}})");
    tab.refresh_json_files();

    select("r.json");
    // The signal is sent directly, so the tab needs no visible window or item position to react to
    // a double click.
    emit list()->itemDoubleClicked(list()->currentItem());
    wait_for_view();
    EXPECT_EQ(preview().toStdString(), read_file(data / "r.json"));

    view("compacto.json");
    EXPECT_EQ(preview(), "{\n  \"a\": [\n    1,\n    2.50\n  ],\n  \"b\": {}\n}");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, PreviewFailuresShowAnErrorAndLeaveThePreviewEmpty) {
    // A folder with a result file's name: it exists, but it cannot be read as a file.
    fs::create_directories(data / "carpeta.json");
    write_file(data / "roto.json", "[{\"a\": 1},");
    write_file(data / "vacio.json", "");
    write_file(data / "abierto.csv", "a\r\n\"sin cerrar\r\n");
    // The byte 0xED followed by "t" is not valid UTF-8, so the file must be refused rather than
    // shown with wrong letters.
    write_file(data / "latin1.csv", "t\xEDtulo\r\n");
    // This file is valid and does exist, so "../fuera.json" can fail only because it lies outside
    // the data folder.
    write_file(dir / "fuera.json", "[]");
    for (const char* name : {"carpeta.json", "roto.json", "vacio.json", "abierto.csv", "latin1.csv",
                             "../fuera.json", "", "/etc/hostname"}) {
        // Old text is put back before each name. Without it, an empty box afterwards could simply
        // be left over from the case before.
        preview_box()->setPlainText("previous");
        view(QString::fromUtf8(name));
        // The same opening is expected for files that cannot be read, content that cannot be
        // parsed and names that are not accepted. What differs comes after it.
        expect_error("Error al leer el archivo: ");
        EXPECT_TRUE(preview().isEmpty()) << name;
        EXPECT_EQ(table()->model()->rowCount(), 0) << name;
        EXPECT_TRUE(summary().isEmpty()) << name;
    }
}

TEST_F(FilesTabTest, DeleteAsksAndThenRemovesTheFileWithItsIndex) {
    fs::create_directories(data);
    CaptureLog log;
    BusinessData record;
    record.title = "Uno";
    for (const char* name : {"r.json", "s.csv"}) {
        // Saving with a list of ids also writes a hidden index beside the file, named after it:
        // ".r.json.ids" for "r.json".
        save_result_file(format_of_file_name(name), data / name, {record},
                         default_field_selection(), true, log, std::vector<std::string>{"P1"});
    }
    // Without this, the later check that the index is gone would also pass if it had never been
    // written.
    ASSERT_TRUE(fs::exists(data / ".r.json.ids"));
    tab.refresh_json_files();
    select("r.json");
    // Something for the deletion to clear, so the empty preview at the end means something.
    preview_box()->setPlainText("[]");

    // Answering no comes first, while everything is in place: the file and the list must be
    // unchanged, and the question must be the last box.
    dialogs.yes_no_answers = {false};
    click("delete_file_button");
    expect_box("question", "Confirmar", "¿Eliminar el archivo r.json?");
    EXPECT_TRUE(fs::exists(data / "r.json"));
    EXPECT_EQ(listed(), (QStringList{"r.json", "s.csv"}));

    dialogs.yes_no_answers = {true};
    click("delete_file_button");
    expect_box("information", "Éxito", "Archivo r.json eliminado");
    EXPECT_FALSE(fs::exists(data / "r.json"));
    EXPECT_FALSE(fs::exists(data / ".r.json.ids"));
    // Deleting one result must leave the index of another alone.
    EXPECT_TRUE(fs::exists(data / ".s.csv.ids"));
    EXPECT_EQ(listed(), QStringList{"s.csv"});
    EXPECT_TRUE(preview().isEmpty());
}

TEST_F(FilesTabTest, DeleteFailuresShowAnErrorAndNeverRemoveAFolder) {
    fs::create_directories(data);
    // The folder has content, so a recursive delete would be noticed. It still appears in the
    // list, since select() below finds it there.
    fs::create_directories(data / "carpeta.json" / "dentro");
    write_file(data / "ido.csv", "");
    tab.refresh_json_files();
    // Removed behind the tab's back, so the list still offers a file that is no longer there.
    fs::remove(data / "ido.csv");
    for (const char* name : {"carpeta.json", "ido.csv"}) {
        select(name);
        dialogs.yes_no_answers = {true};
        click("delete_file_button");
        // The question is answered yes in both cases, so the error comes from the deletion itself
        // and not from a refusal.
        expect_error("Error al eliminar archivo: ");
    }
    EXPECT_TRUE(fs::exists(data / "carpeta.json" / "dentro"));
}

TEST_F(FilesTabTest, ExportCopiesTheTextWithTheMarkAndLineEndRules) {
    fs::create_directories(data);
    struct Case {
        const char* source;
        std::string content;
        const char* destination;
        std::string exported;
    };
    const std::string csv = BOM + "titulo,place_id\r\nA,\"l1\r\nl2\"\r\n";
    // JSON carries no byte order mark, and its export must not gain one.
    const std::string json = "[\r\n  {\r\n    \"titulo\": \"\xC3\x91\"\r\n  }\r\n]";
    // Both CRLF and a lone CR become LF, even inside a quoted cell. CSV exports start with exactly
    // one mark: the first source has one already, while "a\rb\r\n" has none and gets it.
    const std::vector<Case> cases = {
        {"r.csv", csv, "copia.csv", BOM + "titulo,place_id\nA,\"l1\nl2\"\n"},
        {"r.csv", "a\rb\r\n", "copia.CSV", BOM + "a\nb\n"},
        {"r.json", json, "copia", "[\n  {\n    \"titulo\": \"\xC3\x91\"\n  }\n]"},
    };
    for (const auto& c : cases) {
        write_file(data / c.source, c.content);
        tab.refresh_json_files();
        select(c.source);
        const auto destination = dir / c.destination;
        // Longer than the new text, so a write that failed to shorten the old file would leave a
        // tail behind.
        write_file(destination, "old content that is replaced whole, much longer than the new one");
        dialogs.file_answers = {q(destination)};
        click("export_file_button");
        expect_box("information", "Éxito", "Archivo exportado a " + q(destination));
        EXPECT_EQ(read_file(destination), c.exported) << c.source << " -> " << c.destination;
    }
}

TEST_F(FilesTabTest, ExportDialogOffersTheFormatOfTheFileFirst) {
    fs::create_directories(data);
    write_file(data / "r.csv", "");
    write_file(data / "r.json", "");
    tab.refresh_json_files();
    // The file's own format supplies both the suffix and the first type, and the remaining types
    // keep their order.
    const std::vector<std::pair<QString, std::pair<QString, QString>>> cases = {
        {"r.csv",
         {"csv",
          "CSV files (*.csv);;JSON files (*.json);;CSV para Excel (*.csv);;Excel (*.xlsx);;"
          "All files (*)"}},
        {"r.json",
         {"json",
          "JSON files (*.json);;CSV files (*.csv);;CSV para Excel (*.csv);;Excel (*.xlsx);;"
          "All files (*)"}}};
    for (const auto& [name, expected] : cases) {
        select(name);
        click("export_file_button");  // cancelled: no answer queued
        ASSERT_NE(dialogs.last(), nullptr);
        EXPECT_EQ(dialogs.last()->kind, "save");
        EXPECT_EQ(dialogs.last()->title, "Guardar archivo como");
        EXPECT_EQ(dialogs.last()->suffix, expected.first);
        EXPECT_EQ(dialogs.last()->text, expected.second);
        // It opens in the documents folder with the file's name.
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        EXPECT_EQ(dialogs.last()->start, QDir(documents).filePath(name));
    }
    // Two save dialogs and nothing else: cancelling is silent, with neither a success nor an error
    // box.
    EXPECT_EQ(dialogs.shown.size(), 2u);
    // The temporary folder still holds a single entry, the data folder, so a cancelled export has
    // written nothing there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The chosen type decides what is written: the other format as a run writes it, or the
// spreadsheet form; the name typed does not.
TEST_F(FilesTabTest, ExportConvertsToTheChosenType) {
    fs::create_directories(data);
    const std::string json = R"json([
  {
    "titulo": "Bar, \"Pepe\"",
    "telefono": "+34 911",
    "rating": 4,
    "horarios": "['Monday: 9:00\\u202fAM', 'Tuesday: Closed']",
    "latitud": 40.5,
    "categoria": "restaurant"
  },
  {
    "titulo": "=SUMA(1)",
    "rating": 4.56
  }
])json";
    // The same two records as CSV. A title that begins with "=" gets an apostrophe in front so
    // that a spreadsheet takes it as text, and members a record lacks become empty cells.
    const std::string csv = BOM +
                            "titulo,telefono,rating,horarios,latitud,categoria\r\n"
                            R"("Bar, ""Pepe""",+34 911,4,"['Monday: 9:00\u202fAM', 'Tuesday: )"
                            "Closed']\",40.5,restaurant\r\n'=SUMA(1),,4.56,,,\r\n";
    write_file(data / "r.json", json);
    write_file(data / "r.csv", csv);
    tab.refresh_json_files();
    struct Case {
        const char* source;
        const char* chosen;
        const char* destination;
        std::string exported;
    };
    // The third case takes the CSV back to the same JSON, so the apostrophe goes and empty cells
    // turn into absent members again. The Excel form separates with semicolons and uses decimal
    // commas: 4 becomes 4,0, 4.56 becomes 4,6 and 40.5 becomes 40,5. Its literal is split before
    // "AM" because the A would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"r.json", "CSV files (*.csv)", "a.csv", csv},
        {"r.json", "CSV files (*.csv)", "typed.json", csv},
        {"r.csv", "JSON files (*.json)", "b.json", json},
        {"r.json", "CSV para Excel (*.csv)", "c.csv",
         BOM + "titulo;telefono;rating;horarios;latitud;categoria\r\n"
               "\"Bar, \"\"Pepe\"\"\";+34 911;4,0;\"Monday: 9:00\xE2\x80\xAF"
               "AM\nTuesday: Closed\";40,5;Restaurante\r\n'=SUMA(1);;4,6;;;\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.chosen);
        select(c.source);
        const auto destination = dir / c.destination;
        dialogs.file_answers = {q(destination)};
        // One answer per dialog: the file type here goes with the destination queued above it.
        dialogs.filter_answers = {c.chosen};
        click("export_file_button");
        // Converting runs in the background, so the box and the file can be checked only once it
        // has ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.export_running(); }, 30000));
        expect_box("information", "Éxito", "Archivo exportado a " + q(destination));
        EXPECT_EQ(read_file(destination), c.exported);
    }
    // The stored values stay: the source files are as they were.
    EXPECT_EQ(read_file(data / "r.json"), json);
    EXPECT_EQ(read_file(data / "r.csv"), csv);
}

TEST_F(FilesTabTest, ExportFailuresShowAnErrorAndKeepTheDestination) {
    fs::create_directories(data);
    write_file(data / "latin1.csv", "t\xEDtulo\r\n");
    write_file(data / "bien.csv", "a\r\n");
    // Holds content before the export starts, to show that a source that fails to read does not
    // cost the user the old file.
    write_file(dir / "existente.csv", "keep");
    fs::create_directories(dir / "carpeta.csv");
    tab.refresh_json_files();
    // One failure for the source and two for the destination: text that is not UTF-8, a parent
    // folder that does not exist, and a folder in the file's place.
    const std::vector<std::pair<QString, fs::path>> cases = {
        {"latin1.csv", dir / "existente.csv"},
        {"bien.csv", dir / "no" / "existe.csv"},
        {"bien.csv", dir / "carpeta.csv"},
    };
    for (const auto& [name, destination] : cases) {
        select(name);
        dialogs.file_answers = {q(destination)};
        click("export_file_button");
        expect_error("Error al exportar: ");
        // A Spanish sentence naming the file or folder, not the system's English.
        ASSERT_NE(dialogs.last(), nullptr);
        for (const char* english : {"cannot", "invalid", "No such", "Is a directory"}) {
            EXPECT_FALSE(dialogs.last()->text.contains(english))
                << dialogs.last()->text.toStdString();
        }
        // Source and destination both lie under the temporary folder, so its path in the message
        // shows that the file or folder concerned is named.
        EXPECT_TRUE(dialogs.last()->text.contains(q(dir.path())))
            << dialogs.last()->text.toStdString();
    }
    EXPECT_EQ(read_file(dir / "existente.csv"), "keep");
    // A missing parent folder is reported and not created.
    EXPECT_FALSE(fs::exists(dir / "no"));
    EXPECT_TRUE(fs::is_directory(dir / "carpeta.csv"));
}

// ---- The table view ----

// Members out of field-table order, a member the program does not write, empty and missing values.
const std::string MIXED_JSON = R"([
  {"email": "hola@cafe.es", "zona": "norte", "titulo": "Café Ñ"},
  {"telefono": "+34 913 65 32 52", "titulo": "=1+2", "rating": 4.5, "sitio_web": "https://bar.es/"},
  {"titulo": "Tienda", "telefono": "", "email": "t@t.es", "rating": "10"}
])";

TEST_F(FilesTabTest, TableShowsTheRecordsInWorkbookColumnsUnderASummary) {
    fs::create_directories(data);
    struct Case {
        const char* name;
        std::string content;
        QStringList headings;
        QStringList rows;
    };
    // Known columns come in a fixed order whatever the order of the members, and "zona", which is
    // not one of them, goes last under its own name. The text "10" is shown as 10.0 like a numeric
    // rating. In the CSV the apostrophe before "=1+2" is removed, so both files show the same
    // titles.
    const std::vector<Case> cases = {
        {"r.json",
         MIXED_JSON,
         {"Título", "Teléfono", "Sitio web", "Rating", "Email", "zona"},
         {"Café Ñ||||hola@cafe.es|norte", "=1+2|+34 913 65 32 52|https://bar.es/|4.5||",
          "Tienda|||10.0|t@t.es|"}},
        {"r.csv",
         BOM + "titulo,email,rating,sitio_web,telefono\r\nCafé Ñ,hola@cafe.es,,,\r\n"
               "'=1+2,,4.5,https://bar.es/,+34 913 65 32 52\r\nTienda,t@t.es,10,,\r\n",
         {"Título", "Teléfono", "Sitio web", "Rating", "Email"},
         {"Café Ñ||||hola@cafe.es", "=1+2|+34 913 65 32 52|https://bar.es/|4.5|",
          "Tienda|||10.0|t@t.es"}},
    };
    for (const auto& c : cases) {
        write_file(data / c.name, c.content);
        tab.refresh_json_files();
        select(c.name);
        click("view_file_button");
        wait_for_view();
        // "Tienda" has an empty phone, which does not count, so one of the three has a phone.
        // Emails are in the first and third records, hence two.
        EXPECT_EQ(summary(), "3 negocios · 1 con teléfono · 1 con web · 2 con email") << c.name;
        EXPECT_EQ(table_headings(), c.headings) << c.name;
        EXPECT_EQ(table_rows(), c.rows) << c.name;
        EXPECT_EQ(preview_tabs()->currentWidget(), table()) << c.name;
    }
    EXPECT_TRUE(dialogs.shown.empty());

    // The text of the last file is still there, in its own tab.
    EXPECT_TRUE(preview().startsWith("titulo | email | rating | sitio_web | telefono\n"));
}

// Hours one day per line, Google's type ids in Spanish, ratings with one decimal; the file as is.
TEST_F(FilesTabTest, TableShowsHoursCategoriesAndRatingsReadably) {
    fs::create_directories(data);
    // The second record covers the values with nothing to translate: an empty list of days gives a
    // blank cell, and a category that is not a type id stays as written.
    const std::string json = R"([
  {"titulo": "A", "rating": 4, "horarios": "['Monday: 9:00\\u202fAM', 'Tuesday: Closed']",
   "categoria": "restaurant"},
  {"titulo": "B", "rating": 4.5, "horarios": "[]", "categoria": "Bar de tapas"}
])";
    write_file(data / "r.json", json);
    tab.refresh_json_files();
    select("r.json");
    click("view_file_button");
    wait_for_view();
    EXPECT_EQ(table_headings(), (QStringList{"Título", "Rating", "Horarios", "Categoría"}));
    EXPECT_EQ(table_rows(), (QStringList{QString::fromUtf8("A|4.0|Monday: 9:00\u202f"
                                                           "AM\nTuesday: Closed|"
                                                           "Restaurante"),
                                         "B|4.5||Bar de tapas"}));
    EXPECT_EQ(read_file(data / "r.json"), json);
}

TEST_F(FilesTabTest, ClickingAHeadingSortsThenReversesThenRestoresFileOrder) {
    fs::create_directories(data);
    write_file(data / "r.json", R"([{"titulo": "Zapatería", "rating": 9},
        {"titulo": "árbol", "rating": 10}, {"titulo": "Bar"}, {"titulo": "café", "rating": 4.5}])");
    // The heading is clicked by position, so the tab must be laid out and on screen before its
    // coordinates mean anything.
    tab.resize(900, 700);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    tab.refresh_json_files();
    select("r.json");
    click("view_file_button");
    wait_for_view();

    // Works out the middle of the section in the header's viewport, the widget that receives the
    // mouse events.
    auto click_heading = [&](int column) {
        auto* header = table()->horizontalHeader();
        const QPoint centre(
            header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    };
    auto titles = [&] {
        QStringList column;
        for (int r = 0; r < table()->model()->rowCount(); ++r) {
            column << table()->model()->index(r, 0).data().toString();
        }
        return column;
    };
    const QStringList file_order{"Zapatería", "árbol", "Bar", "café"};
    EXPECT_EQ(titles(), file_order);
    // Titles by Spanish collation (accents and case aside), ratings by value, blanks last.
    const std::vector<std::pair<int, QStringList>> clicks = {
        {0, {"árbol", "Bar", "café", "Zapatería"}},
        {0, {"Zapatería", "café", "Bar", "árbol"}},
        {0, file_order},
        {1, {"café", "Zapatería", "árbol", "Bar"}},
        {1, {"árbol", "Zapatería", "café", "Bar"}},
    };
    for (const auto& [column, expected] : clicks) {
        click_heading(column);
        EXPECT_EQ(titles(), expected) << column;
    }
    // Another file starts in its file order.
    click("view_file_button");
    wait_for_view();
    EXPECT_EQ(titles(), file_order);
}

TEST_F(FilesTabTest, DoubleClickOpensWebAndMapsLinksOnly) {
    fs::create_directories(data);
    // As above, the delimiter is there because alert(1)" would close a plain raw string.
    write_file(data / "r.json", R"json([
        {"titulo": "Bar", "sitio_web": "https://bar.es/", "enlace_maps": "https://maps.google.com/?cid=7"},
        {"titulo": "Raro", "sitio_web": "javascript:alert(1)", "email": "https://no.es"}])json");
    tab.resize(900, 700);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    tab.refresh_json_files();
    select("r.json");
    click("view_file_button");
    wait_for_view();
    // Fixes the column numbers that the double clicks below depend on.
    ASSERT_EQ(table_headings(), (QStringList{"Título", "Sitio web", "Email", "Enlace Maps"}));

    auto double_click = [&](int row, int column) {
        // A double click as the window system delivers it: a click, then the double click.
        const QPoint at = table()->visualRect(table()->model()->index(row, column)).center();
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
    };
    // The first two cells hold an https site and a Maps link and must open. The other three must
    // not: a title, a javascript: address in the site column, and an https address in the email
    // column. Both the column and the scheme therefore count.
    for (const auto& [row, column] :
         std::vector<std::pair<int, int>>{{0, 1}, {0, 3}, {0, 0}, {1, 1}, {1, 2}}) {
        double_click(row, column);
    }
    EXPECT_EQ(opener.opened,
              (std::vector<QUrl>{QUrl("https://bar.es/"), QUrl("https://maps.google.com/?cid=7")}));
    EXPECT_TRUE(dialogs.shown.empty());

    // The same link that opened before is used again, so the opener's answer is the only thing
    // that has changed.
    opener.succeed = false;
    double_click(0, 1);
    expect_box("error", "Error", "No se pudo abrir el enlace: https://bar.es/");
}

TEST_F(FilesTabTest, FileWithoutRecordsShowsItsTextAndWhyThereIsNoTable) {
    fs::create_directories(data);
    const QString zero = "0 negocios · 0 con teléfono · 0 con web · 0 con email";
    const QString no_list = "Sin tabla: el archivo no es una lista de negocios";
    struct Case {
        const char* name;
        std::string content;
        QString text;
        QString summary;
    };
    // An empty list is still a list of businesses and gets a summary of zeros. An object is not,
    // nor is a list with one member that is not an object: the 2 is enough to rule out the table
    // for the whole file.
    const std::vector<Case> cases = {
        {"vacio.json", "[]", "[]", zero},
        {"cabecera.csv", BOM + "titulo,email\r\n", "titulo | email\n--------------", zero},
        {"objeto.json", R"({"a": 1})", "{\n  \"a\": 1\n}", no_list},
        {"numeros.json", R"([{"a": 1}, 2])", "[\n  {\n    \"a\": 1\n  },\n  2\n]", no_list},
    };
    for (const auto& c : cases) {
        write_file(data / c.name, c.content);
        // The table goes to the front before each file, so finding the text there afterwards means
        // the tab switched by itself.
        preview_tabs()->setCurrentWidget(table());
        view(c.name);
        EXPECT_EQ(table()->model()->rowCount(), 0) << c.name;
        EXPECT_EQ(summary(), c.summary) << c.name;
        // Without a list to show, the text is put in front.
        EXPECT_EQ(preview_tabs()->currentWidget() == preview_box(), c.summary == no_list) << c.name;
        EXPECT_EQ(preview(), c.text) << c.name;
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, TheFileIsReadOffTheWindowThreadUnderABusyPointer) {
    fs::create_directories(data);
    write_file(data / "r.json", MIXED_JSON);
    tab.refresh_json_files();
    select("r.json");
    click("view_file_button");
    // Back from the click before the file is read: the window goes on, the pointer says why.
    EXPECT_TRUE(tab.view_running());
    EXPECT_EQ(table()->model()->rowCount(), 0);
    EXPECT_EQ(summary(), "Leyendo r.json…");
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);

    wait_for_view();
    EXPECT_EQ(table()->model()->rowCount(), 3);
    EXPECT_EQ(summary(), "3 negocios · 1 con teléfono · 1 con web · 2 con email");
    // Override cursors are stacked in Qt, so none being left means that each one set was also
    // taken back.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, AReadNoLongerWantedIsDropped) {
    fs::create_directories(data);
    write_file(data / "a.json", R"([{"titulo": "A"}])");
    write_file(data / "b.json", R"([{"titulo": "B1"}, {"titulo": "B2"}])");
    tab.refresh_json_files();

    // Another file chosen meanwhile: only its table shows.
    tab.view_json_file_content("a.json");
    view("b.json");
    EXPECT_EQ(table_rows(), (QStringList{"B1", "B2"}));
    EXPECT_EQ(summary(), "2 negocios · 0 con teléfono · 0 con web · 0 con email");
    // Two reads were started and one was dropped. The dropped one must give back its busy pointer
    // as well.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The file deleted meanwhile: nothing of it comes back.
    select("a.json");
    tab.view_json_file_content("a.json");
    // The answer is queued before the click because the question is asked during it.
    dialogs.yes_no_answers = {true};
    click("delete_file_button");
    wait_for_view();
    expect_box("information", "Éxito", "Archivo a.json eliminado");  // and no box after it
    // The table is empty because the read was dropped, although the file did hold a record when
    // the read began.
    EXPECT_EQ(table()->model()->rowCount(), 0);
    EXPECT_TRUE(summary().isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The tab closed meanwhile: the pointer is given back at once.
    auto other = std::make_unique<FilesTab>(data, dialogs, opener);
    other->view_json_file_content("b.json");
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    // Destroys the tab with its read unfinished. The pointer belongs to the whole application, so
    // a tab that did not restore it would leave it busy for good.
    other.reset();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Every record with a member of its own: the table keeps to the known columns and 50 others.
TEST_F(FilesTabTest, ThousandsOfMemberNamesShowAFewColumnsAndNameTheRest) {
    fs::create_directories(data);
    const int names = 20000;
    std::string json = "[";
    std::string csv_heading = "titulo";
    std::string csv_row = "Uno";
    // Record i has the title "ti" and one member "mi" with the value "vi", while the CSV gets all
    // the names as columns of a single row.
    for (int i = 0; i < names; ++i) {
        const std::string n = std::to_string(i);
        json += i ? ",\n" : "";
        json += R"({"titulo": "t)" + n + R"(", "m)" + n + R"(": "v)" + n + "\"}";
        csv_heading += ",c" + n;
        csv_row += ",v" + n;
    }
    json += "]";
    write_file(data / "miembros.json", json);
    // A known column after them all is kept, with its value.
    write_file(data / "columnas.csv", csv_heading + ",email\r\n" + csv_row + ",u@u.es\r\nDos\r\n");
    struct Case {
        const char* name;
        qsizetype known_columns;
        QStringList first_headings;
        QString first_row;
        QString summary;
    };
    // Of the 20000 unknown names the first 50, numbered 0 to 49, are shown, leaving 20000 - 50 =
    // 19950, and the summary begins naming them at 50. The known columns come on top of those 50:
    // the title in the first file, title and email in the second.
    const std::vector<Case> cases = {
        {"miembros.json",
         1,
         {"Título", "m0", "m1"},
         "t0|v0|",
         "20000 negocios · 0 con teléfono · 0 con web · 0 con email · "
         "19950 columnas más sin mostrar: m50, m51, m52, …"},
        {"columnas.csv",
         2,
         {"Título", "Email", "c0"},
         "Uno|u@u.es|v0",
         "2 negocios · 0 con teléfono · 0 con web · 1 con email · "
         "19950 columnas más sin mostrar: c50, c51, c52, …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preview_tabs()->setCurrentWidget(table());
        view(c.name);
        EXPECT_EQ(summary(), c.summary);
        const QStringList headings = table_headings();
        ASSERT_EQ(headings.size(), c.known_columns + 50);
        EXPECT_EQ(headings.mid(0, 3), c.first_headings);
        // Taking the last character off "m1" leaves "m", so the last heading must be "m49", and
        // "c49" for the CSV.
        EXPECT_EQ(headings.last(), c.first_headings.last().chopped(1) + "49");
        EXPECT_TRUE(table_rows().first().startsWith(c.first_row))
            << table_rows().first().toStdString();
        EXPECT_EQ(preview_tabs()->currentWidget(), table());
    }
    // A member of the table shows in its own record only.
    const auto* model = table()->model();
    // The CSV was shown last, so the other file is opened again. The model pointer was taken
    // before that, so the test counts on the tab refilling one model rather than setting a new
    // one.
    view("miembros.json");
    // Column 0 is the title and m0 is column 1, so column 50 is m49. It has a value in row 49 and
    // is blank in row 50, whose own member m50 is among those not shown. Such a record still keeps
    // its row and title.
    EXPECT_EQ(model->index(49, 50).data().toString(), "v49");
    EXPECT_EQ(model->index(50, 50).data().toString(), "");
    EXPECT_EQ(model->index(60, 0).data().toString(), "t60");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, OpenFolderShowsTheDataFolderInTheFileManager) {
    // The data folder does not exist yet, so the button has to create it before handing it over.
    click("open_folder_button");
    EXPECT_TRUE(fs::is_directory(data));
    ASSERT_EQ(opener.opened.size(), 1u);
    // The opener gets an absolute path without "." or ".." parts, and the error box below shows
    // the same one.
    const QString folder = q(fs::absolute(data).lexically_normal());
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(folder));
    EXPECT_TRUE(dialogs.shown.empty());

    opener.succeed = false;
    click("open_folder_button");
    expect_box("error", "Error", "No se pudo abrir la carpeta " + folder);
}

// ---- Export to a workbook ----

// What the first sheet of a workbook holds, read by the workbook tests' own reader.
nlohmann::json dump_workbook(const fs::path& workbook) {
    QProcess reader;
    // value() throws when there is no Python, so a caller has to check python_program() first.
    reader.start(q(testing::python_program().value()),
                 {q(testing::testdata_dir().parent_path() / "data" / "xlsx_dump.py"), q(workbook)});
    // Reading the output and the exit code makes sense only once the process has ended. The error
    // output is printed if it failed.
    EXPECT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return nlohmann::json::parse(reader.readAllStandardOutput().toStdString());
}

TEST_F(FilesTabTest, TheWorkbookExportSaysHowManyCellsItCut) {
    fs::create_directories(data);
    // A title of 5 MiB goes far beyond the 32,767 characters a cell can hold. It is the one long
    // value, so exactly one cut cell is reported, in the singular.
    write_file(data / "largo.json",
               "[{\"titulo\": \"" + std::string(5 * 1024 * 1024, 'x') + "\"}]");
    tab.refresh_json_files();
    select("largo.json");
    const auto target = dir / "largo.xlsx";
    dialogs.file_answers = {q(target)};
    click("export_file_button");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.export_running(); }, 30000));
    // The export still counts as a success: the note about the cut goes into the same box, after a
    // blank line.
    expect_box("information", "Éxito",
               "Archivo exportado a " + q(target) +
                   QStringLiteral("\n\n⚠️ 1 celda recortada a 32 767 caracteres: el límite de "
                                  "Excel"));
}

TEST_F(FilesTabTest, ExportChoosingExcelWritesAWorkbookOffTheWindowThread) {
    fs::create_directories(data);
    write_file(data / "r.json", MIXED_JSON);
    tab.refresh_json_files();
    select("r.json");
    const auto target = dir / "clientes.XLSX";
    // Only a destination is queued, with its ending in capitals and no file type, and a workbook
    // must come out all the same.
    dialogs.file_answers = {q(target)};
    click("export_file_button");
    // Until the workbook is written the button stays off, so a second one cannot start.
    EXPECT_FALSE(tab.findChild<QPushButton*>("export_file_button")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.export_running(); }, 30000));
    expect_box("information", "Éxito", "Archivo exportado a " + q(target));
    // The button comes back when the export is over, not merely when the click returns.
    EXPECT_TRUE(tab.findChild<QPushButton*>("export_file_button")->isEnabled());

    // The export itself has been checked by now. Python is needed just to look inside the
    // workbook, so without it the rest is skipped and not failed.
    if (!testing::python_program()) {
        GTEST_SKIP() << "no Python for Windows here to read the workbook back (install one or "
                        "name it in VARNELO_TEST_PYTHON)";
    }
    // Row 1 has the headings, so the second record is in row 3. Its title stays text and not a
    // formula, its rating is a number, and its site is a link. The first record, in row 2, has its
    // email turned into a mailto: link.
    const auto sheet = dump_workbook(target);
    EXPECT_EQ(sheet["sheets"], nlohmann::json::array({"Contactos"}));
    const auto& cells = sheet["cells"];
    EXPECT_EQ(cells["A1"]["value"], "Título");
    EXPECT_EQ(cells["F1"]["value"], "zona");
    EXPECT_EQ(cells["A3"]["value"], "=1+2");
    EXPECT_NE(cells["A3"]["type"], "formula");
    EXPECT_EQ(cells["B3"]["value"], "+34 913 65 32 52");
    EXPECT_EQ(cells["D3"]["type"], "n");
    EXPECT_EQ(sheet["links"]["C3"], "https://bar.es/");
    EXPECT_EQ(sheet["links"]["E2"], "mailto:hola@cafe.es");
}

TEST_F(FilesTabTest, ExportOfAFileWithoutRecordsToExcelSaysSoAndWritesNothing) {
    fs::create_directories(data);
    write_file(dir / "antes.xlsx", "keep");
    // The opening of each message tells which step failed. Bad JSON and a file without records
    // fail while reading, whereas good records with a missing target folder fail while exporting.
    const std::vector<std::tuple<const char*, std::string, const char*, QString>> cases = {
        {"roto.json", "[{\"titulo\": ", "nuevo.xlsx", "Error al leer el archivo: "},
        {"vacio.csv", BOM + "titulo\r\n", "antes.xlsx",
         "Error al leer el archivo: El archivo no contiene negocios"},
        {"bien.json", MIXED_JSON, "no/existe.xlsx", "Error al exportar: "},
    };
    for (const auto& [name, content, target, message] : cases) {
        write_file(data / name, content);
        tab.refresh_json_files();
        select(name);
        dialogs.file_answers = {q(dir / target)};
        click("export_file_button");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.export_running(); }, 30000));
        expect_error(message);
    }
    // This was the target of the file without records, so that case must stop before touching the
    // destination.
    EXPECT_EQ(read_file(dir / "antes.xlsx"), "keep");
    // Listing the whole folder also catches a temporary file left behind or a "no" folder created
    // on the way. The names are sorted because a directory is listed in no fixed order.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        left.push_back(platform::utf8_of(entry.path().filename()));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"antes.xlsx", "data"}));
}

// The real save dialog: a name typed without an ending gets the ending of the chosen type.
TEST(SaveDialogTest, TheSuffixFollowsTheChosenFileType) {
    TempDir dir;
    QWidget parent;
    QtDialogs dialogs(&parent);
    struct Case {
        QString chosen;  // empty: the first type, as offered
        QString saved;
    };
    const std::vector<Case> cases = {{"", "clientes.json"},
                                     {"Excel (*.xlsx)", "clientes.xlsx"},
                                     {"All files (*)", "clientes.json"}};
    for (const auto& c : cases) {
        // save_file() blocks until its dialog closes, so the steps inside it are queued beforehand
        // and run in the dialog's own event loop. Capturing by reference works because that
        // happens before the call returns.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // This is the object name of the type box in Qt's own dialog. A native system dialog
            // would have no such child to find.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            ASSERT_NE(types, nullptr);
            if (!c.chosen.isEmpty()) {
                // An unknown type would give -1 here, so the texts in the cases have to match the
                // offered types exactly.
                const int index = types->findText(c.chosen);
                types->setCurrentIndex(index);
                emit types->activated(index);  // what a choice by the user sends
                emit types->textActivated(c.chosen);
            }
            dialog->setDirectory(q(dir.path()));
            dialog->selectFile("clientes");
            // QFileDialog declares accept() as protected while QDialog has it public. The cast
            // allows the call, and since the method is virtual the file dialog's version still
            // runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        // The suffix "json" applies until a type with an ending of its own is chosen. "All files
        // (*)" has none, so that case still ends in .json.
        const QString saved = dialogs.save_file(
            "Guardar archivo como", "json",
            {"JSON files (*.json)", "CSV files (*.csv)", "Excel (*.xlsx)", "All files (*)"});
        // Compared as normalized paths, so a difference in separators between Qt and the system
        // does not matter.
        EXPECT_EQ(to_path(saved).lexically_normal(),
                  (dir.path() / to_path(c.saved)).lexically_normal())
            << c.chosen.toStdString();
    }
}

}  // namespace
}  // namespace varnelo
