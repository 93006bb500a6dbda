// The files tab, driven through its widgets with scripted boxes and dialogs.
#include "gui/data/files_tab.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "data/result_files.h"
#include "gui/scripted_dialogs.h"
#include "support/test_support.h"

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

const std::string BOM = "\xEF\xBB\xBF";

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

class FilesTabTest : public ::testing::Test {
  protected:
    FilesTabTest() : data(dir / "data"), tab(data, dialogs) {}

    QListWidget* list() const { return tab.findChild<QListWidget*>("files_listbox"); }
    QPlainTextEdit* preview_box() const { return tab.findChild<QPlainTextEdit*>("preview_text"); }

    QStringList listed() const {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i) {
            names << list()->item(i)->text();
        }
        return names;
    }

    void select(const QString& name) {
        const auto items = list()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name.toStdString();
        list()->setCurrentItem(items.first());
    }

    void click(const char* button) {
        auto* widget = tab.findChild<QPushButton*>(button);
        ASSERT_NE(widget, nullptr) << button;
        QTest::mouseClick(widget, Qt::LeftButton);
    }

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

    QString preview() const { return preview_box()->toPlainText(); }

    TempDir dir;
    fs::path data;
    ScriptedDialogs dialogs;
    FilesTab tab;
};

TEST_F(FilesTabTest, HasTheLayoutOfTheTab) {
    EXPECT_EQ(tab.objectName(), "files_tab");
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
        {"export_file_button", "Exportar"}};
    for (const auto& [name, text] : buttons) {
        auto* button = tab.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), text);
        EXPECT_TRUE(button->styleSheet().contains("color: white")) << name;
    }
    EXPECT_EQ(tab.findChild<QListWidget*>("files_listbox")->selectionMode(),
              QAbstractItemView::SingleSelection);
    EXPECT_TRUE(tab.findChild<QPlainTextEdit*>("preview_text")->isReadOnly());
}

TEST_F(FilesTabTest, ListsResultFilesSortedByCodePointAndCreatesTheFolder) {
    EXPECT_FALSE(fs::exists(data));
    click("refresh_files_button");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(listed().isEmpty());

    for (const char* name : {"b.json", "a.csv", "B.json", "\xC3\xA1.json", "z.JSON", "notas.txt",
                             "x.json.damaged-20240101-000000", ".x.json.tmp-1", "c.CSV"}) {
        write_file(data / name, "[]");
    }
    click("refresh_files_button");
    EXPECT_EQ(listed(), (QStringList{"B.json", "a.csv", "b.json", "á.json"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, ListingFailureShowsAnErrorBox) {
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
    for (const Case c : {Case{20, 22, false}, Case{21, 23, true}, Case{0, 2, false}}) {
        std::string csv = BOM + "t\xC3\xADtulo,\"a, b\"\r\n";
        for (int i = 1; i <= c.rows; ++i) {
            csv += "fila " + std::to_string(i) + ",\"x\"\"y\"\r\n";
        }
        write_file(data / "r.csv", csv);
        tab.refresh_json_files();
        select("r.csv");
        click("view_file_button");
        const QStringList lines = preview().split('\n');
        ASSERT_EQ(lines.size(), c.lines) << c.rows;
        EXPECT_EQ(lines[0], "título | a, b");
        EXPECT_EQ(lines[1], QString(13, '-'));
        if (c.rows > 0) {
            EXPECT_EQ(lines[2], "fila 1 | x\"y");
        }
        EXPECT_EQ(lines.last() == "... (archivo truncado para vista previa)", c.note) << c.rows;
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, JsonPreviewShowsAProgramFileExactlyAsStored) {
    CaptureLog log;
    BusinessData record;
    record.title = "Caf\xC3\xA9";
    record.rating = Number{4.0};
    save_data_to_json(data / "r.json", {record, record}, default_field_selection(), false, log);
    write_file(data / "compacto.json", R"({"a":[1,2.50],"b":{}})");
    tab.refresh_json_files();

    select("r.json");
    emit list()->itemDoubleClicked(list()->currentItem());
    EXPECT_EQ(preview().toStdString(), read_file(data / "r.json"));

    tab.view_json_file_content("compacto.json");
    EXPECT_EQ(preview(), "{\n  \"a\": [\n    1,\n    2.50\n  ],\n  \"b\": {}\n}");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FilesTabTest, PreviewFailuresShowAnErrorAndLeaveThePreviewEmpty) {
    fs::create_directories(data / "carpeta.json");
    write_file(data / "roto.json", "[{\"a\": 1},");
    write_file(data / "vacio.json", "");
    write_file(data / "abierto.csv", "a\r\n\"sin cerrar\r\n");
    write_file(data / "latin1.csv", "t\xEDtulo\r\n");
    write_file(dir / "fuera.json", "[]");
    for (const char* name : {"carpeta.json", "roto.json", "vacio.json", "abierto.csv", "latin1.csv",
                             "../fuera.json", "", "/etc/hostname"}) {
        preview_box()->setPlainText("previous");
        tab.view_json_file_content(QString::fromUtf8(name));
        expect_error("Error al leer el archivo: ");
        EXPECT_TRUE(preview().isEmpty()) << name;
    }
}

TEST_F(FilesTabTest, DeleteAsksAndThenRemovesTheFile) {
    fs::create_directories(data);
    write_file(data / "r.json", "[]");
    write_file(data / "s.csv", "");
    tab.refresh_json_files();
    select("r.json");
    preview_box()->setPlainText("[]");

    dialogs.yes_no_answers = {false};
    click("delete_file_button");
    expect_box("question", "Confirmar", "¿Eliminar el archivo r.json?");
    EXPECT_TRUE(fs::exists(data / "r.json"));
    EXPECT_EQ(listed(), (QStringList{"r.json", "s.csv"}));

    dialogs.yes_no_answers = {true};
    click("delete_file_button");
    expect_box("information", "Éxito", "Archivo r.json eliminado");
    EXPECT_FALSE(fs::exists(data / "r.json"));
    EXPECT_EQ(listed(), QStringList{"s.csv"});
    EXPECT_TRUE(preview().isEmpty());
}

TEST_F(FilesTabTest, DeleteFailuresShowAnErrorAndNeverRemoveAFolder) {
    fs::create_directories(data);
    fs::create_directories(data / "carpeta.json" / "dentro");
    write_file(data / "ido.csv", "");
    tab.refresh_json_files();
    fs::remove(data / "ido.csv");
    for (const char* name : {"carpeta.json", "ido.csv"}) {
        select(name);
        dialogs.yes_no_answers = {true};
        click("delete_file_button");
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
    const std::string json = "[\r\n  {\r\n    \"titulo\": \"\xC3\x91\"\r\n  }\r\n]";
    const std::vector<Case> cases = {
        {"r.csv", csv, "copia.csv", BOM + "titulo,place_id\nA,\"l1\nl2\"\n"},
        {"r.csv", csv, "copia.json", BOM + "titulo,place_id\nA,\"l1\nl2\"\n"},
        {"r.csv", "a\rb\r\n", "copia.CSV", BOM + "a\nb\n"},
        {"r.json", json, "copia.Csv", BOM + "[\n  {\n    \"titulo\": \"\xC3\x91\"\n  }\n]"},
        {"r.json", json, "copia", "[\n  {\n    \"titulo\": \"\xC3\x91\"\n  }\n]"},
    };
    for (const auto& c : cases) {
        write_file(data / c.source, c.content);
        tab.refresh_json_files();
        select(c.source);
        const auto destination = dir / c.destination;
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
    const std::vector<std::pair<QString, std::pair<QString, QString>>> cases = {
        {"r.csv", {"csv", "CSV files (*.csv);;JSON files (*.json);;All files (*)"}},
        {"r.json", {"json", "JSON files (*.json);;CSV files (*.csv);;All files (*)"}}};
    for (const auto& [name, expected] : cases) {
        select(name);
        click("export_file_button");  // cancelled: no answer queued
        ASSERT_NE(dialogs.last(), nullptr);
        EXPECT_EQ(dialogs.last()->kind, "save");
        EXPECT_EQ(dialogs.last()->title, "Guardar archivo como");
        EXPECT_EQ(dialogs.last()->suffix, expected.first);
        EXPECT_EQ(dialogs.last()->text, expected.second);
    }
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(FilesTabTest, ExportFailuresShowAnErrorAndKeepTheDestination) {
    fs::create_directories(data);
    write_file(data / "latin1.csv", "t\xEDtulo\r\n");
    write_file(data / "bien.csv", "a\r\n");
    write_file(dir / "existente.csv", "keep");
    fs::create_directories(dir / "carpeta.csv");
    tab.refresh_json_files();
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
    }
    EXPECT_EQ(read_file(dir / "existente.csv"), "keep");
    EXPECT_FALSE(fs::exists(dir / "no"));
    EXPECT_TRUE(fs::is_directory(dir / "carpeta.csv"));
}

}  // namespace
}  // namespace varnelo
