/*
 * Drives the client through the classic Places endpoints and checks how it reads replies: the key
 * check, paged search, costs, and the building of records from a search or from a details call.
 * Stored places and queries give well-formed answers, while fail_next queues a scripted body that
 * has to be in place before the call it answers. The field selection in the settings decides both
 * which fields a details request names and which members the record gets. Log, waits and recorded
 * requests pile up during a test, so totals at its end cover every row, and a row that needs its
 * own share takes a difference.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "places/places_classic.h"
#include "support/places_fixture.h"

namespace varnelo {
namespace {

using sim::Endpoint;
using sim::Fault;
using testing::PlacesFixture;
using testing::TEST_KEY;

using PlacesClassicTest = PlacesFixture;

// The extra text is pasted in right after the status, unescaped, so it must begin with a comma and
// hold complete JSON members. With "OK" alone the body is {"results":[],"status":"OK"}.
std::string status_body(const std::string& status, const std::string& extra = "") {
    return R"({"results":[],"status":")" + status + "\"" + extra + "}";
}

// OK, ZERO_RESULTS and INVALID_REQUEST all show that the key was accepted, even when the query
// found nothing or was malformed. An absent or non-string status is reported as UNKNOWN, while a
// body that is not JSON takes the error line instead. error_message only supplies the text after
// REQUEST_DENIED, with a fixed text when it is absent.
TEST_F(PlacesClassicTest, KeyCheckReadsOnlyTheStatusMember) {
    struct Case {
        Fault reply;
        bool valid;
        // Compared as a prefix, because the parser's own message follows in the rows where the
        // body cannot be read.
        std::string line;
    };
    const Case cases[] = {
        {Fault::raw(status_body("OK")), true, "✅ API Key válida"},
        {Fault::raw(status_body("ZERO_RESULTS")), true, "✅ API Key válida"},
        {Fault::raw(status_body("INVALID_REQUEST")), true, "✅ API Key válida"},
        // The HTTP status is not examined.
        {Fault::raw(status_body("OK"), 500), true, "✅ API Key válida"},
        {Fault::raw(status_body("REQUEST_DENIED",
                                R"(,"error_message":"The provided API key is invalid.")")),
         false, "❌ API Key inválida: The provided API key is invalid."},
        {Fault::raw(status_body("REQUEST_DENIED"), 403), false,
         "❌ API Key inválida: API Key inválida o sin permisos"},
        {Fault::raw(status_body("OVER_QUERY_LIMIT")), false,
         "⚠️ Estado inesperado: OVER_QUERY_LIMIT"},
        {Fault::raw(R"({"results":[]})"), false, "⚠️ Estado inesperado: UNKNOWN"},
        {Fault::raw(R"({"status":7})"), false, "⚠️ Estado inesperado: UNKNOWN"},
        {Fault::raw("[1,2]"), false, "⚠️ Estado inesperado: UNKNOWN"},
        {Fault::raw("<html>Bad gateway</html>", 502), false, "❌ Error validando API Key: "},
        {Fault::raw(""), false, "❌ Error validando API Key: "},
    };
    PlacesClient& places = client();
    for (const auto& c : cases) {
        fake.fail_next(c.reply, Endpoint::text_search);
        const std::size_t before = log.lines().size();
        EXPECT_EQ(places.check_api_key(ServiceChoice::legacy).valid, c.valid) << c.line;
        const auto lines = log.lines();
        // One opening line and one verdict line per check; the indexing below relies on both being
        // there.
        ASSERT_EQ(lines.size(), before + 2) << c.line;
        EXPECT_EQ(lines[before], "🔍 Validando API Key...");
        EXPECT_EQ(lines[before + 1].rfind(c.line, 0), 0u) << lines[before + 1];
    }
    const auto requests = fake.requests(Endpoint::text_search);
    // One request per row, so neither a 5xx status nor an unreadable body makes the check try
    // again.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].param("query"), "test");
    EXPECT_EQ(requests[0].param("key"), TEST_KEY);
    EXPECT_TRUE(log.call_types().empty());  // the check is never counted
    expect_key_not_logged();
}

// The 45 places are split into pages of 20, 20 and 5. Waits fall between pages, not after the
// last, so three pages give two waits, and each page is a billed call: 3 × 0.032 = 0.096.
TEST_F(PlacesClassicTest, SearchPagesUntilNoTokenWithTwoSecondWaits) {
    const auto ids = add_places(0, 45);
    fake.add_query("restaurantes Madrid Centro", {{ids.begin(), ids.begin() + 20},
                                                  {ids.begin() + 20, ids.begin() + 40},
                                                  {ids.begin() + 40, ids.end()}});

    const auto entries = client().search_businesses("restaurantes Madrid Centro");

    ASSERT_EQ(entries.size(), 45u);
    EXPECT_EQ(entries[0], (SearchEntry{"p0", "Lugar 0"}));
    EXPECT_EQ(entries[44], (SearchEntry{"p44", "Lugar 44"}));
    EXPECT_EQ(sleeper.waits(), (std::vector<double>{2.0, 2.0}));
    EXPECT_EQ(log.call_types(), (std::vector<std::string>{"search", "search", "search"}));
    EXPECT_NEAR(log.total_cost(), 3 * 0.032, 1e-9);

    const auto requests = fake.requests(Endpoint::text_search);
    ASSERT_EQ(requests.size(), 3u);
    // The whole target is compared, which fixes the parameter order and the encoding: spaces
    // become plus signs and the comma in the field list becomes %2C.
    EXPECT_EQ(requests[0].target,
              "/maps/api/place/textsearch/json?query=restaurantes+Madrid+Centro&key=" +
                  std::string(TEST_KEY) + "&fields=place_id%2Cname");
    EXPECT_FALSE(requests[0].param("pagetoken"));
    // Fatal, since the tokens are dereferenced next.
    ASSERT_TRUE(requests[1].param("pagetoken"));
    ASSERT_TRUE(requests[2].param("pagetoken"));
    // Each further page must use the token from the reply just before it; sending the first token
    // twice would fetch the same page again.
    EXPECT_NE(*requests[1].param("pagetoken"), *requests[2].param("pagetoken"));
    EXPECT_EQ(requests[2].params.back().first, "pagetoken");
    EXPECT_TRUE(log.lines().empty());
}

// An entry is kept only if it is an object with a non-empty string place_id. A missing or
// non-string name does not drop it but gives "Sin nombre". Of the nine elements, three survive, in
// their order.
TEST_F(PlacesClassicTest, SearchSkipsEntriesWithoutIdAndNamesTheNameless) {
    fake.fail_next(Fault::raw(R"({"results":[
        {"name":"Sin id"}, {"place_id":"","name":"Id vacío"}, {"place_id":"a1"},
        {"place_id":"a2","name":"Bar Pepe"}, {"place_id":5,"name":"Id numérico"},
        {"place_id":"a3","name":7}, "texto", null, [1]
      ],"status":"OK"})"),
                   Endpoint::text_search);
    const auto entries = client().search_businesses("x");
    EXPECT_EQ(entries, (std::vector<SearchEntry>{
                           {"a1", "Sin nombre"}, {"a2", "Bar Pepe"}, {"a3", "Sin nombre"}}));
    // The reply carries no next_page_token, so the search ends after a single call.
    EXPECT_EQ(log.call_types().size(), 1u);
}

// Cost depends on the status in the body, not on whether results came back: ZERO_RESULTS and
// UNKNOWN_ERROR cost as much as OK. Refused, invalid and over-limit replies cost nothing but still
// count as calls.
TEST_F(PlacesClassicTest, RefusedAndInvalidRepliesAreCountedAtNoCost) {
    struct Case {
        const char* status;
        double cost;
    };
    const Case cases[] = {{"REQUEST_DENIED", 0.0},
                          {"INVALID_REQUEST", 0.0},
                          {"OVER_QUERY_LIMIT", 0.0},
                          {"ZERO_RESULTS", 0.032},
                          {"OK", 0.032},
                          {"UNKNOWN_ERROR", 0.032}};
    double expected = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fake.fail_next(Fault::raw(status_body(c.status)), Endpoint::text_search);
        // The log's total keeps growing over the rows, so the row's own cost is the difference
        // from here.
        const double before = log.total_cost();
        client().search_businesses("q");
        EXPECT_NEAR(log.total_cost() - before, c.cost, 1e-9);
        // The fake's billing record must agree with the client's estimate: a SKU where a cost was
        // logged, none where it was not.
        EXPECT_EQ(fake.requests().back().sku, c.cost > 0 ? "Text Search (Legacy)" : "");
        expected += c.cost;
    }
    EXPECT_EQ(log.call_types().size(), std::size(cases));  // counted as before
    EXPECT_NEAR(log.total_cost(), expected, 1e-9);
}

// A search result can replace a details call only if it holds every selected field that details
// would supply. Phone, website and opening hours are not among them, so one such box is enough to
// force a details call. Email does not block it, as the first row shows; in the row with website
// and email, it is the website that does.
TEST_F(PlacesClassicTest, SearchResultsServeOnlyWhenTheyCarryEveryBox) {
    fake.add_place(nlohmann::ordered_json::parse(R"({
        "place_id": "c1", "name": "Casa Ñoño", "formatted_phone_number": "913 65 09 47",
        "website": "https://casanono.es/", "formatted_address": "C. de Toledo, 83, Madrid",
        "rating": 4.0, "user_ratings_total": 97, "price_level": 3,
        "opening_hours": {"open_now": false, "weekday_text": ["Lunes: Cerrado"]}
    })"));
    fake.add_query("casas", {{"c1"}});
    using K = FieldKey;
    // The braces start every box as off, so the selection holds exactly the listed keys.
    auto with = [](std::initializer_list<FieldKey> on) {
        FieldSelection f{};
        for (FieldKey k : on) {
            f[static_cast<int>(k)] = true;
        }
        return f;
    };
    struct Case {
        FieldSelection fields;
        bool from_search;
    };
    const Case cases[] = {
        {with({K::title, K::address, K::place_id, K::rating, K::total_ratings, K::price_level,
               K::email}),
         true},
        {with({K::title}), true},
        {with({K::rating}), true},
        {with({K::title, K::phone}), false},
        {with({K::website, K::email}), false},
        {with({K::opening_hours}), false},
    };
    PlacesClient& places = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(details_field_list(c.fields));
        // The boxes are set before the search, and the record is asked for after it, since it is
        // built from what that search returned.
        settings.set_fields(c.fields);
        places.search_businesses("casas");
        const auto record = places.record_from_search("c1");
        ASSERT_EQ(record.has_value(), c.from_search);
        if (record) {
            // The shortcut must not change the output: with the same boxes on, both routes have to
            // give an equal record.
            EXPECT_EQ(record, places.get_business_details("c1"));
        }
    }
}

// The list keeps a fixed order whatever order the boxes are given in, so total_ratings with phone
// still puts the phone first. The name is requested even with no box on, and title, place_id and
// email add nothing to it. Rating also brings in user_ratings_total, but total_ratings does not
// bring in rating.
TEST(DetailsFieldList, FollowsTheBoxesInTheirOrder) {
    auto with = [](std::initializer_list<FieldKey> on) {
        FieldSelection f{};
        for (FieldKey k : on) {
            f[static_cast<int>(k)] = true;
        }
        return f;
    };
    using K = FieldKey;
    struct Case {
        FieldSelection fields;
        std::string expected;
    };
    const Case cases[] = {
        {with({}), "name"},
        {with({K::title, K::place_id, K::email}), "name"},
        {default_field_selection(),
         "name,formatted_phone_number,website,formatted_address,rating,user_ratings_total"},
        {with({K::total_ratings, K::phone}), "name,formatted_phone_number,user_ratings_total"},
        {with({K::rating}), "name,rating,user_ratings_total"},
        {with({K::price_level, K::opening_hours, K::address}),
         "name,formatted_address,opening_hours,price_level"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(details_field_list(c.fields), c.expected);
    }
}

TEST_F(PlacesClassicTest, DetailsBuildTheRecordFromTheBoxesOn) {
    fake.add_place(nlohmann::ordered_json::parse(R"({
        "place_id": "c1", "name": "Casa Ñoño", "formatted_phone_number": "913 65 09 47",
        "website": "https://casanono.es/", "formatted_address": "C. de Toledo, 83, Madrid",
        "rating": 4, "user_ratings_total": 97, "price_level": 1,
        "opening_hours": {"weekday_text": ["Lunes: 9:00\u202fAM – 5:00\u202fPM", "Martes: Cerrado"]}
    })"));
    fake.add_place({{"place_id", "c2"}, {"name", "Bar"}, {"rating", 4.0}});
    fake.add_place({{"place_id", "c3"}, {"name", "Bar"}, {"rating", 4.5}});

    FieldSelection all{};
    all.fill(true);
    all[static_cast<int>(FieldKey::fetched_at)] = false;  // the day, not the service's data
    settings.set_fields(all);
    BusinessData expected;
    expected.title = "Casa Ñoño";
    expected.phone = "913 65 09 47";
    expected.website = "https://casanono.es/";
    expected.address = "C. de Toledo, 83, Madrid";
    expected.place_id = "c1";
    // The JSON has 4 without a decimal point, so an integer is expected here, unlike the 4.0 of c2
    // below.
    expected.rating = Number{std::int64_t{4}};
    expected.total_ratings = 97;
    expected.opening_hours = "['Lunes: 9:00\\u202fAM – 5:00\\u202fPM', 'Martes: Cerrado']";
    expected.price_level = 1;
    EXPECT_EQ(client().get_business_details("c1"), expected);
    // With all these boxes on, url, geometry, types and business_status are requested too. The
    // stored place has none of them, so the expected record sets nothing for them.
    EXPECT_EQ(fake.requests(Endpoint::details).back().param("fields"),
              "name,formatted_phone_number,website,formatted_address,rating,user_ratings_total,"
              "opening_hours,price_level,url,geometry,types,business_status");

    // The number keeps its form: 4.0 stays a real, 4.5 too.
    EXPECT_EQ(client().get_business_details("c2")->rating, Number{4.0});
    EXPECT_EQ(client().get_business_details("c3")->rating, Number{4.5});
    // Hours asked for but absent give the empty list.
    EXPECT_EQ(client().get_business_details("c2")->opening_hours, "[]");

    // Rating off, total reviews on: the count is asked for and kept, the rating is not.
    FieldSelection some{};
    some[static_cast<int>(FieldKey::total_ratings)] = true;
    settings.set_fields(some);
    BusinessData only_count;
    only_count.title = "Casa Ñoño";
    only_count.total_ratings = 97;
    EXPECT_EQ(client().get_business_details("c1"), only_count);
    // Here total_ratings is on without rating, so the request names just the name and the count.
    EXPECT_EQ(fake.requests(Endpoint::details).back().target,
              "/maps/api/place/details/json?place_id=c1&key=" + std::string(TEST_KEY) +
                  "&fields=name%2Cuser_ratings_total");
    // c1 and c2 were each fetched twice and c3 once; repeated requests for the same place are
    // counted again.
    EXPECT_EQ(log.call_types().size(), 5u);
}

// A member of the wrong type is skipped on its own and the rest of the record is still built. Even
// a reply without a usable result gives a record, with an empty title and an empty hours list.
// Only a body that the parser rejects gives no record.
TEST_F(PlacesClassicTest, DetailsTreatMembersOfTheWrongTypeAsAbsent) {
    FieldSelection all{};
    all.fill(true);
    all[static_cast<int>(FieldKey::fetched_at)] = false;  // the day, not the service's data
    settings.set_fields(all);
    struct Case {
        std::string body;
        std::optional<BusinessData> expected;  // nothing: the parser refuses the body
    };
    auto record = [](std::string title, std::optional<std::string> hours) {
        BusinessData r;
        r.title = std::move(title);
        // None of the bodies contains a place_id, so the one in the record must come from the
        // argument of the call.
        r.place_id = "w";
        r.opening_hours = std::move(hours);
        return r;
    };
    // Expected for the first row: the count 12.0 is a whole number and is read as 12, whereas the
    // string "12" and the price level 2.5 in the next row are dropped.
    BusinessData counted = record("", "[]");
    counted.total_ratings = 12;
    counted.price_level = 2;
    // In the second row the hours keep just the strings "a" and "b". In the last, 1e400 is too
    // large for a double, so parsing itself fails and no record comes back.
    const Case cases[] = {
        {R"({"result":{"name":5,"rating":"4.5","website":[],"formatted_address":{},
             "formatted_phone_number":null,"user_ratings_total":12.0,"price_level":2,
             "opening_hours":{"weekday_text":"lunes"}}})",
         counted},
        {R"({"result":{"name":"A","user_ratings_total":"12","price_level":2.5,
             "opening_hours":{"weekday_text":["a", 3, null, {"x":1}, "b"]}}})",
         record("A", "['a', 'b']")},
        {R"({"result":{"name":"B","opening_hours":[]}})", record("B", "[]")},
        {R"({"result":[1,2,3],"status":"OK"})", record("", "[]")},
        {R"({"status":"NOT_FOUND"})", record("", "[]")},
        {R"("just a string")", record("", "[]")},
        {R"({"result":{"name":"C","rating":1e400}})", std::nullopt},
    };
    for (const auto& c : cases) {
        fake.fail_next(Fault::raw(c.body), Endpoint::details);
        EXPECT_EQ(client().get_business_details("w"), c.expected) << c.body;
    }
    // The body that failed to parse is the one row not counted as a call, and it also accounts for
    // the single log line checked next.
    EXPECT_EQ(log.call_types().size(), std::size(cases) - 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("⚠️ Error obteniendo detalles para place_id 'w': ", 0), 0u);
}

// Results that are not an array, or a top level that is not an object, are read as an empty page
// without an error line. A next_page_token that is a number or empty counts as no token, so paging
// stops.
TEST_F(PlacesClassicTest, SearchBodiesOfTheWrongShapeGiveNoEntries) {
    const char* bodies[] = {
        R"({"results":{"place_id":"a"},"status":"OK"})",
        R"({"results":"a","next_page_token":5})",
        R"([{"place_id":"a"}])",
        R"(null)",
        R"({"results":[],"next_page_token":""})",
    };
    for (const char* body : bodies) {
        fake.fail_next(Fault::raw(body), Endpoint::text_search);
        EXPECT_TRUE(client().search_businesses("q").empty()) << body;
    }
    EXPECT_EQ(fake.requests().size(), std::size(bodies));  // no further pages asked
    // A reply of the wrong shape still counts as one search call.
    EXPECT_EQ(log.call_types().size(), std::size(bodies));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace varnelo
