/*
 * Turns a plan's keywords into the list of places still to be bought. run() first gathers the ids
 * already held, then opens the search mode, quotes a new run and only then searches, since each
 * step reads what the one before it set. Two id sets carry the state: file_ids_ stays as it was at
 * the start, while known_ids grows with each place taken, so later keywords skip it. A continued
 * run skips the quote and takes its searches from the journal where it can. quote_only() follows
 * the same path but stops before the search.
 */
#include "run/search_phase.h"

#include "common/ascii_text.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "places/place_types.h"
#include "run/area_search.h"
#include "run/keyword_search.h"
#include "run/quote.h"

namespace varnelo {

// Everything but searches_ and the two later members is a reference, so the plan, setup, view,
// client, budget and journal must outlive this object.
SearchPhase::SearchPhase(const RunPlan& plan, const RunSetup& setup, RunView& view,
                         PlacesClient& places, CostBudget& budget, RunJournal& journal)
    : plan_(plan),
      setup_(setup),
      view_(view),
      places_(places),
      budget_(budget),
      journal_(journal),
      searches_(journal.for_searches(places)) {}

SearchPhase::~SearchPhase() = default;

FoundPlaces SearchPhase::run() {
    log_opening();
    auto known_ids = load_known_ids();
    // Must follow load_known_ids(), because open_search() reads file_ids_. A null mode does not
    // end the run here: search_all() can still replay a finished list, and otherwise leaves its
    // loop at the first test.
    mode_ = open_search();
    view_.set_progress_text("Buscando negocios...");

    FoundPlaces found;
    // A continued run already decided what to buy when it started.
    if (mode_ != nullptr && journal_.continued() == nullptr && !quote_first(known_ids, true)) {
        found.declined = true;
        return found;
    }
    // The client's counters are running totals, so the search's own share is the difference. They
    // are read after the quote, which keeps anything counted there out of billed_pages.
    const int pages_before = places_.billed_search_pages();
    const double cost_before = places_.billed_search_cost();
    search_all(found, known_ids);
    found.billed_pages = places_.billed_search_pages() - pages_before;
    found.billed_pages_cost = places_.billed_search_cost() - cost_before;
    return found;
}

void SearchPhase::search_all(FoundPlaces& found, std::set<std::string>& known_ids) {
    const std::vector<std::string>& keywords = plan_.keywords;
    const std::size_t n = keywords.size();
    found.listed = journal_.replay_place_list(found.places, found.total);
    // The loop below does not run for a replayed list, so the last keyword is set here as if every
    // keyword had been gone through.
    if (found.listed && n > 0) {
        found.last_keyword = keywords.back();
    }
    if (found.listed) {
        // The searches the journal kept list every place they found, the known ones too.
        for (const auto& search : journal_.continued()->searches) {
            for (const auto& place : search.places) {
                if (file_ids_.contains(place.id)) {
                    found.found_in_file.insert(place.id);
                }
            }
        }
    }
    for (std::size_t i = 0; i < n && !found.listed; ++i) {
        // Tested before each keyword, replayed ones included, so a stop or a spent budget keeps
        // what earlier keywords found and starts nothing more.
        if (!setup_.running() || places_.budget_reached() || mode_ == nullptr) {
            break;
        }
        const std::string& keyword = keywords[i];
        found.last_keyword = keyword;
        if (n > 1) {
            view_.log("\n🔎 Búsqueda " + std::to_string(i + 1) + "/" + std::to_string(n) + ": '" +
                      keyword + "'");
        }
        auto entries = search_keyword(i, keyword, known_ids, found);
        // Counted before add_fresh() takes the entries, and with duplicates included, so total can
        // exceed the number of places kept.
        found.total += entries.size();
        // A partial result is still kept, but no further keyword is tried.
        if (found.incomplete) {
            add_fresh(keyword, std::move(entries), known_ids, found);
            break;
        }
        if (entries.empty()) {
            // Stop or the budget cut the search short: that is no sign of an empty keyword.
            if (setup_.running() && !places_.budget_reached()) {
                view_.log("❌ No se encontraron resultados para '" + keyword + "'");
            }
            continue;
        }
        add_fresh(keyword, std::move(entries), known_ids, found);
    }
}

void SearchPhase::quote_only() {
    log_opening();
    const auto known_ids = load_known_ids();
    mode_ = open_search();
    if (mode_ != nullptr) {
        quote_first(known_ids, false);
    }
}

// `known` is a copy on purpose: the ids added while quoting must not reach the caller's set, or
// the real search would take those places for duplicates and drop them. mode_ must not be null;
// both paths here check it first.
RunQuote SearchPhase::quote_keywords(std::set<std::string> known) {
    // Each keyword in turn, the places one counts known to the next, as the search goes.
    const QuotePrices prices = quote_prices(places_, plan_.records_from_search);
    std::vector<KeywordQuote> quotes;
    RunQuote quote;
    for (std::size_t step = 0; step < plan_.keywords.size() && setup_.running(); ++step) {
        quotes.push_back(mode_->quote(step, plan_.keywords[step], known, *searches_, prices));
        known.insert(quotes.back().ids.begin(), quotes.back().ids.end());
        quote.places += quotes.back().places;
        quote.cost += quotes.back().cost;
        // Once one keyword's quote is a ceiling, the total stays one.
        quote.ceiling = quote.ceiling || quotes.back().ceiling;
    }
    log_quote(plan_.keywords, quotes, quote, view_);
    return quote;
}

// True means "go on", not "the user agreed": it is also the result when nothing is to be asked,
// when the quote needs no question and when a stop came during quoting. In that last case
// search_all() sees the stop itself and searches nothing.
bool SearchPhase::quote_first(const std::set<std::string>& known_ids, bool ask) {
    view_.set_progress_text("Calculando el coste...");
    const RunQuote quote = quote_keywords(known_ids);
    if (!ask || !setup_.running()) {
        return true;
    }
    BudgetText threshold = read_budget(setup_.settings->text(Setting::ask_above));
    if (!threshold.valid) {
        // Better one question too many than money spent unasked.
        view_.log("⚠️ '" + std::string(setting_info(Setting::ask_above).label) + "' no es un " +
                  "importe válido: se pregunta antes de comprar");
        threshold.limit = 0.0;
    }
    // The limit is dereferenced just below, so this test has to be false whenever the threshold
    // holds no limit.
    if (!quote_needs_asking(quote, threshold.limit)) {
        return true;
    }
    const PurchaseQuestion question{quote.places, quote.cost, budget_.limit(), *threshold.limit,
                                    quote.ceiling};
    if (view_.confirm_purchase(question, *setup_.stop)) {
        return true;
    }
    // A stop can also end the question with false; the cancellation line is kept for a real
    // refusal.
    if (setup_.running()) {
        view_.log("🛑 Compra cancelada: no se compró ningún negocio (coste estimado " +
                  dollars_text(quote.cost) + ")");
    }
    return false;
}

void SearchPhase::log_opening() {
    const std::vector<std::string>& keywords = plan_.keywords;
    const std::size_t n = keywords.size();
    if (n == 1) {
        view_.log("🔍 Iniciando scraping para: " + keywords.front());
    } else {
        view_.log("🔍 Iniciando scraping para " + std::to_string(n) + " palabras clave");
        for (std::size_t i = 0; i < n; ++i) {
            view_.log("   " + std::to_string(i + 1) + ". " + keywords[i]);
        }
    }
    if (plan_.filename_cut) {
        view_.log("⚠️ El nombre del archivo es demasiado largo; se usa: data/" +
                  plan_.filename);
    }
    if (plan_.scope.service_area && plan_.service == PlacesService::legacy) {
        view_.log(
            "ℹ️ La API clásica no devuelve negocios sin local (fontaneros, cerrajeros... "
            "sin dirección en Maps): solo Places API (New) los incluye");
    }
    // A type missing from the table is shown by its raw identifier instead of a name.
    if (plan_.scope.included_type) {
        const auto type = find_place_type(*plan_.scope.included_type);
        view_.log("🏷️ Categoría: solo negocios del tipo " +
                  (type ? std::string(type->name) + " (" + *plan_.scope.included_type + ")"
                        : *plan_.scope.included_type));
    }
}

// The logged count covers the file alone, because the journal's kept ids join afterwards. The copy
// in file_ids_ is taken last, so it holds both.
std::set<std::string> SearchPhase::load_known_ids() {
    auto known_ids = load_existing_place_ids(data_folder(setup_.program_folder), plan_.filename,
                                             plan_.output_format, view_);
    if (!known_ids.empty()) {
        view_.log("📋 Se encontraron " + std::to_string(known_ids.size()) +
                  " registros existentes en el archivo");
    }
    if (const JournalContents* continued = journal_.continued()) {
        // Saved by the interrupted run while it kept its journal.
        known_ids.insert(continued->kept.begin(), continued->kept.end());
    }
    file_ids_ = known_ids;
    return known_ids;
}

std::unique_ptr<SearchMode> SearchPhase::open_search() {
    const std::string limit_text(trim(setup_.settings->text(Setting::max_results)));
    // Comes before either mode is opened, so a zone whose lookup did not fit never falls through
    // to a keyword search. Without a limit the line shows 0.
    if (plan_.area && plan_.area->over_budget) {
        // Not even the zone's lookup fitted in the budget: nothing is asked for.
        view_.log(budget_reached_line(budget_.spent(), budget_.limit().value_or(0.0)));
        return nullptr;
    }
    if (plan_.area) {
        return AreaSearch::open(places_, budget_, view_, *setup_.stop, *plan_.area, limit_text);
    }
    return KeywordSearch::open(places_, view_, limit_text, !file_ids_.empty(),
                               plan_.records_from_search);
}

// A replayed search fills the entries and counters straight from the journal and makes no request
// through mode_.
std::vector<SearchEntry> SearchPhase::search_keyword(std::size_t step, const std::string& keyword,
                                                     const std::set<std::string>& known_ids,
                                                     FoundPlaces& found) {
    std::vector<SearchEntry> entries;
    if (journal_.replay_search(step, entries, found.answered, found.failed)) {
        return entries;
    }
    KeywordResult result = mode_->search(step, keyword, known_ids, *searches_);
    found.answered += result.answered;
    found.failed += result.failed;
    found.incomplete = result.incomplete;
    // An incomplete search is not journaled, so its partial list cannot later be replayed as a
    // full one. The entries are recorded before they are moved out below.
    if (!result.incomplete) {
        journal_.add_search(step, result.entries, places_, result.answered, result.failed);
    }
    // The move is needed: a member of a local is not moved implicitly on return, so the vector
    // would be copied.
    return std::move(result.entries);
}

// Example: the file holds A, the first keyword gives A and B, the second B and C. B and C become
// new places, tagged with the first and second keyword. A is a duplicate that goes into
// found_in_file; the second B is a duplicate only, as file_ids_ lacks it. The total is then 4,
// with 2 places kept.
void SearchPhase::add_fresh(const std::string& keyword, std::vector<SearchEntry> entries,
                            std::set<std::string>& known_ids, FoundPlaces& found) {
    // Known as each entry is taken, so a place the keyword lists twice is bought once.
    std::size_t duplicates = 0;
    for (auto& entry : entries) {
        if (known_ids.insert(entry.place_id).second) {
            entry.phrase = keyword;
            found.places.push_back(std::move(entry));
            continue;
        }
        ++duplicates;
        if (file_ids_.contains(entry.place_id)) {
            found.found_in_file.insert(entry.place_id);
        }
    }
    // Moving entries out leaves the vector's size unchanged, so size() still counts all that the
    // keyword gave.
    if (duplicates > 0) {
        view_.log("   📋 Encontrados: " + std::to_string(entries.size()) + " negocios (" +
                  std::to_string(duplicates) + " duplicados omitidos)");
    } else {
        view_.log("   📋 Encontrados: " + std::to_string(entries.size()) + " negocios nuevos");
    }
}

// Also resets the progress bar to one step per new place, so it belongs after the search and
// before the details are fetched.
void SearchPhase::log_summary(const FoundPlaces& found, RunView& view) {
    const std::size_t m = found.places.size();
    view.log("\n📊 Resumen de búsquedas:");
    view.log("   Total encontrado: " + std::to_string(found.total) + " negocios");
    view.log("   Nuevos únicos: " + std::to_string(m) + " negocios");
    view.log("✨ Procesando " + std::to_string(m) + " negocios...");
    view.set_progress_maximum(static_cast<int>(m));
    view.set_progress_value(0);
}

}  // namespace varnelo
