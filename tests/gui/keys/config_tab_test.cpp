/*
 * Drives a ConfigTab through its widgets and public methods against a real SecureConfig in a
 * temporary folder. Dialogs, environment, log and printed output are replaced by fakes that a test
 * fills beforehand and reads afterwards. A test typically puts text in the entry or files in the
 * folder, queues the answers the dialogs will give, acts, and then compares the boxes shown, the
 * key in use, the saved file and the status label. The key in use and the saved key are separate
 * states, and much of the checking is about when one may change without the other.
 */
#include "gui/keys/config_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <sstream>

#include "gui/scripted_dialogs.h"
#include "gui/style.h"
#include "keys/key_text.h"
#include "support/gui_test_support.h"
#include "support/keys_test_util.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::find_child;
using testing::ScriptedDialogs;
using testing::TempDir;
using testing::write_file;

// Passed to the store in place of the real machine and user, so the tests do not depend on who
// runs them.
constexpr const char* IDENTITY = "estacion-01Linux/home/ana";
// At 38 characters this is well over the 20 from which saving asks no question, and it is plain
// ASCII, so fromLatin1 converts it exactly.
constexpr const char* KEY = "AIzaSyB-clave-de-prueba_0123456789abcd";
const QString NOT_CONFIGURED = QStringLiteral("❌ No configurada");
const QString CONFIGURED = QStringLiteral("✅ Configurada correctamente");

// Member order matters here. dir and out come before store because the store is built from them,
// and tab comes last so that it is destroyed before the store, key holder, dialogs and log it
// works with.
class ConfigTabTest : public ::testing::Test {
  protected:
    // The tab is created in the body, once the members it is given exist. Its environment and
    // output are replaced straight away, before a test can make it read a variable or print.
    ConfigTabTest() : store(SecureConfig::for_identity(dir.path(), IDENTITY, out)) {
        tab = std::make_unique<ConfigTab>(store, api_key, dialogs, log, dir.path());
        tab->set_environment(testing::fake_environment(env));
        tab->set_output(out);
    }

    // Looks a widget up by object name inside the tab, so renaming a widget breaks these tests
    // while moving it in the layout does not.
    template <typename W>
    W* find(const char* name) {
        return find_child<W>(*tab, name);
    }
    QLineEdit* entry() { return find<QLineEdit>("api_key_entry"); }
    QString status() { return find<QLabel>("api_status_label")->text(); }
    // Goes through the button's signal, so the connection to its handler is tested too. Tests that
    // call the tab's methods directly leave that part out.
    void click(const char* button) { find<QPushButton>(button)->click(); }

    // Neither the log nor standard output may ever hold a key.
    void TearDown() override {
        // Runs after each test body, over what the log and the stream have gathered by then. Only
        // the keys listed in secrets are looked for.
        for (const std::string& key : secrets) {
            EXPECT_EQ(log.joined().find(key), std::string::npos) << key;
            EXPECT_EQ(out.str().find(key), std::string::npos) << key;
        }
    }

    TempDir dir;
    // Shared by the store and the tab, so a message printed by either one lands here.
    std::ostringstream out;
    SecureConfig store;
    ApiKeyHolder api_key;
    ScriptedDialogs dialogs;
    CaptureLog log;
    std::map<std::string, std::string> env;
    std::unique_ptr<ConfigTab> tab;
    // A test that needs another key watched for leaks can add it to this list.
    std::vector<std::string> secrets = {KEY};
};

TEST_F(ConfigTabTest, ShowsTheLayoutTextsAndStartsNotConfigured) {
    // The null pointer passed in is only a type tag: it is never dereferenced. For a QLabel*
    // argument, decltype gives QLabel* and remove_pointer_t gives QLabel, the type handed to
    // findChildren.
    auto texts_of = [&](auto* type_tag) {
        QStringList texts;
        for (auto* w : tab->findChildren<std::remove_pointer_t<decltype(type_tag)>*>()) {
            texts << w->text();
        }
        return texts;
    };
    const QStringList labels = texts_of(static_cast<QLabel*>(nullptr));
    for (const char* text :
         {"Configuración de API Key", "Estado:", "Ingresa tu API Key:", "Servicio de Places"}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    }
    // Compared as a whole, so the leading line break and the eight spaces at the end are part of
    // the expected text.
    const QString instructions = QStringLiteral(
        "\nPara usar esta aplicación necesitas una API Key de Google Places.\n\n"
        "Pasos para obtener tu API Key:\n"
        "1. Ve a: https://console.cloud.google.com/\n"
        "2. Crea un nuevo proyecto o selecciona uno existente\n"
        "3. Habilita \"Places API (New)\" en el proyecto\n"
        "    (la Places API clásica solo funciona en proyectos que ya la tenían)\n"
        "4. Ve a \"Credenciales\" y crea una API Key\n"
        "5. Copia la API Key y pégala abajo\n"
        "        ");
    EXPECT_EQ(find<QLabel>("instructions_label")->text(), instructions);
    EXPECT_EQ(find<QGroupBox>("api_frame")->title(), QStringLiteral("Google Places API Key"));

    auto* status_label = find<QLabel>("api_status_label");
    EXPECT_EQ(status_label->text(), NOT_CONFIGURED);
    // Only the colour is looked for, which leaves the rest of the style sheet free to change.
    EXPECT_TRUE(status_label->styleSheet().contains(QStringLiteral("red")));

    struct Button {
        const char* name;
        const char* text;
        const char* colour;
    };
    for (const auto& b : {Button{"save_api_button", "Guardar API Key", "#4CAF50"},
                          Button{"load_api_file_button", "Cargar desde archivo", "#2196F3"},
                          Button{"clear_api_button", "Limpiar", "#f44336"}}) {
        auto* button = find<QPushButton>(b.name);
        EXPECT_EQ(button->text(), QString::fromUtf8(b.text));
        EXPECT_TRUE(button->styleSheet().contains(QString::fromLatin1(b.colour))) << b.name;
        EXPECT_TRUE(button->font().bold());
        EXPECT_EQ(button->font().pointSize(), 11);
    }
    auto* show = find<QCheckBox>("show_api_var");
    EXPECT_EQ(show->text(), QStringLiteral("Mostrar API Key"));
    EXPECT_FALSE(show->isChecked());
}

TEST_F(ConfigTabTest, EntryMasksWithStarsUnlessShown) {
    auto* e = entry();
    // ñ is two bytes in UTF-8 but one character in a QString, so four stars are expected below,
    // not five.
    e->setText(QStringLiteral("abcñ"));
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    EXPECT_EQ(e->displayText(), QStringLiteral("****"));

    find<QCheckBox>("show_api_var")->setChecked(true);
    EXPECT_EQ(e->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(e->displayText(), QStringLiteral("abcñ"));

    // Unticking the box must hide the text again, not just leave it as the last state had it.
    find<QCheckBox>("show_api_var")->setChecked(false);
    EXPECT_EQ(e->displayText(), QStringLiteral("****"));
}

TEST_F(ConfigTabTest, PlacesServiceChoice) {
    auto* combo = find<QComboBox>("places_service_var");
    EXPECT_FALSE(combo->isEditable());
    ASSERT_EQ(combo->count(), 3);
    const std::vector<std::pair<QString, ServiceChoice>> items = {
        {QStringLiteral("Automático"), ServiceChoice::automatic},
        {QStringLiteral("Places API (clásica)"), ServiceChoice::legacy},
        {QStringLiteral("Places API (New)"), ServiceChoice::places_new}};
    // Read before the loop selects an entry, so this checks the default.
    EXPECT_EQ(tab->places_service_choice(), ServiceChoice::automatic);
    for (int i = 0; i < 3; ++i) {
        // The index ties each visible text to its choice: a reordered list fails on the text, and
        // a wrong mapping fails on the choice.
        combo->setCurrentIndex(i);
        EXPECT_EQ(combo->currentText(), items[i].first);
        EXPECT_EQ(tab->places_service_choice(), items[i].second);
    }
}

TEST_F(ConfigTabTest, StartUpShowsTheKeyFoundAndItsSource) {
    struct Case {
        const char* source;
        const char* log_line;
    };
    for (const auto& c : {Case{"env", "✅ API Key cargada desde variable de entorno"},
                          Case{"file", "✅ API Key cargada desde configuración guardada"},
                          Case{"legacy", "⚠️ API Key cargada desde archivo legacy"},
                          Case{"none", "ℹ️ No se encontró API Key configurada"}}) {
        const std::string source = c.source;
        // The cases share one folder, so what an earlier case left is removed first and a single
        // source holds the key. Removing a file that is not there is not an error.
        std::filesystem::remove(store.config_file());
        std::filesystem::remove(dir / "google_api_key.txt");
        std::map<std::string, std::string> vars;
        if (source == "env") {
            vars["GOOGLE_PLACES_API_KEY"] = KEY;
        } else if (source == "file") {
            ASSERT_TRUE(store.save_api_key(KEY));
        } else if (source == "legacy") {
            // The line break at the end of the file must not reach the key: the checks below
            // expect exactly KEY.
            write_file(dir / "google_api_key.txt", std::string(KEY) + "\n");
        }
        // The holder is shared too. Without this reset, the key of the previous case could pass
        // for one just loaded.
        api_key.set(std::nullopt);
        entry()->clear();
        CaptureLog start_log;
        // A new tab stands for a new start of the window. Its environment has to be set before
        // load_api_key, which looks for the key there.
        ConfigTab fresh(store, api_key, dialogs, start_log, dir.path());
        fresh.set_environment(testing::fake_environment(vars));
        fresh.set_output(out);
        fresh.load_api_key();

        auto* label = fresh.findChild<QLabel*>(QStringLiteral("api_status_label"));
        auto* e = fresh.findChild<QLineEdit*>(QStringLiteral("api_key_entry"));
        // Stops the test before the first line is read from an empty log.
        ASSERT_FALSE(start_log.lines().empty()) << c.source;
        EXPECT_EQ(start_log.lines()[0], c.log_line) << c.source;
        if (source == "none") {
            EXPECT_FALSE(api_key.get().has_value());
            EXPECT_EQ(label->text(), NOT_CONFIGURED);
            EXPECT_EQ(e->text(), QString());
        } else {
            EXPECT_EQ(api_key.get(), KEY) << c.source;
            EXPECT_EQ(label->text(), CONFIGURED);
            EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("green")));
            EXPECT_EQ(e->text(), QString::fromLatin1(KEY));
            // One star per character: the loaded key is in the entry but stays masked.
            EXPECT_EQ(e->displayText(), QString(e->text().size(), QLatin1Char('*')));
        }
        // start_log is local to this loop, so TearDown does not see it and the leak check is
        // repeated here.
        EXPECT_EQ(start_log.joined().find(KEY), std::string::npos);
    }
    EXPECT_EQ(out.str(), "");
}

TEST_F(ConfigTabTest, SaveStoresTheTrimmedKeyAndMakesItTheKeyInUse) {
    // Two spaces before and a tab after must disappear from the key in use, from the saved key and
    // from the entry itself.
    entry()->setText(QStringLiteral("  ") + QString::fromLatin1(KEY) + QStringLiteral("\t"));
    click("save_api_button");

    EXPECT_EQ(api_key.get(), KEY);
    EXPECT_EQ(store.load_api_key(), KEY);
    EXPECT_EQ(status(), CONFIGURED);
    EXPECT_EQ(entry()->text(), QString::fromLatin1(KEY));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "information");
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Éxito"));
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("✅ API Key guardada correctamente\n\n"
                             "Tu API Key se ha guardado de forma segura y cifrada.\n"
                             "Se cargará automáticamente al iniciar la aplicación."));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"✅ API Key configurada y guardada de forma segura"});
}

TEST_F(ConfigTabTest, SaveAsksOrRefusesBeforeWriting) {
    const QString short_key = QStringLiteral("AIzaSy-corta-15");  // 15 characters
    ASSERT_EQ(short_key.size(), 15);
    struct Case {
        const char* name;
        QString text;
        // Answers for the yes/no questions of the case; empty where no question is expected.
        std::deque<bool> answers;
        std::vector<std::string> boxes;  // kind|title|text
        bool saved;
    };
    const std::string question =
        "question|Advertencia|La API Key parece muy corta. ¿Estás seguro que es correcta?";
    // The last two cases fix the limit: 19 characters raise the question and 20 do not. The 19
    // accented ones take 38 bytes in UTF-8, so a check that counted bytes would let them through.
    // The blank case holds a no-break space, which must count as blank as well.
    for (const auto& c : std::vector<Case>{
             {"empty", QString(), {}, {"error|Error|Por favor ingresa una API Key"}, false},
             {"blank",
              QStringLiteral(" \u00a0 "),
              {},
              {"error|Error|Por favor ingresa una API Key"},
              false},
             {"short, No", short_key, {false}, {question}, false},
             {"short, Yes", short_key, {true}, {question, "information|Éxito|"}, true},
             {"19 accented characters", QString(19, QChar(0x00f1)), {false}, {question}, false},
             {"20 characters", QString(20, QLatin1Char('k')), {}, {"information|Éxito|"}, true},
         }) {
        // Starts the case with no saved file and a known earlier key in use, so a refused save
        // shows as no file and the earlier key unchanged.
        store.delete_api_key();
        api_key.set(std::string("AIzaSyANTERIOR-0123456789abcdefghijk"));
        dialogs.shown.clear();
        dialogs.yes_no_answers = c.answers;
        entry()->setText(c.text);
        tab->save_api_key();

        std::vector<std::string> boxes;
        for (const auto& s : dialogs.shown) {
            std::string text = s.text.toStdString();
            // Only the start of the success text: its body is checked elsewhere.
            boxes.push_back(s.kind + "|" + s.title.toStdString() + "|" +
                            (s.kind == "information" ? "" : text));
        }
        EXPECT_EQ(boxes, c.boxes) << c.name;
        EXPECT_EQ(std::filesystem::exists(store.config_file()), c.saved) << c.name;
        // Saved texts have no blanks around them, so the key in use must equal the text as typed.
        EXPECT_EQ(api_key.get(), c.saved ? std::optional<std::string>(c.text.toStdString())
                                         : std::string("AIzaSyANTERIOR-0123456789abcdefghijk"))
            << c.name;
    }
}

TEST_F(ConfigTabTest, FailedSaveShowsAnErrorAndKeepsTheKeyInUse) {
    api_key.set(std::string("AIzaSyANTERIOR-0123456789abcdefghijk"));
    entry()->setText(QString::fromLatin1(KEY));
    {
        // The guard lives only for the save, so the checks below run after its scope has ended.
        testing::ReadOnlyFolder read_only(dir.path());
        // Some accounts can write despite the folder's permissions. The save would then succeed
        // and there would be no failure to test.
        if (!read_only.effective()) {
            GTEST_SKIP() << "this account can write into a read-only folder";
        }
        tab->save_api_key();
    }
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("No se pudo guardar la API Key"));
    // The key in use may change only once the write has succeeded; otherwise the window would work
    // with a key that is gone at the next start.
    EXPECT_EQ(api_key.get(), "AIzaSyANTERIOR-0123456789abcdefghijk");
    EXPECT_FALSE(std::filesystem::exists(store.config_file()));
    // rfind with position 0 can match only at the very start, so this is a prefix test. The rest
    // of the message depends on the system.
    EXPECT_EQ(out.str().rfind("Error guardando API Key: ", 0), 0u) << out.str();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConfigTabTest, LoadFromFileOnlyFillsTheEntry) {
    // The space and the ñ check that the path survives the conversion to QString and back.
    const auto picked = dir / "mi clave ñ.txt";
    // A UTF-8 byte order mark, two spaces and a Windows line ending surround the key; none of them
    // may end up in the entry.
    write_file(picked, "\xEF\xBB\xBF  " + std::string(KEY) + "\r\n");
    dialogs.file_answers = {from_path(picked)};
    click("load_api_file_button");

    // The file dialog itself is recorded as the first item, and the message that follows it as the
    // second.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, "open");
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Seleccionar archivo con API Key"));
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Archivos de texto (*.txt);;Todos los archivos (*)"));
    EXPECT_EQ(dialogs.shown[1].kind, "information");
    EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("Éxito"));
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("API Key cargada desde archivo"));
    EXPECT_EQ(entry()->text(), QString::fromLatin1(KEY));
    // Not in use and not saved until "Guardar API Key".
    EXPECT_EQ(status(), NOT_CONFIGURED);
    EXPECT_FALSE(api_key.get().has_value());
    EXPECT_FALSE(std::filesystem::exists(store.config_file()));
}

TEST_F(ConfigTabTest, LoadFromFileRefusesBadFilesAndKeepsTheEntry) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no such file
        QString message;                     // whole text, or its start when ending in "\n"
    };
    const QString unreadable = QStringLiteral("No se pudo leer el archivo:\n");
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, and the last content is a single byte
    // over the size limit. Both are reported like a missing file, as unreadable rather than empty.
    const std::vector<Case> cases = {
        {"empty", "", QStringLiteral("El archivo está vacío")},
        {"blank", " \r\n\t", QStringLiteral("El archivo está vacío")},
        {"not UTF-8", std::string("AIza\xff\xfeSy"), unreadable},
        {"missing", std::nullopt, unreadable},
        {"too big", std::string(MAX_KEY_FILE_BYTES + 1, 'k'), unreadable},
    };
    for (const auto& c : cases) {
        const auto picked = dir / "clave.txt";
        // All cases use the same name, so without this the missing case would find the file of the
        // case before it.
        std::filesystem::remove(picked);
        if (c.content) {
            write_file(picked, *c.content);
        }
        entry()->setText(QStringLiteral("lo-que-habia"));
        dialogs.shown.clear();
        dialogs.file_answers = {from_path(picked)};
        tab->load_api_from_file();

        ASSERT_EQ(dialogs.shown.size(), 2u) << c.name;
        EXPECT_EQ(dialogs.shown[1].kind, "error") << c.name;
        EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("Error")) << c.name;
        // A message ending in a line break is followed by details that vary, so only its start and
        // the file's name in the rest are checked.
        if (c.message.endsWith(QLatin1Char('\n'))) {
            EXPECT_TRUE(dialogs.shown[1].text.startsWith(c.message)) << c.name;
            EXPECT_TRUE(dialogs.shown[1].text.contains(QStringLiteral("clave.txt"))) << c.name;
        } else {
            EXPECT_EQ(dialogs.shown[1].text, c.message) << c.name;
        }
        EXPECT_EQ(entry()->text(), QStringLiteral("lo-que-habia")) << c.name;
    }

    // Cancelling the dialog changes nothing and shows nothing more.
    dialogs.shown.clear();
    // No file answer has been queued since the loop used its last one, and the scripted dialog
    // treats that as a cancel. The one item recorded is the file dialog.
    tab->load_api_from_file();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(entry()->text(), QStringLiteral("lo-que-habia"));
}

TEST_F(ConfigTabTest, ClearDeletesTheSavedKeyAfterConfirmation) {
    ASSERT_TRUE(store.save_api_key(KEY));
    api_key.set(std::string(KEY));
    // The key was put in the holder directly, so the label is refreshed by hand; the return to not
    // configured at the end is then a real change.
    tab->update_api_status();

    dialogs.yes_no_answers = {false};
    click("clear_api_button");
    // Answering No leaves the question as the only box, with both the file and the key in use
    // untouched.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "question");
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Confirmar"));
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("¿Estás seguro de que quieres eliminar la API Key guardada?"));
    EXPECT_TRUE(std::filesystem::exists(store.config_file()));
    EXPECT_EQ(api_key.get(), KEY);

    // Cleared so that positions count from this second attempt: the question is item 0 and its
    // result item 1.
    dialogs.shown.clear();
    dialogs.yes_no_answers = {true};
    click("clear_api_button");
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, "information");
    EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("Éxito"));
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("API Key eliminada correctamente"));
    EXPECT_FALSE(std::filesystem::exists(store.config_file()));
    EXPECT_FALSE(api_key.get().has_value());
    EXPECT_EQ(entry()->text(), QString());
    EXPECT_EQ(status(), NOT_CONFIGURED);
    // A single line for the two attempts shows that the refused one logged nothing.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"❌ API Key eliminada"});
}

TEST_F(ConfigTabTest, FailedClearShowsAnErrorAndKeepsTheKeyInUse) {
    // Saved while the folder can still be written, so that there is a file whose deletion can
    // fail.
    ASSERT_TRUE(store.save_api_key(KEY));
    api_key.set(std::string(KEY));
    dialogs.yes_no_answers = {true};
    {
        testing::ReadOnlyFolder read_only(dir.path());
        if (!read_only.effective()) {
            GTEST_SKIP() << "this account can write into a read-only folder";
        }
        // The queued Yes gets past the confirmation, so the failure comes from the deletion and
        // not from a refusal.
        tab->clear_api_key();
    }
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, "error");
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("No se pudo eliminar la API Key"));
    EXPECT_EQ(api_key.get(), KEY);
    // Reading the key back shows that the failed deletion left the file whole, not merely present.
    EXPECT_EQ(store.load_api_key(), KEY);
    EXPECT_EQ(out.str().rfind("Error eliminando API Key: ", 0), 0u) << out.str();
}

}  // namespace
}  // namespace varnelo
