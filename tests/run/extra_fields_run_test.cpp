// Runs against the stand-in with the later fields and with the lead filters, on both services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/platform.h"
#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "run/scrape_run.h"
#include "sim/fake_places_service.h"
#include "support/field_selection.h"
#include "support/recording_view.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using sim::Endpoint;
using testing::CaptureLog;
using testing::fields_on;
using testing::read_file;
using testing::RecordingSleeper;
using testing::RecordingView;
using testing::TempDir;

// Checks, on the classic and the New service alike, which fields a run asks for and what reaches
// its file. The fixture serves four places through two keywords that share one of them; a test
// chooses fields in the settings and, where it needs them, filters in the plan, and then calls
// run. The checks follow the same path from end to end: the field list sent to the service, the
// lines logged on the way and the file saved. Settings and filters have to be in place before run,
// which builds the plan and carries it out at once.
constexpr const char* KEY = "AIzaSy-columns-test-key-0123456789";

class ExtraFieldsRunTest : public ::testing::TestWithParam<PlacesService> {
  protected:
    // A fatal failure here keeps the test body from running, so no test goes on without a started
    // service. The address goes into the environment only after the start, when the service has
    // one to give.
    void SetUp() override {
        ASSERT_TRUE(places.start());
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", places.base_url());
        api_key.set(std::string(KEY));
        // Web sites on a loopback address nothing listens on: a lookup fails at once.
        places.add_place({{"place_id", "r1"},
                          {"name", "Restaurante Sol"},
                          {"formatted_phone_number", "91 111 11 11"},
                          {"website", "http://127.0.0.41:9/r1"},
                          {"rating", 4.5},
                          {"user_ratings_total", 120},
                          {"business_status", "OPERATIONAL"},
                          {"url", "https://maps.google.com/?cid=1"},
                          {"geometry", {{"location", {{"lat", 40.4169473}, {"lng", -3.7035285}}}}},
                          {"types", {"restaurant", "food"}}});
        // Closed for good and without a phone, so two filters can drop it; the reason logged shows
        // which one is applied first.
        places.add_place({{"place_id", "r2"},
                          {"name", "Bar Cerrado"},
                          {"website", "http://127.0.0.41:9/r2"},
                          {"rating", 4.8},
                          {"business_status", "CLOSED_PERMANENTLY"},
                          {"url", "https://maps.google.com/?cid=2"},
                          {"geometry", {{"location", {{"lat", 40.4}, {"lng", -3}}}}},
                          {"types", {"bar"}}});
        // Closed only for a time, and without a web site or a rating: it passes the closed filter
        // but not one on the rating.
        places.add_place({{"place_id", "r3"},
                          {"name", "Café Pausa"},
                          {"formatted_phone_number", "91 333 33 33"},
                          {"business_status", "CLOSED_TEMPORARILY"},
                          {"url", "https://maps.google.com/?cid=3"},
                          {"geometry", {{"location", {{"lat", 40.41}, {"lng", -3.71}}}}},
                          {"types", {"cafe", "food"}}});
        // The sparse place: no phone, web site, status, link or position. It shows how a missing
        // value is saved and how a filter treats it.
        places.add_place(
            {{"place_id", "r4"}, {"name", "Tienda Rara"}, {"rating", 3.2}, {"types", {"store"}}});
        places.add_query("restaurantes Sol", {{"r1", "r2"}});
        // Bar Cerrado (r2) comes back for this keyword as well. It must be handled once, so a run
        // over both keywords gives four places and not five.
        places.add_query("cafés Sol", {{"r2", "r3", "r4"}});

        setup.program_folder = dir.path();
        setup.settings = &settings;
        setup.api_key = &api_key;
        setup.no_email_cache = &cache;
        setup.sleeper = &sleeper;
        setup.stop = &stop;
        // The parameter picks the service for every run of the test; the rest of the plan keeps
        // its defaults until a test sets a filter.
        run_plan.service = GetParam();
    }
    // The fixture's plan, for `keywords` into `filename`.
    RunPlan plan_for(std::vector<std::string> keywords, std::string filename,
                     ResultFormat format = ResultFormat::json) const {
        // The method is const, so the shared plan stays as the test set it and a second run can
        // start from the same one.
        return testing::plan_of(run_plan, std::move(keywords), std::move(filename), format);
    }
    void TearDown() override {
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
    }

    void run(const std::string& filename) {
        // The format follows from the file name, so sol.json and sol.csv differ only in the name
        // passed. The local variable hides the method of the same name, and the call below goes to
        // ScrapeRun.
        ScrapeRun run(
            plan_for({"restaurantes Sol", "cafés Sol"}, filename, format_of_file_name(filename)),
            setup, view);
        run.run();
    }
    // The view is shared by the runs of one test, so a text logged by an earlier run is found too.
    bool logged(const std::string& text) const { return view.capture.contains(text); }
    bool classic() const { return GetParam() == PlacesService::legacy; }
    // The first search page bought with the fields (the free count of the keyword comes first).
    sim::RecordedRequest paid_search() const {
        for (const auto& request : places.requests(Endpoint::new_text_search)) {
            if (request.sku != "Text Search Essentials (IDs Only)") {
                return request;
            }
        }
        // ASSERT macros return without a value and cannot be used in a function that returns one.
        // The failure is recorded here, and the empty request then fails the caller's comparisons
        // as well.
        ADD_FAILURE() << "no paid search";
        return {};
    }

    TempDir dir;
    sim::FakePlacesService places;
    SettingsStore settings;
    ApiKeyHolder api_key;
    NoEmailCache cache;
    RecordingSleeper sleeper;
    StopSignal stop;
    RunSetup setup;
    RunPlan run_plan;  // what each run does besides its keywords and file
    RecordingView view;
};

TEST_P(ExtraFieldsRunTest, EveryExtraFieldInTheFiles) {
    settings.set_fields(
        fields_on({FieldKey::title, FieldKey::maps_url, FieldKey::coordinates, FieldKey::category,
                   FieldKey::business_status, FieldKey::search_phrase}));
    // The classic service gives the type's code; the New one its Spanish name where it has one.
    const std::vector<std::string> kinds =
        classic() ? std::vector<std::string>{"restaurant", "bar", "cafe", "store"}
                  : std::vector<std::string>{"Restaurante", "Bar", "Cafetería", "store"};
    // A place without a value gets no key at all: Tienda Rara has no link, position or status in
    // the file. Bar Cerrado keeps the phrase of the keyword that found it first, although the
    // second one returns it too.
    run("sol.json");
    EXPECT_EQ(read_file(dir / "data" / "sol.json"),
              "[\n"
              "  {\n"
              "    \"titulo\": \"Restaurante Sol\",\n"
              "    \"enlace_maps\": \"https://maps.google.com/?cid=1\",\n"
              "    \"latitud\": 40.4169473,\n"
              "    \"longitud\": -3.7035285,\n"
              "    \"categoria\": \"" +
                  kinds[0] +
                  "\",\n"
                  "    \"estado\": \"abierto\",\n"
                  "    \"busqueda\": \"restaurantes Sol\"\n"
                  "  },\n"
                  "  {\n"
                  "    \"titulo\": \"Bar Cerrado\",\n"
                  "    \"enlace_maps\": \"https://maps.google.com/?cid=2\",\n"
                  "    \"latitud\": 40.4,\n"
                  "    \"longitud\": -3,\n"
                  "    \"categoria\": \"" +
                  kinds[1] +
                  "\",\n"
                  "    \"estado\": \"cerrado definitivamente\",\n"
                  "    \"busqueda\": \"restaurantes Sol\"\n"
                  "  },\n"
                  "  {\n"
                  "    \"titulo\": \"Café Pausa\",\n"
                  "    \"enlace_maps\": \"https://maps.google.com/?cid=3\",\n"
                  "    \"latitud\": 40.41,\n"
                  "    \"longitud\": -3.71,\n"
                  "    \"categoria\": \"" +
                  kinds[2] +
                  "\",\n"
                  "    \"estado\": \"cerrado temporalmente\",\n"
                  "    \"busqueda\": \"cafés Sol\"\n"
                  "  },\n"
                  "  {\n"
                  "    \"titulo\": \"Tienda Rara\",\n"
                  "    \"categoria\": \"store\",\n"
                  "    \"busqueda\": \"cafés Sol\"\n"
                  "  }\n"
                  "]");

    run("sol.csv");
    // A CSV row has to keep its columns, so missing values become empty cells: the three commas in
    // a row after Tienda Rara's title and link cell stand for no link, latitude or longitude. The
    // file starts with the UTF-8 byte order mark and its lines end in CRLF.
    EXPECT_EQ(read_file(dir / "data" / "sol.csv"),
              "\xEF\xBB\xBFtitulo,enlace_maps,latitud,longitud,categoria,estado,busqueda\r\n"
              "Restaurante Sol,https://maps.google.com/?cid=1,40.4169473,-3.7035285," +
                  kinds[0] +
                  ",abierto,restaurantes Sol\r\n"
                  "Bar Cerrado,https://maps.google.com/?cid=2,40.4,-3," +
                  kinds[1] +
                  ",cerrado definitivamente,restaurantes Sol\r\n"
                  "Café Pausa,https://maps.google.com/?cid=3,40.41,-3.71," +
                  kinds[2] +
                  ",cerrado temporalmente,cafés Sol\r\n"
                  "Tienda Rara,,,,store,,cafés Sol\r\n");

    // What each service was asked: the classic search lacks the Maps link, so Details follow;
    // the New search carries every field.
    if (classic()) {
        const auto details = places.requests(Endpoint::details);
        // Two runs of four places each: the shared place costs one request per run, and the second
        // run reuses nothing from the first.
        ASSERT_EQ(details.size(), 8u);
        EXPECT_EQ(details.front().param("fields"), "name,url,geometry,types,business_status");
    } else {
        EXPECT_TRUE(places.requests(Endpoint::new_details).empty());
        const auto search = paid_search();
        // The category takes two fields, the display name and the type codes; the codes are what
        // is left for a place such as the store, whose expected category is its code. The search
        // phrase is known to the run and adds nothing to the mask.
        EXPECT_EQ(search.header("X-Goog-FieldMask"),
                  "places.id,places.displayName,places.googleMapsUri,places.location,"
                  "places.primaryTypeDisplayName,places.types,places.businessStatus,"
                  "nextPageToken");
        EXPECT_EQ(search.sku, "Text Search Pro");
    }
}

TEST_P(ExtraFieldsRunTest, FiltersDropLeadsBeforeTheirLookup) {
    settings.set_fields(default_field_selection());
    settings.set_field(FieldKey::email, true);
    run_plan.filters.skip_closed = true;
    run_plan.filters.require_phone = true;
    // Only Restaurante Sol, with a phone and a rating of 4.5, passes all three filters.
    run_plan.filters.min_rating = 4.0;
    run("filtrado.json");

    // This place has no phone either, but the closed filter comes first and a place is logged with
    // one reason.
    EXPECT_TRUE(logged("   ⏭️ Omitido (cerrado): Bar Cerrado"));
    // A missing rating counts as failing the minimum. The place is past the closed filter, because
    // a temporary closure does not drop it.
    EXPECT_TRUE(logged("   ⏭️ Omitido (sin rating): Café Pausa"));
    // Its rating of 3.2 is too low as well; the phone is checked before the rating.
    EXPECT_TRUE(logged("   ⏭️ Omitido (sin teléfono): Tienda Rara"));
    // One for each dropped place. Bar Cerrado is in the results of both keywords and is still
    // counted once.
    EXPECT_TRUE(logged("Omitidos por filtros: 3"));
    EXPECT_TRUE(logged("🏁 Completado: 1 negocios nuevos procesados"));
    // Only the kept place's site is searched for an address.
    EXPECT_TRUE(logged("   🔍 Buscando email en: http://127.0.0.41:9/r1"));
    // A lookup takes time and its result would be thrown away, so the filters have to run before
    // it.
    EXPECT_FALSE(logged("   🔍 Buscando email en: http://127.0.0.41:9/r2"));
    EXPECT_FALSE(logged("✅ Datos extraídos para 'Bar Cerrado'"));
    // The status was asked for the filter but its box is off: not in the file.
    EXPECT_EQ(read_file(dir / "data" / "filtrado.json"),
              "[\n"
              "  {\n"
              "    \"titulo\": \"Restaurante Sol\",\n"
              "    \"telefono\": \"91 111 11 11\",\n"
              "    \"sitio_web\": \"http://127.0.0.41:9/r1\",\n"
              "    \"rating\": 4.5,\n"
              "    \"total_ratings\": 120\n"
              "  }\n"
              "]");
    if (classic()) {
        // The status stands last because the filter adds it to the fields the boxes ask for. The
        // email adds no field: it comes from the web site.
        EXPECT_EQ(places.requests(Endpoint::details).front().param("fields"),
                  "name,formatted_phone_number,website,formatted_address,rating,"
                  "user_ratings_total,business_status");
    } else {
        EXPECT_EQ(paid_search().header("X-Goog-FieldMask"),
                  "places.id,places.displayName,places.nationalPhoneNumber,places.websiteUri,"
                  "places.formattedAddress,places.rating,places.userRatingCount,"
                  "places.businessStatus,nextPageToken");
    }
}

TEST_P(ExtraFieldsRunTest, AFilterAsksForAFieldNoBoxAsksFor) {
    settings.set_fields(fields_on({FieldKey::title}));
    run_plan.filters.require_phone = true;
    run("con-telefono.json");

    // No status filter is set here, so this closed place is dropped for its missing phone instead.
    EXPECT_TRUE(logged("   ⏭️ Omitido (sin teléfono): Bar Cerrado"));
    EXPECT_TRUE(logged("   ⏭️ Omitido (sin teléfono): Tienda Rara"));
    EXPECT_TRUE(logged("Omitidos por filtros: 2"));
    // The phone was read for the filter only: neither logged nor saved.
    EXPECT_FALSE(logged("   📞 Teléfono: 91 111 11 11"));
    // Café Pausa stays, since it has a phone and nothing else is required. The records hold the
    // title alone, because what a filter reads does not widen the file.
    EXPECT_EQ(read_file(dir / "data" / "con-telefono.json"),
              "[\n  {\n    \"titulo\": \"Restaurante Sol\"\n  },\n"
              "  {\n    \"titulo\": \"Café Pausa\"\n  }\n]");
    if (classic()) {
        EXPECT_EQ(places.requests(Endpoint::details).front().param("fields"),
                  "name,formatted_phone_number");
    } else {
        const auto search = paid_search();
        EXPECT_EQ(search.header("X-Goog-FieldMask"),
                  "places.id,places.displayName,places.nationalPhoneNumber,nextPageToken");
        // A single phone field moves the search to a dearer tier than the one expected for the
        // link, position, category and status.
        EXPECT_EQ(search.sku, "Text Search Enterprise");  // the cost follows
    }
}

TEST_P(ExtraFieldsRunTest, WithoutWebsiteFromTheSearchAlone) {
    settings.set_fields(fields_on({FieldKey::title, FieldKey::business_status}));
    run_plan.filters.skip_closed = true;
    run_plan.filters.without_website = true;
    run("sin-web.csv");

    // This filter works the other way round from the phone one: having a value is what drops the
    // place.
    EXPECT_TRUE(logged("   ⏭️ Omitido (con web): Restaurante Sol"));
    // It has a web site too, so the closed filter is also applied before the web site one.
    EXPECT_TRUE(logged("   ⏭️ Omitido (cerrado): Bar Cerrado"));
    EXPECT_TRUE(logged("Omitidos por filtros: 2"));
    // A place with no status is not taken for a closed one: Tienda Rara is kept, with an empty
    // cell. Café Pausa is kept because its closure is temporary.
    EXPECT_EQ(read_file(dir / "data" / "sin-web.csv"),
              "\xEF\xBB\xBFtitulo,estado\r\n"
              "Café Pausa,cerrado temporalmente\r\n"
              "Tienda Rara,\r\n");
    // The classic search carries the status but not the web site: Details for the web site.
    EXPECT_EQ(places.requests(classic() ? Endpoint::details : Endpoint::new_details).size(),
              classic() ? 4u : 0u);
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    // The date takes ten characters and the terminator one, so sixteen are enough for a four-digit
    // year.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

TEST_P(ExtraFieldsRunTest, TheDateIsTheDayOfTheRequestAndAsksForNothingMore) {
    settings.set_fields(fields_on({FieldKey::title, FieldKey::fetched_at}));
    // The day is read on both sides of the run, so a run that passes midnight may carry either
    // date without failing the test.
    const std::string before = today();
    run("fechas.json");
    const std::string after = today();
    const auto records = nlohmann::json::parse(read_file(dir / "data" / "fechas.json"));
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : records) {
        // A record without the date makes at throw, which fails the test rather than comparing an
        // empty text.
        const std::string day = record.at("fecha");
        EXPECT_TRUE(day == before || day == after) << day;
        // Two keys and no more: nothing fetched along with the title slips into the file.
        EXPECT_EQ(record.size(), 2u);  // titulo, fecha
    }
    // A search result carries the title: the date needs no request of its own.
    EXPECT_TRUE(places.requests(classic() ? Endpoint::details : Endpoint::new_details).empty());
    if (!classic()) {
        // The mask holds the id, the title and the page token; the date is absent because the
        // program fills it in itself.
        EXPECT_EQ(paid_search().header("X-Goog-FieldMask"),
                  "places.id,places.displayName,nextPageToken");
    }
}

// Each of the five tests above runs once per service, ten runs in all.
INSTANTIATE_TEST_SUITE_P(BothServices, ExtraFieldsRunTest,
                         ::testing::Values(PlacesService::legacy, PlacesService::places_new),
                         [](const auto& info) {
                             // The text becomes the end of the test's name, so it must be unique
                             // within the suite and hold only letters, digits and underscores.
                             return info.param == PlacesService::legacy ? "classic" : "places_new";
                         });

}  // namespace
}  // namespace varnelo
