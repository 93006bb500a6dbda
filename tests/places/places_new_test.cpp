#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/places_new.h"
#include "places/places_fixture.h"

namespace varnelo {
namespace {

using nlohmann::json;
using sim::Endpoint;
using sim::Fault;
using sim::KeyAccess;
using testing::PlacesFixture;
using testing::TEST_KEY;

using PlacesNewTest = PlacesFixture;

FieldSelection with(std::initializer_list<FieldKey> on) {
    FieldSelection f{};
    for (FieldKey k : on) {
        f[static_cast<int>(k)] = true;
    }
    return f;
}

FieldSelection all_fields() {
    FieldSelection f{};
    f.fill(true);
    return f;
}

TEST(PlacesNew, FieldMaskAndPriceFollowTheBoxes) {
    using K = FieldKey;
    struct Case {
        FieldSelection fields;
        std::string mask;
        double cost;
    };
    const Case cases[] = {
        {with({}), "displayName", 0.017},
        {with({K::title, K::address, K::place_id, K::email}), "id,displayName,formattedAddress",
         0.017},
        {default_field_selection(),
         "displayName,nationalPhoneNumber,websiteUri,formattedAddress,rating,userRatingCount",
         0.020},
        {with({K::total_ratings}), "displayName,userRatingCount", 0.020},
        {with({K::opening_hours}), "displayName,regularOpeningHours.weekdayDescriptions", 0.020},
        {with({K::price_level}), "displayName,priceLevel", 0.020},
        {all_fields(),
         "id,displayName,nationalPhoneNumber,websiteUri,formattedAddress,rating,userRatingCount,"
         "regularOpeningHours.weekdayDescriptions,priceLevel",
         0.020},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(new_details_field_mask(c.fields), c.mask);
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::places_new, "details", c.fields), c.cost)
            << c.mask;
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::legacy, "details", c.fields), 0.017) << c.mask;
    }
    EXPECT_DOUBLE_EQ(call_cost(PlacesService::places_new, "search", {}), 0.032);
    EXPECT_DOUBLE_EQ(call_cost(PlacesService::legacy, "search", {}), 0.017);
}

TEST(PlacesNew, PriceLevelNamesMapToTheClassicIntegers) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"PRICE_LEVEL_FREE", 0},
        {"PRICE_LEVEL_INEXPENSIVE", 1},
        {"PRICE_LEVEL_MODERATE", 2},
        {"PRICE_LEVEL_EXPENSIVE", 3},
        {"PRICE_LEVEL_VERY_EXPENSIVE", 4},
        {"PRICE_LEVEL_UNSPECIFIED", std::nullopt},
        {"price_level_moderate", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, level] : cases) {
        EXPECT_EQ(price_level_from_name(name), level) << name;
    }
}

TEST(PlacesNew, ReplyMapsToTheSameRecord) {
    struct Case {
        const char* reply;
        BusinessData expected;
    };
    BusinessData full;
    full.title = "Café Lumbre";
    full.phone = "915 23 80 41";
    full.website = "http://127.0.0.10:8089/";
    full.address = "C. de San Vicente Ferrer, 33, Madrid";
    full.place_id = "n1";
    full.rating = Number{4.6};
    full.total_ratings = 911;
    full.opening_hours = "['lunes: 7:30–20:00', 'Sunday: 9:00\\u202fAM – 2:00\\u202fPM']";
    full.price_level = 1;
    BusinessData bare;
    bare.place_id = "n1";
    bare.opening_hours = "[]";
    BusinessData odd = bare;
    odd.title = "Bar";
    odd.rating = Number{std::int64_t{4}};
    odd.opening_hours = "['a']";
    const Case cases[] = {
        {R"({"id":"n1","displayName":{"text":"Café Lumbre","languageCode":"es"},
             "nationalPhoneNumber":"915 23 80 41","websiteUri":"http://127.0.0.10:8089/",
             "formattedAddress":"C. de San Vicente Ferrer, 33, Madrid","rating":4.6,
             "userRatingCount":911,"priceLevel":"PRICE_LEVEL_INEXPENSIVE",
             "regularOpeningHours":{"openNow":true,"weekdayDescriptions":
               ["lunes: 7:30–20:00","Sunday: 9:00\u202fAM – 2:00\u202fPM"]}})",
         full},
        {R"({})", bare},
        {R"({"displayName":"Bar"})", bare},
        {R"({"displayName":{"text":"Bar"},"rating":4,"priceLevel":2,"userRatingCount":"9",
             "regularOpeningHours":{"weekdayDescriptions":["a",1]},"websiteUri":null})",
         odd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(business_from_new_details(json::parse(c.reply), "n1", all_fields()), c.expected)
            << c.reply;
    }
}

TEST(PlacesNew, RefusalBodiesAreRead) {
    struct Case {
        const char* body;
        KeyRefusal refusal;
    };
    auto error = [](const char* reason, const char* message) {
        json e = {{"code", 403}, {"message", message}, {"status", "PERMISSION_DENIED"}};
        if (reason != nullptr) {
            e["details"] = json::array(
                {{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"}, {"reason", reason}}});
        }
        return json{{"error", e}}.dump();
    };
    const std::string bodies[] = {
        error("SERVICE_DISABLED", "Places API (New) has not been used in project 1"),
        error("BILLING_DISABLED", "This API method requires billing to be enabled."),
        error("API_KEY_SERVICE_BLOCKED", "Requests to this API ... are blocked."),
        error("API_KEY_HTTP_REFERRER_BLOCKED", "Requests from referer <empty> are blocked."),
        error("API_KEY_INVALID", "API key not valid. Please pass a valid API key."),
        error(nullptr, "Places API (New) has not been used in project 1 before or it is disabled."),
        error(nullptr, "Something else."),
        R"({"error":"text"})",
        R"([1])",
    };
    const KeyRefusal expected[] = {
        KeyRefusal::api_not_enabled, KeyRefusal::billing_disabled,
        KeyRefusal::key_restricted,  KeyRefusal::key_restricted,
        KeyRefusal::key_invalid,     KeyRefusal::api_not_enabled,
        KeyRefusal::other,           KeyRefusal::other,
        KeyRefusal::other,
    };
    for (std::size_t i = 0; i < std::size(bodies); ++i) {
        EXPECT_EQ(classify_new_refusal(json::parse(bodies[i])), expected[i]) << bodies[i];
    }
}

TEST_F(PlacesNewTest, KeyCheckOfTheNewServiceAsksOnlyForIds) {
    fake.set_default_access(KeyAccess::new_only);
    ASSERT_TRUE(client().validate_api_key());
    const auto requests = fake.requests(Endpoint::new_text_search);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("X-Goog-Api-Key"), TEST_KEY);
    EXPECT_EQ(requests[0].header("X-Goog-FieldMask"), "places.id");
    EXPECT_EQ(json::parse(requests[0].body)["textQuery"], "test");
    EXPECT_TRUE(requests[0].params.empty());  // the key travels in a header only
    EXPECT_EQ(client().service(), PlacesService::places_new);
}

TEST_F(PlacesNewTest, SearchPagesWithTheSameLimitsWaitsAndCounting) {
    const auto ids = add_places(0, 25);
    fake.add_query("restaurantes Madrid Centro",
                   {{ids.begin(), ids.begin() + 20}, {ids.begin() + 20, ids.end()}});
    fake.add_place({{"place_id", "sin-nombre"}});
    fake.add_query("anónimos", {{"sin-nombre"}});
    client().set_service(PlacesService::places_new);

    const auto entries = client().search_businesses("restaurantes Madrid Centro");
    ASSERT_EQ(entries.size(), 25u);
    EXPECT_EQ(entries[24], (SearchEntry{"p24", "Lugar 24"}));
    EXPECT_EQ(sleeper.waits(), std::vector<double>{2.0});
    EXPECT_EQ(log.call_types(), (std::vector<std::string>{"search", "search"}));
    EXPECT_NEAR(log.total_cost(), 2 * 0.032, 1e-9);

    const auto requests = fake.requests(Endpoint::new_text_search);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/places:searchText");
    EXPECT_EQ(requests[0].header("X-Goog-FieldMask"), "places.id,places.displayName,nextPageToken");
    EXPECT_EQ(requests[0].header("X-Goog-Api-Key"), TEST_KEY);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"textQuery":"restaurantes Madrid Centro","pageSize":20,"languageCode":"es"})");
    const json second = json::parse(requests[1].body);
    ASSERT_TRUE(second.contains("pageToken"));
    EXPECT_EQ(requests[1].body, R"({"textQuery":"restaurantes Madrid Centro","pageSize":20,)"
                                R"("pageToken":)" +
                                    second["pageToken"].dump() + R"(,"languageCode":"es"})");

    settings.set_text(Setting::max_results, "5");
    fake.clear_requests();
    EXPECT_EQ(client().search_businesses("restaurantes Madrid Centro").size(), 5u);
    EXPECT_EQ(fake.requests().size(), 1u);

    EXPECT_EQ(client().search_businesses("anónimos"),
              (std::vector<SearchEntry>{{"sin-nombre", "Sin nombre"}}));
    EXPECT_TRUE(client().search_businesses("nada").empty());  // {} from the service
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlacesNewTest, DetailsGiveTheSameRecordsAsTheClassicService) {
    fake.add_place(nlohmann::ordered_json::parse(R"({
        "place_id": "c1", "name": "Casa Ñoño", "formatted_phone_number": "913 65 09 47",
        "website": "https://casanono.es/", "formatted_address": "C. de Toledo, 83, Madrid",
        "rating": 4.0, "user_ratings_total": 97, "price_level": 3,
        "opening_hours": {"weekday_text": ["Lunes: 9:00\u202fAM – 5:00\u202fPM", "it's"]}
    })"));
    fake.add_place({{"place_id", "c2"}, {"name", "Bar"}, {"rating", 5}});
    const FieldSelection selections[] = {all_fields(), default_field_selection(), with({}),
                                         with({FieldKey::total_ratings, FieldKey::place_id})};
    PlacesClient& places = client();
    for (const auto& fields : selections) {
        settings.set_fields(fields);
        for (const char* id : {"c1", "c2"}) {
            SCOPED_TRACE(new_details_field_mask(fields) + " " + id);
            places.set_service(PlacesService::legacy);
            const auto classic = places.get_business_details(id);
            places.set_service(PlacesService::places_new);
            const auto renewed = places.get_business_details(id);
            ASSERT_TRUE(classic);
            ASSERT_TRUE(renewed);
            EXPECT_EQ(*renewed, *classic);
            const auto request = fake.requests(Endpoint::new_details).back();
            EXPECT_EQ(request.target, std::string("/v1/places/") + id + "?languageCode=es");
            EXPECT_EQ(request.header("X-Goog-FieldMask"), new_details_field_mask(fields));
        }
    }
    EXPECT_EQ(log.call_types().size(), 16u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlacesNewTest, PlaceIdCannotChangeTheAddress) {
    fake.add_place({{"place_id", "a/b?c#d e"}, {"name", "Raro"}});
    client().set_service(PlacesService::places_new);
    const auto record = client().get_business_details("a/b?c#d e");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "Raro");
    EXPECT_EQ(fake.requests(Endpoint::new_details).back().target,
              "/v1/places/a%2Fb%3Fc%23d%20e?languageCode=es");

    EXPECT_FALSE(client().get_business_details(".."));
    EXPECT_EQ(fake.requests().back().target, "/v1/places/%2E%2E?languageCode=es");
}

TEST_F(PlacesNewTest, DemoKeyOfANewProjectRunsOnTheNewService) {
    fake.set_key_access("clave-solo-new", KeyAccess::new_only);
    const auto ids = add_places(0, 2);
    fake.add_query("bares", {ids});
    api_key.set(std::string("clave-solo-new"));

    ASSERT_TRUE(client().validate_api_key());
    const auto entries = client().search_businesses("bares");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(client().get_business_details(entries[0].place_id));
    // Nothing went to the classic service after the check.
    EXPECT_EQ(fake.requests(Endpoint::text_search).size(), 1u);
    EXPECT_TRUE(fake.requests(Endpoint::details).empty());
    EXPECT_NEAR(log.total_cost(), 0.032 + 0.020, 1e-9);
}

}  // namespace
}  // namespace varnelo
