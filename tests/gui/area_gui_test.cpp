// Area search from the scraper tab's "Zona:" box, against the stand-in's city.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "common/platform.h"
#include "gui/scripted_dialogs.h"
#include "gui/varnelo_gui.h"
#include "sim/area_city.h"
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

// Starts zone searches through the window's own widgets, with a fake places service and a
// generated city behind them, and checks the boxes, the log and the files that result. SetUp
// points the program at the service through environment variables before it builds the window
// object, and start() fills in the form, clicks and waits for the key check to end. The search
// itself goes on in a worker, so tests that need its outcome wait again for the worker or for a
// box.
constexpr const char* KEY = "AIzaSy-gui-area-key-0123456789";
constexpr const char* CLASSIC_KEY = "AIzaSy-gui-area-classic-0123456";

// Returns at once, so pauses the program asks of its sleeper take no real time in these tests.
class NoSleep final : public Sleeper {
  public:
    void sleep(double) override {}
};

class AreaGuiTest : public ::testing::Test {
  protected:
    // The order matters: the city is loaded before the service starts, the base URL is read from
    // the started service, and both variables are set before the GUI object is built.
    void SetUp() override {
        city = sim::area_city({.places = 400});
        sim::load_area_city(places, city);
        places.set_key_access(CLASSIC_KEY, sim::KeyAccess::legacy_only);
        ASSERT_TRUE(places.start());
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", places.base_url());
        platform::set_environment_variable("GOOGLE_PLACES_API_KEY", std::string(KEY));
        VarneloGUI::Options options;
        options.program_folder = dir.path();
        options.dialogs = &dialogs;
        options.make_sleeper = [](StopSignal&) -> std::unique_ptr<Sleeper> {
            return std::make_unique<NoSleep>();
        };
        gui = std::make_unique<VarneloGUI>(&window, options);
    }
    // The worker and the key check must end before the variables are cleared and the members
    // destroyed. Clearing them keeps this test's service and key out of the next one.
    void TearDown() override {
        gui->stop_scraping();
        wait_until([&] { return gui->worker_finished() && !gui->key_check_pending(); }, 30000);
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
        platform::set_environment_variable("GOOGLE_PLACES_API_KEY", std::nullopt);
    }
    template <typename T>
    T* find(const char* name) {
        return find_child<T>(window, name);
    }
    // Returns once the key check is over, which may be well before the search is.
    void start(const QString& zone) {
        find<QPlainTextEdit>("keyword_entry")->setPlainText(QStringLiteral("restaurantes"));
        find<QLineEdit>("area_entry")->setText(zone);
        find<QPushButton>("start_button")->click();
        ASSERT_TRUE(wait_until([&] { return !gui->key_check_pending(); }, 30000));
    }

    TempDir dir;
    sim::FakePlacesService places;
    sim::AreaCity city;
    ScriptedDialogs dialogs;
    QMainWindow window;
    // Declared last, so it is destroyed first, while the window and dialogs it holds pointers to
    // still exist.
    std::unique_ptr<VarneloGUI> gui;
};

TEST_F(AreaGuiTest, ZoneBoxSearchesTheWholeZone) {
    EXPECT_TRUE(find<QLabel>("limit_note_label")->text().contains(QStringLiteral("60")));
    start(QStringLiteral("Madrid"));
    EXPECT_EQ(dialogs.last(), nullptr);
    // The worker can finish before the window has dealt with the result, so the start button must
    // be enabled again too.
    ASSERT_TRUE(wait_until(
        [&] { return gui->worker_finished() && find<QPushButton>("start_button")->isEnabled(); },
        30000));
    const auto saved = nlohmann::json::parse(read_file(dir / "data" / "restaurantes-data.json"));
    // Read together with the count of distinct names below: as many records as ranked places and
    // as many different names mean no place was lost and none was saved twice.
    EXPECT_EQ(saved.size(), city.ranked.size());
    std::map<std::string, int> names;
    for (const auto& record : saved) {
        ++names[record.at("titulo").get<std::string>()];  // every generated name is unique
    }
    EXPECT_EQ(names.size(), city.ranked.size());
    const QString log = find<QPlainTextEdit>("log_text")->toPlainText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("🗺️ Zona 'Madrid': 40.312,-3.889 – 40.643,-3.518")));
    // The total after the slash is left out, as it depends on how the zone gets divided.
    EXPECT_TRUE(log.contains(QStringLiteral("   🗺️ Zona 1/")));
    EXPECT_FALSE(
        find<QLabel>("limit_note_label")->text().contains(QStringLiteral("Usa múltiples")));
}

// A service that keeps failing leaves the zone's search incomplete: what was paid for is saved,
// a box says the run can be continued, and its journal stays for that.
TEST_F(AreaGuiTest, AZoneLeftIncompleteEndsWithABox) {
    // The key check, the lookup, a few counts, then three failures in a row.
    places.fail_next(sim::Fault::http(503), sim::Endpoint::new_text_search, 3, 6);
    // The failures are queued before this click, since the requests they must hit begin with it.
    start(QStringLiteral("Madrid"));
    ASSERT_TRUE(wait_until([&] { return dialogs.last() != nullptr; }, 30000));
    EXPECT_EQ(dialogs.last()->kind, "warning");
    EXPECT_EQ(dialogs.last()->title, QStringLiteral("Búsqueda incompleta"));
    EXPECT_TRUE(find<QPlainTextEdit>("log_text")
                    ->toPlainText()
                    .contains(QStringLiteral("⚠️ La búsqueda quedó incompleta")));
    EXPECT_TRUE(std::filesystem::exists(dir / ".varnelo_run.jsonl"));
}

TEST_F(AreaGuiTest, ZonesWithoutARectangleAndTheClassicServiceShowABox) {
    struct Case {
        const char* zone;
        const char* key;
        const char* starts;
    };
    // The first zone puts 40.6 as its first latitude and 40.3 as its second, so the corners are
    // upside down. The last is a zone that can be found, and fails because of the key alone.
    const Case cases[] = {
        {"40.6,-3.9,40.3,-3.5", KEY, "La zona '40.6,-3.9,40.3,-3.5' no es un rectángulo válido."},
        {"Atlántida", KEY, "No se encontró la zona 'Atlántida'."},
        {"Madrid", CLASSIC_KEY, "La búsqueda por zona necesita Places API (New)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // Boxes and requests of the previous case are dropped, so what is checked below belongs to
        // this one.
        dialogs.shown.clear();
        places.clear_requests();
        gui->api_key().set(std::string(c.key));
        start(QString::fromUtf8(c.zone));
        ASSERT_NE(dialogs.last(), nullptr);
        EXPECT_EQ(dialogs.last()->kind, "error");
        EXPECT_TRUE(dialogs.last()->text.startsWith(QString::fromUtf8(c.starts)))
            << dialogs.last()->text.toStdString();
        EXPECT_FALSE(gui->run_active());
        // No search for the keyword: at most the key check and the zone's lookup.
        for (const auto& request : places.requests(sim::Endpoint::new_text_search)) {
            // The zone's lookup uses this same endpoint, so the keyword in the body is what would
            // give a search away.
            EXPECT_EQ(request.body.find("restaurantes"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace varnelo
