#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "places/places_client.h"
#include "run/search_mode.h"

namespace varnelo {

// The normal search: the places the service gives for a keyword, 60 at most. On Places API (New)
// it pays only for the places the file and the earlier keywords lack: the keyword is paged first
// with identifiers only, which is free (by the quote, or by the search into a file that holds
// places), and then just the new places are bought, the cheapest way the price list allows
// (their pages with the fields, or one Place Details request each in the detail phase).
class KeywordSearch final : public SearchMode {
  public:
    // `pay_only_new`: the target file holds places. `fielded_pages`: records may be built from
    // search pages (false: each from a details request).
    explicit KeywordSearch(PlacesClient& places, bool pay_only_new = false,
                           bool fielded_pages = true)
        : places_(places), pay_only_new_(pay_only_new), fielded_pages_(fielded_pages) {}

    // The search of a run without a zone, after the notes on the 60-result limit that
    // "Máx resultados" (as typed, trimmed) calls for.
    static std::unique_ptr<KeywordSearch> open(PlacesClient& places, LogSink& log,
                                               std::string_view limit_text,
                                               bool pay_only_new = false,
                                               bool fielded_pages = true);

    KeywordResult search(std::size_t step, const std::string& keyword,
                         const std::set<std::string>& known, SearchJournal& journal) override;
    // On Places API (New) the keyword is paged with identifiers only (free); on the classic
    // service a ceiling.
    KeywordQuote quote(std::size_t step, const std::string& keyword,
                       const std::set<std::string>& known, SearchJournal& journal,
                       const QuotePrices& prices) override;

  private:
    // The keyword paged with identifiers only.
    struct Listed {
        std::size_t step = 0;
        KeywordResult result;
        std::vector<std::size_t> page_sizes;
    };
    // The listing of `step`: the quote's, or asked now.
    Listed take_listing(std::size_t step, const std::string& keyword);
    KeywordResult search_new_only(std::size_t step, const std::string& keyword,
                                  const std::set<std::string>& known, SearchJournal& journal);

    PlacesClient& places_;
    bool pay_only_new_;
    bool fielded_pages_;
    std::map<std::size_t, Listed> listed_;  // the quote's listings by step, until searched
};

// The new places of each page of a listing: not in `known`, each counted once.
std::vector<int> new_per_page(const std::vector<SearchEntry>& entries,
                              const std::vector<std::size_t>& page_sizes,
                              const std::set<std::string>& known,
                              std::vector<std::string>* new_ids = nullptr);

// How many of a search's first pages to buy with their fields when page p holds
// `new_per_page[p]` new places; the new places of the later pages are bought one by one with
// Place Details. The cheapest choice at these prices (0 when Details alone cost no more).
int pages_to_buy(const std::vector<int>& new_per_page, double page_price, double details_price);

}  // namespace varnelo
