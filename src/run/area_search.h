#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/log_sink.h"
#include "common/sleeper.h"
#include "places/places_client.h"
#include "places/places_connection.h"
#include "places/places_protocol.h"
#include "places/zone_lookup.h"
#include "run/run_view.h"
#include "run/search_mode.h"
#include "run/zone.h"

namespace varnelo {

// What one keyword's area search did.
struct AreaTally {
    int cells = 0;            // rectangles counted (IDs only)
    int billed_cells = 0;     // rectangles whose places were fetched with their fields
    int places = 0;           // distinct places found
    int free_requests = 0;    // IDs-only pages
    int billed_requests = 0;  // pages with the fields
    double cost = 0.0;
    // Places found ÷ 20 × the price of a page with the fields: each place paid for once.
    double ideal_cost = 0.0;
};

// A rectangle whose search was complete (or still full at the smallest size), to be fetched
// with the fields.
struct FetchCell {
    GeoRect rect;
    std::vector<std::string> ids;  // distinct, as the IDs-only search listed them
    bool full = false;             // still full at the smallest size: more than these exist
    std::size_t order = 0;         // exploration order, kept when fetching
};
// Neighbours whose union is a rectangle of at most 60 places are merged when that takes fewer
// pages of 20; the result is in exploration order.
std::vector<FetchCell> plan_fetches(std::vector<FetchCell> cells);

// Searches a keyword over a whole zone. A rectangle whose search is full (60, the most the
// service gives) is split in four, down to a smallest cell of about 100 m; the splitting asks
// for identifiers only, which is free. Then the rectangles that were not split (neighbours
// merged where that saves pages) are searched once more with the fields, so each place is paid
// for about once. Every rectangle counted and every page paid for goes into the run's journal,
// so a continued run asks only for what the interrupted one had not got.
class AreaSearch final : public SearchMode {
  public:
    static constexpr int FULL = 60;  // the service's cap on one query
    static constexpr double SMALLEST_CELL_METRES = 100.0;
    // A request that fails is sent this many times in all before the search gives up.
    static constexpr int TRIES = 3;
    // The most rectangles counted for one keyword: enough for a very large zone split where its
    // places are, and a bound on the free requests and the memory when a service answers
    // "full" for every rectangle however small.
    static constexpr int MAX_COUNTED_CELLS = 20000;

    // The progress text with the bar's value and maximum: cells counted, then cells fetched.
    using Progress = std::function<void(const std::string& text, int value, int maximum)>;

    // `limit`: the most places taken per keyword (none: all). `max_counted_cells`: the most
    // rectangles counted per keyword, whatever the zone (tests lower it). `zone_name`: the zone
    // as typed, for the summary line.
    AreaSearch(PlacesClient& places, LogSink& log, Progress progress, const StopSignal& stop,
               GeoRect zone, std::optional<long long> limit,
               int max_counted_cells = MAX_COUNTED_CELLS, std::string zone_name = {});

    // The search of a run with a zone, after its opening lines ("Máx resultados" as typed,
    // trimmed): the zone's lookup cost counted and spent from `budget`; nothing (with the reason
    // logged) when the zone has no rectangle.
    static std::unique_ptr<AreaSearch> open(PlacesClient& places, CostBudget& budget, RunView& view,
                                            const StopSignal& stop, const AreaZone& zone,
                                            std::string_view limit_text);

    // The most rectangles counted for one keyword in `zone`: as many as splitting all of it down
    // to the smallest cell makes (so a zone dense everywhere is still counted whole), and
    // MAX_COUNTED_CELLS at most.
    static int counted_cells_cap(const GeoRect& zone);

    // The distinct places of `keyword` in the zone, up to the limit. Rectangles holding only
    // places in `known` or already found are not fetched. Answered and failed as PlacesClient's:
    // a request was answered; every one that was sent failed. Incomplete when a request still
    // failed after its tries: the search ends there with the places already fetched.
    KeywordResult search(std::size_t step, const std::string& keyword,
                         const std::set<std::string>& known, SearchJournal& journal) override;

    // The zone counted (free), and what fetching its cells with the fields will cost.
    KeywordQuote quote(std::size_t step, const std::string& keyword,
                       const std::set<std::string>& known, SearchJournal& journal,
                       const QuotePrices& prices) override;

    // Once fetched with their fields the places are paid for: a stopped run still keeps them.
    bool keeps_places_after_stop() const override { return true; }

    const AreaTally& last_tally() const { return tally_; }

    // "   🗺️ Zona 'Madrid' · 'restaurantes': 109 celdas, ..." for `tally`.
    static std::string summary_line(const std::string& zone_name, const std::string& keyword,
                                    const AreaTally& tally);

  private:
    // The places found so far, and the identifiers already taken or passed over.
    struct Found {
        std::vector<SearchEntry> entries;
        std::unordered_set<std::string> ids;
    };
    // How the counting of the zone ended.
    enum class Explored { whole, capped, stopped, failed };
    // One keyword's counting, kept from its quote for its search.
    struct Counted {
        std::size_t step = 0;
        Explored explored = Explored::whole;
        std::vector<FetchCell> leaves;
        bool answered = false;
        bool failed = false;
        AreaTally tally;
    };
    // The counting of `step`: the quote's, or made now.
    Counted take_count(std::size_t step, const std::string& keyword, SearchJournal& journal);
    // Counts the zone's rectangles, splitting full ones, each taken from the journal when the
    // interrupted run counted it.
    Explored explore(std::size_t step, const std::string& keyword, SearchJournal& journal,
                     std::vector<FetchCell>& leaves);
    // One rectangle counted with identifiers only; nothing when its count was not had whole.
    std::optional<ExploredCell> count(const std::string& keyword, const GeoRect& rect);
    // The cells worth fetching; the places of the others are listed as found by identifier.
    std::vector<FetchCell> skip_known(std::vector<FetchCell> cells,
                                      const std::set<std::string>& known, Found& found) const;
    // Searches `fetches` again with the fields, until the limit, the budget or Stop; false when
    // a request still failed after its tries.
    bool fetch(std::size_t step, const std::string& keyword, const std::vector<FetchCell>& fetches,
               const std::set<std::string>& known, SearchJournal& journal, Found& found);
    bool under_limit(const Found& found) const;
    bool stopped() const;

    PlacesClient& places_;
    LogSink& log_;
    Progress progress_;
    const StopSignal& stop_;
    GeoRect zone_;
    std::string zone_name_;
    std::optional<long long> limit_;
    int max_counted_cells_;
    bool answered_ = false;
    bool failed_ = false;
    AreaTally tally_;
    std::map<std::size_t, Counted> counted_;  // the quote's by step, until searched
};

}  // namespace varnelo
