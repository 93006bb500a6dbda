#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "places/places_client.h"
#include "places/places_protocol.h"

namespace varnelo {

// One answered page of a paid search, as the run's journal keeps it.
struct JournaledPage {
    std::optional<GeoRect> rect;  // the cell of an area search; none: the keyword's own search
    int page = 0;                 // 0 for the first page
    std::vector<SearchEntry> entries;
    std::optional<std::string> next_token;  // none: the search had no more pages
};

// One rectangle an area search counted (identifiers only).
struct ExploredCell {
    GeoRect rect;
    std::vector<std::string> ids;  // distinct, in reply order
    bool full = false;             // the service gave as many as it ever gives
};

// What a search mode writes into the run's journal as it goes, and finds there when the run
// continues an interrupted one: so a kill costs at most the request it cut short. `step` is
// the keyword's position in the run's plan.
class SearchJournal {
  public:
    virtual ~SearchJournal() = default;
    // The pages of the search the interrupted run got, in page order (none: not started).
    virtual std::vector<JournaledPage> pages(std::size_t step,
                                             const std::optional<GeoRect>& rect) const = 0;
    // Written (and flushed) before the next request is sent.
    virtual void add_page(std::size_t step, const JournaledPage& page) = 0;
    // The rectangle as the interrupted run counted it, when it did.
    virtual std::optional<ExploredCell> explored(std::size_t step, const GeoRect& rect) const = 0;
    virtual void add_explored(std::size_t step, const ExploredCell& cell) = 0;
};

// Keeps nothing and finds nothing: a run without a journal.
class NoSearchJournal final : public SearchJournal {
  public:
    std::vector<JournaledPage> pages(std::size_t, const std::optional<GeoRect>&) const override {
        return {};
    }
    void add_page(std::size_t, const JournaledPage&) override {}
    std::optional<ExploredCell> explored(std::size_t, const GeoRect&) const override {
        return std::nullopt;
    }
    void add_explored(std::size_t, const ExploredCell&) override {}
};

// How a journaled search went.
struct JournaledSearch {
    std::vector<SearchEntry> entries;  // those of the journal's pages first
    bool answered = false;             // a page was answered (now or before the interruption)
    bool failed = false;    // a request failed (after its tries) before any page was answered
    bool complete = false;  // the last page was had (or the limit reached)
    int requests = 0;       // requests answered now
    double cost = 0.0;      // what they were billed
};

// The search of `request` (its text and rectangle) up to `limit` places and `max_pages` pages:
// the pages the journal holds are taken from it, the rest asked for from the last one's page
// token (from the first page again when the service refuses that token), each answered page
// journaled before the next request.
JournaledSearch journaled_search(PlacesClient& places, SearchJournal& journal, std::size_t step,
                                 const SearchRequest& request, std::optional<long long> limit,
                                 int tries = 1, std::optional<int> max_pages = std::nullopt);

}  // namespace varnelo
