/*
 * Follows a run from the form as typed to a plan that can start. check_start_form turns the texts
 * into a RunPlan or a StartRefusal, apply_key_check puts the accepted service into the plan,
 * check_fields wants at least one field, and plan_run chains the three. The order matters to the
 * user, who sees only the first refusal: several rows are wrong in two ways to show which one
 * wins. Titles and messages are compared literally.
 */
#include <gtest/gtest.h>

#include "run/run_start.h"

namespace varnelo {
namespace {

using Kind = StartRefusal::Kind;
using Keywords = std::vector<std::string>;

// The fixed part of the box. When the key check brings a reason of its own, it is added on a new
// line after this text.
const std::string KEY_REFUSED =
    "La API Key no es válida o no tiene los permisos necesarios.\n\nVerifica que:\n"
    "1. La API Key sea correcta\n2. Places API (New) esté habilitada en tu proyecto (la Places API "
    "clásica solo funciona en proyectos que ya la tenían habilitada)\n"
    "3. La facturación esté activada";

// Value initialisation turns all fields off, unlike default_field_selection, which passes the
// field check.
FieldSelection no_fields() {
    return FieldSelection{};
}

// The form as typed; the options not named keep their blank defaults.
StartForm typed(std::string keywords, std::string filename, std::string format,
                std::string max_cost = "") {
    StartForm form;
    form.keywords_text = std::move(keywords);
    form.typed_filename = std::move(filename);
    // The lookup is dereferenced unchecked, so the name must be a known format; the tests pass
    // "json" and "csv".
    form.output_format = *format_from_name(format);
    form.max_cost_text = std::move(max_cost);
    return form;
}

TEST(CheckStartForm, RefusesOrPlansAsStartDoes) {
    // Rows with a refusal use only its kind and message; the keywords and the file name are
    // compared when a plan is expected. A row without a key that expects another refusal shows
    // that this check comes before the key.
    struct Case {
        const char* name;
        StartForm form;
        bool has_key;
        std::optional<Kind> refused;
        const char* message;
        Keywords keywords;
        // A derived name comes from the first keyword and ends in "-data": "restaurantes Madrid"
        // gives "restaurantes-madrid-data.json". A typed name gets no such ending, and one made of
        // blanks counts as not typed. In "café bar" with a no-break space, the accent goes and the
        // space vanishes instead of becoming a hyphen, giving "cafebar-data.json".
        const char* filename;
    } cases[] = {
        {"empty",
         typed("", "", "json"),
         true,
         Kind::no_keyword,
         "Ingresa al menos una palabra clave",
         {},
         ""},
        {"blanks only, before the key",
         typed(" \n\t ", "", "json"),
         false,
         Kind::no_keyword,
         "Ingresa al menos una palabra clave",
         {},
         ""},
        {"Unicode blanks only",
         typed("\u00A0\u2003\u2028\n", "", "json"),
         true,
         Kind::no_keyword,
         "Ingresa al menos una palabra clave",
         {},
         ""},
        {"separators only",
         typed(" ,; \n;", "", "csv"),
         false,
         Kind::no_valid_keyword,
         "Ingresa al menos una palabra clave válida",
         {},
         ""},
        {"no key",
         typed("bares", "", "json"),
         false,
         Kind::no_key,
         "No se ha cargado la API Key",
         {},
         ""},
        {"derived name", typed("  restaurantes Madrid, bares\n", "", "json"), true, std::nullopt,
         "", Keywords{"restaurantes Madrid", "bares"}, "restaurantes-madrid-data.json"},
        {"typed name", typed("bares", "  Mi Lista ", "csv"), true, std::nullopt, "",
         Keywords{"bares"}, "mi-lista.csv"},
        {"typed name of blanks", typed("bares", "\u00A0 \u3000", "csv"), true, std::nullopt, "",
         Keywords{"bares"}, "bares-data.csv"},
        {"inner blanks kept", typed("\u00A0café\u00A0bar\u2003", "", "json"), true, std::nullopt,
         "", Keywords{"café\u00A0bar"}, "cafebar-data.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check_start_form(c.form, c.has_key);
        if (c.refused) {
            // Stops the test here on the wrong alternative, since std::get would throw.
            ASSERT_TRUE(std::holds_alternative<StartRefusal>(result));
            const auto& refusal = std::get<StartRefusal>(result);
            EXPECT_EQ(refusal.kind, *c.refused);
            EXPECT_EQ(refusal.title, "Error");
            EXPECT_EQ(refusal.message, c.message);
        } else {
            ASSERT_TRUE(std::holds_alternative<RunPlan>(result));
            const auto& plan = std::get<RunPlan>(result);
            EXPECT_EQ(plan.keywords, c.keywords);
            EXPECT_EQ(plan.filename, c.filename);
            EXPECT_EQ(plan.output_format, c.form.output_format);
        }
    }
}

// Blank text means no limit, but "0" is a real limit of 0.0, unlike the minimum rating, where 0
// means no filter.
TEST(CheckStartForm, BudgetIsDollarsWithAPointOrAComma) {
    const std::string bad_budget =
        "El presupuesto máximo debe ser una cantidad en dólares mayor o igual que 0 (por "
        "ejemplo 5 o 2,50), o quedar vacío para no poner límite";
    struct Case {
        const char* typed;
        std::optional<double> limit;  // for a valid text
        bool valid;
    } cases[] = {
        {"", std::nullopt, true},     {"  ", std::nullopt, true},   {"5", 5.0, true},
        {"2,50", 2.5, true},          {" 0.75 ", 0.75, true},       {"0", 0.0, true},
        {"-1", std::nullopt, false},  {"5 $", std::nullopt, false}, {"abc", std::nullopt, false},
        {"nan", std::nullopt, false},
    };
    // The valid flag doubles as the has_key argument, so a bad budget comes without a key and
    // would be refused as no_key if the order changed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A bad budget is refused before the key is looked at.
        auto result = check_start_form(typed("bares", "", "json", c.typed), c.valid);
        if (!c.valid) {
            ASSERT_TRUE(std::holds_alternative<StartRefusal>(result));
            EXPECT_EQ(std::get<StartRefusal>(result).kind, Kind::bad_budget);
            EXPECT_EQ(std::get<StartRefusal>(result).message, bad_budget);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RunPlan>(result));
        EXPECT_EQ(std::get<RunPlan>(result).max_cost, c.limit);
    }
}

// An accepted check gives no refusal and sets the plan's service; a refused one gives the box text
// and must leave the plan as it was.
TEST(ApplyKeyCheck, TakesTheServiceOrGivesTheBoxText) {
    struct Case {
        KeyCheck check;
        std::optional<std::string> message;
    } cases[] = {
        {{true, PlacesService::places_new, KeyRefusal::none, ""}, std::nullopt},
        {{true, PlacesService::legacy, KeyRefusal::none, ""}, std::nullopt},
        {{false, PlacesService::legacy, KeyRefusal::none, ""}, KEY_REFUSED},
        {{false, PlacesService::places_new, KeyRefusal::none, "Motivo de prueba"},
         KEY_REFUSED + "\nMotivo de prueba"},
    };
    for (const auto& c : cases) {
        RunPlan plan;
        // Starts the plan on the opposite service, so an accepted check that forgot to set it, or
        // a refused one that did set it, is caught.
        plan.service = c.check.service == PlacesService::legacy ? PlacesService::places_new
                                                                : PlacesService::legacy;
        const PlacesService before = plan.service;
        auto refused = apply_key_check(plan, c.check);
        if (c.message) {
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->kind, Kind::key_refused);
            EXPECT_EQ(refused->title, "Error");
            EXPECT_EQ(refused->message, *c.message);
            EXPECT_EQ(plan.service, before);
        } else {
            EXPECT_FALSE(refused);
            EXPECT_EQ(plan.service, c.check.service);
        }
    }
}

TEST(CheckFields, NeedsOneBoxOn) {
    auto refused = check_fields(no_fields());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Kind::no_field);
    EXPECT_EQ(refused->title, "Error");
    EXPECT_EQ(refused->message, "Selecciona al menos un campo para extraer");
    // Any single field is enough, so each one in the table is tried alone.
    for (const auto& info : FIELD_TABLE) {
        FieldSelection one{};
        one[static_cast<int>(info.key)] = true;
        EXPECT_FALSE(check_fields(one)) << info.name;
    }
}

// The key check is passed as a function so that it runs only once the form has been accepted. The
// row named "key before fields" fails both, and the key's refusal must win.
TEST(PlanRun, ChecksInStartsOrderAndAsksTheKeyOnlyAfterTheForm) {
    const KeyCheck accepted{true, PlacesService::places_new, KeyRefusal::none, ""};
    const KeyCheck refused{false, PlacesService::legacy, KeyRefusal::none, ""};
    struct Case {
        const char* name;
        const char* keywords;
        bool has_key;
        KeyCheck check;
        FieldSelection fields;
        // How often the key may be checked: 0 when the form or a missing key stops the run,
        // otherwise exactly 1.
        int key_checks;
        std::optional<Kind> refused;
    } cases[] = {
        {"form refused", "", true, accepted, default_field_selection(), 0, Kind::no_keyword},
        {"no key", "a", false, accepted, default_field_selection(), 0, Kind::no_key},
        {"key before fields", "a", true, refused, no_fields(), 1, Kind::key_refused},
        {"no field", "a", true, accepted, no_fields(), 1, Kind::no_field},
        {"planned", "a", true, accepted, default_field_selection(), 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto result = plan_run(
            typed(c.keywords, "", "json"), c.has_key,
            [&] {
                // Counts the calls, so a check made too early or twice fails even if the result is
                // right.
                ++calls;
                return c.check;
            },
            c.fields);
        EXPECT_EQ(calls, c.key_checks);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<StartRefusal>(result));
            EXPECT_EQ(std::get<StartRefusal>(result).kind, *c.refused);
        } else {
            ASSERT_TRUE(std::holds_alternative<RunPlan>(result));
            const auto& plan = std::get<RunPlan>(result);
            EXPECT_EQ(plan.keywords, Keywords{"a"});
            EXPECT_EQ(plan.filename, "a-data.json");
            EXPECT_EQ(plan.service, PlacesService::places_new);
        }
    }
}

// Blanks include Unicode ones such as U+00A0 and U+3000, which take several bytes in UTF-8, so
// trimming must go by whole characters: dropping a lone A0 byte would damage a letter such as "à"
// (C3 A0). Bytes that are not valid UTF-8 count as text, so they stay and shield the spaces inside
// them.
TEST(TrimTypedText, DropsBlanksAtBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u0085\u00A0x\u2029\u3000", "x"},
        {" a b ", "a b"},
        {"\xFF a \xFE", "\xFF a \xFE"},
        {"ñ", "ñ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_typed_text(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace varnelo
