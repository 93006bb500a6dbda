/*
 * Runs the lead filters on hand-made records and compares the reason given for dropping a place;
 * no value means the place is kept. Tables of places go through record_of and filter_reason, and
 * later tests follow the same LeadFilters into the fields they need, the start form and the sieve
 * that logs its choices. The Spanish reasons are compared literally, so rewording one in the
 * filters breaks these tables.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "run/lead_filters.h"
#include "run/run_start.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

// An absent optional and an empty text are different inputs here: the first means the field was
// not found, the second that it came with nothing in it.
struct Place {
    const char* name;
    std::optional<std::string> phone;
    std::optional<std::string> website;
    std::optional<Number> rating;
    std::optional<BusinessStatus> status;
};

// Coordinates and service area are left at their defaults, so records built here cannot exercise
// the radius filter.
BusinessData record_of(const Place& place) {
    BusinessData record;
    record.title = place.name;
    record.phone = place.phone;
    record.website = place.website;
    record.rating = place.rating;
    record.business_status = place.status;
    return record;
}

// Places with and without each field the filters read.
const Place FULL{"completo", "91 000 00 01", "https://a.example", Number{4.5},
                 BusinessStatus::operational};
const Place BARE{"sin nada", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
// Fields that are present but empty must count as missing: this place fails require_phone and
// require_website, yet passes without_website.
const Place EMPTY_TEXTS{"vacío", "", "", Number{std::int64_t{0}}, std::nullopt};
const Place CLOSED{"cerrado", "91 000 00 02", std::nullopt, Number{std::int64_t{5}},
                   BusinessStatus::closed_permanently};
// Closed for a while is not closed for good, so skip_closed has to keep this place.
const Place PAUSED{"en pausa", "91 000 00 03", "https://b.example", Number{4.2},
                   BusinessStatus::closed_temporarily};
// Just under the 4.2 minimum of the tests, while PAUSED sits exactly on it; together they fix the
// limit as inclusive.
const Place LOW{"bajo", "91 000 00 04", "https://c.example", Number{4.1},
                BusinessStatus::operational};

// Takes a plain function pointer, so the lambdas passed in cannot capture; returning by value lets
// each set of filters be const.
LeadFilters with(void (*set)(LeadFilters&)) {
    LeadFilters filters;
    set(filters);
    return filters;
}

TEST(LeadFilters, EachFilterOnATableOfPlaces) {
    const LeadFilters skip_closed = with([](LeadFilters& f) { f.skip_closed = true; });
    const LeadFilters phone = with([](LeadFilters& f) { f.require_phone = true; });
    const LeadFilters website = with([](LeadFilters& f) { f.require_website = true; });
    const LeadFilters no_website = with([](LeadFilters& f) { f.without_website = true; });
    const LeadFilters rating = with([](LeadFilters& f) { f.min_rating = 4.2; });
    const LeadFilters all = with([](LeadFilters& f) {
        f.skip_closed = true;
        f.require_phone = true;
        f.min_rating = 4.2;
    });
    // Holds pointers to the filters above and to the constant places, which must outlive the loop.
    // An empty reason means the place is kept.
    struct Case {
        const LeadFilters* filters;
        const Place* place;
        std::optional<std::string_view> reason;
    } cases[] = {
        {&skip_closed, &FULL, std::nullopt},
        {&skip_closed, &BARE, std::nullopt},  // status unknown: not taken for closed
        {&skip_closed, &PAUSED, std::nullopt},
        {&skip_closed, &CLOSED, "cerrado"},
        {&phone, &FULL, std::nullopt},
        {&phone, &BARE, "sin teléfono"},
        {&phone, &EMPTY_TEXTS, "sin teléfono"},
        {&website, &FULL, std::nullopt},
        {&website, &BARE, "sin web"},
        {&website, &EMPTY_TEXTS, "sin web"},
        {&no_website, &FULL, "con web"},
        {&no_website, &BARE, std::nullopt},
        {&no_website, &EMPTY_TEXTS, std::nullopt},
        {&no_website, &CLOSED, std::nullopt},
        {&rating, &FULL, std::nullopt},
        {&rating, &PAUSED, std::nullopt},  // exactly the minimum
        {&rating, &LOW, "rating bajo"},
        {&rating, &BARE, "sin rating"},
        {&rating, &EMPTY_TEXTS, "sin rating"},  // a rating of 0 is nobody's rating
        {&all, &CLOSED, "cerrado"},             // the first reason that applies
        {&all, &LOW, "rating bajo"},
        {&all, &FULL, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter_reason(record_of(*c.place), *c.filters), c.reason) << c.place->name;
    }
    // No filter drops nothing.
    EXPECT_EQ(filter_reason(record_of(BARE), LeadFilters{}), std::nullopt);
}

// Each active filter must ask for the field it reads, or it would judge records that never had
// that field fetched.
TEST(LeadFilters, FieldsTheFiltersRead) {
    EXPECT_EQ(filter_fields(LeadFilters{}), FieldSelection{});
    LeadFilters filters;
    filters.skip_closed = true;
    filters.without_website = true;
    filters.min_rating = 4.0;
    // Starts with all fields off. The whole selection is compared, so a field asked for without
    // need fails the test as well as a missing one.
    FieldSelection expected{};
    expected[static_cast<int>(FieldKey::business_status)] = true;
    expected[static_cast<int>(FieldKey::website)] = true;
    expected[static_cast<int>(FieldKey::rating)] = true;
    EXPECT_EQ(filter_fields(filters), expected);
    // Both sides are reset, otherwise the fields of the first three filters would still be
    // expected.
    filters = LeadFilters{};
    filters.require_phone = true;
    expected = FieldSelection{};
    expected[static_cast<int>(FieldKey::phone)] = true;
    EXPECT_EQ(filter_fields(filters), expected);
}

// Blank text and 0 are valid but give no value, meaning no minimum. Other numbers up to 5 are
// taken with a point or a comma, so "4,2" gives 4.2 while "5,1" is refused. "nan" needs its own
// row because comparisons with NaN are false, and a test for "below 0 or above 5" would let it
// through.
TEST(LeadFilters, MinimumRatingAsTyped) {
    struct Case {
        const char* text;
        bool valid;
        std::optional<double> value;
    } cases[] = {
        {"", true, std::nullopt},
        {"  ", true, std::nullopt},
        {"0", true, std::nullopt},
        {"4,2", true, 4.2},
        {" 4.5 ", true, 4.5},
        {"5", true, 5.0},
        {"5,1", false, std::nullopt},
        {"-1", false, std::nullopt},
        {"cuatro", false, std::nullopt},
        {"4,2,1", false, std::nullopt},
        {"nan", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const MinRatingText read = read_min_rating(c.text);
        EXPECT_EQ(read.valid, c.valid) << c.text;
        EXPECT_EQ(read.value, c.value) << c.text;
    }
}

TEST(LeadFilters, StartTakesTheFiltersOrRefusesThem) {
    StartForm form;
    form.keywords_text = "bares";
    form.filters.skip_closed = true;
    form.filters.without_website = true;
    // The minimum arrives as text, apart from the other filters: the check trims it, reads the
    // comma and puts 4.2 into the plan's filters.
    form.min_rating_text = " 4,2 ";
    auto checked = check_start_form(form, true);
    ASSERT_TRUE(std::holds_alternative<RunPlan>(checked));
    LeadFilters expected;
    expected.skip_closed = true;
    expected.without_website = true;
    expected.min_rating = 4.2;
    EXPECT_EQ(std::get<RunPlan>(checked).filters, expected);

    struct Case {
        bool require_website;
        const char* min_rating;
        const char* message;
    } cases[] = {
        {false, "seis",
         "El rating mínimo debe ser un número entre 0 y 5 (por ejemplo 4,2), o quedar vacío para "
         "no filtrar por rating"},
        {true, "", "«Solo con web» y «Solo sin web» no se pueden usar a la vez"},
    };
    // The form keeps skip_closed and without_website from above. In the first row only the rating
    // text is wrong; in the second the blank rating is fine, and require_website clashes with the
    // without_website still set.
    for (const auto& c : cases) {
        form.filters.require_website = c.require_website;
        form.min_rating_text = c.min_rating;
        // Refused before the key is looked at, as the other checks of the form.
        checked = check_start_form(form, false);
        ASSERT_TRUE(std::holds_alternative<StartRefusal>(checked)) << c.message;
        const auto& refusal = std::get<StartRefusal>(checked);
        EXPECT_EQ(refusal.kind, StartRefusal::Kind::bad_filter);
        EXPECT_EQ(refusal.title, "Error");
        EXPECT_EQ(refusal.message, c.message);
    }
}

// A radius keeps the places within it and those without a location; an area search names the
// businesses without a shop it keeps.
TEST(LeadFilters, ARadiusDropsOnlyPlacesBeyondIt) {
    LeadFilters filters;
    // Latitude, longitude and a radius in kilometres.
    filters.circle = GeoCircle{40.4168, -3.7038, 1.5};
    filters.note_service_area = true;
    auto at = [](double lat, double lng) {
        BusinessData record;
        record.title = "sitio";
        record.coordinates = Coordinates{Number{lat}, Number{lng}};
        return record;
    };
    EXPECT_EQ(filter_reason(at(40.4168, -3.7038), filters), std::nullopt);
    EXPECT_EQ(filter_reason(at(40.4290, -3.7038), filters), std::nullopt);       // 1.36 km north
    EXPECT_EQ(filter_reason(at(40.4318, -3.7038), filters), "fuera del radio");  // 1.67 km
    // A degree of longitude shrinks with the cosine of the latitude: 0.0178° is about 1.98 km at
    // the equator but about 1.51 km here, just past the 1.5 km radius.
    EXPECT_EQ(filter_reason(at(40.4168, -3.6860), filters), "fuera del radio");  // 1.5+ km east
    // Has no coordinates, so there is no distance to measure and the radius must not drop it.
    BusinessData no_shop;
    no_shop.title = "Fontanero";
    no_shop.service_area = "sí";
    EXPECT_EQ(filter_reason(no_shop, filters), std::nullopt);

    // The circle needs the coordinates and note_service_area needs the service area, even if the
    // user ticked neither.
    FieldSelection expected{};
    expected[static_cast<int>(FieldKey::coordinates)] = true;
    expected[static_cast<int>(FieldKey::service_area)] = true;
    EXPECT_EQ(filter_fields(filters), expected);

    testing::CaptureLog log;
    LeadSieve sieve(filters, log);
    // Only the title is ticked. The sieve must therefore read the service area for its log line
    // before it clears that field from the record.
    FieldSelection boxes{};
    boxes[static_cast<int>(FieldKey::title)] = true;
    EXPECT_TRUE(sieve.keep(no_shop, "", "Fontanero", boxes));
    EXPECT_FALSE(no_shop.service_area);  // its box is off
    // Some 65 km north of the centre.
    BusinessData far = at(41.0, -3.7038);
    EXPECT_FALSE(sieve.keep(far, "", "Lejos", boxes));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "   📍 Sin local (se conserva: su zona de servicio está en la zona): Fontanero",
                  "   ⏭️ Omitido (fuera del radio): Lejos"}));
}

// The leading spaces are part of the text; the sieve test above expects the same layout for a
// dropped place.
TEST(LeadFilters, LogLines) {
    EXPECT_EQ(skipped_line("sin teléfono", "Bar Pepe"),
              "   ⏭️ Omitido (sin teléfono): Bar Pepe");
    EXPECT_EQ(skipped_count_line(3), "Omitidos por filtros: 3");
}

}  // namespace
}  // namespace varnelo
