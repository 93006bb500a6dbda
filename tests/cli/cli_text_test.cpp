/*
 * Checks how command-line text becomes settings, a field selection and a masked key. The setting
 * cases pass checked_setting_text() a Setting, an option name and the raw text, and expect the
 * trimmed text back or a UsageError. Option names and help go through setting_info() and
 * setting_help(), and the Spanish wording is compared word for word, so a change in SETTING_TABLE
 * has to be made here too. The tests share no state and can run in any order.
 */
#include "cli/cli_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

namespace varnelo::cli {
namespace {

TEST(CliText, SettingValuesAcceptAnyNonNegativeNumberOfTheirKind) {
    struct Case {
        Setting setting;
        std::string text;
        std::optional<std::string> stored;  // none: refused
    };
    // Accepted text comes back trimmed but otherwise as typed: " 0.01 " gives "0.01", and "1,5"
    // keeps its comma. 86400 itself is within the range of batch_delay, and a fraction passes for
    // a delay but not for batch_size.
    const Case cases[] = {
        {Setting::min_delay, " 0.01 ", "0.01"},
        {Setting::min_delay, "0", "0"},
        {Setting::max_delay, "1,5", "1,5"},  // the readers take a decimal comma
        {Setting::batch_delay, "86400", "86400"},
        {Setting::batch_delay, "86400.5", std::nullopt},
        {Setting::max_delay, "-0.5", std::nullopt},
        {Setting::max_delay, "nan", std::nullopt},
        {Setting::min_delay, "", std::nullopt},
        {Setting::batch_size, "12", "12"},
        {Setting::batch_size, "0", "0"},
        {Setting::batch_size, "2.5", std::nullopt},
        {Setting::max_results, "1000000", "1000000"},
        {Setting::max_results, "-1", std::nullopt},
        {Setting::max_results, "20 resultados", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.stored) {
            EXPECT_EQ(checked_setting_text(c.setting, "--x", c.text), *c.stored);
        } else {
            EXPECT_THROW(checked_setting_text(c.setting, "--x", c.text), UsageError);
        }
    }
}

TEST(CliText, SettingOptionsAndTheirHelpComeFromTheTable) {
    const struct {
        Setting setting;
        const char *option, *help;
    } cases[] = {
        {Setting::min_delay, "--min-delay",
         "Espera mínima entre negocios, en segundos (1.5; 0 equivale a 1.5)"},
        {Setting::max_delay, "--max-delay",
         "Espera máxima entre negocios, en segundos (3.0; 0 equivale a 3.0)"},
        {Setting::batch_size, "--batch-size",
         "Negocios por lote antes de una pausa larga (5; 0 equivale a 5)"},
        {Setting::batch_delay, "--batch-delay",
         "Pausa entre lotes, en segundos, más hasta 5 al azar (10.0; 0 equivale a 10.0)"},
        {Setting::max_results, "--max-results",
         "Máximo de resultados por búsqueda (sin límite si se omite o es 0)"},
        {Setting::ask_above, "",
         "Estimado por encima del cual se pregunta antes de comprar, en dólares (1.00; vacío: "
         "nunca)"},
    };
    // A setting added to the table without a row here fails at this count, before the rows are
    // compared.
    ASSERT_EQ(std::size(cases), SETTING_TABLE.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(setting_info(c.setting).option, c.option);
        EXPECT_EQ(setting_help(setting_info(c.setting)), c.help);
    }
    // A refused value names the option and, for a delay, the range it accepts.
    try {
        checked_setting_text(Setting::batch_delay, "--batch-delay", "x");
        // Reached only when nothing was thrown; without it an accepted "x" would pass unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(),
                     "Valor no válido para --batch-delay: 'x' (se espera un número de "
                     "segundos entre 0 y 86400)");
    }
}

TEST(CliText, FieldListSelectsExactlyTheNamedBoxes) {
    FieldSelection only_email_and_title{};
    only_email_and_title[static_cast<int>(FieldKey::title)] = true;
    only_email_and_title[static_cast<int>(FieldKey::email)] = true;
    // Blanks around a name, the empty item between two commas and the repeated title change
    // nothing, so two boxes remain set.
    EXPECT_EQ(parse_field_list(" email , title,,title "), only_email_and_title);
    EXPECT_EQ(parse_field_list(""), FieldSelection{});

    FieldSelection all{};
    all.fill(true);
    // The names must set every box between them: a box that none of them reaches stays false and
    // breaks the equality.
    EXPECT_EQ(parse_field_list("title,phone,website,address,place_id,rating,total_ratings,"
                               "opening_hours,price_level,email,maps_url,coordinates,category,"
                               "business_status,search_phrase,more_emails,social,whatsapp,legal,"
                               "email_status,service_area,fetched_at"),
              all);
    // Names are case-sensitive, and one unknown name refuses the whole list even after a valid
    // one.
    EXPECT_THROW(parse_field_list("title,Title"), UsageError);
}

TEST(CliText, MaskedKeyShowsAtMostItsLastFourCharacters) {
    EXPECT_EQ(mask_key("AIzaSyA-0123456789abcdefghijklmnopqrs"), "****pqrs");
    EXPECT_EQ(mask_key("clave-de-quince"), "****");  // too short to show any of it
    // The four are characters, not bytes: "áéíó" takes eight bytes in UTF-8, so a cut at four
    // bytes would show only "íó".
    EXPECT_EQ(mask_key("clave-con-acentos-áéíó"), "****áéíó");
}

}  // namespace
}  // namespace varnelo::cli
