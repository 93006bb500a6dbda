// The later fields on both services: what each selection asks for and costs, and how the
// replies are read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "places/places_classic.h"
#include "places/places_new.h"
#include "places/places_prices.h"
#include "places/places_protocol_factory.h"
#include "support/field_selection.h"
#include "support/places_fixture.h"

namespace varnelo {
namespace {

using nlohmann::json;
using sim::Endpoint;
using testing::fields_on;
using testing::PlacesFixture;

using ExtraFieldsPlacesTest = PlacesFixture;

// Each row runs one selection through the classic field list, both masks of the new service and
// the price table. The strings are compared whole, so the order of the fields counts as well as
// their presence. The name is requested even when the title box is off, as in the first row.
TEST(ExtraFieldsPlaces, RequestsAskOnlyForWhatTheBoxesNeed) {
    using K = FieldKey;
    struct Case {
        FieldSelection fields;
        const char* classic_fields;  // classic Place Details `fields`
        const char* mask;            // Place Details (New); the search asks the same under places.
        // Prices are for one call to the new service. The extra fields leave them at 0.017 and
        // 0.032; the last row, which adds the default selection, comes to 0.020 and 0.035.
        double details_cost;
        double search_cost;
        bool classic_search_covers;  // the classic Text Search result holds it all
    };
    // The search phrase adds nothing to any request, so its row asks for the name alone. Category
    // asks the new service for two fields, since the display name may be unusable and the type
    // codes are then needed. The map link is what makes the classic search insufficient, in the
    // first row and again in the last.
    const Case cases[] = {
        {fields_on({K::maps_url}), "name,url", "displayName,googleMapsUri", 0.017, 0.032, false},
        {fields_on({K::coordinates}), "name,geometry", "displayName,location", 0.017, 0.032, true},
        {fields_on({K::category}), "name,types", "displayName,primaryTypeDisplayName,types", 0.017,
         0.032, true},
        {fields_on({K::business_status}), "name,business_status", "displayName,businessStatus",
         0.017, 0.032, true},
        {fields_on({K::search_phrase}), "name", "displayName", 0.017, 0.032, true},
        {fields_on({K::title, K::coordinates, K::category, K::business_status, K::search_phrase}),
         "name,geometry,types,business_status",
         "displayName,location,primaryTypeDisplayName,types,businessStatus", 0.017, 0.032, true},
        {fields_on({K::maps_url, K::coordinates, K::category, K::business_status, K::search_phrase},
                   default_field_selection()),
         "name,formatted_phone_number,website,formatted_address,rating,user_ratings_total,url,"
         "geometry,types,business_status",
         "displayName,nationalPhoneNumber,websiteUri,formattedAddress,rating,userRatingCount,"
         "googleMapsUri,location,primaryTypeDisplayName,types,businessStatus",
         0.020, 0.035, false},
    };
    const PlacesProtocol& classic = places_protocol(PlacesService::legacy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(details_field_list(c.fields), c.classic_fields);
        EXPECT_EQ(new_details_field_mask(c.fields), c.mask);
        // Builds the search mask from the same field list as the details mask. For the map link
        // this gives places.id,places.displayName,places.googleMapsUri,nextPageToken. The page
        // token belongs to the reply and not to a place, so it takes no prefix.
        std::string search_mask = "places.id";
        for (const auto& field : new_place_fields(c.fields)) {
            search_mask += ",places." + std::string(field);
        }
        EXPECT_EQ(new_search_field_mask(c.fields), search_mask + ",nextPageToken");
        // The comparison allows for rounding in the last digits, so a price reached by arithmetic
        // still matches its literal.
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::places_new, "details", c.fields), c.details_cost);
        EXPECT_DOUBLE_EQ(call_cost(PlacesService::places_new, "search", c.fields), c.search_cost);
        EXPECT_EQ(classic.search_covers(c.fields, c.fields), c.classic_search_covers);
    }
}

TEST(ExtraFieldsPlaces, RepliesOfEachServiceAreRead) {
    // The title box is left out on purpose: the expected records carry a title all the same, so it
    // is read whatever the selection.
    const FieldSelection extra =
        fields_on({FieldKey::maps_url, FieldKey::coordinates, FieldKey::category,
                   FieldKey::business_status, FieldKey::search_phrase});
    BusinessData full;
    full.title = "Casa Lucio";
    full.maps_url = "https://maps.google.com/?cid=42";
    // The replies write the latitude with decimals and the longitude as -3, so one Number holds a
    // double and the other an integer.
    full.coordinates = Coordinates{Number{40.4124}, Number{std::int64_t{-3}}};
    full.category = "restaurant";
    full.business_status = BusinessStatus::closed_temporarily;
    BusinessData bare;
    bare.title = "Casa Lucio";
    struct Case {
        const char* classic;
        const char* renewed;
        // Each service has its own expected record because the same place can differ in category:
        // the classic reply has just the code "restaurant", while the new one may also bring a
        // display name.
        BusinessData classic_record;
        BusinessData new_record;
    };
    BusinessData spanish = full;
    // The display name is marked "es", so it wins over the first type code.
    spanish.category = "Restaurante";
    BusinessData odd = bare;
    odd.category = "bar";  // the first string of types
    // In the last row the classic position lacks a longitude and the new one gives its latitude as
    // text, so both are dropped. The number in types is skipped to reach "bar", the empty display
    // name gives way to that code, and the two unrecognised statuses leave the field unset.
    const Case cases[] = {
        {R"({"name":"Casa Lucio","url":"https://maps.google.com/?cid=42",
             "geometry":{"location":{"lat":40.4124,"lng":-3},"viewport":{}},
             "types":["restaurant","food"],"business_status":"CLOSED_TEMPORARILY"})",
         R"({"displayName":{"text":"Casa Lucio"},"googleMapsUri":"https://maps.google.com/?cid=42",
             "location":{"latitude":40.4124,"longitude":-3},"types":["restaurant","food"],
             "primaryTypeDisplayName":{"text":"Restaurante","languageCode":"es"},
             "businessStatus":"CLOSED_TEMPORARILY"})",
         full, spanish},
        // A display name in another language gives way to the type's code.
        {R"({"name":"Casa Lucio","url":"https://maps.google.com/?cid=42",
             "geometry":{"location":{"lat":40.4124,"lng":-3}},"types":["restaurant"],
             "business_status":"CLOSED_TEMPORARILY"})",
         R"({"displayName":{"text":"Casa Lucio"},"googleMapsUri":"https://maps.google.com/?cid=42",
             "location":{"latitude":40.4124,"longitude":-3},"types":["restaurant"],
             "primaryTypeDisplayName":{"text":"Restaurant","languageCode":"en"},
             "businessStatus":"CLOSED_TEMPORARILY"})",
         full, full},
        {R"({"name":"Casa Lucio"})", R"({"displayName":{"text":"Casa Lucio"}})", bare, bare},
        // Members of the wrong shape count as absent; half a position is no position.
        {R"({"name":"Casa Lucio","url":7,"geometry":{"location":{"lat":40.4}},
             "types":[1,"bar"],"business_status":"BUSINESS_STATUS_UNSPECIFIED"})",
         R"({"displayName":{"text":"Casa Lucio"},"googleMapsUri":null,
             "location":{"latitude":"40.4","longitude":-3},"types":[1,"bar"],
             "primaryTypeDisplayName":{"text":""},"businessStatus":"UNKNOWN"})",
         odd, odd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renewed);
        EXPECT_EQ(business_from_details(json::parse(c.classic), "x", extra), c.classic_record);
        EXPECT_EQ(business_from_new_details(json::parse(c.renewed), "x", extra), c.new_record);
    }
    // Nothing is read for a box that is off.
    EXPECT_EQ(business_from_details(json::parse(cases[0].classic), "x", FieldSelection{}), bare);
    // An empty selection still yields the title, so the result equals the bare record and not an
    // empty one.
    EXPECT_EQ(business_from_new_details(json::parse(cases[0].renewed), "x", FieldSelection{}),
              bare);
}

TEST_F(ExtraFieldsPlacesTest, ExtraFieldsAreAskedForWithoutTheirBoxes) {
    fake.add_place({{"place_id", "c1"},
                    {"name", "Bar"},
                    {"website", "https://bar.example/"},
                    {"business_status", "OPERATIONAL"}});
    fake.add_query("bares", {{"c1"}});
    settings.set_fields(fields_on({FieldKey::title}));
    PlacesClient& places = client();
    // These fields are added to the user's boxes without changing the settings: only the title is
    // ticked, yet the requests below also ask for the web site and the status.
    places.set_extra_fields(fields_on({FieldKey::website, FieldKey::business_status}));

    places.set_service(PlacesService::legacy);
    // The search has to come first, because record_from_search answers from what the last search
    // brought back.
    ASSERT_EQ(places.search_businesses("bares").size(), 1u);
    EXPECT_FALSE(places.record_from_search("c1"));  // the web site needs a details request
    auto record = places.get_business_details("c1");
    ASSERT_TRUE(record);
    // The request joins the ticked title with the two extra fields, in the fixed order of the
    // field list.
    EXPECT_EQ(fake.requests(Endpoint::details).back().param("fields"),
              "name,website,business_status");
    EXPECT_EQ(record->website, "https://bar.example/");
    EXPECT_EQ(record->business_status, BusinessStatus::operational);

    places.set_service(PlacesService::places_new);
    ASSERT_EQ(places.search_businesses("bares").size(), 1u);
    EXPECT_EQ(fake.requests(Endpoint::new_text_search).back().header("X-Goog-FieldMask"),
              "places.id,places.displayName,places.websiteUri,places.businessStatus,"
              "nextPageToken");
    // The web site puts this search in the dearer class; the status alone would not, as the price
    // table above shows.
    EXPECT_EQ(fake.requests(Endpoint::new_text_search).back().sku, "Text Search Enterprise");
    // The new search already holds all the fields asked for, so a complete record comes without a
    // details request, and it equals the one read from the classic details.
    EXPECT_EQ(places.record_from_search("c1"), record);
}

}  // namespace
}  // namespace varnelo
