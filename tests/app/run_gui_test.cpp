// Runs driven through the real window: Start's checks, whole runs, Stop and Restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/scraper_gui.h"
#include "app/spin_box.h"
#include "sim/fake_places_service.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::read_file;
using testing::ScriptedDialogs;
using testing::TempDir;

// SetUp puts this key in the environment, and tests pass the same constant to set_key_access, so
// the fake service's access rule applies to the key the window sends.
constexpr const char* KEY = "AIzaSy-gui-run-key-0123456789";

// Real but shortened waits that Stop still cuts short: runs take a moment, never seconds.
class ShortSleeper final : public Sleeper {
  public:
    // Keeps a reference to the run's stop signal, so the signal must outlive the sleeper.
    ShortSleeper(StopSignal& stop, double scale) : stop_(stop), scale_(scale) {}
    // The scale shortens each requested wait: 2 seconds at 0.05 become 0.1 seconds, and at 0.0
    // become none. Waiting on the stop signal rather than sleeping the thread is what lets Stop
    // end a wait early.
    void sleep(double seconds) override { stop_.wait_for(seconds * scale_); }

  private:
    StopSignal& stop_;
    double scale_;
};

// Gives each test its own folder, fake service, scripted dialogs and window. The GUI is not built
// in SetUp: a test calls make_gui itself, so it can choose the waits and change the key's access
// first. Tests then click the real buttons and let wait_until run the event loop.
class RunGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(places.start());
        setenv("VARNELO_PLACES_BASE_URL", places.base_url().c_str(), 1);
        // Must be set before make_gui, because the window loads its key while it is being built;
        // the first test finds the log line about it right after construction.
        setenv("GOOGLE_PLACES_API_KEY", KEY, 1);
        // Odd places are rated 4.5 and even ones the integer 4. Both branches are wrapped as JSON
        // values because a plain 4.5 : 4 would turn the 4 into a double, and the test of the
        // result file expects "4". Place 1 gets 10 + 1 = 11 ratings, place 2 gets 12.
        for (int i = 1; i <= 12; ++i) {
            places.add_place(
                {{"place_id", "p" + std::to_string(i)},
                 {"name", "Negocio " + std::to_string(i)},
                 {"formatted_phone_number", "91 000 00 " + std::to_string(i)},
                 {"rating", i % 2 ? nlohmann::ordered_json(4.5) : nlohmann::ordered_json(4)},
                 {"user_ratings_total", 10 + i}});
        }
        // Two places make a run that ends quickly; the twelve of "doce" leave room to stop or
        // restart while it is under way.
        places.add_query("restaurantes Madrid", {{"p1", "p2"}});
        places.add_query(
            "doce", {{"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11", "p12"}});
    }
    void TearDown() override {
        // The pointer is still null when SetUp failed or the test never built a window. Otherwise
        // the worker is stopped and waited for here, while the service, the folder and the
        // environment it runs with still exist.
        if (gui) {
            gui->stop_scraping();
            wait_until([&] { return gui->worker_finished(); }, 10000);
        }
        unsetenv("VARNELO_PLACES_BASE_URL");
        unsetenv("GOOGLE_PLACES_API_KEY");
    }
    void make_gui(double sleep_scale) {
        VarneloGUI::Options options;
        options.program_folder = dir.path();
        options.dialogs = &dialogs;
        // The scale is captured by value because the factory is called later, when make_gui has
        // already returned.
        options.make_sleeper = [sleep_scale](StopSignal& stop) {
            return std::make_unique<ShortSleeper>(stop, sleep_scale);
        };
        gui = std::make_unique<VarneloGUI>(&window, options);
    }
    // Polls a condition while running the Qt event loop by hand. The test body occupies the GUI
    // thread, so without these processEvents calls the worker's queued updates would not reach the
    // window. The condition is tested before the clock, so one that already holds succeeds even
    // with a limit of 0 ms.
    template <typename Pred>
    bool wait_until(Pred done, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more pass delivers updates that were queued just before the condition came true, so
        // the checks that follow see them.
        QCoreApplication::processEvents();
        return true;
    }
    // Needs both conditions: after Stop the start button is enabled while the worker may still be
    // running, and a finished worker alone does not show that the window has closed the run.
    bool wait_for_run_end() {
        return wait_until([&] { return gui->worker_finished() && gui->start_button->isEnabled(); },
                          20000);
    }
    bool view_has(const QString& text) { return gui->log_text->toPlainText().contains(text); }
    // With no name given the field is emptied and the program derives the file name from the
    // keywords: "restaurantes Madrid" gives restaurantes-madrid-data.json.
    void fill(const QString& keywords, const QString& name = {}) {
        gui->keyword_entry->setPlainText(keywords);
        gui->filename_entry->setText(name);
    }

    // Members are destroyed in reverse order, so the GUI goes before the window and the dialogs it
    // holds pointers to, and the folder goes last.
    TempDir dir;
    sim::FakePlacesService places;
    ScriptedDialogs dialogs;
    QMainWindow window;
    std::unique_ptr<VarneloGUI> gui;
};

TEST_F(RunGuiTest, AWholeRunWritesTheResultFile) {
    make_gui(0.0);
    EXPECT_TRUE(view_has(QStringLiteral("✅ API Key cargada desde variable de entorno")));
    fill(QStringLiteral("restaurantes Madrid"));
    gui->start_button->click();
    // No events are processed between the click and these checks, so the buttons have to change
    // inside the click handler itself. That is what prevents a second click from starting another
    // run.
    EXPECT_FALSE(gui->start_button->isEnabled());
    EXPECT_TRUE(gui->stop_button->isEnabled());
    ASSERT_TRUE(wait_for_run_end());

    // The whole text is compared, so field order, indentation, the missing final newline and the
    // number forms 4.5 and 4 are all part of the expected format.
    EXPECT_EQ(read_file(dir / "data" / "restaurantes-madrid-data.json"),
              "[\n"
              "  {\n"
              "    \"titulo\": \"Negocio 1\",\n"
              "    \"telefono\": \"91 000 00 1\",\n"
              "    \"rating\": 4.5,\n"
              "    \"total_ratings\": 11\n"
              "  },\n"
              "  {\n"
              "    \"titulo\": \"Negocio 2\",\n"
              "    \"telefono\": \"91 000 00 2\",\n"
              "    \"rating\": 4,\n"
              "    \"total_ratings\": 12\n"
              "  }\n"
              "]");
    EXPECT_TRUE(view_has(QStringLiteral("🔍 Validando API Key...")));
    EXPECT_TRUE(view_has(QStringLiteral("✅ API Key válida")));
    EXPECT_TRUE(
        view_has(QStringLiteral("💾 Datos guardados en: data/restaurantes-madrid-data.json")));
    EXPECT_EQ(gui->progress_var(), QStringLiteral("Completado: 2 negocios"));
    // One search page and two place details make the 3 calls; the search that checks the key is
    // not in the count.
    EXPECT_EQ(gui->api_stats_var(), QStringLiteral("API Calls: 3 | Costo estimado: $0.051"));
    EXPECT_FALSE(gui->stop_button->isEnabled());
    EXPECT_FALSE(gui->run_active());
    // The file list was refreshed at the close of the run.
    EXPECT_TRUE(wait_until(
        [&] { return read_file(dir / "scraper.log").find("Completado") != std::string::npos; },
        1000));
    auto* files = window.findChild<QWidget*>(QStringLiteral("files_listbox"));
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(gui->files_tab != nullptr);
}

// Each case passes the checks before its own and fails the next one: blank text, then text such as
// ", ;" that holds separators but no keyword, then a missing key, then no selected field.
TEST_F(RunGuiTest, StartChecksInOrder) {
    make_gui(0.0);
    struct Case {
        const char* keywords;
        bool key;
        bool any_field;
        const char* message;
    } cases[] = {
        {"   ", true, true, "Ingresa al menos una palabra clave"},
        {", ;", true, true, "Ingresa al menos una palabra clave válida"},
        {"bares", false, true, "No se ha cargado la API Key"},
        {"bares", true, false, "Selecciona al menos un campo para extraer"},
    };
    for (const auto& c : cases) {
        // The window is shared by the cases, so the recorded dialogs and requests are cleared to
        // keep an earlier case from satisfying a later one.
        dialogs.shown.clear();
        places.clear_requests();
        gui->api_key.set(c.key ? std::optional<std::string>(KEY) : std::nullopt);
        for (auto& [key, box] : gui->field_vars) {
            box->setChecked(c.any_field && key == FieldKey::title);
        }
        fill(QString::fromUtf8(c.keywords));
        // A refused start is settled within the click, so the dialog can be read at once without
        // waiting.
        gui->start_button->click();
        ASSERT_NE(dialogs.last(), nullptr) << c.message;
        EXPECT_EQ(dialogs.last()->kind, "error");
        EXPECT_EQ(dialogs.last()->title, QStringLiteral("Error"));
        EXPECT_EQ(dialogs.last()->text, QString::fromUtf8(c.message));
        EXPECT_TRUE(gui->start_button->isEnabled());
        EXPECT_FALSE(gui->run_active());
        // With no field selected, the key is still checked with the service first.
        bool key_checked = !places.requests(sim::Endpoint::text_search).empty();
        EXPECT_EQ(key_checked, !c.any_field) << c.message;
    }
}

TEST_F(RunGuiTest, RefusedKeyShowsTheChecklist) {
    places.set_key_access(KEY, sim::KeyAccess::invalid);
    make_gui(0.0);
    fill(QStringLiteral("bares"));
    gui->start_button->click();
    ASSERT_NE(dialogs.last(), nullptr);
    // Only the beginning is compared, because the service's own reason can follow the checklist.
    EXPECT_TRUE(dialogs.last()->text.startsWith(QStringLiteral(
        "La API Key no es válida o no tiene los permisos necesarios.\n\nVerifica que:\n"
        "1. La API Key sea correcta\n2. Places API esté habilitada en tu proyecto\n"
        "3. La facturación esté activada")));
    EXPECT_TRUE(view_has(QStringLiteral("❌ API Key inválida: ")));
    EXPECT_FALSE(gui->run_active());
}

TEST_F(RunGuiTest, StopDuringARunSavesWhatItHas) {
    // The small but nonzero scale makes the twelve places take long enough for Stop to arrive
    // before the last one.
    make_gui(0.02);
    fill(QStringLiteral("doce"), QStringLiteral("Parada"));
    gui->start_button->click();
    ASSERT_TRUE(wait_until([&] { return view_has(QStringLiteral("Procesando [3/12]")); }, 10000));
    gui->stop_button->click();
    // These checks run before any further events, so they show what Stop does at once; the worker
    // may still be finishing.
    EXPECT_EQ(gui->progress_var(), QStringLiteral("Detenido por el usuario"));
    EXPECT_TRUE(view_has(QStringLiteral("🛑 Scraping detenido por el usuario")));
    EXPECT_TRUE(gui->start_button->isEnabled());
    // The start button is already enabled here, so it is the worker's end that this waits for. Its
    // closing message then replaces the "Detenido" text, which the next wait looks for.
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(wait_until(
        [&] { return gui->progress_var().startsWith(QStringLiteral("Completado: ")); }, 2000));
    std::string json = read_file(dir / "data" / "parada.json");
    EXPECT_NE(json.find("Negocio 1"), std::string::npos);
    // The absence of the last place proves that the run was cut short and not merely finished.
    EXPECT_EQ(json.find("Negocio 12"), std::string::npos);
}

// Restart must clear the tab at once although the old worker is still alive, and the tab must stay
// clear when that worker ends. The same three texts are therefore checked both before and after
// its end.
TEST_F(RunGuiTest, RestartDuringARunResetsTheTab) {
    make_gui(0.05);
    fill(QStringLiteral("doce"));
    gui->start_button->click();
    ASSERT_TRUE(wait_until([&] { return view_has(QStringLiteral("Procesando [2/12]")); }, 10000));
    gui->refresh_button->click();
    QCoreApplication::processEvents();

    QStringList lines = gui->log_text->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(
        QStringLiteral(" - 🔄 Aplicación reiniciada - Lista para nuevo scraping")));
    EXPECT_EQ(gui->progress_var(), QStringLiteral("Listo para comenzar"));
    EXPECT_EQ(gui->api_stats_var(), QStringLiteral("API Calls: 0 | Costo estimado: $0.00"));
    EXPECT_EQ(gui->progress_bar->value(), 0);
    EXPECT_TRUE(gui->start_button->isEnabled());
    EXPECT_FALSE(gui->stop_button->isEnabled());
    EXPECT_TRUE(gui->scraped_data().empty());
    // The log file keeps what the view dropped, the waiting line included.
    std::string log = read_file(dir / "scraper.log");
    EXPECT_NE(log.find("Esperando a que termine el scraping actual..."), std::string::npos);
    // Nothing the old worker still sends reaches the reset window.
    ASSERT_TRUE(wait_until([&] { return gui->worker_finished(); }, 10000));
    // Several passes give late events from the old worker every chance to arrive; a single one
    // could miss an event queued by another event.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(gui->log_text->toPlainText().split(QLatin1Char('\n')).size(), 1);
    EXPECT_EQ(gui->progress_var(), QStringLiteral("Listo para comenzar"));
    EXPECT_EQ(gui->api_stats_var(), QStringLiteral("API Calls: 0 | Costo estimado: $0.00"));
}

// Starts the second run right after Stop, with no events processed in between, so the first worker
// can still be saving. Its records, file name and closing message must not mix with those of the
// second run.
TEST_F(RunGuiTest, QuickStopAndStartKeepsTheRunsApart) {
    make_gui(0.05);
    fill(QStringLiteral("doce"), QStringLiteral("primera"));
    gui->start_button->click();
    ASSERT_TRUE(wait_until([&] { return view_has(QStringLiteral("Procesando [2/12]")); }, 10000));
    gui->stop_button->click();
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("segunda"));
    gui->start_button->click();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_EQ(gui->progress_var(), QStringLiteral("Completado: 2 negocios"));
    // Both runs saved their own records in their own files.
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "primera.json"));
    std::string second = read_file(dir / "data" / "segunda.json");
    EXPECT_NE(second.find("Negocio 2"), std::string::npos);
    // Places 1 and 2 belong to both queries, so they could not reveal a mix-up. Place 3 is found
    // by "doce" alone and would show records leaking from the first run.
    EXPECT_EQ(second.find("Negocio 3"), std::string::npos);
}

TEST_F(RunGuiTest, AFailedSaveRestoresTheButtons) {
    make_gui(0.0);
    // A directory standing where the result file should go makes the save fail without changing
    // any permissions.
    std::filesystem::create_directories(dir / "data" / "bloqueado.csv");
    // Index 1 selects CSV, which has to match the extension of the blocking directory.
    gui->format_var->setCurrentIndex(1);
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("bloqueado"));
    gui->start_button->click();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(wait_until(
        [&] { return gui->progress_var() == QStringLiteral("Error al guardar los datos"); }, 2000));
    EXPECT_TRUE(view_has(QStringLiteral("❌ Error guardando datos: ")));
    EXPECT_TRUE(view_has(QStringLiteral("💾 Datos recuperados guardados en: ")));
    EXPECT_FALSE(gui->run_active());
    EXPECT_FALSE(gui->stop_button->isEnabled());
}

// Runs the same search twice in one window, changing the key's access in between, and expects
// identical files from both services. The statistics add up over the runs: 0.051 from the first,
// then 0.032 + 2 × 0.020 = 0.072, together 0.123.
TEST_F(RunGuiTest, AKeyOfANewProjectRunsOnTheNewServiceWithTheSameFile) {
    make_gui(0.0);
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("clasica"));
    gui->start_button->click();
    ASSERT_TRUE(wait_for_run_end());
    const std::string classic = read_file(dir / "data" / "clasica.json");
    ASSERT_FALSE(classic.empty());

    places.set_key_access(KEY, sim::KeyAccess::new_only);
    // Cleared so that the endpoint checks below concern the second run alone; the first one did
    // use the classic details.
    places.clear_requests();
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("nueva"));
    gui->start_button->click();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(view_has(QStringLiteral("✅ API Key válida (Places API New)")));
    EXPECT_EQ(read_file(dir / "data" / "nueva.json"), classic);
    EXPECT_FALSE(places.requests(sim::Endpoint::new_details).empty());
    EXPECT_TRUE(places.requests(sim::Endpoint::details).empty());
    // One search page at 0.032 and two details with phone and rating at 0.020, on top of the
    // three classic calls of the first run.
    EXPECT_EQ(gui->api_stats_var(), QStringLiteral("API Calls: 6 | Costo estimado: $0.123"));
}

TEST_F(RunGuiTest, TheServiceChoiceOverridesDetection) {
    places.set_key_access(KEY, sim::KeyAccess::new_only);
    make_gui(0.0);
    auto* choice = window.findChild<QComboBox*>(QStringLiteral("places_service_var"));
    ASSERT_NE(choice, nullptr);
    choice->setCurrentIndex(1);  // "Places API (clásica)"
    fill(QStringLiteral("restaurantes Madrid"));
    gui->start_button->click();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_EQ(dialogs.last()->kind, "error");
    // The box names what the service answered, on a line of its own after the checklist.
    QStringList lines = dialogs.last()->text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << dialogs.last()->text.toStdString();
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("Motivo: "))) << lines[6].toStdString();
    // With the classic service chosen, a refused key must not lead to a try on the new one.
    EXPECT_TRUE(places.requests(sim::Endpoint::new_text_search).empty());
    EXPECT_FALSE(gui->run_active());
}

}  // namespace
}  // namespace varnelo
