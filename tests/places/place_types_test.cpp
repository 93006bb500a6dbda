/*
 * Checks the place type table for consistency, exact lookup by id or Spanish name, and ranked
 * suggestions for inexact text. Lookup ignores case, accents and outer spaces but refuses near
 * misses such as a plural; those are left to the suggestions.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "places/place_types.h"

namespace varnelo {
namespace {

TEST(PlaceTypes, ListHoldsTheCommonTypesOnceEachInNameOrder) {
    const auto types = place_types();
    EXPECT_GE(types.size(), 60u);
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The insert reports false for an id already seen, so a duplicate fails here under its own
        // id.
        EXPECT_TRUE(ids.insert(types[i].id).second) << types[i].id;
        EXPECT_EQ(types[i].id.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"),
                  std::string_view::npos);
        if (i > 0) {
            // Strictly less: two names that fold to the same text fail too, not just names out of
            // order.
            EXPECT_LT(fold_type_text(types[i - 1].name), fold_type_text(types[i].name));
        }
    }
    for (const char* id :
         {"restaurant", "bar", "cafe", "plumber", "electrician", "locksmith", "hair_salon",
          "dentist", "lawyer", "real_estate_agency", "gym", "car_repair", "pharmacy", "hotel"}) {
        EXPECT_TRUE(ids.contains(id)) << id;
    }
}

TEST(PlaceTypes, FoundByIdOrSpanishNameWhateverTheCaseAndAccents) {
    const struct {
        const char* text;
        const char* id;  // nullptr: none
    } cases[] = {
        {"plumber", "plumber"},
        {"Fontanero", "plumber"},
        {" FONTANERO ", "plumber"},
        {"Cafetería", "cafe"},
        {"cafeteria", "cafe"},
        {"CAFETERÍA", "cafe"},
        {"car_repair", "car_repair"},
        {"taller mecanico", "car_repair"},
        {"", nullptr},
        {"fontaneros", nullptr},
        {"Plumber!", nullptr},
        {"\xff", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = find_place_type(c.text);
        // Ends the test on a mismatch, so the comparison below never meets a null id.
        ASSERT_EQ(found.has_value(), c.id != nullptr);
        if (found) {
            EXPECT_EQ(found->id, c.id);
        }
    }
}

TEST(PlaceTypes, ClosestNamesPutTheLikeliestFirst) {
    EXPECT_EQ(closest_place_types("fontanro").front(), "Fontanero");
    EXPECT_EQ(closest_place_types("peluqeria").front(), "Peluquería");
    EXPECT_EQ(closest_place_types("Tienda", 2).size(), 2u);
}

}  // namespace
}  // namespace varnelo
