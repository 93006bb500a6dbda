/*
 * Works out what a run will spend before it buys, and words it for the log. quote_prices() gathers
 * the unit prices, ceiling_quote() turns them into an upper bound where new places cannot be
 * counted for free, and quote_needs_asking() compares the run's total with the user's threshold.
 */
#include "run/quote.h"

#include <algorithm>
#include <cstdio>

namespace varnelo {

QuotePrices quote_prices(const PlacesClient& places, bool records_from_search) {
    return {places.request_price(PlacesCall::search), places.request_price(PlacesCall::details),
            records_from_search && places.search_gives_records()};
}

KeywordQuote ceiling_quote(std::optional<long long> limit, const QuotePrices& prices) {
    constexpr long long MOST = 60;  // what one query of the service ever gives
    // No limit counts as 60, a larger one is cut to 60 and a negative one becomes 0.
    const long long places = std::clamp<long long>(limit.value_or(MOST), 0, MOST);
    KeywordQuote quote;
    quote.places = static_cast<std::size_t>(places);
    // Rounds up to whole pages of 20: 45 places give (45 + 19) / 20 = 3 pages, and 0 places give
    // none. Details are added per place only when the pages do not yield full records.
    quote.cost = static_cast<double>((places + 19) / 20) * prices.page +
                 (prices.pages_give_records ? 0.0 : static_cast<double>(places) * prices.details);
    quote.ceiling = true;
    return quote;
}

std::string dollars_text(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "$%.3f", value);
    return buffer;
}

namespace {

std::string counted(std::size_t places, double cost) {
    return std::to_string(places) + " negocios nuevos · coste estimado " + dollars_text(cost);
}

}  // namespace

std::string quote_line(const RunQuote& quote) {
    return "🧾 Antes de comprar: " + counted(quote.places, quote.cost);
}

std::string keyword_quote_line(const std::string& keyword, const KeywordQuote& quote) {
    return "🧾 Antes de comprar '" + keyword + "': " + (quote.ceiling ? "hasta " : "") +
           counted(quote.places, quote.cost);
}

void log_quote(const std::vector<std::string>& keywords, const std::vector<KeywordQuote>& quotes,
               const RunQuote& total, LogSink& log) {
    // Stops at the shorter list, so a quote without its keyword is not read out of range.
    for (std::size_t step = 0; step < quotes.size() && step < keywords.size(); ++step) {
        log.log(keyword_quote_line(keywords[step], quotes[step]));
    }
    log.log(quote_line(total));
    if (total.ceiling) {
        log.log(
            "   ℹ️ Con la API clásica es un máximo: hay que pagar las páginas de búsqueda "
            "para "
            "saber qué negocios son nuevos");
    }
}

// Without a threshold, or with nothing new to buy, the answer is false whatever the cost.
bool quote_needs_asking(const RunQuote& quote, std::optional<double> threshold) {
    // A hair of slack, as the budget: an estimate equal to the setting does not ask.
    return threshold && quote.places > 0 && quote.cost > *threshold + 1e-9;
}

}  // namespace varnelo
