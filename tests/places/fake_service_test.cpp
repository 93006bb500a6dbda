#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "common/platform.h"
#include "common/platform_socket.h"
#include "sim/demo_data.h"
#include "sim/test_certificates.h"
#include "support/child_process.h"
#include "support/places_fixture.h"

namespace varnelo {
namespace {

using sim::Endpoint;
using testing::PlacesFixture;
using testing::TempDir;

TEST(FakeService, HttpsIsAcceptedOnlyWithTheRightAuthority) {
    // Declared before the service so that it is destroyed after it: the certificate and key files
    // the service is given live in this folder.
    TempDir dir;
    const auto certs = sim::write_test_certificates(dir.path());
    sim::FakePlacesService fake({.https = true,
                                 .cert_file = platform::utf8_of(certs.server_cert),
                                 .key_file = platform::utf8_of(certs.server_key)});
    ASSERT_TRUE(fake.start());
    ASSERT_EQ(fake.base_url().rfind("https://127.0.0.1:", 0), 0u);

    testing::CaptureLog log;
    testing::RecordingSleeper sleeper;
    SettingsStore settings;
    ApiKeyHolder key;
    key.set(std::string(testing::TEST_KEY));

    {
        HttpClient http;  // only the system's authorities
        PlacesClient places(http, log, log, sleeper, settings, key,
                            PlacesEndpoints::at(fake.base_url()));
        EXPECT_FALSE(places.check_api_key(ServiceChoice::automatic).valid);
        // The failed check writes two lines and the error is the second. Both blocks share this
        // log, which is why the later one looks at the last line instead of a fixed position.
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[1].rfind("❌ Error validando API Key: ", 0), 0u);
        // Ties the failure to the certificate; a refused connection or a timeout would also make
        // the check fail.
        EXPECT_NE(log.lines()[1].find("certificate"), std::string::npos) << log.lines()[1];
        EXPECT_TRUE(fake.requests().empty());  // refused before any request was sent
    }
    {
        HttpClient http;
        // The authority is set on this client alone and before its first request. The server is
        // the same as in the first block, so the trusted authority is the only thing that changes.
        http.set_ca_file(platform::utf8_of(certs.ca_cert));
        PlacesClient places(http, log, log, sleeper, settings, key,
                            PlacesEndpoints::at(fake.base_url()));
        EXPECT_TRUE(places.check_api_key(ServiceChoice::automatic).valid);
        EXPECT_EQ(log.lines().back(), "✅ API Key válida (Places API New)");
    }
}

TEST_F(PlacesFixture, FakeDetailsHonourTheFieldsAskedFor) {
    fake.add_place({{"place_id", "d1"},
                    {"name", "Bar"},
                    {"website", "http://bar.example/"},
                    {"rating", 4.5},
                    {"price_level", 2}});
    ASSERT_TRUE(fake.start());
    HttpRequest req;
    req.url = fake.base_url() + std::string(PLACE_DETAILS_PATH);
    req.query = {{"place_id", "d1"}, {"key", "k"}, {"fields", "name,rating"}};
    HttpResult r = http.perform(req);
    ASSERT_TRUE(r.ok()) << r.error;
    // Comparing the whole object also catches fields that were not asked for: the place has a web
    // site and a price level, and neither may appear.
    EXPECT_EQ(nlohmann::json::parse(r.response->body)["result"],
              nlohmann::json({{"name", "Bar"}, {"rating", 4.5}}));

    // One unknown name spoils the whole request, even though "name" is valid. The refusal travels
    // in the JSON status while the HTTP exchange itself succeeds, so r.ok() still holds.
    req.query = {{"place_id", "d1"}, {"key", "k"}, {"fields", "name,colour"}};
    r = http.perform(req);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(nlohmann::json::parse(r.response->body)["status"], "INVALID_REQUEST");
}

TEST_F(PlacesFixture, DemoDataPagesSharesAndRefusesItsDocumentedKeys) {
    // The port becomes part of the web addresses in the demo data; the loop over the sites below
    // has to use the same number.
    const sim::DemoData data = sim::demo_data(8089);
    sim::load_demo_data(fake, data);

    const auto centro = client().search_businesses("restaurantes Madrid Centro");
    const auto norte = client().search_businesses("restaurantes Madrid Norte");
    // The query ends in a space and still finds its places.
    const auto cafes = client().search_businesses("Cafeterías Madrid ");
    EXPECT_EQ(centro.size(), 25u);
    EXPECT_EQ(norte.size(), 10u);
    EXPECT_EQ(cafes.size(), 10u);
    // The sleeper records the pause before the second page instead of waiting, so the test loses
    // no time and can check that there was exactly one.
    EXPECT_EQ(sleeper.waits(), std::vector<double>{2.0});  // only Centro has a second page

    std::set<std::string> centro_ids;
    for (const auto& e : centro) {
        centro_ids.insert(e.place_id);
    }
    // As many distinct identifiers as results, so no place is repeated between the two pages.
    EXPECT_EQ(centro_ids.size(), 25u);
    auto shared = [&](const std::vector<SearchEntry>& entries) {
        int n = 0;
        for (const auto& e : entries) {
            // Looking up an identifier in a set gives 0 or 1, so the sum is the number of places
            // that also appear in the Centro search.
            n += static_cast<int>(centro_ids.count(e.place_id));
        }
        return n;
    };
    EXPECT_EQ(shared(norte), 3);
    EXPECT_EQ(shared(cafes), 2);

    // Every field shows up somewhere, and the ratings come as integers and as decimals.
    FieldSelection all{};
    // With all the boxes on, a value missing from a record means the demo place lacks it, not that
    // it was left out of the request.
    all.fill(true);
    settings.set_fields(all);
    int phones = 0, sites = 0, hours_with_narrow_space = 0, prices = 0, int_ratings = 0,
        real_ratings = 0;
    for (const auto& e : centro) {
        const auto record = client().get_business_details(e.place_id);
        ASSERT_TRUE(record) << e.place_id;
        EXPECT_EQ(record->title, e.name);
        phones += record->phone.has_value();
        sites += record->website.has_value();
        prices += record->price_level.has_value();
        // Looks for the six characters of the JSON escape, not the narrow space itself, so the
        // hours are expected as escaped JSON text. The value is read directly, which requires
        // opening hours in every Centro place of the demo data.
        hours_with_narrow_space += record->opening_hours->find("\\u202f") != std::string::npos;
        if (record->rating) {
            // A rating keeps the kind of number it had in the JSON: a 4 is counted here and a 4.5
            // on the next line. The demo data needs both so that each form gets exercised.
            int_ratings += std::holds_alternative<std::int64_t>(record->rating->value);
            real_ratings += std::holds_alternative<double>(record->rating->value);
        }
    }
    EXPECT_GT(phones, 0);
    EXPECT_GT(sites, 0);
    EXPECT_GT(prices, 0);
    EXPECT_GT(hours_with_narrow_space, 0);
    EXPECT_GT(int_ratings, 0);
    EXPECT_GT(real_ratings, 0);

    // Each web site listed has its pages.
    for (const auto& place : data.places) {
        if (place.contains("website")) {
            const std::string url = place["website"];
            bool served = false;
            for (const auto& site : data.sites) {
                // The match has to be at the start and includes the port, so a web site on another
                // port counts as not served.
                served |= url.find("http://" + site.host + ":8089/") == 0;
            }
            EXPECT_TRUE(served) << url;
        }
    }

    api_key.set(std::string(sim::DEMO_KEY_INVALID));
    EXPECT_FALSE(client().check_api_key(ServiceChoice::automatic).valid);
    // The demo service accepts any key that is not on its list of refused ones, so a made-up key
    // passes.
    api_key.set(std::string("cualquier-otra"));
    EXPECT_TRUE(client().check_api_key(ServiceChoice::automatic).valid);
}

// Runs the sim executable with `args`; returns its exit status and what it wrote.
struct SimRun {
    int status = -1;
    std::string output;
};

// Arguments are split at white space with no quoting, so a single argument cannot contain a space.
SimRun run_sim(const std::string& args) {
    std::vector<std::string> words;
    std::istringstream split(args);
    for (std::string word; split >> word;) {
        words.push_back(word);
    }
    const auto result =
        testing::run_program(testing::program_path("varnelo-places-sim"), words,
                             testing::child_environment(), std::filesystem::current_path());
    // Both streams are joined, standard output first, so a message is found whichever one it was
    // written to. The order in which the two were interleaved is lost.
    return {result.exit_code, result.out + result.err};
}

// What any client may send cannot grow the service without end or stop it answering others.
TEST(FakeService, BigBodiesFloodsAndSilentClientsAreKeptInBounds) {
    sim::FakePlacesService::Options options;
    // A low cap lets a short loop overflow the log.
    options.max_logged_requests = 10;
    sim::FakePlacesService service(options);
    ASSERT_TRUE(service.start());
    httplib::Client client("127.0.0.1", service.port());
    // If the service stopped answering, the request would fail after three seconds instead of
    // hanging the test.
    client.set_read_timeout(3, 0);

    // One byte over the limit, the smallest body that has to be refused.
    const std::string big(sim::FakePlacesService::MAX_BODY_BYTES + 1, 'x');
    auto refused = client.Post("/v1/places:searchText", big, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    // A refused body leaves no trace in the request log, so large bodies cannot fill it either.
    EXPECT_TRUE(service.requests().empty());

    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(client.Get("/maps/api/place/textsearch/json?query=q" + std::to_string(i)));
    }
    const auto kept = service.requests();
    // Of the 25 requests, q0 to q24, at most ten remain. The check sets an upper bound and not an
    // exact count, so the service may discard several old entries at a time.
    EXPECT_LE(kept.size(), 10u);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().param("query"), "q24");  // the latest are the ones kept

    // Connections that send a byte and then nothing hold no thread the others need.
    ASSERT_TRUE(platform::start_network());
    std::vector<platform::SocketHandle> silent;
    for (int i = 0; i < 12; ++i) {
        const platform::SocketHandle fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A single byte is the start of a request that never completes, so the service is left
        // waiting for the rest.
        ASSERT_EQ(::send(fd, "G", 1, 0), 1);
        silent.push_back(fd);
    }
    // Sent while the twelve connections are still open; closing them first would let the request
    // through even if they had been holding up the service.
    auto answered = client.Get("/maps/api/place/textsearch/json?query=otra");
    EXPECT_TRUE(answered);
    for (const platform::SocketHandle fd : silent) {
        platform::close_socket(fd);
    }
}

TEST(PlacesSim, RejectsBadArgumentsWithAMessage) {
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"--port abc", "Puerto no válido: abc"},     {"--port 0", "Puerto no válido: 0"},
        {"--port 70000", "Puerto no válido: 70000"}, {"--colour", "Opción no reconocida: --colour"},
        {"--port", "Opción no reconocida: --port"},
    };
    for (const auto& c : cases) {
        const SimRun run = run_sim(c.args);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST(PlacesSim, ServesTheDemoDataUntilTerminated) {
    // A free port: bind a fake service, note its port, release it.
    int port = 0;
    {
        sim::FakePlacesService probe;
        ASSERT_TRUE(probe.start());
        // The probe stops at the end of this block, which frees the port for the child process
        // started next.
        port = probe.port();
    }
    testing::ChildProcess sim(testing::program_path("varnelo-places-sim"),
                              {"--port", std::to_string(port)}, testing::child_environment(),
                              std::filesystem::current_path());
    // The banner is printed once the port is listening.
    ASSERT_TRUE(sim.wait_for_output("Ctrl+C", 60)) << sim.out();
    EXPECT_NE(sim.out().find("http://127.0.0.1:" + std::to_string(port)), std::string::npos)
        << sim.out();

    {
        testing::CaptureLog log;
        testing::RecordingSleeper sleeper;
        SettingsStore settings;
        ApiKeyHolder key;
        key.set(std::string("demo"));
        HttpClient http;
        PlacesClient places(http, log, log, sleeper, settings, key,
                            PlacesEndpoints::at("http://127.0.0.1:" + std::to_string(port)));
        places.set_timeout(2.0);
        // The same count as in the in-process test, so the program serves the same demo data,
        // including the second page.
        EXPECT_EQ(places.search_businesses("restaurantes Madrid Centro").size(), 25u);
    }

#ifdef _WIN32
    // Windows has no termination request one process sends another: Ctrl-Break, which the
    // program takes as Ctrl-C, ends it the same way.
    if (!sim.send_signal(SIGINT)) {
        GTEST_SKIP() << testing::NO_INTERRUPT;
    }
#else
    ASSERT_TRUE(sim.send_signal(SIGTERM));
#endif
    // Exit code 0 shows that the program handled the request to stop and shut down by itself; a
    // process killed by the signal's default action would not return it.
    EXPECT_EQ(sim.finish(30).exit_code, 0);
}

}  // namespace
}  // namespace varnelo
