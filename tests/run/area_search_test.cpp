#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "contacts/email_finder.h"
#include "places/places_new.h"
#include "run/area_search.h"
#include "run/run_resume.h"
#include "run/run_start.h"
#include "run/scrape_run.h"
#include "sim/area_city.h"
#include "sim/fake_places_service.h"
#include "support/recording_view.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::RecordingSleeper;
using testing::RecordingView;
using testing::TempDir;

constexpr const char* KEY = "AIzaSy-area-test-key-0123456789";

KeyCheck accepted(PlacesService service) {
    KeyCheck check;
    check.valid = true;
    check.service = service;
    return check;
}

// The rectangle of a Text Search (New) request, if it had one.
std::optional<GeoRect> restriction_of(const sim::RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    if (!body.contains("locationRestriction")) {
        return std::nullopt;
    }
    const auto& r = body["locationRestriction"]["rectangle"];
    return GeoRect{r["low"]["latitude"], r["low"]["longitude"], r["high"]["latitude"],
                   r["high"]["longitude"]};
}

class AreaSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(places.start());
        setenv("VARNELO_PLACES_BASE_URL", places.base_url().c_str(), 1);
        api_key.set(std::string(KEY));
        FieldSelection fields = default_field_selection();
        fields[static_cast<int>(FieldKey::place_id)] = true;
        settings.set_fields(fields);
        setup.program_folder = dir.path();
        setup.settings = &settings;
        setup.api_key = &api_key;
        setup.no_email_cache = &cache;
        setup.sleeper = &sleeper;
        setup.stop = &stop;
        setup.places_service = PlacesService::places_new;
    }
    void TearDown() override { unsetenv("VARNELO_PLACES_BASE_URL"); }

    // Loads `options`' city and plans a run over its zone, as Start does with "Zona: Madrid".
    void load_city(const sim::AreaCityOptions& options) {
        city = sim::area_city(options);
        sim::load_area_city(places, city);
        StartForm form;
        form.keywords_text = "restaurantes";
        form.area_text = options.zone;
        auto checked = check_start_form(form, true);
        ASSERT_TRUE(std::holds_alternative<RunPlan>(checked));
        RunPlan plan = std::get<RunPlan>(checked);
        HttpClient http;
        PlacesConnection connection(http, api_key, PlacesEndpoints::from_environment());
        ASSERT_FALSE(apply_zone_lookup(plan, find_zone(connection, plan.area->text)));
        setup.area = plan.area;
        places.clear_requests();
    }

    std::unique_ptr<ScrapeRun> run(const std::vector<std::string>& keywords = {"restaurantes"},
                                   const std::string& file = "zona.json") {
        auto r = std::make_unique<ScrapeRun>(setup, view);
        r->scrape_data(keywords, file, ResultFormat::json);
        return r;
    }

    // Place ids of the run's records, each with how often it came.
    static std::map<std::string, int> ids_of(const ScrapeRun& r) {
        std::map<std::string, int> ids;
        for (const auto& record : r.scraped_data()) {
            ++ids[record.place_id.value_or("")];
        }
        return ids;
    }

    TempDir dir;
    sim::FakePlacesService places;
    sim::AreaCity city;
    SettingsStore settings;
    ApiKeyHolder api_key;
    NoEmailCache cache;
    RecordingSleeper sleeper;
    StopSignal stop;
    RunSetup setup;
    RecordingView view;
};

TEST(AreaZoneText, ReadsNamesAndFourNumbers) {
    struct Case {
        const char* text;
        bool valid;
        bool zone;
        std::optional<GeoRect> rect;
    };
    const Case cases[] = {
        {"", true, false, std::nullopt},
        {"  ", true, false, std::nullopt},
        {"Madrid", true, true, std::nullopt},
        {"Valencia, España", true, true, std::nullopt},
        {"40.312,-3.889,40.643,-3.518", true, true, GeoRect{40.312, -3.889, 40.643, -3.518}},
        {" 40.3 , -3.9 ,+40.6, -3.5 ", true, true, GeoRect{40.3, -3.9, 40.6, -3.5}},
        {"40.643,-3.889,40.312,-3.518", false, false, std::nullopt},  // south above north
        {"40.312,-3.518,40.643,-3.889", false, false, std::nullopt},  // west after east
        {"40.3,-3.9,40.3,-3.5", false, false, std::nullopt},          // no height
        {"40.312,-3.889,40.643", false, false, std::nullopt},
        {"40.312,-3.889,40.643,-3.518,1", false, false, std::nullopt},
        {"-91,0,10,10", false, false, std::nullopt},
        {"0,-170,10,170", false, false, std::nullopt},  // wider than half the globe
        {"40.3,,40.6,-3.5", false, false, std::nullopt},
        {"40,3;-3,9;40,6;-3,5", true, true, std::nullopt},  // not numbers: a name to look up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ZoneText read = read_zone(c.text);
        EXPECT_EQ(read.valid, c.valid);
        EXPECT_EQ(read.zone.has_value(), c.zone);
        if (read.zone) {
            EXPECT_EQ(read.zone->rect, c.rect);
        }
    }
}

TEST(AreaPlan, MergesNeighboursOnlyWhereThatSavesPages) {
    const GeoRect sw{0, 0, 1, 1}, se{0, 1, 1, 2}, nw{1, 0, 2, 1}, far{5, 5, 6, 6};
    auto ids = [](const std::string& prefix, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(prefix + std::to_string(i));
        }
        return out;
    };
    // 25 + 30 side by side: 4 pages apart, 3 together. 30 + 45 above: would pass 60.
    auto plan = plan_fetches({{sw, ids("a", 25), false, 0},
                              {se, ids("b", 30), false, 1},
                              {nw, ids("c", 45), false, 2},
                              {far, ids("d", 5), false, 3}});
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].rect, (GeoRect{0, 0, 1, 2}));
    EXPECT_EQ(plan[0].ids.size(), 55u);
    EXPECT_EQ(plan[1].rect, nw);
    EXPECT_EQ(plan[2].rect, far);
    // A cell still full is never merged: it holds more than it showed.
    plan = plan_fetches({{sw, ids("a", 60), true, 0}, {se, ids("b", 1), false, 1}});
    EXPECT_EQ(plan.size(), 2u);
}

// A city whose centre needs several levels of splitting: every place comes exactly once, the
// splitting is free, and the places are paid for within 1.5 times the ideal.
TEST_F(AreaSearchTest, CoversTheWholeCityOnceWithinTheCostTarget) {
    sim::AreaCityOptions options;
    options.places = 1200;
    load_city(options);

    auto r = run();

    const auto ids = ids_of(*r);
    EXPECT_EQ(ids.size(), city.ranked.size());
    for (const auto& id : city.ranked) {
        EXPECT_EQ(ids.count(id) ? ids.at(id) : 0, 1) << id;
    }
    EXPECT_EQ(r->outcome(), RunOutcome::saved);

    int free = 0, billed = 0;
    double smallest = 1e9;
    for (const auto& request : places.requests(sim::Endpoint::new_text_search)) {
        auto rect = restriction_of(request);
        ASSERT_TRUE(rect);
        smallest = std::min(smallest, rect->north - rect->south);
        if (request.header("X-Goog-FieldMask") == std::string(NEW_IDS_ONLY_SEARCH_MASK)) {
            ++free;
            EXPECT_EQ(request.sku, "Text Search Essentials (IDs Only)");
        } else {
            ++billed;
            EXPECT_EQ(request.sku, "Text Search Enterprise");
        }
    }
    EXPECT_LE(smallest, (city.north - city.south) / 16);  // at least four levels of splitting
    EXPECT_GT(free, 0);
    const double ideal = city.ranked.size() / 20.0 * 0.035;
    // The zone's lookup ($0.032) is counted too.
    EXPECT_NEAR(view.capture.total_cost(), 0.032 + billed * 0.035, 1e-9);
    EXPECT_LE(billed * 0.035, 1.5 * ideal);
    EXPECT_TRUE(view.capture.contains("🗺️ Zona 'Madrid': 40.312,-3.889 – 40.643,-3.518"));
    EXPECT_GT(view.count_starting("   🗺️ Zona 1/"), 0);
    EXPECT_EQ(view.count_starting("   🗺️ Zona 'restaurantes': "), 1);
    EXPECT_FALSE(view.capture.contains(
        "⚠️ Nota: Google Places API limita a 60 resultados por búsqueda"));

    // A second keyword over the same places pays for nothing: every cell is known.
    places.clear_requests();
    setup.program_folder = dir.path();
    RecordingView again;
    ScrapeRun second(setup, again);
    second.scrape_data({"restaurantes"}, "zona.json", ResultFormat::json);
    for (const auto& request : places.requests(sim::Endpoint::new_text_search)) {
        EXPECT_EQ(request.header("X-Goog-FieldMask"), std::string(NEW_IDS_ONLY_SEARCH_MASK));
    }
    EXPECT_TRUE(
        again.capture.contains("\nℹ️ Todos los negocios encontrados ya existen en el archivo"));
}

// A cluster still full at the smallest cell: warned about, its 60 taken, nothing twice.
TEST_F(AreaSearchTest, ClusterFullAtTheSmallestCellTakesItsSixty) {
    sim::AreaCityOptions options;
    options.places = 300;
    options.cluster = 200;
    load_city(options);

    auto r = run();

    const auto ids = ids_of(*r);
    std::size_t from_cluster = 0;
    for (const auto& [id, times] : ids) {
        EXPECT_EQ(times, 1) << id;
        from_cluster += id > "ChIJzona000300";
    }
    for (int i = 1; i <= options.places; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "ChIJzona%06d", i);
        EXPECT_EQ(ids.count(id), 1u) << id;
    }
    const int warnings = view.count_starting("   ⚠️ Celda de unos 100 m todavía llena");
    EXPECT_GE(warnings, 1);
    EXPECT_GE(from_cluster, 60u * warnings);
    EXPECT_LT(from_cluster, 200u);
}

// Zones that make no rectangle are refused before any search, with the box's text.
TEST_F(AreaSearchTest, BadZonesAreRefusedBeforeAnySearch) {
    city = sim::area_city({.places = 50});
    sim::load_area_city(places, city);
    places.clear_requests();
    auto plan_with = [&](const std::string& zone) {
        StartForm form;
        form.keywords_text = "restaurantes";
        form.area_text = zone;
        return plan_run(
            form, true, [] { return accepted(PlacesService::places_new); }, settings.fields(),
            [&](const std::string& text) {
                HttpClient http;
                PlacesConnection connection(http, api_key, PlacesEndpoints::from_environment());
                return find_zone(connection, text);
            });
    };
    const auto bad = plan_with("40.6,-3.9,40.3,-3.5");
    ASSERT_TRUE(std::holds_alternative<StartRefusal>(bad));
    EXPECT_EQ(std::get<StartRefusal>(bad).kind, StartRefusal::Kind::bad_zone);
    EXPECT_EQ(std::get<StartRefusal>(bad).message, bad_zone_message("40.6,-3.9,40.3,-3.5"));
    EXPECT_TRUE(places.requests().empty());

    const auto unknown = plan_with("Atlántida");
    ASSERT_TRUE(std::holds_alternative<StartRefusal>(unknown));
    EXPECT_EQ(std::get<StartRefusal>(unknown).kind, StartRefusal::Kind::bad_zone);
    EXPECT_EQ(
        std::get<StartRefusal>(unknown).message.rfind("No se encontró la zona 'Atlántida'", 0), 0u);
    // Only the lookup, asking for the viewport: no search for the keyword.
    ASSERT_EQ(places.requests().size(), 1u);
    EXPECT_EQ(places.requests()[0].header("X-Goog-FieldMask"), std::string(NEW_ZONE_FIELD_MASK));

    const auto found = plan_with("Madrid");
    ASSERT_TRUE(std::holds_alternative<RunPlan>(found));
    EXPECT_EQ(std::get<RunPlan>(found).area->rect, (GeoRect{40.312, -3.889, 40.643, -3.518}));
    EXPECT_NEAR(std::get<RunPlan>(found).area->lookup_cost, 0.032, 1e-12);
}

// Area search needs Places API (New): the classic service is refused at Start.
TEST(AreaStart, ClassicServiceIsRefused) {
    StartForm form;
    form.keywords_text = "restaurantes";
    form.area_text = "Madrid";
    bool looked_up = false;
    const auto planned = plan_run(
        form, true, [] { return accepted(PlacesService::legacy); }, default_field_selection(),
        [&](const std::string&) {
            looked_up = true;
            return ZoneLookup{};
        });
    ASSERT_TRUE(std::holds_alternative<StartRefusal>(planned));
    EXPECT_EQ(std::get<StartRefusal>(planned).kind, StartRefusal::Kind::area_needs_new);
    EXPECT_FALSE(looked_up);
    // Without a zone the classic service runs as before.
    form.area_text.clear();
    EXPECT_TRUE(std::holds_alternative<RunPlan>(plan_run(
        form, true, [] { return accepted(PlacesService::legacy); }, default_field_selection())));
}

// The budget stops the fetching of cells before it is passed; what was had is saved.
TEST_F(AreaSearchTest, BudgetStopsTheSearchBetweenCells) {
    sim::AreaCityOptions options;
    options.places = 600;
    load_city(options);
    setup.max_cost = 0.40;

    auto r = run();

    EXPECT_EQ(r->outcome(), RunOutcome::saved);
    EXPECT_LE(view.capture.total_cost(), 0.40 + 1e-9);
    EXPECT_EQ(view.count_starting("💰 Presupuesto alcanzado: $"), 1);
    const auto ids = ids_of(*r);
    EXPECT_GT(ids.size(), 0u);
    EXPECT_LT(ids.size(), city.ranked.size());
    for (const auto& [id, times] : ids) {
        EXPECT_EQ(times, 1) << id;
    }
}

// "Máx resultados" caps each keyword's places over the whole zone, not each cell's.
TEST_F(AreaSearchTest, MaxResultsCapsTheWholeZone) {
    sim::AreaCityOptions options;
    options.places = 600;
    load_city(options);
    settings.set_text(Setting::max_results, "50");

    auto r = run();

    EXPECT_EQ(ids_of(*r).size(), 50u);
    EXPECT_TRUE(view.capture.contains(
        "📋 Configurado para extraer hasta 50 resultados por palabra clave en la zona"));
    // Fetching stops once 50 are had: a few pages, not the whole zone's.
    std::size_t billed = 0;
    for (const auto& request : places.requests(sim::Endpoint::new_text_search)) {
        billed += request.sku == "Text Search Enterprise";
    }
    EXPECT_LE(billed, 6u);
}

// Stop ends the search at once, in the splitting or in the fetching, and keeps what was had.
TEST_F(AreaSearchTest, StopEndsTheSearchAtOnce) {
    sim::AreaCityOptions options;
    options.places = 600;
    load_city(options);
    struct Case {
        const char* when;  // the progress text or log line that presses Stop
        bool saved;
    };
    const Case cases[] = {{"Zona: 4/", false}, {"   🗺️ Zona 3/", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        StopSignal stopped;
        setup.stop = &stopped;
        RecordingView v;
        std::size_t requests_at_stop = 0;
        auto press = [&](const std::string& text) {
            if (!stopped.stop_requested() && text.rfind(c.when, 0) == 0) {
                requests_at_stop = places.requests().size();
                stopped.request_stop();
            }
        };
        v.on_progress = press;
        v.on_line = press;
        places.clear_requests();
        ScrapeRun r(setup, v);
        r.scrape_data({"restaurantes"}, std::string("stop-") + (c.saved ? "b" : "a") + ".json",
                      ResultFormat::json);
        ASSERT_TRUE(stopped.stop_requested());
        EXPECT_EQ(places.requests().size(), requests_at_stop);
        EXPECT_EQ(r.outcome() == RunOutcome::saved, c.saved);
        if (c.saved) {
            // The three cells fetched, paid for, are kept; no more.
            EXPECT_GT(r.scraped_data().size(), 0u);
            EXPECT_LT(r.scraped_data().size(), city.ranked.size());
            EXPECT_EQ(v.count_starting("   🗺️ Zona 4/"), 0);
        } else {
            for (const auto& request : places.requests()) {
                EXPECT_EQ(request.sku, "Text Search Essentials (IDs Only)");
            }
        }
    }
}

// An interrupted area run continues over its zone: the journal keeps it, already looked up.
TEST(AreaResume, TheJournalKeepsTheZone) {
    TempDir dir;
    JournalPlan plan;
    plan.plan.keywords = {"restaurantes"};
    plan.plan.filename = "zona.json";
    plan.plan.output_format = ResultFormat::json;
    plan.plan.service = PlacesService::places_new;
    plan.fields = default_field_selection();
    const GeoRect madrid{40.312, -3.889, 40.643, -3.518};
    plan.plan.area = AreaZone{"Madrid", madrid, 0.032};
    // Written and closed, as a run killed after its start leaves it.
    RunJournalWriter::create(dir.path(), journal_plan_line(plan, KEY)).reset();
    const FoundJournal found = find_run_journal(dir.path(), std::string(KEY));
    ASSERT_TRUE(found.plan);
    SettingsStore settings;
    RunSetup setup;
    apply_journal_plan(*found.plan, settings, setup);
    ASSERT_TRUE(setup.area);
    EXPECT_EQ(setup.area->text, "Madrid");
    EXPECT_EQ(setup.area->rect, madrid);
    EXPECT_EQ(setup.area->lookup_cost, 0.0);  // paid for by the interrupted run
}

}  // namespace
}  // namespace varnelo
