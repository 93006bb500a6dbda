/*
 * Drives the Places client through key checks, searches and detail lookups, and compares what it
 * returns with what it did: the requests the fake service received, the waits the sleeper noted,
 * and the lines and call types in the log. A test scripts places, pages and faults on the fake
 * first, then makes the calls that meet them. Requests, waits and log entries pile up within a
 * test, so loops clear them or take a count before a round and look at the growth. The endpoint
 * test stands apart: it uses no fake and works on environment variables of the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "support/places_fixture.h"

namespace varnelo {
namespace {

using sim::Endpoint;
using sim::Fault;
using testing::PlacesFixture;
using testing::TEST_KEY;

using PlacesClientTest = PlacesFixture;

// The extra text is pasted unescaped after the closing quote of the status, so it must be valid
// JSON members with a leading comma: REQUEST_DENIED with ,"error_message":"x" gives
// {"results":[],"status":"REQUEST_DENIED","error_message":"x"}.
std::string status_body(const std::string& status, const std::string& extra = "") {
    return R"({"results":[],"status":")" + status + "\"" + extra + "}";
}

TEST(PlacesEndpoints, RealServicesOrTheOriginsOfTheVariables) {
    struct Case {
        const char* legacy;    // VARNELO_PLACES_BASE_URL, nullptr: unset
        const char* new_base;  // VARNELO_PLACES_NEW_BASE_URL
        std::string text_search;
        std::string details;
        // Expected origin with no path. When the second variable is unset, the new service follows
        // the classic one's origin, as the second row shows with port 8089 for both; when both are
        // set, each service keeps its own.
        std::string new_origin;
    };
    const std::string real_new = "https://places.googleapis.com";
    const Case cases[] = {
        {nullptr, nullptr, "https://maps.googleapis.com/maps/api/place/textsearch/json",
         "https://maps.googleapis.com/maps/api/place/details/json", real_new},
        {"http://127.0.0.1:8089", nullptr, "http://127.0.0.1:8089/maps/api/place/textsearch/json",
         "http://127.0.0.1:8089/maps/api/place/details/json", "http://127.0.0.1:8089"},
        {"http://127.0.0.1:8089/", "http://127.0.0.1:9000/v1",
         "http://127.0.0.1:8089/maps/api/place/textsearch/json",
         "http://127.0.0.1:8089/maps/api/place/details/json", "http://127.0.0.1:9000"},
        {nullptr, "http://127.0.0.1:9000", URL_TEXT_SEARCH, URL_PLACE_DETAILS,
         "http://127.0.0.1:9000"},
        {"HTTPS://localhost:9/otra/ruta?x=1", nullptr,
         "https://localhost:9/maps/api/place/textsearch/json",
         "https://localhost:9/maps/api/place/details/json", "https://localhost:9"},
        // Not an http(s) address: the real service stays.
        {"ftp://127.0.0.1:21", "file:///tmp", URL_TEXT_SEARCH, URL_PLACE_DETAILS, real_new},
        {"127.0.0.1:8089", "", URL_TEXT_SEARCH, URL_PLACE_DETAILS, real_new},
        {"http://", "http://:80", URL_TEXT_SEARCH, URL_PLACE_DETAILS, real_new},
    };
    // A std::string must not be built from a null pointer, so nullptr takes the separate branch
    // that unsets the variable. An empty string is still set as a value, and the table expects it
    // to be turned down like a bad address.
    auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            platform::set_environment_variable(name, std::string(value));
        } else {
            platform::set_environment_variable(name, std::nullopt);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.legacy ? c.legacy : "(unset)") + " / " +
                     (c.new_base ? c.new_base : "(unset)"));
        set("VARNELO_PLACES_BASE_URL", c.legacy);
        set("VARNELO_PLACES_NEW_BASE_URL", c.new_base);
        // Read after both variables are in place. Every round sets or unsets both, so nothing from
        // the previous row leaks into this one.
        const PlacesEndpoints e = PlacesEndpoints::from_environment();
        EXPECT_EQ(e.text_search, c.text_search);
        EXPECT_EQ(e.place_details, c.details);
        EXPECT_EQ(e.new_origin, c.new_origin);
    }
    // The variables belong to the process and would outlast this test, sending clients built from
    // the environment later in the same run to the last row's addresses.
    platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
    platform::set_environment_variable("VARNELO_PLACES_NEW_BASE_URL", std::nullopt);
}

// A missing key and an empty one are refused alike, before a request is made. Nothing is logged
// either, whereas a check that does reach out logs two lines in the tests below.
TEST_F(PlacesClientTest, KeyCheckWithoutKeySendsNothing) {
    for (auto key : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        api_key.set(key);
        EXPECT_FALSE(client().check_api_key(ServiceChoice::automatic).valid);
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

// Thirty places in pages of 20 and 10 show both effects of the limit. With 20 the first page fills
// it exactly and no second request follows; with 21 the second page is fetched for a single entry.
// Blank, zero, negative, fractional and non-numeric texts mean no limit, and spaces around a
// number are ignored.
TEST_F(PlacesClientTest, SearchStopsAtTheLimitOfTheSettings) {
    const auto ids = add_places(0, 30);
    fake.add_query("bares", {{ids.begin(), ids.begin() + 20}, {ids.begin() + 20, ids.end()}});
    struct Case {
        std::string limit;
        std::size_t entries;
        std::size_t requests;
    };
    const Case cases[] = {
        {"5", 5, 1},  {" 20 ", 20, 1}, {"21", 21, 2},  {"100", 30, 2}, {"", 30, 2},
        {"0", 30, 2}, {"-4", 30, 2},   {"abc", 30, 2}, {"2.5", 30, 2},
    };
    // The client is obtained once and the limit changes afterwards, so the search has to read the
    // setting anew at each call.
    PlacesClient& places = client();
    for (const auto& c : cases) {
        fake.clear_requests();
        settings.set_text(Setting::max_results, c.limit);
        const auto entries = places.search_businesses("bares");
        EXPECT_EQ(entries.size(), c.entries) << "limit '" << c.limit << "'";
        EXPECT_EQ(fake.requests().size(), c.requests) << "limit '" << c.limit << "'";
    }
}

const PlacesService SERVICES[] = {PlacesService::legacy, PlacesService::places_new};

// Faults are queued by endpoint, so a test that runs on both services must name the one the chosen
// service will call, or the fault would miss its request.
Endpoint search_endpoint(PlacesService service) {
    return service == PlacesService::legacy ? Endpoint::text_search : Endpoint::new_text_search;
}

Endpoint details_endpoint(PlacesService service) {
    return service == PlacesService::legacy ? Endpoint::details : Endpoint::new_details;
}

const char* service_name(PlacesService service) {
    return service == PlacesService::legacy ? "classic" : "new";
}

// For each service, a single 429 per call must be hidden by the retry, while a 429 on the retry
// ends the call without a result.
TEST_F(PlacesClientTest, RateLimitWaitsSixtySecondsAndRetriesOnce) {
    const auto ids = add_places(0, 3);
    fake.add_query("q", {ids});
    for (PlacesService service : SERVICES) {
        SCOPED_TRACE(service_name(service));
        client().set_service(service);
        // Log and sleeper keep what the previous service's round left, so the checks below look
        // only at entries past these three counts.
        const std::size_t lines_before = log.lines().size();
        const std::size_t calls_before = log.call_types().size();
        const std::size_t waits_before = sleeper.waits().size();
        fake.clear_requests();

        fake.fail_next(Fault::http(429), search_endpoint(service));
        EXPECT_EQ(client().search_businesses("q").size(), 3u);
        fake.fail_next(Fault::http(429), details_endpoint(service));
        const auto record = client().get_business_details("p1");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title, "Lugar 1");

        auto lines = log.lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + lines_before, lines.end()),
                  (std::vector<std::string>{
                      "⚠️ Rate limit alcanzado en búsqueda. Esperando 60 segundos...",
                      "⚠️ Rate limit alcanzado en detalles. Esperando 60 segundos..."}));
        const auto waits = sleeper.waits();
        EXPECT_EQ(std::vector<double>(waits.begin() + waits_before, waits.end()),
                  (std::vector<double>{60.0, 60.0}));
        const auto calls = log.call_types();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + calls_before, calls.end()),
                  (std::vector<std::string>{"search", "details"}));
        // Search and details each send the refused request and its retry: 2 + 2 = 4. The call
        // types above grew by just two, because a refused request is not counted as a call.
        EXPECT_EQ(fake.requests().size(), 4u);

        // A second 429 is the answer: it ends the call like any other error status.
        fake.fail_next(Fault::http(429), Endpoint::any, 4);
        // The four queued faults are used up in pairs: two by the search and its retry, two by the
        // details call and its retry.
        EXPECT_TRUE(client().search_businesses("q").empty());
        EXPECT_FALSE(client().get_business_details("p1"));
        lines = log.lines();
        // The two waiting lines from the first half, then a waiting line and an error line for
        // each failed call: 2 + 2 + 2 = 6. The error lines sit at offsets 3 and 5, and the
        // assertion stops the test before indexing past the end.
        ASSERT_EQ(lines.size(), lines_before + 6);
        // rfind with position 0 can match at the start only, so a result of 0 means "starts with".
        // The rest of the line is the request URL, which differs between the services.
        EXPECT_EQ(lines[lines_before + 3].rfind(
                      "❌ Error HTTP 429: 429 Client Error: Too Many Requests for url: ", 0),
                  0u)
            << lines[lines_before + 3];
        EXPECT_EQ(lines[lines_before + 5], "❌ Error HTTP 429 para 'p1'");
        EXPECT_EQ(log.call_types().size(), calls_before + 2);
    }
    expect_key_not_logged();
}

// One fault with the log line expected from each kind of call. Both services must give the same
// lines, so there is no column per service.
struct FailureCase {
    const char* name;
    Fault fault;
    std::string search_line;   // start of the line search_businesses logs
    std::string details_line;  // start of the line get_business_details logs
};

// The expected lines name query 'q' and place 'p7', so the tests that use this table must ask for
// exactly those. A 404 reads differently by call: for details it means an unknown place, for a
// search it is an ordinary HTTP error.
const FailureCase FAILURES[] = {
    {"403", Fault::http(403), "❌ Error 403: API Key sin permisos o Places API no habilitada",
     "❌ Error 403: API Key sin permisos"},
    {"404", Fault::http(404), "❌ Error HTTP 404: 404 Client Error: Not Found for url: ",
     "⚠️ Place ID no encontrado: p7"},
    {"500", Fault::http(500), "❌ Error HTTP 500: 500 Server Error: Internal Server Error",
     "❌ Error HTTP 500 para 'p7'"},
    {"not JSON", Fault::raw("<html><body>Oops</body></html>"),
     "⚠️ Error buscando 'q': ", "⚠️ Error obteniendo detalles para place_id 'p7': "},
    {"empty body", Fault::raw(""),
     "⚠️ Error buscando 'q': ", "⚠️ Error obteniendo detalles para place_id 'p7': "},
    {"cut body", Fault::raw(R"({"results":[{"place_id":"z","na)"),
     "⚠️ Error buscando 'q': ", "⚠️ Error obteniendo detalles para place_id 'p7': "},
    {"dropped connection", Fault::dropped(),
     "⚠️ Error buscando 'q': ", "⚠️ Error obteniendo detalles para place_id 'p7': "},
    {"time-out", Fault::slow(30.0),
     "⚠️ Error buscando 'q': ", "⚠️ Error obteniendo detalles para place_id 'p7': "},
    {"huge body", Fault::huge(8 * 1024 * 1024),
     "⚠️ Error buscando 'q': ", "⚠️ Error obteniendo detalles para place_id 'p7': "},
};

TEST_F(PlacesClientTest, SearchFailureKeepsTheEntriesGatheredSoFar) {
    const auto ids = add_places(0, 25);
    fake.add_query("q", {{ids.begin(), ids.begin() + 20}, {ids.begin() + 20, ids.end()}});
    for (PlacesService service : SERVICES) {
        client().set_service(service);
        for (const auto& c : FAILURES) {
            SCOPED_TRACE(std::string(service_name(service)) + ", " + c.name);
            const std::size_t before = log.lines().size();
            const std::size_t counted = log.call_types().size();
            // The first page comes through; the fault hits the second. A held reply ends in
            // the client's time-out, short here but still ample for the first page.
            client().set_timeout(c.fault.delay_seconds > 0 ? 3.0 : 30.0);
            // The last two arguments are how many requests fail and how many pass first, here one
            // failing after one good page. The time-out stays on the client, so it is set again in
            // each round; otherwise the row after the held reply would run with the short one.
            fake.fail_next(c.fault, search_endpoint(service), 1, 1);
            const auto entries = client().search_businesses("q");
            EXPECT_EQ(entries.size(), 20u);
            EXPECT_EQ(log.call_types().size(), counted + 1);  // the failed page is not counted
            const auto lines = log.lines();
            // One line exactly: none of these faults may be retried or reported twice.
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back().rfind(c.search_line, 0), 0u) << lines.back();
        }
    }
    expect_key_not_logged();
}

TEST_F(PlacesClientTest, DetailsFailuresYieldNothing) {
    // First number and count: this adds p7 alone. The place exists, so an empty result can come
    // only from the fault.
    add_places(7, 1);
    for (PlacesService service : SERVICES) {
        client().set_service(service);
        for (const auto& c : FAILURES) {
            SCOPED_TRACE(std::string(service_name(service)) + ", " + c.name);
            client().set_timeout(c.fault.delay_seconds > 0 ? 1.0 : 30.0);  // a held reply
            fake.fail_next(c.fault, details_endpoint(service));
            const std::size_t before = log.lines().size();
            EXPECT_FALSE(client().get_business_details("p7"));
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back().rfind(c.details_line, 0), 0u) << lines.back();
        }
    }
    // Checked once after nine faults on two services: none of the 18 failed lookups may count as a
    // call.
    EXPECT_TRUE(log.call_types().empty());
    expect_key_not_logged();
}

TEST_F(PlacesClientTest, UnreachableServiceIsLoggedWithoutTheKey) {
    PlacesClient& places = client();
    fake.stop();  // the port now refuses connections
    EXPECT_FALSE(places.check_api_key(ServiceChoice::automatic).valid);
    EXPECT_TRUE(places.search_businesses("q").empty());
    EXPECT_FALSE(places.get_business_details("p1"));
    const auto lines = log.lines();
    // Two lines from the key check, then one each from the search and the details call. Although
    // the choice is automatic, the failed connection is reported once.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("❌ Error validando API Key: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("⚠️ Error buscando 'q': ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("⚠️ Error obteniendo detalles para place_id 'p1': ", 0), 0u);
    // The masked parameter shows that the URL was logged and its key replaced. The check for the
    // bare key alone would also pass if the URL were left out.
    EXPECT_NE(lines[2].find("key=***"), std::string::npos) << lines[2];
    EXPECT_TRUE(log.call_types().empty());
    expect_key_not_logged();
}

// Here the key comes back inside the service's own error text, so masking must cover reply
// messages as well as request URLs.
TEST_F(PlacesClientTest, KeyEchoedByTheServiceIsNotLogged) {
    const std::string message = std::string("Key ") + TEST_KEY + " refused";
    // The classic service reports a refusal in the status member of the body; the new one uses an
    // error object with HTTP status 403. Each gets the same message so that both paths must
    // produce the same line.
    fake.fail_next(
        Fault::raw(status_body("REQUEST_DENIED", R"(,"error_message":")" + message + "\"")),
        Endpoint::text_search);
    fake.fail_next(Fault::raw(R"({"error":{"code":403,"message":")" + message +
                                  R"(","status":"PERMISSION_DENIED"}})",
                              403),
                   Endpoint::new_text_search);
    // Named choices instead of automatic, so that each check goes to the one endpoint its fault is
    // queued for.
    for (ServiceChoice choice : {ServiceChoice::legacy, ServiceChoice::places_new}) {
        EXPECT_FALSE(client().check_api_key(choice).valid);
    }
    // Each check logs two lines, and its verdict is the second: indexes 1 and 3.
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[1], "❌ API Key inválida: Key *** refused");
    EXPECT_EQ(log.lines()[3], "❌ API Key inválida: Key *** refused");
    expect_key_not_logged();
}

TEST_F(PlacesClientTest, EndlessPageTokensStopAtThePageCap) {
    // A new token and a new place on every page: only the cap ends it.
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        // The replies carry no status member and are still accepted. There are 100 of them, well
        // above the cap, so the search cannot end merely because the script runs out.
        fake.fail_next(Fault::raw(R"({"results":[{"place_id":"x)" + n +
                                  R"(","name":"X"}],"next_page_token":"t)" + n + "\"}"),
                       Endpoint::text_search);
    }
    const auto entries = client().search_businesses("q");
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(PlacesClient::MAX_PAGES));
    EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(PlacesClient::MAX_PAGES));
    // The classic service is in use here, and it waits before each page that needs a token: ten
    // pages, nine waits.
    EXPECT_EQ(sleeper.waits().size(), static_cast<std::size_t>(PlacesClient::MAX_PAGES - 1));
    EXPECT_TRUE(log.contains("⚠️ Se alcanzó el máximo de 10 páginas para 'q'"));
}

TEST_F(PlacesClientTest, RepeatedPlacesAndPageTokensOfOneSearchAreTakenOnce) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> pages;
        // Zero-based page index; nullopt means the last page carries no token.
        std::optional<std::size_t> loop_to;  // the page the last one's token leads back to
        std::size_t requests;
        std::size_t places;  // p1..pN, in order
    };
    // Both ends are included, unlike add_places, which takes a first number and a count.
    const auto ids = [](int first, int last) {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i) {
            out.push_back("p" + std::to_string(i));
        }
        return out;
    };
    add_places(1, 40);
    // The last row shows both rules at work. The pages list 20 + 10 + 16 = 46 ids, of which p25 to
    // p30 come twice, leaving 40. The third page returns the token that already led to the second,
    // so the search stops after three requests. With a single page looping to itself, the first
    // request had no token, so its token is followed once before it is seen again: two requests.
    const Case cases[] = {
        {"overlapping pages", {ids(1, 20), ids(11, 30)}, std::nullopt, 2, 30},
        {"a place twice on one page", {{"p1", "p2", "p1", "p3"}}, std::nullopt, 1, 3},
        {"the only page's token leads to itself", {ids(1, 20)}, 0, 2, 20},
        {"the last page's token leads back", {ids(1, 20), ids(21, 30), ids(25, 40)}, 1, 3, 40},
    };
    for (PlacesService service : SERVICES) {
        client().set_service(service);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(service_name(service)) + ": " + c.name);
            fake.add_query(c.name, c.pages);
            // Tests whether an index is present, not its value: page 0 is a valid target.
            if (c.loop_to) {
                fake.loop_query(c.name, *c.loop_to);
            }
            fake.clear_requests();
            const std::size_t lines_before = log.lines().size();

            const auto entries = client().search_businesses(c.name);
            std::vector<std::string> got;
            for (const auto& entry : entries) {
                got.push_back(entry.place_id);
            }
            // Comparing the whole list checks that places keep the order in which they first
            // appeared, as well as that none is repeated.
            EXPECT_EQ(got, ids(1, static_cast<int>(c.places)));
            EXPECT_EQ(fake.requests(search_endpoint(service)).size(), c.requests);
            EXPECT_EQ(client().last_search_requests(), static_cast<int>(c.requests));
            const auto lines = log.lines();
            const std::vector<std::string> logged(lines.begin() + lines_before, lines.end());
            // A repeated token is worth a warning; repeated places are dropped silently.
            if (c.loop_to) {
                EXPECT_EQ(logged, (std::vector<std::string>{
                                      "⚠️ El servicio repitió un token de página para '" +
                                      std::string(c.name) + "': se dejan de pedir páginas"}));
            } else {
                EXPECT_TRUE(logged.empty()) << log.joined();
            }
        }
    }
}

}  // namespace
}  // namespace varnelo
