#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "places/places_client.h"

namespace varnelo {

// What a run pays per request, with the boxes on now.
struct QuotePrices {
    double page = 0.0;     // one search page with the fields
    double details = 0.0;  // one Place Details request
    // A search page holds every field the boxes ask for: its places need no details request.
    bool pages_give_records = true;
};
QuotePrices quote_prices(const PlacesClient& places, bool records_from_search);

// What one keyword will buy, as its free requests tell.
struct KeywordQuote {
    std::size_t places = 0;  // new places
    double cost = 0.0;       // dollars, the paid search pages and the details requests
    // Only a ceiling: no free request could count the places (the classic service).
    bool ceiling = false;
    std::vector<std::string> ids;  // the new places, for the later keywords' count
};

// What the whole run will buy.
struct RunQuote {
    std::size_t places = 0;
    double cost = 0.0;
    bool ceiling = false;
};

// The most a keyword can give on a service that must page to know: 60 places, or the limit.
KeywordQuote ceiling_quote(std::optional<long long> limit, const QuotePrices& prices);

// "$0.096": the money format of the program's other lines.
std::string dollars_text(double value);
// "🧾 Antes de comprar: N negocios nuevos · coste estimado $X".
std::string quote_line(const RunQuote& quote);
// The same for one keyword: "🧾 Antes de comprar 'restaurantes': N negocios nuevos · ...".
std::string keyword_quote_line(const std::string& keyword, const KeywordQuote& quote);

// The quote line of each keyword, the total and, for a ceiling, why.
void log_quote(const std::vector<std::string>& keywords, const std::vector<KeywordQuote>& quotes,
               const RunQuote& total, LogSink& log);

// The setting's dollars (none: never ask) against the estimate.
bool quote_needs_asking(const RunQuote& quote, std::optional<double> threshold);

}  // namespace varnelo
