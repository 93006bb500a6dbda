/*
 * Checks the new Places service from the chosen boxes to the finished record. Plain tests cover
 * the pure steps first: the field mask built from a selection, the price tier that mask falls in,
 * and the reading of replies and refusals. Fixture tests then run the client against the fake
 * service and compare requests, costs and records. The field selection in the settings ties these
 * together, since it decides what is asked for, what a call costs and whether a search result can
 * stand in for a details request. Fixture tests must first switch the client to the new service,
 * by set_service or by a key check that settles on it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "places/places_new.h"
#include "places/places_prices.h"
#include "places/places_protocol_factory.h"
#include "support/field_selection.h"
#include "support/places_fixture.h"

namespace varnelo {
namespace {

using nlohmann::json;
using sim::Endpoint;
using sim::Fault;
using sim::KeyAccess;
using testing::all_fields;
using testing::fields_on;
using testing::PlacesFixture;
using testing::TEST_KEY;

using PlacesNewTest = PlacesFixture;

// The ten fields the program began with.
FieldSelection first_ten() {
    using K = FieldKey;
    // Ten keys, yet the mask expected for them below has nine entries: the email box asks the
    // service for nothing.
    return fields_on({K::title, K::phone, K::website, K::address, K::place_id, K::rating,
                      K::total_ratings, K::opening_hours, K::price_level, K::email});
}

// The mask has a fixed order, whatever order the boxes are given in, and displayName is in it even
// when no box is on. One box such as rating, phone or opening hours is enough to raise a details
// call from 0.017 to 0.020 and a search from 0.032 to 0.035.
TEST(PlacesNew, FieldMaskAndPriceFollowTheBoxes) {
    using K = FieldKey;
    struct Case {
        FieldSelection fields;
        std::string mask;  // Place Details; the search asks for the same under "places."
        double details_cost;
        double search_cost;
    };
    const Case cases[] = {
        {fields_on({}), "displayName", 0.017, 0.032},
        {fields_on({K::title, K::address, K::place_id, K::email}),
         "id,displayName,formattedAddress", 0.017, 0.032},
        {default_field_selection(),
         "displayName,nationalPhoneNumber,websiteUri,formattedAddress,rating,userRatingCount",
         0.020, 0.035},
        {fields_on({K::total_ratings}), "displayName,userRatingCount", 0.020, 0.035},
        {fields_on({K::opening_hours}), "displayName,regularOpeningHours.weekdayDescriptions",
         0.020, 0.035},
        {fields_on({K::price_level}), "displayName,priceLevel", 0.020, 0.035},
        {first_ten(),
         "id,displayName,nationalPhoneNumber,websiteUri,formattedAddress,rating,userRatingCount,"
         "regularOpeningHours.weekdayDescriptions,priceLevel",
         0.020, 0.035},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(new_details_field_mask(c.fields), c.mask);
        // The search mask starts with places.id even when the place id box is off, so the loop
        // skips id to avoid listing it twice. With title and address on, the result is
        // places.id,places.displayName,places.formattedAddress,nextPageToken; without the last
        // entry the reply would carry no token for the next page.
        std::string search_mask = "places.id";
        for (const auto& field : new_place_fields(c.fields)) {
            if (field != "id") {
                search_mask += ",places." + std::string(field);
            }
        }
        EXPECT_EQ(new_search_field_mask(c.fields), search_mask + ",nextPageToken");
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::places_new, "details", c.fields), c.details_cost);
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::places_new, "search", c.fields), c.search_cost);
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::legacy, "details", c.fields), 0.017);
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::legacy, "search", c.fields), 0.032);
    }
}

// One field of a high tier sets the price of the whole call. For places.id, places.displayName and
// places.websiteUri the web site decides: enterprise, 0.035.
TEST(PlacesNew, SkuIsTheHighestTierOfTheMask) {
    using S = PlacesSku;
    const auto search = PlacesCall::search;
    const auto details = PlacesCall::details;
    struct Case {
        PlacesCall call;
        const char* mask;
        PlacesSku sku;
        double price;
    };
    // The call matters as well as the mask: formattedAddress is pro in a search but essentials in
    // details. nextPageToken adds no cost, a space after a comma is ignored, and the wildcard or a
    // bare "places" counts as asking for everything, at the highest tier.
    const Case cases[] = {
        {search, "places.id", S::ids_only, 0.0},
        {search, "places.id,nextPageToken", S::ids_only, 0.0},
        {search, "places.id,places.formattedAddress,nextPageToken", S::pro, 0.032},
        {search, "places.location, places.types", S::pro, 0.032},
        {search, "places.id,places.googleMapsUri,places.businessStatus", S::pro, 0.032},
        {search, "places.id,places.displayName,places.websiteUri,nextPageToken", S::enterprise,
         0.035},
        {search, "places.regularOpeningHours.weekdayDescriptions", S::enterprise, 0.035},
        {search, "places.reviews", S::enterprise_atmosphere, 0.040},
        {search, "*", S::enterprise_atmosphere, 0.040},
        {search, "places", S::enterprise_atmosphere, 0.040},
        {details, "id", S::ids_only, 0.0},
        {details, "id,formattedAddress,location", S::essentials, 0.005},
        {details, "types,viewport", S::essentials, 0.005},
        {details, "id,displayName,formattedAddress", S::pro, 0.017},
        {details, "priceLevel", S::enterprise, 0.020},
        {details, "displayName,userRatingCount", S::enterprise, 0.020},
        {details, "editorialSummary", S::enterprise_atmosphere, 0.025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(new_mask_sku(c.call, c.mask), c.sku);
        EXPECT_DOUBLE_EQ(sku_price(PlacesService::places_new, c.call, c.sku), c.price);
    }
    // The classic service bills each call at one rate, whatever it asks for.
    EXPECT_DOUBLE_EQ(sku_price(PlacesService::legacy, search, S::ids_only), 0.032);
    EXPECT_DOUBLE_EQ(sku_price(PlacesService::legacy, details, S::enterprise), 0.017);
    // The stand-in's billing names are the price list's.
    for (const auto& price : PLACES_PRICES) {
        // Compares addresses, so the lookup must return the entry of the list itself and two
        // entries may not share a name. The loop variable has to be a reference, or its address
        // would be that of a local copy.
        EXPECT_EQ(find_price(price.name), &price);
    }
}

// A Places field missing from the price list counts at the highest tier: every one a box asks
// for is listed, so none is priced that way by mistake.
TEST(PlacesNew, EveryPlacesFieldOfTheBoxesHasItsTier) {
    // Boxes without a Places field, such as email, simply run the inner loop zero times.
    for (const auto& info : FIELD_TABLE) {
        for (const std::string_view field : new_fields_of(info.key)) {
            SCOPED_TRACE(field);
            // The comparison relies on the tiers being declared from cheapest to dearest. The
            // field is passed without the "places." prefix even for a search, so the tier lookup
            // has to accept both forms.
            EXPECT_LT(new_mask_sku(PlacesCall::search, field), PlacesSku::enterprise_atmosphere);
            EXPECT_LT(new_mask_sku(PlacesCall::details, field), PlacesSku::enterprise_atmosphere);
        }
    }
}

// Names must match exactly, including case. Unspecified and unknown names give no value rather
// than 0, because 0 already means free.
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

// Replies with missing or wrongly typed members must still give a record: whatever cannot be read
// is left out, and the rest is kept.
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
    // What an empty reply gives: the place id comes from the argument, not the reply, and the
    // hours become an empty list. A displayName that is a string instead of an object leaves the
    // same record.
    BusinessData bare;
    bare.place_id = "n1";
    bare.opening_hours = "[]";
    // Starts from the bare record, so members absent or unusable in its reply keep those values: a
    // numeric priceLevel, a userRatingCount sent as text and a null web site are dropped, as is
    // the number 1 in the list of hours.
    BusinessData odd = bare;
    odd.title = "Bar";
    // The explicit integer type makes this a whole-number rating, matching the 4 in the reply as
    // opposed to 4.0.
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

// The machine-readable reason decides when there is one; otherwise the wording of the message has
// to do. The first and sixth bodies both mean that the API is not enabled, one by reason and one
// by message alone.
TEST(PlacesNew, RefusalBodiesAreRead) {
    struct Case {
        const char* body;
        KeyRefusal refusal;
    };
    // A null reason leaves out the details member altogether, which is how a body that has only a
    // message is made.
    auto error = [](const char* reason, const char* message) {
        json e = {{"code", 403}, {"message", message}, {"status", "PERMISSION_DENIED"}};
        if (reason != nullptr) {
            // json::array makes the outer braces a list holding one object; the two inner pairs
            // become that object's members.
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
    // Matched to the bodies by index. The loop runs over the length of the bodies, so a body added
    // without its expected value would read past the end of this array. The last two bodies are
    // valid JSON of the wrong shape and must give "other" instead of an exception.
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

// The key works on the new service alone, so the automatic check has to settle on it and leave the
// client set to it for later calls.
TEST_F(PlacesNewTest, KeyCheckOfTheNewServiceAsksOnlyForIds) {
    fake.set_default_access(KeyAccess::new_only);
    ASSERT_TRUE(client().check_api_key(ServiceChoice::automatic).valid);
    const auto requests = fake.requests(Endpoint::new_text_search);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("X-Goog-Api-Key"), TEST_KEY);
    // A mask of ids alone falls in the tier priced at 0.0, so checking a key costs nothing.
    EXPECT_EQ(requests[0].header("X-Goog-FieldMask"), "places.id");
    EXPECT_EQ(json::parse(requests[0].body)["textQuery"], "test");
    EXPECT_TRUE(requests[0].params.empty());  // the key travels in a header only
    EXPECT_EQ(client().service(), PlacesService::places_new);
}

TEST_F(PlacesNewTest, SearchPagesWithTheSameLimitsWaitsAndCounting) {
    const auto ids = add_places(0, 25);
    fake.add_query("restaurantes Madrid Centro",
                   {{ids.begin(), ids.begin() + 20}, {ids.begin() + 20, ids.end()}});
    // A place without a name, used near the end to show the substitute title "Sin nombre" in the
    // entry.
    fake.add_place({{"place_id", "sin-nombre"}});
    fake.add_query("anónimos", {{"sin-nombre"}});
    client().set_service(PlacesService::places_new);

    // Title and address keep the mask in the pro tier, which the costs and the billing name below
    // depend on; a phone or web site box would raise them.
    settings.set_fields(fields_on({FieldKey::title, FieldKey::address}));
    const auto entries = client().search_businesses("restaurantes Madrid Centro");
    ASSERT_EQ(entries.size(), 25u);
    EXPECT_EQ(entries[24], (SearchEntry{"p24", "Lugar 24"}));
    EXPECT_TRUE(sleeper.waits().empty());  // the new service's token is used at once
    EXPECT_EQ(log.call_types(), (std::vector<std::string>{"search", "search"}));
    // Two pages at 0.032 each. The total is a sum of doubles, hence the small tolerance.
    EXPECT_NEAR(log.total_cost(), 2 * 0.032, 1e-9);

    const auto requests = fake.requests(Endpoint::new_text_search);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/places:searchText");
    EXPECT_EQ(requests[0].header("X-Goog-FieldMask"),
              "places.id,places.displayName,places.formattedAddress,nextPageToken");
    EXPECT_EQ(requests[0].sku, "Text Search Pro");
    EXPECT_EQ(requests[0].header("X-Goog-Api-Key"), TEST_KEY);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Compared as text, not as parsed JSON, so the order of the members is fixed as well.
    EXPECT_EQ(requests[0].body,
              R"({"textQuery":"restaurantes Madrid Centro","pageSize":20,"languageCode":"es"})");
    // The token is made up by the fake and cannot be written down in advance, so it is taken from
    // the request and put back into the expected text. The presence check must come first:
    // operator[] on a const json with a missing key is undefined.
    const json second = json::parse(requests[1].body);
    ASSERT_TRUE(second.contains("pageToken"));
    EXPECT_EQ(requests[1].body, R"({"textQuery":"restaurantes Madrid Centro","pageSize":20,)"
                                R"("pageToken":)" +
                                    second["pageToken"].dump() + R"(,"languageCode":"es"})");

    // The limit and the two boxes stay in force for the searches below, which return fewer than
    // five entries anyway.
    settings.set_text(Setting::max_results, "5");
    fake.clear_requests();
    EXPECT_EQ(client().search_businesses("restaurantes Madrid Centro").size(), 5u);
    EXPECT_EQ(fake.requests().size(), 1u);

    EXPECT_EQ(client().search_businesses("anónimos"),
              (std::vector<SearchEntry>{{"sin-nombre", "Sin nombre"}}));
    EXPECT_TRUE(client().search_businesses("nada").empty());  // {} from the service
    // Neither a nameless place nor a query without results is a reason to log anything.
    EXPECT_TRUE(log.lines().empty());
}

// The places are given once, in the classic format, and read through both services. The records
// must be equal although names, nesting and the form of the price level differ between the two
// replies.
TEST_F(PlacesNewTest, DetailsGiveTheSameRecordsAsTheClassicService) {
    fake.add_place(nlohmann::ordered_json::parse(R"({
        "place_id": "c1", "name": "Casa Ñoño", "formatted_phone_number": "913 65 09 47",
        "website": "https://casanono.es/", "formatted_address": "C. de Toledo, 83, Madrid",
        "rating": 4.0, "user_ratings_total": 97, "price_level": 3,
        "opening_hours": {"weekday_text": ["Lunes: 9:00\u202fAM – 5:00\u202fPM", "it's"]}
    })"));
    // Most members are missing here and the rating is a whole number, so absent values and the
    // kind of number must also come out alike.
    fake.add_place({{"place_id", "c2"}, {"name", "Bar"}, {"rating", 5}});
    const FieldSelection selections[] = {all_fields(), default_field_selection(), fields_on({}),
                                         fields_on({FieldKey::total_ratings, FieldKey::place_id})};
    PlacesClient& places = client();
    for (const auto& fields : selections) {
        settings.set_fields(fields);
        for (const char* id : {"c1", "c2"}) {
            SCOPED_TRACE(new_details_field_mask(fields) + " " + id);
            // The same client is switched back and forth, so a service choice must take effect at
            // the next call.
            places.set_service(PlacesService::legacy);
            const auto classic = places.get_business_details(id);
            places.set_service(PlacesService::places_new);
            const auto renewed = places.get_business_details(id);
            // Both results must exist before they are dereferenced below.
            ASSERT_TRUE(classic);
            ASSERT_TRUE(renewed);
            EXPECT_EQ(*renewed, *classic);
            const auto request = fake.requests(Endpoint::new_details).back();
            EXPECT_EQ(request.target, std::string("/v1/places/") + id + "?languageCode=es");
            EXPECT_EQ(request.header("X-Goog-FieldMask"), new_details_field_mask(fields));
        }
    }
    // Four selections, two places and two services: 4 * 2 * 2 = 16 counted calls.
    EXPECT_EQ(log.call_types().size(), 16u);
    EXPECT_TRUE(log.lines().empty());
}

// On the new service a search already asks for the fields of the chosen boxes, so the client can
// build the full record from its result. Each such record is compared with the one a real details
// request returns.
TEST_F(PlacesNewTest, SearchResultsGiveTheDetailsRecordWithoutADetailsRequest) {
    fake.add_place(nlohmann::ordered_json::parse(R"({
        "place_id": "c1", "name": "Casa Ñoño", "formatted_phone_number": "913 65 09 47",
        "website": "https://casanono.es/", "formatted_address": "C. de Toledo, 83, Madrid",
        "rating": 4.0, "user_ratings_total": 97, "price_level": 3,
        "opening_hours": {"open_now": true, "weekday_text": ["Lunes: 9:00\u202fAM – 5:00\u202fPM"]}
    })"));
    fake.add_place({{"place_id", "c2"}, {"name", "Bar"}, {"rating", 5}});
    fake.add_query("casas", {{"c1", "c2"}});
    PlacesClient& places = client();
    places.set_service(PlacesService::places_new);
    const FieldSelection selections[] = {first_ten(), default_field_selection(), fields_on({}),
                                         fields_on({FieldKey::total_ratings, FieldKey::place_id})};
    for (const auto& fields : selections) {
        SCOPED_TRACE(new_search_field_mask(fields));
        settings.set_fields(fields);
        // Clears the previous selection's requests, so that the count at the end of the round
        // covers this search alone.
        fake.clear_requests();
        ASSERT_EQ(places.search_businesses("casas").size(), 2u);
        for (const char* id : {"c1", "c2"}) {
            const auto from_search = places.record_from_search(id);
            ASSERT_TRUE(from_search) << id;
            // Compares the optionals themselves; the assertion before it rules out a match between
            // two empty ones.
            EXPECT_EQ(from_search, places.get_business_details(id)) << id;
        }
        EXPECT_EQ(fake.requests(Endpoint::new_text_search).size(), 1u);
    }

    // A box turned on after the search asks for what the search did not bring: details then.
    settings.set_fields(fields_on({FieldKey::address}));
    // The entries are ignored: the search is run for the records it leaves behind in the client.
    places.search_businesses("casas");
    EXPECT_TRUE(places.record_from_search("c1"));
    settings.set_fields(fields_on({FieldKey::address, FieldKey::phone}));
    // A stored result serves only while it covers every box now on. The search brought address but
    // not phone, so no record is given and the caller has to ask for details, instead of getting a
    // record that lacks the phone.
    EXPECT_FALSE(places.record_from_search("c1"));
    settings.set_fields(fields_on({}));
    EXPECT_TRUE(places.record_from_search("c1"));  // fewer boxes: still covered
    // An id that no search returned gives an empty result, not a blank record.
    EXPECT_FALSE(places.record_from_search("nunca-buscado"));
    EXPECT_TRUE(log.lines().empty());
}

// Unlike the classic service, the new one gets no wait before each page; the client waits only
// after a token has been refused.
TEST_F(PlacesNewTest, ATokenNotYetValidIsRetriedOnceAfterTwoSeconds) {
    const auto ids = add_places(0, 45);
    fake.add_query("q", {{ids.begin(), ids.begin() + 20},
                         {ids.begin() + 20, ids.begin() + 40},
                         {ids.begin() + 40, ids.end()}});
    client().set_service(PlacesService::places_new);
    const Fault not_ready = Fault::raw(
        R"({"error":{"code":400,"message":"The provided page token is invalid or not yet valid.",)"
        R"("status":"INVALID_ARGUMENT"}})",
        400);
    fake.fail_next(not_ready, Endpoint::new_text_search, 1, 1);  // the second page, once
    EXPECT_EQ(client().search_businesses("q").size(), 45u);
    EXPECT_EQ(sleeper.waits(), std::vector<double>{2.0});
    // First page, refused second page, its retry, third page: four requests, three of them
    // counted.
    EXPECT_EQ(fake.requests(Endpoint::new_text_search).size(), 4u);
    EXPECT_EQ(log.call_types().size(), 3u);  // the refused request is neither counted nor billed
    EXPECT_EQ(fake.requests(Endpoint::new_text_search)[1].sku, "");

    // Refused twice: the search ends with what it has, as for any other error.
    fake.fail_next(not_ready, Endpoint::new_text_search, 2, 1);
    // Both the second page and its retry are refused, so just the first 20 places remain.
    EXPECT_EQ(client().search_businesses("q").size(), 20u);
    EXPECT_TRUE(log.contains("❌ Error HTTP 400: "));
}

// The id becomes one segment of the URL path. Unescaped, its slash would start a new segment, the
// question mark would begin the query and the hash would cut off the rest; the space is not
// allowed at all.
TEST_F(PlacesNewTest, PlaceIdCannotChangeTheAddress) {
    fake.add_place({{"place_id", "a/b?c#d e"}, {"name", "Raro"}});
    client().set_service(PlacesService::places_new);
    const auto record = client().get_business_details("a/b?c#d e");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "Raro");
    EXPECT_EQ(fake.requests(Endpoint::new_details).back().target,
              "/v1/places/a%2Fb%3Fc%23d%20e?languageCode=es");

    // Dots normally need no escaping, but a segment of two dots means "one level up" and could be
    // folded away, turning the request into one for /v1/. They are therefore written as %2E%2E. No
    // such place was added, so the result is empty.
    EXPECT_FALSE(client().get_business_details(".."));
    EXPECT_EQ(fake.requests().back().target, "/v1/places/%2E%2E?languageCode=es");
}

// The whole run of a user whose key works on the new service alone: check, search, details. No
// call to set_service is made, so the later calls depend on the check having chosen the service.
TEST_F(PlacesNewTest, DemoKeyOfANewProjectRunsOnTheNewService) {
    fake.set_key_access("clave-solo-new", KeyAccess::new_only);
    const auto ids = add_places(0, 2);
    fake.add_query("bares", {ids});
    // Must come before the check, as the access rule above is tied to this key.
    api_key.set(std::string("clave-solo-new"));

    ASSERT_TRUE(client().check_api_key(ServiceChoice::automatic).valid);
    const auto entries = client().search_businesses("bares");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(client().get_business_details(entries[0].place_id));
    // Nothing went to the classic service.
    EXPECT_TRUE(fake.requests(Endpoint::text_search).empty());
    EXPECT_TRUE(fake.requests(Endpoint::details).empty());
    // Phone and web site among the boxes: Enterprise search and details; the check is free.
    EXPECT_NEAR(log.total_cost(), 0.035 + 0.020, 1e-9);
}

}  // namespace
}  // namespace varnelo
