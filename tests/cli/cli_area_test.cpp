// varnelo-cli run --area against the stand-in's city, driven from outside as a user would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "sim/area_city.h"
#include "sim/fake_places_service.h"
#include "support/test_support.h"

namespace varnelo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* KEY = "AIzaAreaKey-0123456789abcdefWXYZ";

class CliAreaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin_);
        fs::create_directories(work_);
        fs::copy_file(fs::path(VARNELO_BIN_DIR) / "varnelo-cli", exe_);
        city_ = sim::area_city({.places = 700});
        sim::load_area_city(service_, city_);
        ASSERT_TRUE(service_.start());
        environment_ = child_environment({
            {"VARNELO_PLACES_BASE_URL", service_.base_url()},
            {"GOOGLE_PLACES_API_KEY", KEY},
        });
    }

    ChildProcess::Result cli(std::vector<std::string> args) {
        args.insert(args.begin(), "run");
        return run_program(exe_, args, environment_, work_, {});
    }

    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path exe_ = bin_ / "varnelo-cli";
    fs::path work_ = dir_ / "work";
    sim::FakePlacesService service_;
    sim::AreaCity city_;
    std::map<std::string, std::string> environment_;
};

TEST_F(CliAreaTest, AreaRunSavesEveryPlaceOfTheZoneOnce) {
    auto result = cli({"--area", "Madrid", "--fields", "title,place_id,phone", "restaurantes"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("🗺️ Zona 'Madrid': 40.312,-3.889 – 40.643,-3.518\n"),
              std::string::npos);
    EXPECT_EQ(result.out.find("limita a 60 resultados"), std::string::npos);

    const auto saved = nlohmann::json::parse(read_file(work_ / "data" / "restaurantes-data.json"));
    std::map<std::string, int> ids;
    for (const auto& record : saved) {
        ++ids[record.at("place_id").get<std::string>()];
    }
    EXPECT_EQ(ids.size(), city_.ranked.size());
    for (const auto& id : city_.ranked) {
        EXPECT_EQ(ids[id], 1) << id;
    }
}

// Refused before any search for the keyword, with exit status 1 and the box's text.
TEST_F(CliAreaTest, ZonesWithoutARectangleAndTheClassicServiceAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::size_t requests;  // key check, zone lookup
    };
    const Case cases[] = {
        {{"--area", "40.6,-3.9,40.3,-3.5", "x"},
         "Error: La zona '40.6,-3.9,40.3,-3.5' no es un rectángulo válido.",
         0},
        {{"--area", "Atlántida", "x"}, "Error: No se encontró la zona 'Atlántida'.", 2},
        {{"--service", "legacy", "--area", "Madrid", "x"},
         "Error: La búsqueda por zona necesita Places API (New)",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        service_.clear_requests();
        auto result = cli(c.args);
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
        EXPECT_EQ(service_.requests().size(), c.requests);
        EXPECT_FALSE(fs::exists(work_ / "data"));
    }
}

}  // namespace
}  // namespace varnelo::testing
