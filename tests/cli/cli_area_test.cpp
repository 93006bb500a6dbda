// varnelo-cli run --area against the stand-in's city, driven from outside as a user would.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_city_fixture.h"
#include "common/platform.h"
#include "data/run_journal.h"
#include "sim/area_city.h"
#include "sim/fake_places_service.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace varnelo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* KEY = "AIzaAreaKey-0123456789abcdefWXYZ";

class CliAreaTest : public CliCityFixture {
  protected:
    CliAreaTest() : CliCityFixture(KEY, 700) {}

    std::vector<std::string> zone_args(const fs::path& folder) const {
        return {"run",
                "--area",
                "Madrid",
                "--fields",
                "title,place_id,phone",
                "restaurantes",
                "--dir",
                platform::utf8_of(folder)};
    }
    // Search pages billed with fields (not the free counting, not the zone's lookup).
    static bool paid_page(const sim::RecordedRequest& request) {
        return request.endpoint == sim::Endpoint::new_text_search && !request.sku.empty() &&
               request.sku.find("IDs Only") == std::string::npos &&
               nlohmann::json::parse(request.body).value("textQuery", "") != "Madrid";
    }
    int paid_pages() const {
        int n = 0;
        for (const auto& request : service_.requests()) {
            n += paid_page(request);
        }
        return n;
    }
    // Where the first paid page comes among the searches of a run like the reference one.
    std::size_t first_paid_search() const {
        const auto searches = service_.requests(sim::Endpoint::new_text_search);
        for (std::size_t i = 0; i < searches.size(); ++i) {
            if (paid_page(searches[i])) {
                return i;
            }
        }
        return searches.size();
    }
    void expect_every_place_once(const fs::path& folder) const {
        const auto saved =
            nlohmann::json::parse(read_file(folder / "data" / "restaurantes-data.json"));
        std::map<std::string, int> ids;
        for (const auto& record : saved) {
            ++ids[record.at("place_id").get<std::string>()];
        }
        EXPECT_EQ(ids.size(), city_.ranked.size());
        for (const auto& [id, n] : ids) {
            EXPECT_EQ(n, 1) << id;
        }
    }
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
    // Looking up an id that was not saved creates a count of 0, so the failure names the missing
    // place.
    for (const auto& id : city_.ranked) {
        EXPECT_EQ(ids[id], 1) << id;
    }
}

TEST_F(CliAreaTest, TheSameZoneAgainAddsNothingAndBillsOnlyTheZonesLookup) {
    // Default boxes: the file shows no place id, its index knows them.
    auto first = cli({"--area", "Madrid", "restaurantes"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path file = work_ / "data" / "restaurantes-data.json";
    const std::string saved = read_file(file);
    EXPECT_EQ(nlohmann::json::parse(saved).size(), city_.ranked.size());
    EXPECT_EQ(saved.find("place_id"), std::string::npos);

    service_.clear_requests();
    auto again = cli({"--area", "Madrid", "restaurantes"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_file(file), saved);
    EXPECT_TRUE(again.out.ends_with(" - 🆕 0 negocios nuevos · " +
                                    std::to_string(city_.ranked.size()) +
                                    " ya estaban en el archivo (sin coste)\n"))
        << again.out;
    // The keyword's summary keeps its cost line: every rectangle counted, none fetched.
    EXPECT_NE(again.out.find(" con datos, " + std::to_string(city_.ranked.size()) + " negocios; "),
              std::string::npos);
    EXPECT_NE(again.out.find(" y 0 facturadas; coste $0.000 (ideal $0.000)\n"), std::string::npos)
        << again.out;
    // Billed: the zone's lookup alone, its Place Details request.
    std::vector<std::string> billed;
    for (const auto& request : service_.requests()) {
        if (!request.sku.empty() && request.sku.find("IDs Only") == std::string::npos) {
            billed.push_back(request.sku + " " + request.path);
        }
    }
    EXPECT_EQ(billed,
              std::vector<std::string>{"Place Details Essentials /v1/places/ChIJzona-Madrid"});
    EXPECT_TRUE(again.err.ends_with("Costo estimado: $0.005\n")) << again.err;
}

// `run --quote` tells what the run would buy and buys none of it: nothing is billed but the
// zone's lookup, and the folder is left as it was, with no file, journal or log.
TEST_F(CliAreaTest, TheQuoteAloneBuysNothingAndWritesNothing) {
    std::set<std::string> city_ids;
    for (const auto& place : city_.places) {
        city_ids.insert(place.at("place_id").get<std::string>());
    }
    struct Case {
        const char* keyword;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"restaurantes", {"--area", "Madrid"}},
        {"restaurantes Madrid", {"--service", "new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        const fs::path folder = dir_ / (std::string("cotizar-") + c.options.front());
        fs::create_directories(folder);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--fields", "title,place_id,phone", "--dir",
                                 platform::utf8_of(folder), c.keyword});
        service_.clear_requests();
        std::vector<std::string> quote_args = args;
        quote_args.push_back("--quote");
        const auto quoted = cli(quote_args);
        ASSERT_EQ(quoted.exit_code, 0) << quoted.out << quoted.err;
        unsigned long places = 0;
        const std::size_t at = quoted.out.find("🧾 Antes de comprar: ");
        ASSERT_NE(at, std::string::npos) << quoted.out;
        ASSERT_EQ(
            std::sscanf(quoted.out.c_str() + at,
                        "🧾 Antes de comprar: %lu negocios nuevos · coste estimado $", &places),
            1);
        EXPECT_GT(places, 0u);
        EXPECT_TRUE(fs::is_empty(folder)) << quoted.out;
        for (const auto& request : service_.requests()) {
            if (request.sku.empty() || request.sku.find("IDs Only") != std::string::npos) {
                continue;  // not billed
            }
            // Billed: the zone's lookup only, never a search page or a place of the keyword.
            EXPECT_FALSE(paid_page(request)) << request.body;
            for (const auto& id : city_ids) {
                EXPECT_EQ(request.path.find(id), std::string::npos) << request.path;
            }
        }

        // The run itself then buys as many new places as were quoted.
        const auto bought = cli(args);
        ASSERT_EQ(bought.exit_code, 0) << bought.err;
        EXPECT_NE(bought.out.find("🏁 Completado: " + std::to_string(places) +
                                  " negocios nuevos procesados"),
                  std::string::npos)
            << bought.out;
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
        {{"--area", "40,-3,inf", "x"}, "Error: La zona '40,-3,inf' no es un círculo válido.", 0},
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
        // A zone found nowhere cost only the free search: no cost line follows the refusal.
        EXPECT_EQ(result.err.find("Costo estimado"), std::string::npos) << result.err;
        EXPECT_EQ(service_.requests().size(), c.requests);
        EXPECT_FALSE(fs::exists(work_ / "data"));
    }
}

// A request that still fails after its tries leaves the zone's search incomplete: what was paid
// for is saved, the run exits 3 keeping its journal, and --resume asks only for what is missing.
TEST_F(CliAreaTest, AFailingServiceLeavesTheRestOfTheZoneToTheContinuedRun) {
    const fs::path reference = dir_ / "ref";
    fs::create_directories(reference);
    ASSERT_EQ(run_program(exe_, zone_args(reference), environment_, work_, {}).exit_code, 0);
    const int paid_total = paid_pages();
    const std::size_t first_paid = first_paid_search();
    ASSERT_GT(paid_total, 5);

    const struct {
        const char* name;
        std::size_t after;  // searches answered before the three failures
    } cases[] = {{"counting", 4}, {"fetching", first_paid + 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(folder);
        service_.clear_requests();
        service_.fail_next(sim::Fault::http(503), sim::Endpoint::new_text_search, 3,
                           static_cast<int>(c.after));
        const auto cut = run_program(exe_, zone_args(folder), environment_, work_, {});
        EXPECT_EQ(cut.exit_code, 3) << cut.out << cut.err;
        EXPECT_NE(cut.out.find("quedó incompleta"), std::string::npos) << cut.out;
        EXPECT_TRUE(fs::exists(folder / RUN_JOURNAL_FILE_NAME));

        const auto resumed = run_program(
            exe_, {"run", "--resume", "--dir", platform::utf8_of(folder)}, environment_, work_, {});
        EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
        expect_every_place_once(folder);
        EXPECT_FALSE(fs::exists(folder / RUN_JOURNAL_FILE_NAME));
        EXPECT_EQ(paid_pages(), paid_total);  // no page paid twice
    }
}

// Each kill while the zone's places are fetched re-pays at most the one request it cut short.
TEST_F(CliAreaTest, KillsWhileFetchingRepayAtMostTheRequestTheyCut) {
    const fs::path reference = dir_ / "ref";
    fs::create_directories(reference);
    ASSERT_EQ(run_program(exe_, zone_args(reference), environment_, work_, {}).exit_code, 0);
    const int paid_total = paid_pages();
    const std::size_t first_paid = first_paid_search();

    const fs::path folder = dir_ / "killed";
    fs::create_directories(folder);
    const std::vector<std::string> resume{"run", "--resume", "--dir", platform::utf8_of(folder)};
    int paid = 0;
    const struct {
        bool resumed;
        std::size_t after;  // searches of the attempt answered before the one that hangs
    } kills[] = {{false, first_paid + 8}, {true, 4}, {true, 2}};
    for (const auto& kill : kills) {
        service_.clear_requests();
        service_.fail_next(sim::Fault::slow(60), sim::Endpoint::new_text_search, 1,
                           static_cast<int>(kill.after));
        ChildProcess child(exe_, kill.resumed ? resume : zone_args(folder), environment_, work_);
        for (int i = 0;
             i < 1000 && service_.requests(sim::Endpoint::new_text_search).size() <= kill.after;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(service_.requests(sim::Endpoint::new_text_search).size(), kill.after)
            << child.out();
        child.send_signal(SIGKILL);
        child.finish(10);
        paid += paid_pages();
    }
    service_.clear_requests();
    const auto last = run_program(exe_, resume, environment_, work_, {});
    ASSERT_EQ(last.exit_code, 0) << last.out << last.err;
    paid += paid_pages();
    expect_every_place_once(folder);
    EXPECT_LE(paid, paid_total + 3) << "paid pages with 3 kills, against " << paid_total;
}

}  // namespace
}  // namespace varnelo::testing
