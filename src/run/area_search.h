#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "common/sleeper.h"
#include "places/places_client.h"
#include "places/places_connection.h"
#include "places/places_protocol.h"
#include "places/zone_lookup.h"

namespace varnelo {

// The zone of an area search: every keyword is searched over its whole rectangle.
struct AreaZone {
    std::string text;             // as typed, trimmed
    std::optional<GeoRect> rect;  // four numbers, or (once looked up) the viewport of a place
    double lookup_cost = 0.0;     // what looking it up by name cost; the run counts it
};

// The zone box as typed.
struct ZoneText {
    bool valid = true;             // false: numbers that make no rectangle
    std::optional<AreaZone> zone;  // none: blank, the normal search
};
// Blank: no zone. Digits, signs, points, commas and blanks only: four numbers
// "lat_sur,lng_oeste,lat_norte,lng_este" that must make a rectangle (south below north, west
// before east, within the globe). Anything else: a place name to look up.
ZoneText read_zone(std::string_view text);

// The refusal text of a zone box that makes no rectangle.
std::string bad_zone_message(std::string_view text);

// "🗺️ Zona 'Madrid': 40.312,-3.889 – 40.643,-3.518"
std::string zone_line(const AreaZone& zone);

// The opening lines of an area run, in place of the notes on the 60-place limit: the zone, and
// what is taken from it ("Máx resultados" as typed, trimmed).
void log_area_opening(LogSink& log, const AreaZone& zone, std::string_view limit_text);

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
// for about once.
class AreaSearch {
  public:
    static constexpr int FULL = 60;  // the service's cap on one query
    static constexpr double SMALLEST_CELL_METRES = 100.0;

    AreaSearch(PlacesClient& places, LogSink& log, std::function<void(const std::string&)> progress,
               const StopSignal& stop, GeoRect zone);

    // The distinct places of `keyword` in the zone, up to `limit` (none: all). Rectangles
    // holding only places in `known` are not fetched.
    std::vector<SearchEntry> search(const std::string& keyword, std::optional<long long> limit,
                                    const std::set<std::string>& known);

    // As PlacesClient's: a request of the latest search was answered; every one that was sent
    // failed.
    bool last_search_answered() const { return answered_; }
    bool last_search_failed() const { return failed_; }
    const AreaTally& last_tally() const { return tally_; }

    // "   🗺️ Zona 'restaurantes': 109 celdas, ..." for `tally`.
    static std::string summary_line(const std::string& keyword, const AreaTally& tally);

    // The area search of a run with a zone: its lookup cost counted and spent from `budget`;
    // nothing (with the reason logged) when the zone has no rectangle.
    static std::unique_ptr<AreaSearch> open(PlacesClient& places, CostBudget& budget, LogSink& log,
                                            CallCounter& counter,
                                            std::function<void(const std::string&)> progress,
                                            const StopSignal& stop, const AreaZone& zone);

  private:
    // Counts the zone's rectangles, splitting full ones; false when it could not finish.
    bool explore(const std::string& keyword, std::vector<FetchCell>& leaves);
    bool stopped() const;

    PlacesClient& places_;
    LogSink& log_;
    std::function<void(const std::string&)> progress_;
    const StopSignal& stop_;
    GeoRect zone_;
    bool answered_ = false;
    bool failed_ = false;
    AreaTally tally_;
};

}  // namespace varnelo
