/*
 * Searches a keyword as one query, and can first list its places by identifier to decide which
 * pages are worth paying for. A quote makes that listing and stores it by step; the search of the
 * same step takes it out again, so both work from the same pages. From the listing, the new places
 * on each page are counted and the cheapest mix of fielded pages and details requests is chosen.
 * Without a stored listing or the pay-only-new option, or with another service, the search is a
 * plain journaled one.
 */
#include "run/keyword_search.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/settings_store.h"

namespace varnelo {

// `limit_text` decides only which lines are logged; the searches take their limit from the client.
// Text that is not a number is announced like an empty one, as no limit.
std::unique_ptr<KeywordSearch> KeywordSearch::open(PlacesClient& places, LogSink& log,
                                                   std::string_view limit_text, bool pay_only_new,
                                                   bool fielded_pages) {
    if (limit_text.empty()) {
        log.log("📋 Configurado para extraer TODOS los resultados disponibles");
        log.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
        log.log(
            "💡 Tip: Para más resultados, usa búsquedas específicas (ej: 'restaurantes Madrid "
            "Centro')");
    } else if (auto v = read_int_strict(limit_text)) {
        log.log("📋 Configurado para extraer hasta " + std::to_string(*v) + " resultados");
        if (*v > 60) {
            log.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
            log.log("💡 Tip: Para más resultados, usa búsquedas específicas por ubicación o tipo");
            log.log("   Ejemplo: 'restaurantes Madrid Centro', 'restaurantes Madrid Norte', etc.");
        }
    } else {
        log.log("📋 Configurado para extraer TODOS los resultados disponibles");
        log.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
    }
    return std::make_unique<KeywordSearch>(places, pay_only_new, fielded_pages);
}

// Pages can only be bought from the first onwards, so each prefix is priced: its pages plus a
// details request for every new place after it. With new places {5, 0, 3} and both prices 1,
// buying none costs 8, one page 4, two pages 5 and three pages 3, so the answer is 3. The loop
// therefore cannot stop when the cost first rises.
int pages_to_buy(const std::vector<int>& new_per_page, double page_price, double details_price) {
    int later = 0;  // new places after the pages bought
    for (const int n : new_per_page) {
        later += n;
    }
    int best_pages = 0;
    double best = later * details_price;
    for (std::size_t pages = 1; pages <= new_per_page.size(); ++pages) {
        later -= new_per_page[pages - 1];
        const double cost = static_cast<double>(pages) * page_price + later * details_price;
        // Ties go to fewer pages: less to fetch for the same money.
        if (cost < best - 1e-12) {
            best = cost;
            best_pages = static_cast<int>(pages);
        }
    }
    return best_pages;
}

// `page_sizes` cuts `entries` into consecutive pages. A place counts once, on the first page that
// shows it, and not at all when known: entries A, B, A, C in pages of 2 and 2 with B known give
// {1, 1}, and `new_ids` receives A, C.
std::vector<int> new_per_page(const std::vector<SearchEntry>& entries,
                              const std::vector<std::size_t>& page_sizes,
                              const std::set<std::string>& known,
                              std::vector<std::string>* new_ids) {
    std::vector<int> counts(page_sizes.size(), 0);
    std::unordered_set<std::string> seen;
    std::size_t at = 0;
    for (std::size_t page = 0; page < page_sizes.size(); ++page) {
        // The second condition guards against page sizes that add up to more than the entries
        // held.
        for (std::size_t k = 0; k < page_sizes[page] && at < entries.size(); ++k, ++at) {
            const std::string& id = entries[at].place_id;
            if (!known.contains(id) && seen.insert(id).second) {
                ++counts[page];
                if (new_ids != nullptr) {
                    new_ids->push_back(id);
                }
            }
        }
    }
    return counts;
}

// Hands over the stored listing and forgets it, so a second call for the same step asks the
// service again.
KeywordSearch::Listed KeywordSearch::take_listing(std::size_t step, const std::string& keyword) {
    if (const auto it = listed_.find(step); it != listed_.end()) {
        Listed listed = std::move(it->second);
        listed_.erase(it);
        return listed;
    }
    // Free, so not journaled: a continued run asks again rather than trust old pages.
    Listed listed;
    listed.step = step;
    PageOptions options;
    // Page sizes are noted as the pages arrive, since the entries come back as one flat list. The
    // callback refers to the local `listed`, so it must not be called after this method returns.
    options.on_page = [&listed](const AnsweredPage& page) {
        listed.page_sizes.push_back(page.entries.size());
    };
    listed.result.entries = places_.search_pages(
        SearchRequest{keyword, std::nullopt, std::nullopt, true}, places_.result_limit(), options);
    // Both flags describe the client's latest search, so they are read before it makes another.
    listed.result.answered = places_.last_search_answered();
    listed.result.failed = places_.last_search_failed();
    return listed;
}

KeywordQuote KeywordSearch::quote(std::size_t step, const std::string& keyword,
                                  const std::set<std::string>& known, SearchJournal&,
                                  const QuotePrices& prices) {
    if (places_.service() != PlacesService::places_new) {
        return ceiling_quote(places_.result_limit(), prices);
    }
    // Without the erase a repeated quote would get the old listing back. On the next line the
    // right side of the assignment is evaluated first, so `take_listing` does not find an empty
    // entry just created by `listed_[step]`.
    listed_.erase(step);
    const Listed& listed = listed_[step] = take_listing(step, keyword);
    KeywordQuote quote;
    const auto counts = new_per_page(listed.result.entries, listed.page_sizes, known, &quote.ids);
    quote.places = quote.ids.size();
    // The search buys from this listing (search_new_only): the pages worth buying with the
    // fields, and a details request for each new place they do not give whole.
    const int pages = fielded_pages_ ? pages_to_buy(counts, prices.page, prices.details) : 0;
    std::size_t from_pages = 0;
    for (int p = 0; p < pages; ++p) {
        from_pages += static_cast<std::size_t>(counts[p]);
    }
    // When pages do not give whole records, buying them saves no details request. With 8 new
    // places, 5 of them on the one page bought, a page at 2 and details at 1, the cost is 2 + 3 =
    // 5 if pages give records and 2 + 8 = 10 if not.
    if (!prices.pages_give_records) {
        from_pages = 0;
    }
    quote.cost =
        pages * prices.page + static_cast<double>(quote.places - from_pages) * prices.details;
    return quote;
}

// The result is the whole free listing, known places included; the pages bought add only names to
// it. Their records are not returned here.
KeywordResult KeywordSearch::search_new_only(std::size_t step, const std::string& keyword,
                                             const std::set<std::string>& known,
                                             SearchJournal& journal) {
    Listed listed = take_listing(step, keyword);
    KeywordResult result = std::move(listed.result);
    const std::vector<int> counts = new_per_page(result.entries, listed.page_sizes, known);
    const int pages = fielded_pages_
                          ? pages_to_buy(counts, places_.request_price(PlacesCall::search),
                                         places_.request_price(PlacesCall::details))
                          : 0;
    if (pages == 0) {
        return result;  // nothing new, or each new place from its details
    }
    const auto bought =
        journaled_search(places_, journal, step, SearchRequest{keyword, std::nullopt},
                         places_.result_limit(), 1, pages);
    std::unordered_map<std::string, std::string> names;
    for (const auto& entry : bought.entries) {
        names.emplace(entry.place_id, entry.name);
    }
    // Places beyond the bought pages keep the entry the listing gave them.
    for (auto& entry : result.entries) {
        if (const auto it = names.find(entry.place_id); it != names.end()) {
            entry.name = it->second;
        }
    }
    return result;
}

KeywordResult KeywordSearch::search(std::size_t step, const std::string& keyword,
                                    const std::set<std::string>& known, SearchJournal& journal) {
    // The quote's free listing is bought from as a re-run's is, never paged again.
    const bool listed = listed_.contains(step);
    // A listing is stored only by a quote, so a quoted step takes this path even when
    // `pay_only_new_` is off.
    if ((pay_only_new_ || listed) && places_.service() == PlacesService::places_new) {
        return search_new_only(step, keyword, known, journal);
    }
    const auto found = journaled_search(
        places_, journal, step, SearchRequest{keyword, std::nullopt}, places_.result_limit());
    KeywordResult result;
    result.entries = found.entries;
    result.answered = found.answered;
    result.failed = found.failed;
    return result;
}

}  // namespace varnelo
