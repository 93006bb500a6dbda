// Businesses without a shop, category searches and a radius, from the command line against the
// stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_city_fixture.h"
#include "sim/area_city.h"
#include "sim/demo_data.h"
#include "sim/fake_places_service.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace varnelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* KEY = "AIzaScopeKey-0123456789abcdefWXYZ";

// Works with two sets of places in one service: the demo data, kept in data_ so that tests can
// work out the expected records from it, and the city of the base fixture, used by the radius
// test.
class CliScopeTest : public CliCityFixture {
  protected:
    CliScopeTest() : CliCityFixture(KEY, 400) {}

    void SetUp() override {
        sim::load_demo_data(service_, data_);
        CliCityFixture::SetUp();
    }

    // Throws when the file does not hold valid JSON, which fails the test. The name includes the
    // extension.
    json saved(const std::string& name) const {
        return json::parse(read_file(work_ / "data" / name));
    }
    // The bodies of the searches for `text` sent to Places API (New).
    std::vector<json> search_bodies(const std::string& text) const {
        // Filtering by text leaves out searches with another text, such as a key check's. Only the
        // new service is covered; the classic one has its query in the URL, so tests read those
        // requests directly.
        std::vector<json> bodies;
        for (const auto& request : service_.requests(sim::Endpoint::new_text_search)) {
            const json body = json::parse(request.body);
            if (body.value("textQuery", "") == text) {
                bodies.push_back(body);
            }
        }
        return bodies;
    }
    // Throws for an unknown id instead of returning something empty, so a record that is not in
    // the demo data fails the test. The reference points into data_ and lives as long as the
    // fixture.
    const nlohmann::ordered_json& place(const std::string& id) const {
        for (const auto& p : data_.places) {
            if (p.at("place_id") == id) {
                return p;
            }
        }
        throw std::runtime_error("no place " + id);
    }

    sim::DemoData data_ = sim::demo_data(8089);
};

TEST_F(CliScopeTest, BusinessesWithoutAShopAreSavedUnlessLeftOut) {
    auto all = cli({"--service", "new", "--fields", "title,address,place_id,service_area", "--file",
                    "todos", sim::DEMO_TRADES_QUERY});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    const json records = saved("todos.json");
    ASSERT_EQ(records.size(), 20u);
    int without_shop = 0;
    for (const auto& record : records) {
        // The demo data decides what is expected of each record: one without a shop has sin_local
        // and no direccion, one with a shop the reverse. sin_local is left out rather than saved
        // with a negative value.
        const bool pure = place(record.at("place_id")).contains("pure_service_area_business");
        EXPECT_EQ(record.contains("sin_local"), pure) << record;
        EXPECT_EQ(record.contains("direccion"), !pure) << record;
        if (pure) {
            EXPECT_EQ(record.at("sin_local"), "sí");
            ++without_shop;
        }
    }
    // 12 of the 20 have no shop, which leaves the 8 that the two runs below have to save.
    EXPECT_EQ(without_shop, 12);
    const auto bodies = search_bodies(sim::DEMO_TRADES_QUERY);
    ASSERT_FALSE(bodies.empty());
    for (const auto& body : bodies) {
        EXPECT_EQ(body.value("includePureServiceAreaBusinesses", false), true) << body;
    }
    // The field is a Pro one: asked only because its box is on.
    bool asked = false;
    // One request with the field is enough, since other searches in the record may use other
    // masks. value_or covers a request without the header.
    for (const auto& request : service_.requests(sim::Endpoint::new_text_search)) {
        asked = asked || request.header("X-Goog-FieldMask")
                                 .value_or("")
                                 .find("places.pureServiceAreaBusiness") != std::string::npos;
    }
    EXPECT_TRUE(asked);

    service_.clear_requests();
    auto shops = cli({"--service", "new", "--no-service-area", "--fields", "title,address",
                      "--file", "tiendas", sim::DEMO_TRADES_QUERY});
    ASSERT_EQ(shops.exit_code, 0) << shops.err;
    EXPECT_EQ(saved("tiendas.json").size(), 8u);
    // The option has to be missing from the body, not merely false.
    for (const auto& body : search_bodies(sim::DEMO_TRADES_QUERY)) {
        EXPECT_FALSE(body.contains("includePureServiceAreaBusinesses")) << body;
    }

    // The classic service has none of them, and says so once.
    auto classic = cli({"--service", "legacy", "--fields", "title,address", "--file", "clasica",
                        sim::DEMO_TRADES_QUERY});
    ASSERT_EQ(classic.exit_code, 0) << classic.err;
    EXPECT_EQ(saved("clasica.json").size(), 8u);
    const std::string note = "La API clásica no devuelve negocios sin local";
    // The second search starts one character after the first hit, so any repetition of the note is
    // found.
    const auto first = classic.out.find(note);
    ASSERT_NE(first, std::string::npos) << classic.out;
    EXPECT_EQ(classic.out.find(note, first + 1), std::string::npos);
}

TEST_F(CliScopeTest, ACategorySavesOnlyPlacesOfItsType) {
    // Both queries mix bars, restaurants and cafés.
    const struct {
        const char* category;
        const char* type;
        const char* file;
        std::string query;
    } cases[] = {{"bar", "bar", "bares", "restaurantes Madrid Centro"},
                 {"Cafetería", "cafe", "cafes", "cafeterías Madrid"},
                 {"CAFETERIA", "cafe", "c2", "cafeterías Madrid"}};
    for (const auto& c : cases) {
        const std::string& query = c.query;
        SCOPED_TRACE(c.category);
        service_.clear_requests();
        auto run = cli({"--service", "new", "--category", c.category, "--fields",
                        "title,place_id,category", "--file", c.file, query});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const json records = saved(std::string(c.file) + ".json");
        std::set<std::string> expected;
        std::size_t total = 0;
        // Builds the expected set from the demo pages of this query, taking a place when the first
        // of its types is the wanted one. `expected` keeps each id once, while `total` counts all
        // entries of the pages.
        for (const auto& [text, pages] : data_.queries) {
            if (text != query) {
                continue;
            }
            for (const auto& page : pages) {
                total += page.size();
                for (const auto& id : page) {
                    if (place(id).at("types").at(0) == c.type) {
                        expected.insert(id);
                    }
                }
            }
        }
        ASSERT_FALSE(expected.empty());
        ASSERT_LT(expected.size(), total);  // other types are there to leave out
        std::set<std::string> got;
        for (const auto& record : records) {
            got.insert(record.at("place_id").get<std::string>());
        }
        // Comparing whole sets catches both a place of another type that was saved and a matching
        // one that was lost.
        EXPECT_EQ(got, expected);
        const auto bodies = search_bodies(query);
        ASSERT_FALSE(bodies.empty());
        // Each page request has to carry both fields: without strictTypeFiltering the service may
        // also return places of other types.
        for (const auto& body : bodies) {
            EXPECT_EQ(body.value("includedType", ""), c.type) << body;
            EXPECT_EQ(body.value("strictTypeFiltering", false), true) << body;
        }
    }

    // The classic service takes the type as type=.
    service_.clear_requests();
    auto classic = cli({"--service", "legacy", "--category", "plumber", "--fields", "title",
                        "--file", "clasica", sim::DEMO_TRADES_QUERY});
    ASSERT_EQ(classic.exit_code, 0) << classic.err;
    // Counted because the loop would also pass if no request matched the query.
    int typed = 0;
    for (const auto& request : service_.requests(sim::Endpoint::text_search)) {
        if (request.param("query") == sim::DEMO_TRADES_QUERY) {  // not the key check
            EXPECT_EQ(request.param("type").value_or(""), "plumber");
            ++typed;
        }
    }
    EXPECT_EQ(typed, 1);
}

TEST_F(CliScopeTest, ACategoryWithoutKeywordsSearchesItsNameAndAnUnknownOneIsRefused) {
    auto alone = cli({"--service", "new", "--category", "fontanero", "--fields", "title"});
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    const auto bodies = search_bodies("Fontanero");
    // With no keyword given, the category's display name becomes the search text: "fontanero" on
    // the command line is searched as "Fontanero".
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies.front().value("includedType", ""), "plumber");
    EXPECT_NE(alone.out.find("🔍 Iniciando scraping para: Fontanero\n"), std::string::npos);
    EXPECT_NE(alone.out.find("🏷️ Categoría: solo negocios del tipo Fontanero (plumber)\n"),
              std::string::npos);

    service_.clear_requests();
    // A near miss of a real name, so the error can suggest the right one. It is refused as a usage
    // error with code 2, and the empty record shows that not even the key check was sent.
    auto unknown = cli({"--category", "fontaneria", "tuberías"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("Categoría desconocida: 'fontaneria' (las más parecidas: "
                               "Fontanero"),
              std::string::npos)
        << unknown.err;
    EXPECT_TRUE(service_.requests().empty());
}

// Great-circle distance by the haversine formula, from degrees to kilometres, with the Earth's
// mean radius. It is worked out here so that the program's own circle is checked independently.
// One degree along a meridian gives 2 × 6371.0088 × asin(sin(0.5°)), about 111.2 km.
double kilometres(double lat1, double lng1, double lat2, double lng2) {
    const double r = std::numbers::pi / 180.0;
    const double a =
        std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
        std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lng2 - lng1) * r / 2), 2);
    return 2 * 6371.0088 * std::asin(std::sqrt(a));
}

TEST_F(CliScopeTest, ARadiusKeepsThePlacesWithinItAndNoneBeyond) {
    // The middle of the city's bounds, so that the circle has places of the city around it.
    const double lat = (city_.south + city_.north) / 2;
    const double lng = (city_.west + city_.east) / 2;
    char zone[64];
    // The zone is a single argument of latitude, longitude and radius with its unit: a centre at
    // 40.4, -3.7 gives "40.4000,-3.7000,1.5km".
    std::snprintf(zone, sizeof zone, "%.4f,%.4f,1.5km", lat, lng);
    auto run = cli({"--area", zone, "--fields", "title,place_id", "restaurantes"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::set<std::string> expected, beyond;
    for (const auto& p : city_.places) {
        const auto& at = p.at("geometry").at("location");
        // A place exactly 1.5 km away counts as within.
        const double km = kilometres(lat, lng, at.at("lat"), at.at("lng"));
        (km <= 1.5 ? expected : beyond).insert(p.at("place_id").get<std::string>());
    }
    ASSERT_FALSE(expected.empty());
    std::set<std::string> got;
    // No --file is given, so the file name comes from the keyword.
    for (const auto& record : saved("restaurantes-data.json")) {
        got.insert(record.at("place_id").get<std::string>());
    }
    EXPECT_EQ(got, expected);
    // The run has to report the places it dropped for lying outside the circle, as well as leave
    // them out of the file.
    EXPECT_NE(run.out.find("⏭️ Omitido (fuera del radio): "), std::string::npos);
    EXPECT_NE(run.out.find("(círculo de 1.5 km"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace varnelo::testing
