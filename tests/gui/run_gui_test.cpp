// Runs driven through the real window: Start's checks, whole runs, Stop and Restart.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/platform.h"
#include "common/program_folder.h"
#include "data/run_journal.h"
#include "gui/form_memory.h"
#include "gui/scripted_dialogs.h"
#include "gui/text_spin_box.h"
#include "gui/varnelo_gui.h"
#include "run/run_resume.h"
#include "sim/fake_places_service.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::find_child;
using testing::read_file;
using testing::ScriptedDialogs;
using testing::TempDir;
using testing::wait_until;

constexpr const char* KEY = "AIzaSy-gui-run-key-0123456789";

// Real but shortened waits that Stop still cuts short: runs take a moment, never seconds.
class ShortSleeper final : public Sleeper {
  public:
    ShortSleeper(StopSignal& stop, double scale) : stop_(stop), scale_(scale) {}
    void sleep(double seconds) override { stop_.wait_for(seconds * scale_); }

  private:
    StopSignal& stop_;
    double scale_;
};

// A door the test opens: a thread that reaches it while it is shut waits there until then.
class Gate {
  public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    int arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

// Stands between the window and the stand-in service, passing every request on, and holds each
// one at its gate until the test opens it.
class HoldingProxy {
  public:
    HoldingProxy(std::string target, Gate& gate) : target_(std::move(target)), gate_(gate) {
        auto forward = [this](const httplib::Request& req, httplib::Response& res) {
            gate_.pass();
            httplib::Client client(target_);
            client.set_url_encode(false);  // the target is passed on exactly as it came
            httplib::Headers headers;
            for (const auto& [name, value] : req.headers) {
                if (name.rfind("X-Goog-", 0) == 0) {
                    headers.emplace(name, value);
                }
            }
            auto reply = req.method == "POST" ? client.Post(req.target, headers, req.body,
                                                            req.get_header_value("Content-Type"))
                                              : client.Get(req.target, headers);
            if (!reply) {
                res.status = 502;
                return;
            }
            res.status = reply->status;
            res.set_content(reply->body, reply->get_header_value("Content-Type"));
        };
        server_.Get(".*", forward);
        server_.Post(".*", forward);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~HoldingProxy() {
        gate_.open();
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    std::string target_;
    Gate& gate_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class RunGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(places.start());
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", places.base_url());
        platform::set_environment_variable("GOOGLE_PLACES_API_KEY", std::string(KEY));
        for (int i = 1; i <= 12; ++i) {
            places.add_place(
                {{"place_id", "p" + std::to_string(i)},
                 {"name", "Negocio " + std::to_string(i)},
                 {"formatted_phone_number", "91 000 00 " + std::to_string(i)},
                 {"rating", i % 2 ? nlohmann::ordered_json(4.5) : nlohmann::ordered_json(4)},
                 {"user_ratings_total", 10 + i}});
        }
        places.add_query("restaurantes Madrid", {{"p1", "p2"}});
        places.add_query(
            "doce", {{"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11", "p12"}});
    }
    void TearDown() override {
        gate.open();
        if (gui) {
            gui->stop_scraping();
            wait_until([&] { return gui->worker_finished() && !gui->key_check_pending(); }, 10000);
        }
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
        platform::set_environment_variable("GOOGLE_PLACES_API_KEY", std::nullopt);
    }
    void make_gui(double sleep_scale) {
        make_gui([sleep_scale](StopSignal& stop) -> std::unique_ptr<Sleeper> {
            return std::make_unique<ShortSleeper>(stop, sleep_scale);
        });
    }
    void make_gui(std::function<std::unique_ptr<Sleeper>(StopSignal&)> make_sleeper) {
        VarneloGUI::Options options;
        options.program_folder = dir.path();
        options.dialogs = &dialogs;
        options.make_sleeper = std::move(make_sleeper);
        gui = std::make_unique<VarneloGUI>(&window, options);
        // The question before buying has tests of its own; the others run without it.
        if (ask_before_buying.has_value()) {
            find<TextSpinBox>("ask_above_var")->set_text_value(*ask_before_buying);
        }
    }
    std::optional<QString> ask_before_buying = QString();  // none: the window's default
    // The service as the window sees it from now on: behind a proxy that holds each request at
    // `gate` until the test opens it.
    void hold_requests() {
        proxy = std::make_unique<HoldingProxy>(places.base_url(), gate);
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", proxy->base_url());
    }
    bool log_file_has(const char* text) {
        return read_file(dir / "scraper.log").find(text) != std::string::npos;
    }
    template <typename T>
    T* find(const char* name) {
        return find_child<T>(window, name);
    }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    QString progress() { return find<QLabel>("progress_var")->text(); }
    QString usage() { return find<QLabel>("api_stats_var")->text(); }
    QString view() { return find<QPlainTextEdit>("log_text")->toPlainText(); }
    bool view_has(const QString& text) { return view().contains(text); }

    // Presses Start and lets the key check, which runs on a thread of its own, come back: then
    // either a box has refused the run or the run has started.
    void start() {
        button("start_button")->click();
        QElapsedTimer timer;
        timer.start();
        // One pass of the event loop at a time, so nothing after the verdict is handled yet.
        while (gui->key_check_pending() && timer.elapsed() < 20000) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(gui->key_check_pending());
    }
    bool wait_for_run_end() {
        return wait_until(
            [&] { return gui->worker_finished() && button("start_button")->isEnabled(); }, 20000);
    }
    void fill(const QString& keywords, const QString& name = {}) {
        find<QPlainTextEdit>("keyword_entry")->setPlainText(keywords);
        find<QLineEdit>("filename_entry")->setText(name);
    }

    TempDir dir;
    sim::FakePlacesService places;
    Gate gate;
    std::unique_ptr<HoldingProxy> proxy;
    ScriptedDialogs dialogs;
    QMainWindow window;
    std::unique_ptr<VarneloGUI> gui;
};

// Above "Preguntar antes de gastar más de ($)" the run asks before its first paid request: "No"
// buys nothing, "Sí" goes on; an empty box never asks.
TEST_F(RunGuiTest, TheQuestionBeforeBuying) {
    namespace fs = std::filesystem;
    ask_before_buying.reset();  // the window's own default
    make_gui(0.0);
    auto* ask = find<TextSpinBox>("ask_above_var");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text_value(), QStringLiteral("1.00"));
    // Billed requests of the run's keyword: its search pages and any details.
    auto bought = [&] {
        int n = 0;
        for (const auto& request : places.requests()) {
            const bool billed =
                !request.sku.empty() && request.sku.find("IDs Only") == std::string::npos;
            const bool search = request.param("query") == "doce" ||
                                request.body.find("\"doce\"") != std::string::npos;
            n += billed && (search || request.endpoint == sim::Endpoint::details ||
                            request.endpoint == sim::Endpoint::new_details);
        }
        return n;
    };
    const QString classic_question = QStringLiteral(
        "Esta búsqueda comprará hasta 60 negocios nuevos por un coste estimado de $1.116 como "
        "máximo.\nPresupuesto máx.: $5.000\nSe pregunta porque supera $1.000 (Preguntar antes "
        "de gastar más de).\n\n¿Comprar?");
    struct Case {
        const char* name;
        sim::KeyAccess access;
        QString threshold;
        std::optional<bool> answer;  // none: never asked
        QString question;
    };
    const Case cases[] = {
        {"no", sim::KeyAccess::legacy_only, QStringLiteral("1.00"), false, classic_question},
        {"si", sim::KeyAccess::legacy_only, QStringLiteral("1.00"), true, classic_question},
        {"vacio", sim::KeyAccess::legacy_only, QString(), std::nullopt, {}},
        {"nueva-no", sim::KeyAccess::both, QStringLiteral("0,01"), false,
         QStringLiteral("Esta búsqueda comprará 12 negocios nuevos por un coste estimado de "
                        "$0.035.\nPresupuesto máx.: $5.000\nSe pregunta porque supera $0.010 "
                        "(Preguntar antes de gastar más de).\n\n¿Comprar?")},
    };
    find<QLineEdit>("max_cost_var")->setText(QStringLiteral("5"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        places.set_key_access(KEY, c.access);
        places.clear_requests();
        dialogs.shown.clear();
        dialogs.yes_no_answers.clear();
        if (c.answer) {
            dialogs.yes_no_answers.push_back(*c.answer);
        }
        int bought_when_asked = -1;
        dialogs.while_asking = [&] { bought_when_asked = bought(); };
        ask->set_text_value(c.threshold);
        fill(QStringLiteral("doce"), QString::fromUtf8(c.name));
        start();
        ASSERT_TRUE(wait_for_run_end());
        const bool saved = fs::exists(dir / "data" / (std::string(c.name) + ".json"));
        if (!c.answer) {
            EXPECT_TRUE(dialogs.shown.empty());
        } else {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown.front().title, QStringLiteral("Antes de comprar"));
            EXPECT_EQ(dialogs.shown.front().text, c.question);
            EXPECT_EQ(bought_when_asked, 0);  // asked before the first paid request
        }
        if (c.answer == false) {
            EXPECT_EQ(bought(), 0);
            EXPECT_FALSE(saved);
            EXPECT_TRUE(
                view_has(QStringLiteral("🛑 Compra cancelada: no se compró ningún negocio")));
            EXPECT_FALSE(fs::exists(dir / RUN_JOURNAL_FILE_NAME));
        } else {
            EXPECT_GT(bought(), 0);
            EXPECT_TRUE(saved);
        }
        EXPECT_TRUE(button("start_button")->isEnabled());
        EXPECT_FALSE(button("stop_button")->isEnabled());
    }
    dialogs.while_asking = nullptr;
}

// Stop while the question is still open ends the run's wait at once: nothing is bought, and the
// late answer goes nowhere.
TEST_F(RunGuiTest, StopWhileAskingBeforeBuyingEndsTheRun) {
    namespace fs = std::filesystem;
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);  // a ceiling of $1.116
    ask_before_buying.reset();
    make_gui(0.0);
    bool ended_while_open = false;
    dialogs.yes_no_answers = {true};
    dialogs.while_asking = [&] {
        button("stop_button")->click();
        ended_while_open = wait_until([&] { return gui->worker_finished(); }, 10000);
    };
    fill(QStringLiteral("doce"), QStringLiteral("parada"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    dialogs.while_asking = nullptr;
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(ended_while_open);
    EXPECT_FALSE(fs::exists(dir / "data" / "parada.json"));
    for (const auto& request : places.requests()) {
        EXPECT_NE(request.param("query"), "doce") << request.target;  // no page bought
        EXPECT_NE(request.endpoint, sim::Endpoint::details);
    }
    EXPECT_FALSE(fs::exists(dir / RUN_JOURNAL_FILE_NAME));
}

TEST_F(RunGuiTest, AWholeRunWritesTheResultFile) {
    make_gui(0.0);
    QCoreApplication::processEvents();  // the view shows logged lines on the next pass
    EXPECT_TRUE(view_has(QStringLiteral("✅ API Key cargada desde variable de entorno")));
    fill(QStringLiteral("restaurantes Madrid"));
    start();
    EXPECT_FALSE(button("start_button")->isEnabled());
    EXPECT_TRUE(button("stop_button")->isEnabled());
    ASSERT_TRUE(wait_for_run_end());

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
    EXPECT_EQ(progress(), QStringLiteral("Completado: 2 negocios"));
    // Places API (New), detected first: the keyword counted with identifiers only (free), then
    // one search page with phone and rating (Enterprise) brings both records, with no details
    // request.
    EXPECT_EQ(usage(), QStringLiteral("API Calls: 2 | Costo estimado: $0.035"));
    EXPECT_FALSE(button("stop_button")->isEnabled());
    EXPECT_FALSE(gui->run_active());
    // The file list was refreshed at the close of the run.
    EXPECT_TRUE(wait_until(
        [&] { return read_file(dir / "scraper.log").find("Completado") != std::string::npos; },
        1000));
    auto* files = find<QListWidget>("files_listbox");
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->count(), 1);
    EXPECT_EQ(files->item(0)->text(), QStringLiteral("restaurantes-madrid-data.json"));
}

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
        dialogs.shown.clear();
        places.clear_requests();
        gui->api_key().set(c.key ? std::optional<std::string>(KEY) : std::nullopt);
        for (const auto& info : FIELD_TABLE) {
            const std::string name = "field_" + std::string(info.name);
            find<QCheckBox>(name.c_str())->setChecked(c.any_field && info.key == FieldKey::title);
        }
        fill(QString::fromUtf8(c.keywords));
        start();
        ASSERT_NE(dialogs.last(), nullptr) << c.message;
        EXPECT_EQ(dialogs.last()->kind, "error");
        EXPECT_EQ(dialogs.last()->title, QStringLiteral("Error"));
        EXPECT_EQ(dialogs.last()->text, QString::fromUtf8(c.message));
        EXPECT_TRUE(button("start_button")->isEnabled());
        EXPECT_FALSE(gui->run_active());
        // With no field selected, the key is still checked with the service first.
        bool key_checked = !places.requests(sim::Endpoint::new_text_search).empty();
        EXPECT_EQ(key_checked, !c.any_field) << c.message;
    }
}

TEST_F(RunGuiTest, RefusedKeyShowsTheChecklist) {
    places.set_key_access(KEY, sim::KeyAccess::invalid);
    make_gui(0.0);
    fill(QStringLiteral("bares"));
    start();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_TRUE(dialogs.last()->text.startsWith(QStringLiteral(
        "La API Key no es válida o no tiene los permisos necesarios.\n\nVerifica que:\n"
        "1. La API Key sea correcta\n2. Places API (New) esté habilitada en tu proyecto (la Places "
        "API "
        "clásica solo funciona en proyectos que ya la tenían habilitada)\n"
        "3. La facturación esté activada")));
    EXPECT_TRUE(view_has(QStringLiteral("❌ API Key inválida: ")));
    EXPECT_FALSE(gui->run_active());
    // The form is as it was before Start.
    EXPECT_TRUE(button("start_button")->isEnabled());
    EXPECT_FALSE(button("stop_button")->isEnabled());
    EXPECT_EQ(progress(), QStringLiteral("Listo para comenzar"));
}

TEST_F(RunGuiTest, StopDuringARunSavesWhatItHas) {
    // The classic service's details requests give the run pauses to be stopped in.
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);
    make_gui(0.02);
    fill(QStringLiteral("doce"), QStringLiteral("Parada"));
    start();
    ASSERT_TRUE(wait_until([&] { return view_has(QStringLiteral("Procesando [3/12]")); }, 10000));
    button("stop_button")->click();
    EXPECT_EQ(progress(), QStringLiteral("Detenido por el usuario"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view_has(QStringLiteral("🛑 Scraping detenido por el usuario")));
    EXPECT_TRUE(button("start_button")->isEnabled());
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(
        wait_until([&] { return progress().startsWith(QStringLiteral("Completado: ")); }, 2000));
    std::string json = read_file(dir / "data" / "parada.json");
    EXPECT_NE(json.find("Negocio 1"), std::string::npos);
    EXPECT_EQ(json.find("Negocio 12"), std::string::npos);
}

TEST_F(RunGuiTest, RestartDuringARunResetsTheTab) {
    // The run waits at the gate in its first pause; it may go on only once Restart has said that
    // it waits for it, so the waiting line is always there.
    make_gui([this](StopSignal&) -> std::unique_ptr<Sleeper> {
        auto sleeper = std::make_unique<testing::RecordingSleeper>();
        sleeper->on_sleep = [this](double) { gate.pass(); };
        return sleeper;
    });
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);  // details requests, so pauses
    fill(QStringLiteral("doce"));
    start();
    ASSERT_TRUE(wait_until([&] { return gate.arrived() > 0; }, 10000));
    std::thread opener([this] {
        QElapsedTimer timer;
        timer.start();
        while (!log_file_has("Esperando a que termine el scraping actual...") &&
               timer.elapsed() < 20000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gate.open();
    });
    button("refresh_button")->click();
    opener.join();
    // The wait for the old run is a worker's: the window resets once it has ended.
    ASSERT_TRUE(
        wait_until([&] { return progress() == QStringLiteral("Listo para comenzar"); }, 10000));

    QStringList lines = view().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(
        QStringLiteral(" - 🔄 Aplicación reiniciada - Lista para nuevo scraping")));
    EXPECT_EQ(progress(), QStringLiteral("Listo para comenzar"));
    EXPECT_EQ(usage(), QStringLiteral("API Calls: 0 | Costo estimado: $0.00"));
    EXPECT_EQ(find<QProgressBar>("progress_bar")->value(), 0);
    EXPECT_TRUE(button("start_button")->isEnabled());
    EXPECT_FALSE(button("stop_button")->isEnabled());
    EXPECT_TRUE(gui->scraped_data().empty());
    // The log file keeps what the view dropped, the waiting line included.
    EXPECT_TRUE(log_file_has("Scraping detenido por el usuario"));
    EXPECT_TRUE(log_file_has("Esperando a que termine el scraping actual..."));
    // Nothing the old worker still sends reaches the reset window.
    ASSERT_TRUE(wait_until([&] { return gui->worker_finished(); }, 10000));
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(view().split(QLatin1Char('\n')).size(), 1);
    EXPECT_EQ(progress(), QStringLiteral("Listo para comenzar"));
    EXPECT_EQ(usage(), QStringLiteral("API Calls: 0 | Costo estimado: $0.00"));
}

TEST_F(RunGuiTest, QuickStopAndStartKeepsTheRunsApart) {
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);  // details requests, so pauses
    make_gui(0.05);
    fill(QStringLiteral("doce"), QStringLiteral("primera"));
    start();
    ASSERT_TRUE(wait_until([&] { return view_has(QStringLiteral("Procesando [2/12]")); }, 10000));
    button("stop_button")->click();
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("segunda"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_EQ(progress(), QStringLiteral("Completado: 2 negocios"));
    // Both runs saved their own records in their own files.
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "primera.json"));
    std::string second = read_file(dir / "data" / "segunda.json");
    EXPECT_NE(second.find("Negocio 2"), std::string::npos);
    EXPECT_EQ(second.find("Negocio 3"), std::string::npos);
}

TEST_F(RunGuiTest, AFailedSaveRestoresTheButtons) {
    make_gui(0.0);
    std::filesystem::create_directories(dir / "data" / "bloqueado.csv");
    find<QComboBox>("format_var")->setCurrentIndex(1);
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("bloqueado"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(wait_until(
        [&] { return progress() == QStringLiteral("Error al guardar los datos"); }, 2000));
    EXPECT_TRUE(view_has(QStringLiteral("❌ Error guardando datos: ")));
    EXPECT_TRUE(view_has(QStringLiteral("💾 Datos recuperados guardados en: ")));
    EXPECT_FALSE(gui->run_active());
    EXPECT_FALSE(button("stop_button")->isEnabled());
}

// A fault inside a run ends it as a failed save does: its records are kept and the window can
// start again, never an abort of the program.
TEST_F(RunGuiTest, AnErrorInsideARunKeepsItsRecordsAndRestoresTheButtons) {
    auto pauses = std::make_shared<std::atomic<int>>(0);
    make_gui([pauses](StopSignal&) -> std::unique_ptr<Sleeper> {
        auto sleeper = std::make_unique<testing::RecordingSleeper>();
        sleeper->on_sleep = [pauses](double) {
            if (++*pauses == 2) {
                throw std::runtime_error("fallo de prueba");
            }
        };
        return sleeper;
    });
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);  // details requests, so pauses
    fill(QStringLiteral("doce"), QStringLiteral("fallo"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    ASSERT_TRUE(wait_until(
        [&] { return view_has(QStringLiteral("💾 Datos recuperados guardados en: ")); }, 2000));
    EXPECT_TRUE(view_has(QStringLiteral("❌ Error inesperado: fallo de prueba")));
    std::vector<std::filesystem::path> recovered;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (platform::utf8_of(entry.path().filename()).starts_with("varnelo-recuperado-")) {
            recovered.push_back(entry.path());
        }
    }
    ASSERT_EQ(recovered.size(), 1u);
    const std::string kept = read_file(recovered.front());
    EXPECT_NE(kept.find("Negocio 1"), std::string::npos);
    EXPECT_NE(kept.find("Negocio 2"), std::string::npos);
    EXPECT_EQ(kept.find("Negocio 3"), std::string::npos);
    EXPECT_FALSE(gui->run_active());
    EXPECT_TRUE(button("start_button")->isEnabled());
    EXPECT_FALSE(button("stop_button")->isEnabled());
}

TEST_F(RunGuiTest, AKeyOfANewProjectRunsOnTheNewServiceWithTheSameFile) {
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);  // detection falls back to it
    make_gui(0.0);
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("clasica"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    const std::string classic = read_file(dir / "data" / "clasica.json");
    ASSERT_FALSE(classic.empty());

    places.set_key_access(KEY, sim::KeyAccess::new_only);
    places.clear_requests();
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("nueva"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(view_has(QStringLiteral("✅ API Key válida (Places API New)")));
    EXPECT_EQ(read_file(dir / "data" / "nueva.json"), classic);
    // The records come from the search page itself.
    EXPECT_TRUE(places.requests(sim::Endpoint::new_details).empty());
    EXPECT_TRUE(places.requests(sim::Endpoint::details).empty());
    // A classic search page at 0.032 and two details at 0.017, then the free count and one
    // search page of the new service with phone and rating (Enterprise) at 0.035.
    EXPECT_EQ(usage(), QStringLiteral("API Calls: 5 | Costo estimado: $0.101"));
}

TEST_F(RunGuiTest, TheBudgetBoxCapsTheRun) {
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);  // a details request per place
    make_gui(0.0);
    auto* budget = find<QLineEdit>("max_cost_var");
    ASSERT_NE(budget, nullptr);
    EXPECT_TRUE(budget->text().isEmpty());
    // The box sits whole inside the 900-pixel window, beside the result limit.
    window.show();
    QCoreApplication::processEvents();
    EXPECT_LE(find<QWidget>("scraping_frame")->minimumSizeHint().width(), window.width());
    EXPECT_LE(budget->mapTo(&window, QPoint(budget->width(), budget->height())).x(),
              window.width());
    EXPECT_TRUE(budget->isVisible());

    budget->setText(QStringLiteral("cinco"));
    fill(QStringLiteral("doce"), QStringLiteral("tope"));
    start();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_EQ(dialogs.last()->text,
              QStringLiteral("El presupuesto máximo debe ser una cantidad en dólares mayor o "
                             "igual que 0 (por ejemplo 5 o 2,50), o quedar vacío para no poner "
                             "límite"));
    EXPECT_TRUE(places.requests().empty());

    // A search page ($0.032) and one details request ($0.017) fit in $0,05.
    budget->setText(QStringLiteral("0,05"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(view_has(QStringLiteral("💰 Presupuesto alcanzado: $0.049 de $0.050")));
    // The ending says the budget stopped the run, and what it cost; the usage line is the total.
    EXPECT_EQ(progress(), QStringLiteral("💰 Presupuesto alcanzado: 1 negocios"));
    EXPECT_TRUE(view_has(QStringLiteral("💵 Coste de esta ejecución: $0.049")));
    EXPECT_TRUE(view_has(QStringLiteral("💰 Presupuesto alcanzado: se guardaron 1 negocios")));
    EXPECT_EQ(usage(), QStringLiteral("API Calls: 2 | Costo estimado: $0.049"));
    EXPECT_NE(read_file(dir / "data" / "tope.json").find("Negocio 1"), std::string::npos);
}

TEST_F(RunGuiTest, TheServiceChoiceOverridesDetection) {
    places.set_key_access(KEY, sim::KeyAccess::new_only);
    make_gui(0.0);
    auto* choice = window.findChild<QComboBox*>(QStringLiteral("places_service_var"));
    ASSERT_NE(choice, nullptr);
    choice->setCurrentIndex(1);  // "Places API (clásica)"
    fill(QStringLiteral("restaurantes Madrid"));
    start();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_EQ(dialogs.last()->kind, "error");
    // The box names what the service answered, on a line of its own after the checklist.
    QStringList lines = dialogs.last()->text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << dialogs.last()->text.toStdString();
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("Motivo: "))) << lines[6].toStdString();
    EXPECT_TRUE(places.requests(sim::Endpoint::new_text_search).empty());
    EXPECT_FALSE(gui->run_active());
}

TEST_F(RunGuiTest, TheKeyCheckRunsOffTheGuiThread) {
    hold_requests();
    make_gui(0.0);
    fill(QStringLiteral("restaurantes Madrid"));
    button("start_button")->click();
    // The service holds the check's request; meanwhile the window answers and cannot start twice.
    ASSERT_TRUE(wait_until([&] { return gate.arrived() == 1; }, 10000));
    EXPECT_TRUE(gui->key_check_pending());
    EXPECT_FALSE(button("start_button")->isEnabled());
    EXPECT_FALSE(button("stop_button")->isEnabled());
    EXPECT_EQ(progress(), QStringLiteral("Validando API Key..."));
    EXPECT_TRUE(
        wait_until([&] { return view_has(QStringLiteral("🔍 Validando API Key...")); }, 10000));
    button("limit_info_button")->click();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_EQ(dialogs.last()->title, QStringLiteral("Cómo obtener más de 60 resultados"));
    EXPECT_FALSE(gui->run_active());
    EXPECT_EQ(gate.arrived(), 1);

    gate.open();
    ASSERT_TRUE(wait_until([&] { return !gui->key_check_pending(); }, 20000));
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(view_has(QStringLiteral("✅ API Key válida")));
    EXPECT_EQ(progress(), QStringLiteral("Completado: 2 negocios"));
    EXPECT_NE(read_file(dir / "data" / "restaurantes-madrid-data.json").find("Negocio 2"),
              std::string::npos);
    EXPECT_EQ(dialogs.shown.size(), 1u);  // only the information box asked for above
}

TEST_F(RunGuiTest, RestartDuringTheKeyCheckForgetsIt) {
    hold_requests();
    make_gui(0.0);
    fill(QStringLiteral("doce"), QStringLiteral("olvidada"));
    button("start_button")->click();
    ASSERT_TRUE(wait_until([&] { return gate.arrived() == 1; }, 10000));
    button("refresh_button")->click();
    EXPECT_FALSE(gui->key_check_pending());
    EXPECT_TRUE(button("start_button")->isEnabled());
    EXPECT_EQ(progress(), QStringLiteral("Listo para comenzar"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view().split(QLatin1Char('\n')).size(), 1);

    // The forgotten verdict starts nothing; the next Start runs as usual.
    gate.open();
    ASSERT_TRUE(wait_until([&] { return log_file_has("API Key vlida"); }, 20000));
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("nueva"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_EQ(progress(), QStringLiteral("Completado: 2 negocios"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "nueva.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "olvidada.json"));
    for (const auto& request : places.requests(sim::Endpoint::new_text_search)) {
        EXPECT_EQ(request.body.find("doce"), std::string::npos);
    }
}

TEST_F(RunGuiTest, ClosingTheWindowDuringTheKeyCheckLeavesNothingRunning) {
    hold_requests();
    make_gui(0.0);
    fill(QStringLiteral("restaurantes Madrid"));
    button("start_button")->click();
    ASSERT_TRUE(wait_until([&] { return gate.arrived() == 1; }, 10000));
    gui.reset();

    // The check still gets its answer, on its own thread, and reaches nothing of the window.
    gate.open();
    ASSERT_TRUE(wait_until([&] { return log_file_has("API Key vlida"); }, 20000));
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window.centralWidget(), nullptr);
    for (const auto& request : places.requests(sim::Endpoint::new_text_search)) {
        EXPECT_EQ(request.header("X-Goog-FieldMask"), "places.id");  // the key check only
    }
    EXPECT_TRUE(places.requests(sim::Endpoint::details).empty());
    EXPECT_TRUE(places.requests(sim::Endpoint::new_details).empty());
}

// A run cut short is offered at start-up: continued, it writes the file an uninterrupted run
// writes without asking Places again for what it had; declined at Start, its finished records
// go to its file before the new run.
TEST_F(RunGuiTest, AnInterruptedRunIsOfferedAtStartUpAndAtStart) {
    namespace fs = std::filesystem;
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);  // a details request per place
    make_gui(0.0);
    fill(QStringLiteral("doce"), QStringLiteral("doce"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    const fs::path result = dir / "data" / "doce.json";
    const std::string whole = read_file(result);
    fs::remove(result);

    // The journal as it stood while the fifth details request was under way.
    places.clear_requests();
    places.fail_next(sim::Fault::slow(20), sim::Endpoint::details, 1, 4);
    start();
    ASSERT_TRUE(
        wait_until([&] { return places.requests(sim::Endpoint::details).size() == 5; }, 10000));
    const fs::path journal = dir / ".varnelo_run.jsonl";
    const std::string cut = read_file(journal);
    gui->stop_scraping();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_FALSE(fs::exists(journal));  // a stopped run ends as any run
    gui.reset();

    fs::remove(result);
    testing::write_file(journal, cut);
    places.clear_requests();
    dialogs.yes_no_answers = {true};
    make_gui(0.0);
    ASSERT_TRUE(wait_until([&] { return !dialogs.shown.empty(); }, 5000));
    EXPECT_EQ(dialogs.shown.back().text,
              QStringLiteral("Se encontró una ejecución interrumpida de 'doce.json' (4 de 12 "
                             "negocios terminados, 4 pagados). ¿Continuarla?"));
    // The continued run's own line, not its running flag: a fast run can be over before a
    // check of the flag comes round.
    ASSERT_TRUE(wait_until(
        [&] {
            return view_has(QStringLiteral(
                "▶️ Continuando la ejecución interrumpida: 4 negocios ya terminados"));
        },
        10000));
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_EQ(read_file(result), whole);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(places.requests(sim::Endpoint::text_search).empty());
    std::map<std::string, int> asked;
    for (const auto& request : places.requests(sim::Endpoint::details)) {
        ++asked[request.param("place_id").value_or("")];
    }
    EXPECT_EQ(asked.size(), 8u);  // p5 to p12, each once
    EXPECT_EQ(asked.count("p4"), 0u);

    fs::remove(result);
    testing::write_file(journal, cut);
    dialogs.yes_no_answers = {false};
    fill(QStringLiteral("restaurantes Madrid"), QStringLiteral("otro"));
    start();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(view_has(
        QStringLiteral("💾 4 registros de la ejecución interrumpida guardados en: data/doce.json")));
    const std::string merged = read_file(result);
    EXPECT_NE(merged.find("Negocio 4"), std::string::npos);
    EXPECT_EQ(merged.find("Negocio 5"), std::string::npos);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fs::exists(dir / "data" / "otro.json"));
}

// "Sí" pressed after another run took the journal while the box was up continues nothing: the
// window says so and leaves the journal to that run.
TEST_F(RunGuiTest, YesToARunAnotherOneIsContinuingStartsNothing) {
    namespace fs = std::filesystem;
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);
    make_gui(0.0);
    fill(QStringLiteral("doce"), QStringLiteral("doce"));
    places.fail_next(sim::Fault::slow(20), sim::Endpoint::details, 1, 4);
    start();
    ASSERT_TRUE(
        wait_until([&] { return places.requests(sim::Endpoint::details).size() == 5; }, 10000));
    const fs::path journal = dir / RUN_JOURNAL_FILE_NAME;
    const std::string cut = read_file(journal);
    gui->stop_scraping();
    ASSERT_TRUE(wait_for_run_end());
    gui.reset();

    testing::write_file(journal, cut);
    places.clear_requests();
    std::shared_ptr<JournalLock> other;
    dialogs.while_asking = [&] {
        JournalLock::Result taken = JournalLock::Result::absent;
        other = JournalLock::take(dir.path(), taken);
    };
    dialogs.yes_no_answers = {true};
    make_gui(0.0);
    ASSERT_TRUE(wait_until(
        [&] {
            return view_has(
                QStringLiteral("⏳ Otra ejecución está continuando esta ejecución interrumpida"));
        },
        10000));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(wait_until([&] { return button("start_button")->isEnabled(); }, 5000));
    EXPECT_FALSE(gui->run_active());
    EXPECT_EQ(read_file(journal), cut);
    EXPECT_TRUE(places.requests().empty());
    EXPECT_FALSE(view_has(QStringLiteral("▶️ Continuando la ejecución interrumpida")));
}

// A continued run shows in the form what it runs: its searches, file, fields, pacing and
// filters, whatever the form held before.
TEST_F(RunGuiTest, AContinuedRunShowsItsPlanInTheForm) {
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);
    RunPlan plan;
    plan.keywords = {"doce", "restaurantes Madrid"};
    plan.filename = "plan-doce.csv";
    plan.output_format = ResultFormat::csv;
    plan.service = PlacesService::legacy;
    plan.max_cost = 2.5;
    plan.filters.require_phone = true;
    plan.filters.min_rating = 4.2;
    plan.fields = default_field_selection();
    plan.fields[static_cast<int>(FieldKey::rating)] = false;
    plan.fields[static_cast<int>(FieldKey::place_id)] = true;
    plan.settings = {"0.5", "1.0", "3", "5.0", "20"};
    RunJournalWriter::create(dir.path(), journal_plan_line(plan, KEY)).reset();
    dialogs.yes_no_answers = {true};
    // Held at its first request: the plan shows only while the run lasts.
    hold_requests();
    make_gui(0.0);
    ASSERT_TRUE(wait_until([&] { return gate.arrived() > 0; }, 10000));
    EXPECT_EQ(find<QPlainTextEdit>("keyword_entry")->toPlainText(),
              QStringLiteral("doce\nrestaurantes Madrid"));
    EXPECT_EQ(find<QLineEdit>("filename_entry")->text(), QStringLiteral("plan-doce"));
    EXPECT_EQ(find<QComboBox>("format_var")->currentText(), QStringLiteral("csv"));
    EXPECT_EQ(find<QLineEdit>("max_cost_var")->text(), QStringLiteral("2.5"));
    EXPECT_TRUE(find<QCheckBox>("require_phone_var")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("skip_closed_var")->isChecked());
    EXPECT_EQ(find<TextSpinBox>("min_rating_var")->text_value(), QStringLiteral("4.2"));
    EXPECT_TRUE(find<QLineEdit>("area_entry")->text().isEmpty());
    EXPECT_FALSE(find<QCheckBox>("field_rating")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("field_place_id")->isChecked());
    const char* spins[][2] = {{"min_delay_var", "0.5"},
                              {"max_delay_var", "1.0"},
                              {"batch_size_var", "3"},
                              {"batch_delay_var", "5.0"},
                              {"max_results_var", "20"}};
    for (const auto& spin : spins) {
        EXPECT_EQ(find<TextSpinBox>(spin[0])->text_value(), QString::fromLatin1(spin[1]))
            << spin[0];
    }
    gate.open();
    ASSERT_TRUE(wait_for_run_end());
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "plan-doce.csv"));
}

// A continued run, at start-up or at Start, holds the window as any run does: Start and the form
// locked, Stop at hand, and no second run however Start is asked for, nor while the question is
// up. The form memory keeps what the user typed, and that comes back when the run ends.
class ContinuedRunGuiTest : public RunGuiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ContinuedRunGuiTest, LocksTheFormAndGivesBackWhatWasTyped) {
    const bool at_start_up = GetParam();
    places.set_key_access(KEY, sim::KeyAccess::legacy_only);
    RunPlan plan;
    plan.keywords = {"doce"};
    plan.filename = "doce.json";
    plan.output_format = ResultFormat::json;
    plan.service = PlacesService::legacy;
    plan.fields = default_field_selection();
    plan.settings = {"0.5", "1.0", "3", "5.0", "20"};
    const char* inputs[] = {
        "keyword_entry", "filename_entry", "area_entry",      "category_var",      "format_var",
        "max_cost_var",  "min_rating_var", "skip_closed_var", "require_phone_var", "field_rating",
        "field_email",   "min_delay_var",  "max_results_var"};
    make_gui(0.0);
    fill(QStringLiteral("cafeterías Madrid"), QStringLiteral("cafes"));
    find<QLineEdit>("area_entry")->setText(QStringLiteral("Madrid"));
    find<QComboBox>("format_var")->setCurrentText(QStringLiteral("csv"));
    find<QLineEdit>("max_cost_var")->setText(QStringLiteral("1,5"));
    find<QCheckBox>("field_rating")->setChecked(false);
    find<TextSpinBox>("max_results_var")->set_text_value(QStringLiteral("40"));
    if (at_start_up) {
        gui.reset();  // the form is kept for the next start
    }
    RunJournalWriter::create(dir.path(), journal_plan_line(plan, KEY)).reset();
    dialogs.yes_no_answers = {true};
    bool start_enabled_while_asking = true;
    dialogs.while_asking = [&] {
        start_enabled_while_asking = button("start_button")->isEnabled();
        gui->start_scraping();
    };
    hold_requests();
    if (at_start_up) {
        make_gui(0.0);
    } else {
        start();
    }
    ASSERT_TRUE(wait_until([&] { return gate.arrived() > 0; }, 10000));
    dialogs.while_asking = nullptr;
    EXPECT_FALSE(start_enabled_while_asking);
    EXPECT_EQ(find<QPlainTextEdit>("keyword_entry")->toPlainText(), QStringLiteral("doce"));
    EXPECT_FALSE(button("start_button")->isEnabled());
    EXPECT_TRUE(button("stop_button")->isEnabled());
    EXPECT_TRUE(button("refresh_button")->isEnabled());
    for (const char* name : inputs) {
        EXPECT_FALSE(find<QWidget>(name)->isEnabled()) << name;
    }
    auto* more_options = find<QAbstractButton>("more_options_button");
    EXPECT_TRUE(more_options->isEnabled());
    more_options->setChecked(true);  // unfolded during the run, and left so

    // Kept now, the form is the one typed, not the plan shown.
    gui->save_form();
    const FormMemory memory(dir / FORM_SETTINGS_FILE_NAME);
    EXPECT_EQ(memory.value(QStringLiteral("scraper/keyword_entry")).toString(),
              QStringLiteral("cafeterías Madrid"));
    EXPECT_EQ(memory.value(QStringLiteral("scraper/filename_entry")).toString(),
              QStringLiteral("cafes"));

    // Start asked for by any path while the run goes: nothing starts, nothing is queued.
    button("start_button")->click();
    gui->start_scraping();
    EXPECT_FALSE(gui->key_check_pending());
    gate.open();
    ASSERT_TRUE(wait_until(
        [&] {
            return gui->worker_finished() && !gui->key_check_pending() &&
                   button("start_button")->isEnabled();
        },
        20000));
    EXPECT_TRUE(places.requests(sim::Endpoint::new_text_search).empty());  // no key check
    for (const auto& request : places.requests(sim::Endpoint::text_search)) {
        EXPECT_EQ(request.param("query"), "doce");
    }
    EXPECT_EQ(places.requests(sim::Endpoint::details).size(), 12u);
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "doce.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "cafes.csv"));

    // The form as typed, and the settings the next run reads with it.
    EXPECT_EQ(find<QPlainTextEdit>("keyword_entry")->toPlainText(),
              QStringLiteral("cafeterías Madrid"));
    EXPECT_EQ(find<QLineEdit>("filename_entry")->text(), QStringLiteral("cafes"));
    EXPECT_EQ(find<QLineEdit>("area_entry")->text(), QStringLiteral("Madrid"));
    EXPECT_EQ(find<QComboBox>("format_var")->currentText(), QStringLiteral("csv"));
    EXPECT_EQ(find<QLineEdit>("max_cost_var")->text(), QStringLiteral("1,5"));
    EXPECT_FALSE(find<QCheckBox>("field_rating")->isChecked());
    EXPECT_EQ(find<TextSpinBox>("max_results_var")->text_value(), QStringLiteral("40"));
    EXPECT_TRUE(more_options->isChecked());
    for (const char* name : inputs) {
        EXPECT_TRUE(find<QWidget>(name)->isEnabled()) << name;
    }
    EXPECT_EQ(gui->settings().text(Setting::max_results), "40");
    EXPECT_EQ(gui->settings().format(), "csv");
    EXPECT_FALSE(gui->settings().field(FieldKey::rating));
}

INSTANTIATE_TEST_SUITE_P(AtStartUpAndAtStart, ContinuedRunGuiTest, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "AtStartUp" : "AtStart");
                         });

}  // namespace
}  // namespace varnelo
