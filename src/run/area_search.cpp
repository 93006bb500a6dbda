/*
 * Finds the businesses of a rectangle for a keyword in two passes. The first counts with searches
 * for identifiers only, cutting a full cell into quarters until it is no longer full or is small
 * enough; the second joins neighbouring cells where that saves pages, then fetches their records.
 * quote() leaves its count in counted_ for search() to take, so a quoted keyword is not counted
 * twice. answered_, failed_ and tally_ describe the latest keyword and are reset by a fresh count.
 * Counted cells go to the journal, from which a resumed run takes them back.
 */
#include "run/area_search.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_set>

#include "common/settings_store.h"
#include "places/places_json.h"
#include "places/places_new.h"
#include "places/places_prices.h"

namespace varnelo {

namespace {

// Holds for latitude; a degree of longitude must first be multiplied by the cosine of the
// latitude, which halves it at 60 degrees.
constexpr double METRES_PER_DEGREE = 111320.0;

std::string dollars(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "$%.3f", value);
    return buffer;
}

// The larger side of `rect` in metres, its width taken at its middle latitude.
double larger_side_metres(const GeoRect& rect) {
    const double mid_lat = (rect.south + rect.north) / 2.0;
    const double height = (rect.north - rect.south) * METRES_PER_DEGREE;
    const double width =
        (rect.east - rect.west) * METRES_PER_DEGREE * std::cos(mid_lat * std::numbers::pi / 180.0);
    return std::max(height, width);
}

int pages_of(std::size_t places) {
    // Rounds up to pages of 20: 0 places need no page, 20 need one and 21 need two.
    return static_cast<int>((places + 19) / 20);
}

// The rectangle both make together, when they are side by side with a whole edge in common.
std::optional<GeoRect> joined(const GeoRect& a, const GeoRect& b) {
    // Exact comparison of doubles works here because explore() gives neighbouring cells the very
    // same computed midpoints as edges. Cells of different sizes share only part of an edge and do
    // not join.
    if (a.south == b.south && a.north == b.north && (a.east == b.west || b.east == a.west)) {
        return GeoRect{a.south, std::min(a.west, b.west), a.north, std::max(a.east, b.east)};
    }
    if (a.west == b.west && a.east == b.east && (a.north == b.south || b.north == a.south)) {
        return GeoRect{std::min(a.south, b.south), a.west, std::max(a.north, b.north), a.east};
    }
    return std::nullopt;
}

std::vector<std::string> id_union(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b) {
    // Keeps the order of `a`, then adds what only `b` has. Repeats inside `a` itself would stay,
    // but count() has already removed them.
    std::vector<std::string> out = a;
    std::unordered_set<std::string> seen(a.begin(), a.end());
    for (const auto& id : b) {
        if (seen.insert(id).second) {
            out.push_back(id);
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<AreaSearch> AreaSearch::open(PlacesClient& places, CostBudget& budget,
                                             RunView& view, const StopSignal& stop,
                                             const AreaZone& zone, std::string_view limit_text) {
    log_area_opening(view, zone, limit_text);
    // Runs before the test for a rectangle, so a lookup that found none is passed on for counting
    // too.
    count_zone_lookup(zone, budget, view);
    if (!zone.rect) {
        view.log("❌ La zona '" + zone.text + "' no tiene rectángulo: no se busca nada");
        return nullptr;
    }
    // The progress callback holds `view` by reference, so the view must outlive the search
    // returned here.
    return std::make_unique<AreaSearch>(
        places, view,
        [&view](const std::string& text, int value, int maximum) {
            view.set_progress_text(text);
            view.set_progress_maximum(maximum);
            view.set_progress_value(value);
        },
        stop, *zone.rect, read_max_results(limit_text), MAX_COUNTED_CELLS, zone.text);
}

// Chooses the rectangles to fetch so that few pages are paid for. Each round replaces at least one
// pair by a single cell, so the rounds come to an end.
std::vector<FetchCell> plan_fetches(std::vector<FetchCell> cells) {
    // Greedy: merge the pairs that save the most pages first, then look again, until no pair
    // saves any. Cells still full are never merged: more places exist there than were seen.
    while (true) {
        struct Pair {
            std::size_t a, b;
            int saved;
            std::size_t size;
            GeoRect rect;
        };
        std::vector<Pair> pairs;
        for (std::size_t a = 0; a < cells.size(); ++a) {
            if (cells[a].full) {
                continue;
            }
            for (std::size_t b = a + 1; b < cells.size(); ++b) {
                if (cells[b].full) {
                    continue;
                }
                auto rect = joined(cells[a].rect, cells[b].rect);
                if (!rect) {
                    continue;
                }
                // Size of the union, not the sum: a place listed in both cells is counted once.
                const std::size_t size = id_union(cells[a].ids, cells[b].ids).size();
                // One search yields at most FULL places, so a larger union would lose some of
                // them.
                if (size > static_cast<std::size_t>(AreaSearch::FULL)) {
                    continue;
                }
                // Cells of 5 and 10 different places take 1 + 1 pages apart and 1 together, which
                // saves 1. Two cells of 15 take 2 either way and stay apart.
                const int saved =
                    pages_of(cells[a].ids.size()) + pages_of(cells[b].ids.size()) - pages_of(size);
                if (saved > 0) {
                    pairs.push_back({a, b, saved, size, *rect});
                }
            }
        }
        if (pairs.empty()) {
            break;
        }
        std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
            // With equal savings the larger union goes first, which leaves less room unused in its
            // pages.
            return x.saved != y.saved ? x.saved > y.saved : x.size > y.size;
        });
        std::vector<bool> used(cells.size(), false);
        std::vector<FetchCell> merged;
        for (const Pair& pair : pairs) {
            // A cell joins one pair a round. Its other pairs were worked out with the old
            // rectangle, so they are dropped and looked for again in the next round.
            if (used[pair.a] || used[pair.b]) {
                continue;
            }
            used[pair.a] = used[pair.b] = true;
            // Never full, since full cells are not paired. The lower order number keeps the merged
            // cell at the place of its earlier half.
            merged.push_back({pair.rect, id_union(cells[pair.a].ids, cells[pair.b].ids), false,
                              std::min(cells[pair.a].order, cells[pair.b].order)});
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (!used[i]) {
                merged.push_back(std::move(cells[i]));
            }
        }
        cells = std::move(merged);
    }
    // Each round puts merged cells in front, so the order of counting has to be restored before
    // fetching.
    std::sort(cells.begin(), cells.end(),
              [](const FetchCell& x, const FetchCell& y) { return x.order < y.order; });
    return cells;
}

// A cap below 1 is raised to 1, so that explore() may count at least the zone itself.
AreaSearch::AreaSearch(PlacesClient& places, LogSink& log, Progress progress,
                       const StopSignal& stop, GeoRect zone, std::optional<long long> limit,
                       int max_counted_cells, std::string zone_name)
    : places_(places),
      log_(log),
      progress_(std::move(progress)),
      stop_(stop),
      zone_(zone),
      zone_name_(std::move(zone_name)),
      limit_(limit),
      max_counted_cells_(std::max(max_counted_cells, 1)) {}

bool AreaSearch::stopped() const {
    return stop_.stop_requested();
}

int AreaSearch::counted_cells_cap(const GeoRect& zone) {
    // Splitting halves both sides; the widest a cell can be is at the zone's latitude nearest
    // the equator, so this many levels are the most any part of the zone is split into.
    const double nearest_equator = zone.south <= 0.0 && zone.north >= 0.0
                                       ? 0.0
                                       : std::min(std::abs(zone.south), std::abs(zone.north));
    double height = (zone.north - zone.south) * METRES_PER_DEGREE;
    double width = (zone.east - zone.west) * METRES_PER_DEGREE *
                   std::cos(nearest_equator * std::numbers::pi / 180.0);
    long long level_cells = 1;
    long long cells = 1;
    // Each turn adds a whole level of quarters, so the total runs 1, 5, 21, 85. The second
    // condition ends the loop for large zones and keeps the multiplication from growing without
    // bound.
    while (std::max(height, width) > SMALLEST_CELL_METRES && cells < MAX_COUNTED_CELLS) {
        height /= 2.0;
        width /= 2.0;
        level_cells *= 4;
        cells += level_cells;
    }
    return static_cast<int>(std::min<long long>(cells, MAX_COUNTED_CELLS));
}

// Counts one rectangle with an identifier-only search. A value comes back only for a complete
// count: either FULL entries were reached or the last page was seen.
std::optional<ExploredCell> AreaSearch::count(const std::string& keyword, const GeoRect& rect) {
    bool last_page = false;
    PageOptions options;
    options.tries = TRIES;
    // Overwritten by each page, so after the search it tells whether the latest answered page was
    // the final one.
    options.on_page = [&last_page](const AnsweredPage& page) { last_page = !page.next_token; };
    const auto entries = places_.search_pages(SearchRequest{keyword, std::nullopt, rect, true},
                                              static_cast<long long>(FULL), options);
    // Added before the checks below, so the requests of a count that fails are in the tally as
    // well.
    tally_.free_requests += places_.last_search_requests();
    answered_ = answered_ || places_.last_search_answered();
    failed_ = failed_ || places_.last_search_failed();
    // Measured before repeats are removed: a search that reached its limit may hide more places
    // even if some identifiers came twice.
    const bool full = entries.size() >= static_cast<std::size_t>(FULL);
    // A count cut short by Stop or a failure would pass for a rectangle with fewer places.
    if (places_.last_search_cut() || !places_.last_search_answered() || !(full || last_page)) {
        // With no value, explore() writes nothing to the journal, so a resumed run counts this
        // rectangle again.
        return std::nullopt;
    }
    ExploredCell cell{rect, {}, full};
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries) {
        if (seen.insert(entry.place_id).second) {
            cell.ids.push_back(entry.place_id);
        }
    }
    return cell;
}

// Fills `leaves` with the cells worth fetching. They remain there whichever way the loop ends, and
// the return value tells the caller whether they cover the zone.
AreaSearch::Explored AreaSearch::explore(std::size_t step, const std::string& keyword,
                                         SearchJournal& journal, std::vector<FetchCell>& leaves) {
    // A stack: neighbouring cells are counted together, and it never holds more than three
    // cells a level.
    std::vector<GeoRect> pending{zone_};
    const int cap = std::min(counted_cells_cap(zone_), max_counted_cells_);
    std::size_t order = 0;
    std::size_t seen_places = 0;  // in the cells counted whole
    while (!pending.empty()) {
        if (stopped()) {
            return Explored::stopped;
        }
        // Checked only while cells are waiting, so a zone that needs exactly `cap` cells still
        // ends as whole. The waiting cells are given up, and places found only there are missed.
        if (tally_.cells >= cap) {
            log_.log("   ⚠️ La zona es demasiado densa para contarla entera para '" + keyword +
                     "': se cuentan " + std::to_string(cap) +
                     " celdas y se toman los negocios de esa parte");
            return Explored::capped;
        }
        const GeoRect rect = pending.back();
        pending.pop_back();
        // Cells done, cells waiting and this one. After the first split that is 1 + 3 + 1 = 5; the
        // total grows with every further split.
        const int known_cells = tally_.cells + static_cast<int>(pending.size()) + 1;
        progress_("Zona: " + std::to_string(tally_.cells) + "/" + std::to_string(known_cells) +
                      " celdas, " + std::to_string(seen_places) + " negocios",
                  tally_.cells, known_cells);
        // A cell already counted by an interrupted run is taken from the journal and costs no
        // request.
        std::optional<ExploredCell> counted = journal.explored(step, rect);
        if (counted) {
            answered_ = true;  // by the interrupted run
        } else {
            counted = count(keyword, rect);
            if (!counted) {
                // The two results differ for search(): stopped returns at once without entries,
                // while failed marks the keyword as incomplete.
                return stopped() && !places_.last_search_cut() ? Explored::stopped
                                                               : Explored::failed;
            }
            journal.add_explored(step, *counted);
        }
        // Cells from the journal count too, so a resumed run meets the cap after the same number
        // of cells.
        ++tally_.cells;
        // Cells that get split use up an order number as well; only the sequence matters, not the
        // gaps.
        FetchCell cell{rect, std::move(counted->ids), counted->full, order++};
        if (cell.full) {
            if (larger_side_metres(rect) > SMALLEST_CELL_METRES) {
                const double mid_lat = (rect.south + rect.north) / 2.0;
                const double mid_lng = (rect.west + rect.east) / 2.0;
                // Pushed in reverse so that they are counted south-west, south-east,
                // north-west, north-east.
                pending.push_back({mid_lat, mid_lng, rect.north, rect.east});
                pending.push_back({mid_lat, rect.west, rect.north, mid_lng});
                pending.push_back({rect.south, mid_lng, mid_lat, rect.east});
                pending.push_back({rect.south, rect.west, mid_lat, mid_lng});
                // A split cell is not a leaf: its quarters cover the same ground, and fetching it
                // too would pay twice for the same places.
                continue;
            }
            log_.log("   ⚠️ Celda de unos 100 m todavía llena (" + rect_text(rect) +
                     "): se toman " + "sus " + std::to_string(FULL) +
                     " primeros negocios; puede haber más");
        }
        // Empty cells are dropped here, so no billed search is spent on them.
        if (!cell.ids.empty()) {
            seen_places += cell.ids.size();
            leaves.push_back(std::move(cell));
        }
    }
    return Explored::whole;
}

// Gives a stored count away once, or makes a fresh one. A stored count leaves answered_, failed_
// and tally_ untouched, which is why search() copies them from the result.
AreaSearch::Counted AreaSearch::take_count(std::size_t step, const std::string& keyword,
                                           SearchJournal& journal) {
    if (const auto it = counted_.find(step); it != counted_.end()) {
        Counted counted = std::move(it->second);
        counted_.erase(it);
        return counted;
    }
    answered_ = false;
    failed_ = false;
    tally_ = AreaTally{};
    Counted counted;
    counted.step = step;
    counted.explored = explore(step, keyword, journal, counted.leaves);
    counted.answered = answered_;
    counted.failed = failed_;
    counted.tally = tally_;
    return counted;
}

// Prices a keyword before any billed search is sent, by replaying on the counted identifiers what
// fetch() would do with the same cells, limit and known places.
KeywordQuote AreaSearch::quote(std::size_t step, const std::string& keyword,
                               const std::set<std::string>& known, SearchJournal& journal,
                               const QuotePrices& prices) {
    // Without this, take_count() would hand back an earlier count of the same step instead of
    // exploring again.
    counted_.erase(step);
    // The right side is evaluated before counted_[step] creates its entry; the other way round,
    // take_count() would find an empty count and return it.
    const Counted& counted = counted_[step] = take_count(step, keyword, journal);
    KeywordQuote quote;
    if (counted.explored == Explored::stopped) {
        return quote;
    }
    // As fetch() goes: cells in turn, each paged up to what is still wanted.
    Found found;
    int pages = 0;
    // The leaves are copied, not moved, because search() still needs them in the stored count.
    for (const FetchCell& cell : skip_known(plan_fetches(counted.leaves), known, found)) {
        if (!under_limit(found)) {
            break;
        }
        const auto unseen = static_cast<long long>(
            std::count_if(cell.ids.begin(), cell.ids.end(), [&](const std::string& id) {
                return found.ids.count(id) == 0 && known.count(id) == 0;
            }));
        if (unseen == 0) {
            continue;
        }
        auto wanted = static_cast<long long>(cell.ids.size());
        if (limit_) {
            // Places already had may fill the first results, so they are added to what is still
            // wanted. With a limit of 30, 20 found and a cell of 25 of which 5 are had, it is
            // min(25, 30 - 20 + 5) = 15, one page.
            wanted = std::min(wanted, *limit_ - static_cast<long long>(found.entries.size()) +
                                          (static_cast<long long>(cell.ids.size()) - unseen));
        }
        pages += pages_of(static_cast<std::size_t>(std::max(wanted, 1LL)));
        for (const auto& id : cell.ids) {
            if (found.ids.insert(id).second && under_limit(found)) {
                found.entries.push_back({id, ""});
                // Known places take up room under the limit but are left out of the quote, so no
                // details are priced for them.
                if (known.count(id) == 0) {
                    quote.ids.push_back(id);
                }
            }
        }
    }
    quote.places = quote.ids.size();
    // Cells of 25 and 20 new places make 2 + 1 = 3 pages, plus 45 details requests unless the
    // pages already give the records.
    quote.cost =
        pages * prices.page +
        (prices.pages_give_records ? 0.0 : static_cast<double>(quote.places) * prices.details);
    return quote;
}

KeywordResult AreaSearch::search(std::size_t step, const std::string& keyword,
                                 const std::set<std::string>& known, SearchJournal& journal) {
    KeywordResult result;
    // Not even the free count is made once the budget is spent. State and stored count are cleared
    // so that nothing from an earlier keyword shows through.
    if (places_.budget_reached()) {
        answered_ = false;
        failed_ = false;
        tally_ = AreaTally{};
        counted_.erase(step);
        return result;
    }

    Found found;
    Counted counted = take_count(step, keyword, journal);
    answered_ = counted.answered;
    failed_ = counted.failed;
    tally_ = counted.tally;
    std::vector<FetchCell> leaves = std::move(counted.leaves);
    const Explored explored = counted.explored;
    // Neither the summary line nor any entry is given for a stopped count.
    if (explored == Explored::stopped) {
        result.answered = answered_;
        result.failed = failed_ && !answered_;
        return result;
    }
    if (explored == Explored::failed) {
        // Nothing is fetched from a partial count; the cells counted so far are in the journal for
        // the next run.
        result.incomplete = true;
    } else {
        // A capped count goes on like a whole one, with the cells it has. skip_known() may already
        // put entries in `found`, and these use up the limit before fetch() starts.
        const auto fetches = skip_known(plan_fetches(std::move(leaves)), known, found);
        result.incomplete = !fetch(step, keyword, fetches, known, journal, found);
    }
    if (result.incomplete) {
        log_.log("   ⚠️ La búsqueda de '" + keyword +
                 "' en la zona quedó incompleta: se guardan los negocios encontrados y el resto "
                 "se buscará al continuar la ejecución interrumpida");
    }

    tally_.places = static_cast<int>(found.entries.size());
    if (tally_.billed_requests > 0) {
        // What full pages of 20 would have cost at the average price paid: 50 places after 4
        // requests for $0.10 give 2.5 × $0.025 = $0.0625. The test above avoids a division by
        // zero.
        tally_.ideal_cost = tally_.places / 20.0 * (tally_.cost / tally_.billed_requests);
    }
    log_.log(summary_line(zone_name_, keyword, tally_));
    result.entries = std::move(found.entries);
    result.answered = answered_;
    result.failed = failed_ && !answered_;
    return result;
}

bool AreaSearch::under_limit(const Found& found) const {
    return !limit_ || static_cast<long long>(found.entries.size()) < *limit_;
}

std::vector<FetchCell> AreaSearch::skip_known(std::vector<FetchCell> cells,
                                              const std::set<std::string>& known,
                                              Found& found) const {
    // Rectangles whose places are all in the file or found for an earlier keyword cost nothing:
    // their places are listed as found, by identifier, for the run to count as duplicates. A
    // cell still full is no exception: fetched, it would give the same first 60 again.
    std::vector<FetchCell> fetches;
    for (auto& cell : cells) {
        const bool fresh = std::any_of(cell.ids.begin(), cell.ids.end(),
                                       [&](const std::string& id) { return known.count(id) == 0; });
        // One new identifier keeps the whole cell, since a rectangle cannot be searched for its
        // new places alone.
        if (fresh) {
            fetches.push_back(std::move(cell));
            continue;
        }
        for (const auto& id : cell.ids) {
            // The limit is tested first, so an identifier that no longer fits is not marked as
            // found either.
            if (under_limit(found) && found.ids.insert(id).second) {
                found.entries.push_back({id, ""});
            }
        }
    }
    return fetches;
}

// Runs the billed searches and adds their entries to `found`. False means that a request failed;
// ending by Stop, budget or limit still returns true.
bool AreaSearch::fetch(std::size_t step, const std::string& keyword,
                       const std::vector<FetchCell>& fetches, const std::set<std::string>& known,
                       SearchJournal& journal, Found& found) {
    const std::size_t total = fetches.size();
    if (total > 0) {
        // The bar starts again for the fetching, not full from the counting.
        progress_("Zona: 0/" + std::to_string(total) + " celdas con datos, " +
                      std::to_string(found.entries.size()) + " negocios",
                  0, static_cast<int>(total));
    }
    int fetch_answered = 0;
    int fetch_failed = 0;
    bool whole = true;
    for (std::size_t k = 0; k < total; ++k) {
        if (stopped() || places_.budget_reached() || !under_limit(found)) {
            break;
        }
        const FetchCell& cell = fetches[k];
        // Worked out anew for each cell, because earlier fetches may have brought some of its
        // places.
        const auto unseen = static_cast<long long>(
            std::count_if(cell.ids.begin(), cell.ids.end(), [&](const std::string& id) {
                return found.ids.count(id) == 0 && known.count(id) == 0;
            }));
        if (unseen == 0) {
            continue;  // its places are known, or came with another cell
        }
        std::optional<long long> fetch_limit;
        if (limit_) {
            // Enough for what is still wanted, past the places already had.
            fetch_limit = *limit_ - static_cast<long long>(found.entries.size()) +
                          (static_cast<long long>(cell.ids.size()) - unseen);
        }
        const auto got = journaled_search(places_, journal, step,
                                          SearchRequest{keyword, std::nullopt, cell.rect, false},
                                          fetch_limit, TRIES);
        // Added before the answer is checked, so what an unanswered search reports is in the tally
        // too.
        tally_.billed_requests += got.requests;
        tally_.cost += got.cost;
        // Not ended by its last page or the limit, nor by Stop or the budget: a request failed.
        const bool cut = !got.complete && !stopped() && !places_.budget_reached();
        // No answer ends the loop in any case; only a real failure also makes the keyword
        // incomplete.
        if (!got.answered) {
            if (cut) {
                fetch_failed += got.failed;
                whole = false;
            }
            break;
        }
        ++fetch_answered;
        ++tally_.billed_cells;
        for (const auto& entry : got.entries) {
            // Neighbouring cells can return the same place, so only its first appearance is
            // listed.
            if (found.ids.insert(entry.place_id).second && under_limit(found)) {
                found.entries.push_back(entry);
            }
        }
        log_.log("   🗺️ Zona " + std::to_string(k + 1) + "/" + std::to_string(total) + ": " +
                 std::to_string(got.entries.size()) + " negocios");
        progress_("Zona: " + std::to_string(k + 1) + "/" + std::to_string(total) +
                      " celdas con datos, " + std::to_string(found.entries.size()) + " negocios",
                  static_cast<int>(k + 1), static_cast<int>(total));
        // The entries that came before the failure are already kept; the remaining cells are left
        // for a resumed run.
        if (cut) {
            whole = false;
            break;
        }
    }
    // When no search was answered or failed, for example because every place was known, the flags
    // from the counting stand.
    if (fetch_answered + fetch_failed > 0) {
        // The fetching tells whether the places could be had.
        answered_ = fetch_answered > 0;
        failed_ = fetch_answered == 0 && fetch_failed > 0;
    }
    return whole;
}

std::string AreaSearch::summary_line(const std::string& zone_name, const std::string& keyword,
                                     const AreaTally& tally) {
    return "   🗺️ Zona '" + zone_name + "' · '" + keyword +
           "': " + std::to_string(tally.cells) + " celdas exploradas, " +
           std::to_string(tally.billed_cells) + " con datos, " + std::to_string(tally.places) +
           " negocios; " + std::to_string(tally.free_requests) + " solicitudes gratuitas y " +
           std::to_string(tally.billed_requests) + " facturadas; coste " + dollars(tally.cost) +
           " (ideal " + dollars(tally.ideal_cost) + ")";
}

}  // namespace varnelo
