#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/platform.h"
#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "places/places_new.h"
#include "places/places_prices.h"
#include "run/area_search.h"
#include "run/run_resume.h"
#include "run/run_start.h"
#include "run/scrape_run.h"
#include "run/search_journal.h"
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

// The plan a journal keeps of a run for `keyword` into `filename` on Places API (New), with the
// default fields.
RunPlan journal_plan_for(const std::string& keyword, const std::string& filename) {
    RunPlan plan;
    plan.keywords = {keyword};
    plan.filename = filename;
    plan.output_format = ResultFormat::json;
    plan.service = PlacesService::places_new;
    plan.fields = default_field_selection();
    return plan;
}

// Fills `setup` from the journal of an area run in `folder`, as a continued run does.
void read_area_journal(const std::filesystem::path& folder, RunPlan& setup) {
    const FoundJournal found = find_run_journal(folder, std::string(KEY));
    ASSERT_TRUE(found.plan);
    setup = *found.plan;
    ASSERT_TRUE(setup.area);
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
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", places.base_url());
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
        run_plan.service = PlacesService::places_new;
    }
    // The fixture's plan, for `keywords` into `filename`.
    RunPlan plan_for(std::vector<std::string> keywords, std::string filename,
                     ResultFormat format = ResultFormat::json) const {
        return testing::plan_of(run_plan, std::move(keywords), std::move(filename), format);
    }
    void TearDown() override {
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
    }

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
        run_plan.area = plan.area;
        places.clear_requests();
    }

    std::unique_ptr<ScrapeRun> run(const std::vector<std::string>& keywords = {"restaurantes"},
                                   const std::string& file = "zona.json") {
        auto r = std::make_unique<ScrapeRun>(plan_for(keywords, file), setup, view);
        r->run();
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
    RunPlan run_plan;  // what each run does besides its keywords and file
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
        {"40.312,-3.889,4e3", false, false, std::nullopt},  // three numbers: a radius too large
        {"40.312,-3.889,40.643,-3.518,1", false, false, std::nullopt},
        {"-91,0,10,10", false, false, std::nullopt},
        {"0,-170,10,170", false, false, std::nullopt},  // wider than half the globe
        {"40.3,,40.6,-3.5", false, false, std::nullopt},
        {"40,3;-3,9;40,6;-3,5", true, true, GeoRect{40.3, -3.9, 40.6, -3.5}},
        {"1e1,0,2e1,1", true, true, GeoRect{10, 0, 20, 1}},
        {"40.3;-3.9;-0.6", false, false, std::nullopt},  // a negative radius
        {"4e1,-3,4e1,-3e", false, false, std::nullopt},  // numbers, but no rectangle: no lookup
        {"Calle 5", true, true, std::nullopt},
        // Numbers typed wrong are refused, never looked up; names with numbers are looked up.
        {"nan,0,1", false, false, std::nullopt},
        {"40,-3,inf", false, false, std::nullopt},
        {"-inf,0,1,2", false, false, std::nullopt},
        {"40.4168,-3.7038,2 mi", false, false, std::nullopt},
        {"40,4168;-3,7038;500 m", false, false, std::nullopt},
        {"40.4168,-3.7038,2km,3", false, false, std::nullopt},
        {"40.4168°N, 3.7038°W", false, false, std::nullopt},
        {"28013 Madrid", true, true, std::nullopt},
        {"M-30", true, true, std::nullopt},
        {"Sant Cugat del Vallès", true, true, std::nullopt},
        {"Calle Mayor, 5, Madrid", true, true, std::nullopt},
        {"Nan", true, true, std::nullopt},  // a town, not a number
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

TEST(AreaZoneText, ThreeNumbersAreACircleSearchedOverItsBoundingRectangle) {
    const struct {
        const char* text;
        std::optional<GeoCircle> circle;  // none: refused
    } cases[] = {
        {"40.4168,-3.7038,2", GeoCircle{40.4168, -3.7038, 2}},
        {"40.4168,-3.7038,2km", GeoCircle{40.4168, -3.7038, 2}},
        {" 40.4168, -3.7038, 1.5 KM ", GeoCircle{40.4168, -3.7038, 1.5}},
        {"40.4168,-3.7038,2,5 km", GeoCircle{40.4168, -3.7038, 2.5}},
        {"40,4168;-3,7038;2,5 km", GeoCircle{40.4168, -3.7038, 2.5}},
        {"40.4168,-3.7038,0", std::nullopt},
        {"40.4168,-3.7038,501", std::nullopt},
        {"95,-3.7,2", std::nullopt},
        {"40.4,-181,2", std::nullopt},
        {"89.99,0,50", std::nullopt},                // past the pole
        {"40.3,-3.9,40.6,-3.5 km", std::nullopt},    // a rectangle has no unit
        {"40.4168,-3.7038,2 millas", std::nullopt},  // another unit: refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ZoneText read = read_zone(c.text);
        if (!c.circle) {
            EXPECT_FALSE(read.valid);
            continue;
        }
        ASSERT_TRUE(read.valid);
        ASSERT_TRUE(read.zone && read.zone->circle && read.zone->rect);
        EXPECT_EQ(*read.zone->circle, *c.circle);
        // The rectangle bounds the circle closely: the middles of its edges are just beyond it.
        const GeoRect& rect = *read.zone->rect;
        const double lat = c.circle->latitude, lng = c.circle->longitude;
        for (const auto& [edge_lat, edge_lng] :
             {std::pair{rect.north, lng}, std::pair{rect.south, lng}, std::pair{lat, rect.east},
              std::pair{lat, rect.west}}) {
            EXPECT_FALSE(within_circle(*c.circle, edge_lat, edge_lng));
            EXPECT_TRUE(within_circle(*c.circle, lat + (edge_lat - lat) * 0.99,
                                      lng + (edge_lng - lng) * 0.99));
        }
        EXPECT_FALSE(within_circle(*c.circle, read.zone->rect->north - 1e-6,
                                   read.zone->rect->east - 1e-6));  // a corner is beyond
    }
    EXPECT_NE(bad_zone_message("40.4,-3.7,0").find("no es un círculo válido"), std::string::npos);
    EXPECT_NE(bad_zone_message("40.6,-3.9,40.3,-3.5").find("no es un rectángulo válido"),
              std::string::npos);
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
    load_city({.places = 1200});
    // The bar follows the zone as its text does: cells counted, then cells fetched.
    int zone_steps = 0;
    bool fetching_started_empty = false;
    bool zone_text = false;  // the value that follows comes with a "Zona: a/b" text
    view.on_progress = [&](const std::string& text) { zone_text = text.starts_with("Zona: "); };
    view.on_progress_value = [&](int value) {
        int done = 0, of = 0;
        const std::string& text = view.progress_texts.back();
        if (std::exchange(zone_text, false) &&
            std::sscanf(text.c_str(), "Zona: %d/%d", &done, &of) == 2) {
            ++zone_steps;
            EXPECT_EQ(value, done) << text;
            EXPECT_EQ(view.progress_maximum, of) << text;
            fetching_started_empty |= done == 0 && text.find("con datos") != std::string::npos;
        }
    };

    auto r = run();
    view.on_progress = nullptr;
    view.on_progress_value = nullptr;
    EXPECT_GT(zone_steps, 10);
    EXPECT_TRUE(fetching_started_empty);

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
    // The zone's lookup ($0.005) is counted too.
    EXPECT_NEAR(view.capture.total_cost(), 0.005 + billed * 0.035, 1e-9);
    EXPECT_LE(billed * 0.035, 1.5 * ideal);
    EXPECT_TRUE(view.capture.contains("🗺️ Zona 'Madrid': 40.312,-3.889 – 40.643,-3.518"));
    EXPECT_TRUE(view.capture.contains("📍 Zona encontrada en Google: Madrid, España"));
    // The lookup comes first in the usage line: its free search, then its details request.
    const auto types = view.capture.call_types();
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], call_type_name(PlacesCall::search));
    EXPECT_EQ(types[1], call_type_name(PlacesCall::details));
    EXPECT_GT(view.count_starting("   🗺️ Zona 1/"), 0);
    // The summary names the zone, then the keyword.
    EXPECT_EQ(view.count_starting("   🗺️ Zona 'Madrid' · 'restaurantes': "), 1);
    EXPECT_FALSE(view.capture.contains(
        "⚠️ Nota: Google Places API limita a 60 resultados por búsqueda"));

    // A second keyword over the same places pays for nothing: every cell is known.
    places.clear_requests();
    setup.program_folder = dir.path();
    RecordingView again;
    ScrapeRun second(plan_for({"restaurantes"}, "zona.json", ResultFormat::json), setup, again);
    second.run();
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

// Zones that make no rectangle are refused before any search, with the box's text; a zone given
// by name costs one free IDs-only search and, when found, one Essentials Place Details request.
TEST_F(AreaSearchTest, ZoneLookupsCostWhatTheServiceBillsAndBadZonesNothing) {
    city = sim::area_city({.places = 50});
    sim::load_area_city(places, city);
    struct Case {
        const char* zone;
        const char* refusal;  // how the refusal starts; empty: planned
        std::vector<std::pair<sim::Endpoint, std::string>> requests;  // each with its SKU
        double cost;
    };
    const std::pair<sim::Endpoint, std::string> ids_search{sim::Endpoint::new_text_search,
                                                           "Text Search Essentials (IDs Only)"};
    const std::pair<sim::Endpoint, std::string> details{sim::Endpoint::new_details,
                                                        "Place Details Essentials"};
    const Case cases[] = {
        {"40.6,-3.9,40.3,-3.5", "La zona '40.6,-3.9,40.3,-3.5' no es un rectángulo", {}, 0.0},
        {"nan,0,1", "La zona 'nan,0,1' no es un círculo válido", {}, 0.0},
        {"40,-3,inf", "La zona '40,-3,inf' no es un círculo válido", {}, 0.0},
        {"40.4168,-3.7038,2 mi", "La zona '40.4168,-3.7038,2 mi' no es un círculo válido", {}, 0.0},
        {"40.4168,-3.7038,2km,3", "La zona '40.4168,-3.7038,2km,3' no es un rectángulo", {}, 0.0},
        {"Atlántida", "No se encontró la zona 'Atlántida'", {ids_search}, 0.0},
        {"Madird", "No se encontró la zona 'Madird'", {ids_search}, 0.0},
        {"Madrid", "", {ids_search, details}, 0.005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        places.clear_requests();
        StartForm form;
        form.keywords_text = "restaurantes";
        form.area_text = c.zone;
        ZoneLookup looked_up;
        const auto planned = plan_run(
            form, true, [] { return accepted(PlacesService::places_new); }, settings.fields(),
            [&](const std::string& text) {
                HttpClient http;
                PlacesConnection connection(http, api_key, PlacesEndpoints::from_environment());
                looked_up = find_zone(connection, text);
                return looked_up;
            });
        const auto sent = places.requests();
        ASSERT_EQ(sent.size(), c.requests.size());
        double billed = 0.0;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].endpoint, c.requests[i].first);
            EXPECT_EQ(sent[i].sku, c.requests[i].second);
            ASSERT_NE(find_price(sent[i].sku), nullptr) << sent[i].sku;
            billed += find_price(sent[i].sku)->usd_per_1000 / 1000.0;
        }
        // The lookup counts each answered request at what the service billed for it.
        EXPECT_EQ(looked_up.calls.size(), sent.size());
        EXPECT_NEAR(looked_up.cost, billed, 1e-12);
        EXPECT_NEAR(looked_up.cost, c.cost, 1e-12);
        if (*c.refusal != '\0') {
            ASSERT_TRUE(std::holds_alternative<StartRefusal>(planned));
            const StartRefusal& refused = std::get<StartRefusal>(planned);
            EXPECT_EQ(refused.kind, StartRefusal::Kind::bad_zone);
            EXPECT_TRUE(refused.message.starts_with(c.refusal)) << refused.message;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RunPlan>(planned));
        const AreaZone& zone = *std::get<RunPlan>(planned).area;
        EXPECT_EQ(zone.rect, (GeoRect{40.312, -3.889, 40.643, -3.518}));
        EXPECT_NEAR(zone.lookup_cost, c.cost, 1e-12);
        EXPECT_EQ(zone.found_address, "Madrid, España");
        EXPECT_EQ(sent[1].path, "/v1/places/ChIJzona-Madrid");
    }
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
    load_city({.places = 600});
    run_plan.max_cost = 0.40;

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

// A budget of 0 admits no billed page: the run ends on the budget, not on "nothing found".
TEST_F(AreaSearchTest, ABudgetOfNothingEndsOnTheBudget) {
    load_city({.places = 200});
    run_plan.max_cost = 0.0;

    auto r = run();

    EXPECT_TRUE(r->scraped_data().empty());
    EXPECT_EQ(view.count_starting("\n❌ No se encontraron negocios"), 0);
    EXPECT_EQ(view.count_starting("❌ No se encontraron resultados"), 0);
    EXPECT_TRUE(view.capture.contains(
        "\n💰 El presupuesto no alcanzó para encontrar negocios: no se guardó nada"));
    const auto lines = view.capture.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "🆕 0 negocios nuevos · 0 ya estaban en el archivo (sin coste)");
    EXPECT_EQ(lines.back(), "💰 Presupuesto alcanzado: se guardaron 0 negocios");
    EXPECT_EQ(view.progress_texts.back(), "💰 Presupuesto alcanzado: 0 negocios");
}

// "Máx resultados" caps each keyword's places over the whole zone, not each cell's.
TEST_F(AreaSearchTest, MaxResultsCapsTheWholeZone) {
    load_city({.places = 600});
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

// The zone's free count tells, before anything is bought, how many places the run will buy and
// for how much: the stand-in's bill agrees within 5 % and one page.
TEST_F(AreaSearchTest, TheQuoteBeforeBuyingIsWhatTheAreaRunBills) {
    load_city({.places = 600});
    struct Case {
        const char* name;
        const char* limit;  // "Máx resultados"
        bool from_search;
        std::size_t places;  // new places bought (0: the whole city)
    };
    const Case cases[] = {
        {"zone", "", true, 0},
        {"limit", "50", true, 50},
        {"details", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.set_text(Setting::max_results, c.limit);
        run_plan.records_from_search = c.from_search;
        places.clear_requests();
        RecordingView v;
        std::size_t requests_at_quote = 0;
        v.on_line = [&](const std::string& line) {
            if (line.starts_with("🧾 Antes de comprar: ")) {
                requests_at_quote = places.requests().size();
            }
        };
        ScrapeRun r(plan_for({"restaurantes"}, std::string("cotizada-") + c.name + ".json"), setup,
                    v);
        r.run();
        ASSERT_EQ(r.outcome(), RunOutcome::saved) << v.capture.joined();
        const auto quoted = v.quoted();
        ASSERT_TRUE(quoted) << v.capture.joined();
        EXPECT_EQ(v.count_starting("🧾 Antes de comprar 'restaurantes': "), 1);
        const std::size_t bought = c.places > 0 ? c.places : city.ranked.size();
        EXPECT_EQ(quoted->places, bought);
        EXPECT_EQ(ids_of(r).size(), bought);
        double billed = 0.0;
        const auto requests = places.requests();
        for (std::size_t k = 0; k < requests.size(); ++k) {
            const SkuPrice* price = find_price(requests[k].sku);
            ASSERT_NE(price, nullptr) << requests[k].sku;
            // Nothing billed until the quote was told.
            EXPECT_TRUE(k >= requests_at_quote || price->usd_per_1000 == 0.0) << k;
            billed += price->usd_per_1000 / 1000.0;
        }
        EXPECT_GT(billed, 0.0);
        EXPECT_LE(std::abs(quoted->cost - billed), 0.05 * billed + 0.035)
            << quoted->cost << " vs " << billed;
    }
}

// Stop ends the search at once, in the splitting or in the fetching, and keeps what was had.
TEST_F(AreaSearchTest, StopEndsTheSearchAtOnce) {
    load_city({.places = 600});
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
        ScrapeRun r(
            plan_for({"restaurantes"}, std::string("stop-") + (c.saved ? "b" : "a") + ".json",
                     ResultFormat::json),
            setup, v);
        r.run();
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
            // Stopped while counting: the ending says so, not that the zone has no places.
            EXPECT_TRUE(v.capture.contains(
                "\n🛑 Búsqueda detenida antes de encontrar negocios: no se guardó nada"));
            EXPECT_EQ(v.count_starting("\n❌ No se encontraron negocios"), 0);
            EXPECT_EQ(v.count_starting("❌ No se encontraron resultados"), 0);
            EXPECT_EQ(v.progress_texts.back(), "Detenido por el usuario");
        }
    }
}

// What a search journals, kept in memory. Each entry notes how many requests the service had
// received when it was written: what a run killed right after it had sent.
class MemoryJournal final : public SearchJournal {
  public:
    struct Entry {
        std::optional<JournaledPage> page;
        std::optional<ExploredCell> cell;
        std::size_t requests = 0;
    };

    explicit MemoryJournal(std::function<std::size_t()> requests = [] { return 0; })
        : requests_(std::move(requests)) {}

    std::vector<JournaledPage> pages(std::size_t step,
                                     const std::optional<GeoRect>& rect) const override {
        std::vector<JournaledPage> out;
        for (const auto& [s, entry] : entries_) {
            if (s == step && entry.page && entry.page->rect == rect) {
                out.push_back(*entry.page);
            }
        }
        return out;
    }
    void add_page(std::size_t step, const JournaledPage& page) override {
        entries_.push_back({step, Entry{page, std::nullopt, requests_()}});
    }
    std::optional<ExploredCell> explored(std::size_t step, const GeoRect& rect) const override {
        for (const auto& [s, entry] : entries_) {
            if (s == step && entry.cell && entry.cell->rect == rect) {
                return entry.cell;
            }
        }
        return std::nullopt;
    }
    void add_explored(std::size_t step, const ExploredCell& cell) override {
        entries_.push_back({step, Entry{std::nullopt, cell, requests_()}});
    }

    std::size_t size() const { return entries_.size(); }
    const Entry& at(std::size_t i) const { return entries_[i].second; }
    // What a kill right after the first `n` entries leaves.
    MemoryJournal first(std::size_t n) const {
        MemoryJournal out;
        out.entries_.assign(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }

  private:
    std::function<std::size_t()> requests_;
    std::vector<std::pair<std::size_t, Entry>> entries_;
};

using Places = std::vector<std::pair<std::string, std::string>>;  // id and name, in order

Places places_of(const KeywordResult& result) {
    Places out;
    for (const auto& entry : result.entries) {
        out.emplace_back(entry.place_id, entry.name);
    }
    return out;
}

// An AreaSearch over a city of the stand-in, driven directly so a test hands it its journal.
class AreaJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        api_key.set(std::string(KEY));
        FieldSelection fields = default_field_selection();
        fields[static_cast<int>(FieldKey::place_id)] = true;
        settings.set_fields(fields);
        client = std::make_unique<PlacesClient>(http, log, log, sleeper, settings, api_key,
                                                PlacesEndpoints::at(service.base_url()));
        client->set_service(PlacesService::places_new);
    }

    void load_city(const sim::AreaCityOptions& options) {
        city = sim::area_city(options);
        sim::load_area_city(service, city);
        zone = GeoRect{city.south, city.west, city.north, city.east};
    }

    KeywordResult search(SearchJournal& journal, const std::set<std::string>& known = {},
                         const std::string& keyword = "restaurantes",
                         int max_counted_cells = AreaSearch::MAX_COUNTED_CELLS) {
        AreaSearch area(
            *client, log, [](const std::string&, int, int) {}, stop, zone, std::nullopt,
            max_counted_cells);
        auto result = area.search(0, keyword, known, journal);
        tally = area.last_tally();
        return result;
    }

    // The searches the service received, each as its field mask and body.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& request : service.requests(sim::Endpoint::new_text_search)) {
            out.push_back(request.header("X-Goog-FieldMask").value_or("") + "\n" + request.body);
        }
        return out;
    }
    std::function<std::size_t()> request_count() {
        return [this] { return service.requests().size(); };
    }
    std::size_t count_lines(std::string_view start) const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }

    sim::FakePlacesService service;
    sim::AreaCity city;
    GeoRect zone;
    SettingsStore settings;
    ApiKeyHolder api_key;
    HttpClient http;
    CaptureLog log;
    RecordingSleeper sleeper;
    StopSignal stop;
    std::unique_ptr<PlacesClient> client;
    AreaTally tally;
};

constexpr const char* INCOMPLETE_LINE =
    "   ⚠️ La búsqueda de 'restaurantes' en la zona quedó incompleta: se guardan los "
    "negocios "
    "encontrados y el resto se buscará al continuar la ejecución interrumpida";

// A run killed after any entry of its journal, continued over that journal, sends exactly the
// requests the killed run had not had answered, and gives the same places; a whole journal
// gives them without a request.
TEST_F(AreaJournalTest, AContinuedSearchAsksOnlyForWhatTheJournalLacks) {
    load_city({.places = 500});
    MemoryJournal journal(request_count());
    const auto whole = search(journal);
    ASSERT_FALSE(whole.incomplete);
    ASSERT_EQ(whole.entries.size(), city.ranked.size());
    const auto all = sent();
    const AreaTally first = tally;

    std::size_t explored = 0;
    std::optional<std::size_t> mid_cell;  // right after a first page that has more
    for (std::size_t i = 0; i < journal.size(); ++i) {
        explored += journal.at(i).cell.has_value();
        if (!mid_cell && journal.at(i).page && journal.at(i).page->next_token) {
            mid_cell = i + 1;
        }
    }
    ASSERT_GT(explored, 8u);
    ASSERT_TRUE(mid_cell);
    ASSERT_EQ(journal.size(), explored + static_cast<std::size_t>(first.billed_requests));

    for (const std::size_t kept :
         {std::size_t{0}, explored / 2, explored, *mid_cell, journal.size() - 1, journal.size()}) {
        SCOPED_TRACE(kept);
        MemoryJournal part = journal.first(kept);
        service.clear_requests();
        const auto again = search(part);
        EXPECT_FALSE(again.incomplete);
        EXPECT_TRUE(again.answered);
        EXPECT_EQ(places_of(again), places_of(whole));
        const std::size_t had = kept == 0 ? 0 : journal.at(kept - 1).requests;
        EXPECT_EQ(sent(), std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(had),
                                                   all.end()));
        EXPECT_EQ(tally.cells, first.cells);
        EXPECT_EQ(tally.billed_cells, first.billed_cells);
    }
    // The whole journal: nothing sent, nothing paid now.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(tally.free_requests + tally.billed_requests, 0);
    EXPECT_EQ(tally.cost, 0.0);
}

// A 503 is retried after 2 s (then 4 s); a request still failing ends the keyword's search at
// once as incomplete, with the places already fetched, and the search continued over the same
// journal sends only what was missing.
TEST_F(AreaJournalTest, FailedRequestsAreRetriedThenLeaveTheSearchIncomplete) {
    load_city({.places = 500});
    NoSearchJournal none;
    const auto clean = search(none);
    ASSERT_FALSE(clean.incomplete);
    const auto all = sent();
    const auto free = static_cast<std::size_t>(tally.free_requests);
    ASSERT_GT(free, 10u);
    ASSERT_GT(all.size(), free + 4);

    // A rectangle is journaled once counted whole: the failure falls on the first page of a
    // count, so that the continued search sends again only the failed request and what follows.
    std::size_t counting = free / 2;
    while (all[counting].find("pageToken") != std::string::npos) {
        ++counting;
    }
    ASSERT_LT(counting, free);
    struct Case {
        const char* name;
        std::size_t at;  // the request that fails
        int times;
    };
    const Case cases[] = {{"counting, once", counting, 1},
                          {"paying, once", free + 2, 1},
                          {"counting, three times", counting, 3},
                          {"paying, three times", free + 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_requests();
        const std::size_t waits_before = sleeper.waits().size();
        const std::size_t lines_before = count_lines(INCOMPLETE_LINE);
        service.fail_next(sim::Fault::http(503), sim::Endpoint::new_text_search, c.times,
                          static_cast<int>(c.at));
        MemoryJournal journal;
        const auto result = search(journal);
        const auto waits = sleeper.waits();
        const std::vector<double> waited(waits.begin() + static_cast<std::ptrdiff_t>(waits_before),
                                         waits.end());
        std::vector<std::string> expected(all.begin(),
                                          all.begin() + static_cast<std::ptrdiff_t>(c.at));
        expected.insert(expected.end(), static_cast<std::size_t>(std::min(c.times, 3)), all[c.at]);
        if (c.times < AreaSearch::TRIES) {
            EXPECT_FALSE(result.incomplete);
            EXPECT_EQ(places_of(result), places_of(clean));
            EXPECT_EQ(waited, (std::vector<double>{2.0}));
            expected.insert(expected.end(), all.begin() + static_cast<std::ptrdiff_t>(c.at),
                            all.end());
            EXPECT_EQ(sent(), expected);
            EXPECT_EQ(count_lines(INCOMPLETE_LINE), lines_before);
            continue;
        }
        EXPECT_TRUE(result.incomplete);
        EXPECT_TRUE(result.answered);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(waited, (std::vector<double>{2.0, 4.0}));
        EXPECT_EQ(sent(), expected);  // nothing after the last try
        EXPECT_EQ(count_lines(INCOMPLETE_LINE), lines_before + 1);
        // The places paid for before the failure are returned; none while counting.
        const Places had = places_of(result);
        const Places clean_places = places_of(clean);
        if (c.at < free) {
            EXPECT_TRUE(had.empty());
        } else {
            EXPECT_FALSE(had.empty());
        }
        ASSERT_LE(had.size(), clean_places.size());
        EXPECT_TRUE(std::equal(had.begin(), had.end(), clean_places.begin()));

        service.clear_requests();
        const auto continued = search(journal);
        EXPECT_FALSE(continued.incomplete);
        EXPECT_EQ(places_of(continued), clean_places);
        EXPECT_EQ(sent(), std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(c.at),
                                                   all.end()));
    }
}

// A cell still full at the smallest size is not fetched when its places are all known, from
// the file or from another cell of the same search: fetched, it would give the same 60 again.
TEST_F(AreaJournalTest, FullSmallestCellsOfKnownPlacesCostNothing) {
    load_city({.places = 300, .cluster = 200});
    std::vector<std::vector<std::string>> pages(3);
    for (std::size_t i = 0; i < 60; ++i) {
        pages[i / 20].push_back(city.ranked[i]);
    }
    // A service that gives the same 60 whatever the rectangle.
    service.add_query("cualquier cosa", pages);
    struct Case {
        const char* keyword;
        GeoRect zone;
        int cells;  // counted
    };
    // About 65 m around the cluster: one smallest cell. About 130 m: four of them, and the
    // rectangle that holds them.
    const Case cases[] = {{"restaurantes", {40.4198, -3.6996, 40.4204, -3.6988}, 1},
                          {"cualquier cosa", {40.4198, -3.6996, 40.4210, -3.6980}, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        zone = c.zone;
        NoSearchJournal none;
        service.clear_requests();
        const auto first = search(none, {}, c.keyword);
        EXPECT_EQ(tally.cells, c.cells);
        EXPECT_EQ(first.entries.size(), 60u);
        EXPECT_EQ(tally.billed_requests, 3);  // the 60 paid for once
        std::set<std::string> known;
        for (const auto& entry : first.entries) {
            known.insert(entry.place_id);
        }

        service.clear_requests();
        const auto again = search(none, known, c.keyword);
        EXPECT_EQ(tally.billed_requests, 0);
        EXPECT_EQ(tally.cost, 0.0);
        for (const auto& request : service.requests(sim::Endpoint::new_text_search)) {
            EXPECT_EQ(request.header("X-Goog-FieldMask"), std::string(NEW_IDS_ONLY_SEARCH_MASK));
        }
        std::set<std::string> listed;
        for (const auto& entry : again.entries) {
            listed.insert(entry.place_id);
        }
        EXPECT_EQ(listed, known);  // listed by identifier, for the run to count as duplicates
    }
}

TEST(AreaCap, CountsAtMostTheSplitOfTheZone) {
    struct Case {
        GeoRect zone;
        int cap;
    };
    const Case cases[] = {
        {{40.4198, -3.6996, 40.4204, -3.6988}, 1},           // one smallest cell
        {{40.4198, -3.6996, 40.4210, -3.6980}, 1 + 4},       // about 130 m
        {{40.4198, -3.6996, 40.4222, -3.6964}, 1 + 4 + 16},  // about 270 m
        {{-0.0005, 10.0, 0.0005, 10.007}, 1 + 4 + 16 + 64},  // 780 m wide on the equator
        {{40.312, -3.889, 40.643, -3.518}, AreaSearch::MAX_COUNTED_CELLS},  // a city
        {{40.4, -3.7, 40.4, -3.7}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rect_text(c.zone));
        EXPECT_EQ(AreaSearch::counted_cells_cap(c.zone), c.cap);
    }
}

// A service that gives 60 for every rectangle, however small, would have a city's zone split
// into hundreds of thousands of cells: the counting stops at the cap, with a warning, and what
// was counted is fetched (its 60 places, once). Continued over its journal, the search stops at
// the same cap without a request for the counting.
TEST_F(AreaJournalTest, CountingStopsAtTheCapWhenEveryRectangleIsFull) {
    load_city({.places = 100});
    std::vector<std::string> sixty(city.ranked.begin(), city.ranked.begin() + 60);
    service.add_query("cualquier cosa", {sixty});  // one page of 60: one request a count
    ASSERT_EQ(AreaSearch::counted_cells_cap(zone), AreaSearch::MAX_COUNTED_CELLS);
    constexpr int CAP = 300;  // the rule's own cap is reached the same way, a lot later
    MemoryJournal journal;
    const std::string warning =
        "   ⚠️ La zona es demasiado densa para contarla entera para 'cualquier cosa': se "
        "cuentan "
        "300 celdas y se toman los negocios de esa parte";

    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        service.clear_requests();
        const auto result = search(journal, {}, "cualquier cosa", CAP);
        EXPECT_FALSE(result.incomplete);
        EXPECT_EQ(tally.cells, CAP);
        EXPECT_EQ(tally.free_requests, run == 1 ? CAP : 0);
        EXPECT_EQ(tally.billed_requests, run == 1 ? 1 : 0);
        EXPECT_EQ(service.requests().size(), run == 1 ? CAP + 1u : 0u);
        EXPECT_EQ(result.entries.size(), 60u);
        EXPECT_EQ(count_lines(warning), static_cast<std::size_t>(run));
    }
}

// An interrupted area run continues over its zone: the journal keeps it, already looked up.
TEST(AreaResume, TheJournalKeepsTheZone) {
    TempDir dir;
    RunPlan plan = journal_plan_for("restaurantes", "zona.json");
    const GeoRect madrid{40.312, -3.889, 40.643, -3.518};
    plan.area = AreaZone{"Madrid", madrid, 0.032};
    // Written and closed, as a run killed after its start leaves it.
    RunJournalWriter::create(dir.path(), journal_plan_line(plan, KEY)).reset();
    RunPlan setup;
    ASSERT_NO_FATAL_FAILURE(read_area_journal(dir.path(), setup));
    EXPECT_EQ(setup.area->text, "Madrid");
    EXPECT_EQ(setup.area->rect, madrid);
    EXPECT_EQ(setup.area->lookup_cost, 0.0);  // paid for by the interrupted run
}

// The circle, the category and the businesses without a shop survive a continued run; a
// journal written before them searched without either.
TEST(AreaResume, TheJournalKeepsTheCircleAndTheScope) {
    RunPlan plan = journal_plan_for("fontaneros", "radio.json");
    const ZoneText zone = read_zone("40.4168,-3.7038,2,5 km");
    ASSERT_TRUE(zone.zone);
    plan.area = zone.zone;
    plan.scope = SearchScope{"plumber", false};
    apply_area_filters(plan);
    const struct {
        const char* name;
        bool older;
    } cases[] = {{"as written", false}, {"from before the scope", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto line = journal_plan_line(plan, KEY);
        if (c.older) {
            line.erase("service_area");
            line.erase("category");
            line["area"].erase("circle");
        }
        RunJournalWriter::create(dir.path(), line).reset();
        RunPlan setup;
        ASSERT_NO_FATAL_FAILURE(read_area_journal(dir.path(), setup));
        EXPECT_EQ(setup.area->rect, zone.zone->rect);
        if (c.older) {
            EXPECT_EQ(setup.scope, (SearchScope{std::nullopt, false}));
            EXPECT_FALSE(setup.area->circle);
            EXPECT_FALSE(setup.filters.circle);
        } else {
            EXPECT_EQ(setup.scope, plan.scope);
            EXPECT_EQ(setup.area->circle, (GeoCircle{40.4168, -3.7038, 2.5}));
            EXPECT_EQ(setup.filters.circle, setup.area->circle);
        }
        EXPECT_FALSE(setup.filters.note_service_area);  // the scope leaves them out
    }
}

}  // namespace
}  // namespace varnelo
