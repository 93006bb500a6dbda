#include <gtest/gtest.h>

#include <string>

#include "common/place_type_names.h"
#include "data/result_presentation.h"

namespace varnelo {
namespace {

TEST(ResultPresentation, OpeningHoursOneDayPerLineWithoutEscapes) {
    const struct {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"['Monday: 9:00\\u202fAM – 5:00\\u202fPM', 'Tuesday: Closed']",
         "Monday: 9:00\xE2\x80\xAF"
         "AM – 5:00\xE2\x80\xAFPM\nTuesday: Closed"},
        {"[]", ""},
        {"[\"Lunes: l'hora\", 'Martes: \\'x\\' \\\\ \\x41 \\U0001F600']",
         "Lunes: l'hora\nMartes: 'x' \\ A \xF0\x9F\x98\x80"},
        // Not a list form: shown as stored.
        {"Lunes a viernes", "Lunes a viernes"},
        {"['sin cerrar]", "['sin cerrar]"},
        {"['a' 'b' x]", "['a' 'b' x]"},
        {"['\\uZZZZ']", "['\\uZZZZ']"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presented_hours(c.stored), c.shown) << c.stored;
        EXPECT_EQ(presented_text("horarios", c.stored), c.shown) << c.stored;
    }
}

TEST(ResultPresentation, CategoriesInSpanishOnBothServices) {
    EXPECT_EQ(presented_category("restaurant"), "Restaurante");
    EXPECT_EQ(presented_text("categoria", "hair_care"), "Peluquería");
    // The Spanish name the new service gives, and an id the table lacks, stay as they are.
    EXPECT_EQ(presented_category("Bar de tapas"), "Bar de tapas");
    EXPECT_EQ(presented_category("zz_unknown_type"), "zz_unknown_type");
    // Only those two members are changed.
    EXPECT_EQ(presented_text("titulo", "restaurant"), "restaurant");
    EXPECT_FALSE(place_type_name_es("").has_value());
    EXPECT_EQ(place_type_name_es("accounting"), "Contabilidad");      // the table's first id
    EXPECT_EQ(place_type_name_es("veterinary_care"), "Veterinario");  // and its last
    // A type only the category box names is shown by that name.
    EXPECT_EQ(place_type_name_es("barber_shop"), "Barbería");
}

TEST(ResultPresentation, RatingsWithOneDecimal) {
    EXPECT_EQ(presented_rating(4), "4.0");
    EXPECT_EQ(presented_rating(4.0), "4.0");
    EXPECT_EQ(presented_rating(4.56), "4.6");
    EXPECT_EQ(presented_rating(4.5, ','), "4,5");
}

}  // namespace
}  // namespace varnelo
