#pragma once

#include <array>
#include <limits>
#include <string_view>

namespace varnelo {

// The run settings of the scraper tab, held as the text the user typed; always in this order.
enum class Setting { min_delay, max_delay, batch_size, batch_delay, max_results, ask_above };

inline constexpr int SETTING_COUNT = 6;

constexpr int setting_index(Setting setting) {
    return static_cast<int>(setting);
}

// What a setting's text holds: seconds (a real number, shown with one decimal), a count (a
// whole number) or dollars (shown with two decimals; empty for none, and 0 is a value of its own).
enum class SettingKind { seconds, count, dollars };

inline constexpr double NO_UPPER_LIMIT = std::numeric_limits<double>::infinity();

// Longest pause a delay accepts: a wait longer than a day is a typing mistake, and much longer
// ones no longer fit the clock's arithmetic.
inline constexpr double MAX_DELAY_SECONDS = 86400.0;

struct SettingInfo {
    Setting setting;
    std::string_view name;    // the run journal's member; the window's box is this + "_var"
    std::string_view option;  // the option of `varnelo-cli run`; empty: the window's only
    std::string_view label;   // the caption beside the window's box
    std::string_view help;    // the option's help, before its default
    // The text a new form starts with. A value of 0 stands for it too; empty means no limit.
    std::string_view default_text;
    SettingKind kind;
    // The values a setting accepts: the command line refuses any other.
    double min;
    double max;
    // The part of them the window's arrows step within; a text typed in the box is kept as it is.
    double arrows_low;
    double arrows_high;
    double step;
};

inline constexpr std::array<SettingInfo, SETTING_COUNT> SETTING_TABLE{{
    {Setting::min_delay, "min_delay", "--min-delay",
     "Mín:", "Espera mínima entre negocios, en segundos", "1.5", SettingKind::seconds, 0.0,
     MAX_DELAY_SECONDS, 0.5, 10.0, 0.5},
    {Setting::max_delay, "max_delay", "--max-delay",
     "Máx:", "Espera máxima entre negocios, en segundos", "3.0", SettingKind::seconds, 0.0,
     MAX_DELAY_SECONDS, 1.0, 20.0, 0.5},
    {Setting::batch_size, "batch_size", "--batch-size",
     "Tamaño de lote:", "Negocios por lote antes de una pausa larga", "5", SettingKind::count, 0.0,
     NO_UPPER_LIMIT, 1.0, 20.0, 1.0},
    {Setting::batch_delay, "batch_delay", "--batch-delay",
     "Delay entre lotes (seg):", "Pausa entre lotes, en segundos, más hasta 5 al azar", "10.0",
     SettingKind::seconds, 0.0, MAX_DELAY_SECONDS, 5.0, 60.0, 5.0},
    {Setting::max_results, "max_results", "--max-results",
     "Máx resultados:", "Máximo de resultados por búsqueda", "", SettingKind::count, 0.0,
     NO_UPPER_LIMIT, 1.0, 200.0, 1.0},
    // The command line never asks before buying (its cap is --max-cost), so it has no option.
    {Setting::ask_above, "ask_above", "", "Preguntar antes de gastar más de ($)",
     "Estimado por encima del cual se pregunta antes de comprar, en dólares", "1.00",
     SettingKind::dollars, 0.0, NO_UPPER_LIMIT, 0.0, 100.0, 0.5},
}};

constexpr const SettingInfo& setting_info(Setting setting) {
    return SETTING_TABLE[setting_index(setting)];
}

// Rows are looked up by position.
static_assert([] {
    for (int i = 0; i < SETTING_COUNT; ++i) {
        if (setting_index(SETTING_TABLE[i].setting) != i) {
            return false;
        }
    }
    return true;
}());

}  // namespace varnelo
