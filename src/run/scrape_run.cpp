#include "run/scrape_run.h"

#include <cstdio>
#include <exception>

#include "common/ascii_text.h"
#include "common/error_text.h"
#include "common/platform.h"
#include "data/checkpoint.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "http/http_client.h"
#include "places/place_types.h"
#include "places/places_client.h"
#include "run/area_search.h"
#include "run/email_lookup.h"
#include "run/keyword_search.h"
#include "run/pacing.h"
#include "run/release_queue.h"

namespace varnelo {

namespace {

bool present(const std::optional<std::string>& value) {
    return value && !value->empty();
}

void log_record(LogSink& log, const BusinessData& record) {
    log.log("✅ Datos extraídos para '" + record.title + "'");
    if (present(record.phone)) {
        log.log("   📞 Teléfono: " + *record.phone);
    }
    if (present(record.website)) {
        log.log("   🌐 Sitio web: " + *record.website);
    }
    if (present(record.address)) {
        log.log("   📍 Dirección: " + *record.address);
    }
    if (record.rating && !record.rating->is_zero()) {
        log.log("   ⭐ Rating: " + record.rating->to_text() + " (" +
                std::to_string(record.total_ratings.value_or(0)) + " reseñas)");
    }
    if (present(record.email)) {
        log.log("   📧 Email: " + *record.email);
    }
}

}  // namespace

// What the places of the detail phase share.
struct ScrapeRun::DetailPhase {
    DetailPhase(ScrapeRun& run, PlacesClient& places, const std::vector<SearchEntry>& entries,
                const std::string& filename)
        : places(places),
          entries(entries),
          filename(filename),
          sieve(run.plan_.filters, run.view_),
          pacing(*run.setup_.settings, *run.setup_.sleeper, run.view_),
          email(run.setup_.email_workers, *run.setup_.settings, *run.setup_.stop,
                *run.setup_.no_email_cache, run.setup_.ca_file, run.view_),
          queue({&email}, [&run, this](BusinessData& record, std::size_t index, bool replayed) {
              run.keep(*this, record, index, replayed);
          }) {}

    PlacesClient& places;
    const std::vector<SearchEntry>& entries;
    const std::string& filename;
    LeadSieve sieve;
    Pacing pacing;
    EmailLookup email;
    ReleaseQueue queue;
    int processed = 0;       // records collected
    int details_asked = 0;   // details requests made while running
    int details_failed = 0;  // of those, the ones that gave no record
};

ScrapeRun::ScrapeRun(RunPlan plan, RunSetup setup, RunView& view)
    : plan_(std::move(plan)), setup_(std::move(setup)), view_(view) {}

ScrapeRun::~ScrapeRun() = default;

std::vector<BusinessData> ScrapeRun::scraped_data() const {
    std::lock_guard lock(data_mutex_);
    return scraped_data_;
}

void ScrapeRun::run() {
    const std::vector<std::string>& keywords = plan_.keywords;
    const std::string& filename = plan_.filename;
    const ResultFormat output_format = plan_.output_format;
    HttpClient places_http;
    places_http.set_stop_signal(setup_.stop);
    if (!setup_.ca_file.empty()) {
        places_http.set_ca_file(setup_.ca_file);
    }
    CostBudget budget(plan_.max_cost);
    PlacesClient places(places_http, view_, view_, *setup_.sleeper, *setup_.settings,
                        *setup_.api_key);
    places.set_service(plan_.service);
    places.set_budget(&budget);
    places.set_extra_fields(filter_fields(plan_.filters));
    places.set_search_scope(plan_.scope);
    places_ = &places;

    open_journal(budget);
    budget_ = &budget;
    spent_before_ = budget.spent();
    log_keywords(keywords);
    if (plan_.scope.service_area && plan_.service == PlacesService::legacy) {
        view_.log(
            "ℹ️ La API clásica no devuelve negocios sin local (fontaneros, cerrajeros... "
            "sin dirección en Maps): solo Places API (New) los incluye");
    }
    if (plan_.scope.included_type) {
        const auto type = find_place_type(*plan_.scope.included_type);
        view_.log("🏷️ Categoría: solo negocios del tipo " +
                  (type ? std::string(type->name) + " (" + *plan_.scope.included_type + ")"
                        : *plan_.scope.included_type));
    }
    auto known_ids = load_known_ids(filename, output_format);
    const std::unique_ptr<SearchMode> mode = open_search(places, budget);
    view_.set_progress_text("Buscando negocios...");

    const Found found = search_phase(keywords, places, mode.get(), known_ids);
    if (found.incomplete) {
        end_incomplete(found, places, filename, output_format);
        places_ = nullptr;
        budget_ = nullptr;
        return;
    }
    if (found.places.empty()) {
        end_without_places(found);
        places_ = nullptr;
        budget_ = nullptr;
        return;
    }
    if (!found.listed) {
        journal_places(found.places, found.total, places);
    }
    log_summary(found);
    const int processed = detail_phase(places, mode.get(), found.places, filename);
    close_run(filename, output_format, found.last_keyword, processed);
    places_ = nullptr;
    budget_ = nullptr;
}

void ScrapeRun::log_keywords(const std::vector<std::string>& keywords) {
    const std::size_t n = keywords.size();
    if (n == 1) {
        view_.log("🔍 Iniciando scraping para: " + keywords.front());
        return;
    }
    view_.log("🔍 Iniciando scraping para " + std::to_string(n) + " palabras clave");
    for (std::size_t i = 0; i < n; ++i) {
        view_.log("   " + std::to_string(i + 1) + ". " + keywords[i]);
    }
}

std::set<std::string> ScrapeRun::load_known_ids(const std::string& filename,
                                                ResultFormat output_format) {
    auto known_ids =
        load_existing_place_ids(data_folder(setup_.program_folder), filename, output_format, view_);
    if (!known_ids.empty()) {
        view_.log("📋 Se encontraron " + std::to_string(known_ids.size()) +
                  " registros existentes en el archivo");
    }
    if (resumed_ != nullptr) {
        // Saved by the interrupted run while it kept its journal.
        known_ids.insert(resumed_->kept.begin(), resumed_->kept.end());
    }
    file_ids_ = known_ids;
    return known_ids;
}

std::unique_ptr<SearchMode> ScrapeRun::open_search(PlacesClient& places, CostBudget& budget) {
    const std::string limit_text(trim(setup_.settings->text(Setting::max_results)));
    if (plan_.area && plan_.area->over_budget) {
        // Not even the zone's lookup fitted in the budget: nothing is asked for.
        view_.log(budget_reached_line(budget.spent(), budget.limit().value_or(0.0)));
        return nullptr;
    }
    if (plan_.area) {
        return AreaSearch::open(places, budget, view_, *setup_.stop, *plan_.area, limit_text);
    }
    return KeywordSearch::open(places, view_, limit_text, !file_ids_.empty(),
                               plan_.records_from_search);
}

ScrapeRun::Found ScrapeRun::search_phase(const std::vector<std::string>& keywords,
                                         PlacesClient& places, SearchMode* mode,
                                         std::set<std::string>& known_ids) {
    Found found;
    const std::size_t n = keywords.size();
    found.listed = replay_place_list(found.places, found.total);
    if (found.listed && n > 0) {
        found.last_keyword = keywords.back();
    }
    if (found.listed) {
        // The searches the journal kept list every place they found, the known ones too.
        for (const auto& search : resumed_->searches) {
            for (const auto& place : search.places) {
                if (file_ids_.contains(place.id)) {
                    found_in_file_.insert(place.id);
                }
            }
        }
    }
    for (std::size_t i = 0; i < n && !found.listed; ++i) {
        if (!running() || places.budget_reached() || mode == nullptr) {
            break;
        }
        const std::string& keyword = keywords[i];
        found.last_keyword = keyword;
        if (n > 1) {
            view_.log("\n🔎 Búsqueda " + std::to_string(i + 1) + "/" + std::to_string(n) + ": '" +
                      keyword + "'");
        }
        auto entries = search_keyword(i, keyword, *mode, places, known_ids, found);
        found.total += entries.size();
        if (found.incomplete) {
            add_fresh(keyword, std::move(entries), known_ids, found);
            break;
        }
        if (entries.empty()) {
            // Stop or the budget cut the search short: that is no sign of an empty keyword.
            if (running() && !places.budget_reached()) {
                view_.log("❌ No se encontraron resultados para '" + keyword + "'");
            }
            continue;
        }
        add_fresh(keyword, std::move(entries), known_ids, found);
    }
    return found;
}

std::vector<SearchEntry> ScrapeRun::search_keyword(std::size_t step, const std::string& keyword,
                                                   SearchMode& mode, const PlacesClient& places,
                                                   const std::set<std::string>& known_ids,
                                                   Found& found) {
    std::vector<SearchEntry> entries;
    if (replay_search(step, entries, found.answered, found.failed)) {
        return entries;
    }
    KeywordResult result = mode.search(step, keyword, known_ids, search_journal());
    found.answered += result.answered;
    found.failed += result.failed;
    found.incomplete = result.incomplete;
    if (!result.incomplete) {
        journal_search(step, result.entries, places, result.answered, result.failed);
    }
    return std::move(result.entries);
}

void ScrapeRun::add_fresh(const std::string& keyword, std::vector<SearchEntry> entries,
                          std::set<std::string>& known_ids, Found& found) {
    std::vector<SearchEntry> fresh;
    for (const auto& entry : entries) {
        if (!known_ids.count(entry.place_id)) {
            fresh.push_back(entry);
        } else if (file_ids_.contains(entry.place_id)) {
            found_in_file_.insert(entry.place_id);
        }
    }
    const std::size_t duplicates = entries.size() - fresh.size();
    if (duplicates > 0) {
        view_.log("   📋 Encontrados: " + std::to_string(entries.size()) + " negocios (" +
                  std::to_string(duplicates) + " duplicados omitidos)");
    } else {
        view_.log("   📋 Encontrados: " + std::to_string(entries.size()) + " negocios nuevos");
    }
    for (auto& entry : fresh) {
        entry.phrase = keyword;
        known_ids.insert(entry.place_id);
        found.places.push_back(std::move(entry));
    }
}

void ScrapeRun::end_without_places(const Found& found) {
    const bool at_budget = budget_stopped();
    const bool stopped = !running() && !at_budget;
    if (stopped) {
        // Stop came before any place was found: nothing says none exist.
        view_.log("\n🛑 Búsqueda detenida antes de encontrar negocios: no se guardó nada");
    } else if (at_budget && found.total == 0) {
        view_.log("\n💰 El presupuesto no alcanzó para encontrar negocios: no se guardó nada");
    } else if (found.total == 0) {
        view_.log("\n❌ No se encontraron negocios para ninguna búsqueda");
        if (found.answered == 0 && found.failed > 0) {
            view_.log("⚠️ Todas las búsquedas fallaron: revisa la conexión y la API Key");
            places_failed_ = true;
        }
    } else {
        view_.log("\nℹ️ Todos los negocios encontrados ya existen en el archivo");
    }
    if (!places_failed_) {
        log_outcome(0);
    } else {
        log_run_cost();
    }
    if (at_budget) {
        end_at_budget(0);
    } else {
        view_.set_progress_text(stopped ? "Detenido por el usuario" : "No hay nuevos resultados");
    }
    end_journal(false);
    outcome_ = RunOutcome::no_new_results;
    view_.run_finished();
}

bool ScrapeRun::budget_stopped() const {
    return (places_ != nullptr && places_->budget_reached()) ||
           (plan_.area && plan_.area->over_budget);
}

void ScrapeRun::log_run_cost() {
    const double cost = budget_ != nullptr ? budget_->spent() - spent_before_ : 0.0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, cost > 0.0 ? "%.3f" : "%.2f", cost);
    view_.log(std::string("💵 Coste de esta ejecución: $") + buffer);
}

void ScrapeRun::end_at_budget(std::size_t saved) {
    view_.log("💰 Presupuesto alcanzado: se guardaron " + std::to_string(saved) + " negocios");
    view_.set_progress_text("💰 Presupuesto alcanzado: " + std::to_string(saved) + " negocios");
}

void ScrapeRun::log_outcome(std::size_t added) {
    log_run_cost();
    view_.log("🆕 " + std::to_string(added) + " negocios nuevos · " +
              std::to_string(found_in_file_.size()) + " ya estaban en el archivo (sin coste)");
}

void ScrapeRun::log_summary(const Found& found) {
    const std::size_t m = found.places.size();
    view_.log("\n📊 Resumen de búsquedas:");
    view_.log("   Total encontrado: " + std::to_string(found.total) + " negocios");
    view_.log("   Nuevos únicos: " + std::to_string(m) + " negocios");
    view_.log("✨ Procesando " + std::to_string(m) + " negocios...");
    view_.set_progress_maximum(static_cast<int>(m));
    view_.set_progress_value(0);
}

int ScrapeRun::detail_phase(PlacesClient& places, const SearchMode* mode,
                            const std::vector<SearchEntry>& entries, const std::string& filename) {
    DetailPhase phase(*this, places, entries, filename);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // After Stop, a search that paid for its places' fields (the area search) still keeps
        // them: their records need no request.
        if (!running() && !(mode != nullptr && mode->keeps_places_after_stop() &&
                            places.record_from_search(entries[k].place_id))) {
            break;
        }
        if (const auto* finished = journaled_done(k)) {
            if (*finished) {
                phase.queue.add_replayed(**finished, k);
            }
            phase.queue.release_ready();
            view_.set_progress_value(static_cast<int>(k + 1));
            continue;
        }
        if (!detail_place(phase, k)) {
            break;
        }
    }
    phase.queue.release_all();
    places_failed_ = phase.details_asked > 0 && phase.details_failed == phase.details_asked;
    phase.sieve.log_summary();
    return phase.processed;
}

bool ScrapeRun::detail_place(DetailPhase& phase, std::size_t k) {
    const SettingsStore& settings = *setup_.settings;
    const SearchEntry& entry = phase.entries[k];
    const std::size_t m = phase.entries.size();
    const std::string position = std::to_string(k + 1) + "/" + std::to_string(m);
    // A place listed by identifier only is named by its id until its record comes.
    const std::string& shown = entry.name.empty() ? entry.place_id : entry.name;
    view_.set_progress_text("Procesando " + position + ": " + shown);
    view_.log("🔍 Procesando [" + position + "]: " + shown);

    PlaceStep step = fetch_place(phase.places, entry, k);
    if (!step.record && phase.places.budget_reached()) {
        // Stopped as Stop does: what was collected is saved.
        return false;
    }
    if (step.asked_places && running()) {
        ++phase.details_asked;
        phase.details_failed += !step.record;
    }
    std::optional<BusinessData>& record = step.record;
    const bool had = record.has_value();
    // Paid for: kept while e-mail lookups (its own, or one it waits behind) are under way;
    // a continued run makes those again, not the request.
    if (step.asked_places && had && wants_site_lookover(settings)) {
        journal_fetched(k, *record);
    }
    const std::string name = entry.name.empty() && had ? record->title : shown;
    const bool wanted = !had || phase.sieve.keep(*record, entry.phrase, name, settings.fields());
    if (!had) {
        view_.log("❌ No se pudieron obtener detalles para '" + shown + "'");
    } else if (wanted) {
        phase.queue.add(std::move(*record), k, name);
    }
    if ((!had || !wanted) && running()) {
        journal_done(k, std::nullopt);
    }
    phase.queue.release_ready();
    view_.set_progress_value(static_cast<int>(k + 1));

    // The pacing spaces requests to Google: a place built from its search result made none.
    if (step.asked_places) {
        phase.pacing.after_request(k + 1 < m);
    }
    return true;
}

void ScrapeRun::keep(DetailPhase& phase, const BusinessData& record, std::size_t index,
                     bool replayed) {
    std::size_t held = 0;
    {
        std::lock_guard lock(data_mutex_);
        scraped_data_.push_back(record);
        scraped_ids_.push_back(phase.entries[index].place_id);
        held = scraped_data_.size();
    }
    const int processed = ++phase.processed;
    if (replayed) {
        return;  // finished before the run was interrupted
    }
    journal_done(index, record);
    if (processed % 10 == 0) {
        if (save_checkpoint(setup_.program_folder, phase.filename, processed, held, view_)) {
            view_.log("💾 Checkpoint guardado: " + std::to_string(processed) +
                      " registros procesados");
        }
    }
    log_record(view_, record);
}

ScrapeRun::PlaceStep ScrapeRun::fetch_place(PlacesClient& places, const SearchEntry& entry,
                                            std::size_t index) const {
    PlaceStep step;
    if (const BusinessData* fetched = journaled_fetched(index)) {
        step.record = *fetched;
        return step;
    }
    if (plan_.records_from_search) {
        step.record = search_record(places, entry.place_id);
    }
    if (!step.record) {
        step.asked_places = true;
        step.record = places.get_business_details(entry.place_id);
    }
    return step;
}

void ScrapeRun::end_incomplete(const Found& found, PlacesClient& places,
                               const std::string& filename, ResultFormat output_format) {
    // The places whose records their search pages gave are paid for: they are saved now, each
    // through the filters. The others, and the part not searched, wait for the continued run.
    const FieldSelection fields = setup_.settings->fields();
    LeadSieve sieve(plan_.filters, view_);
    std::vector<BusinessData> records;
    std::vector<std::string> record_ids;
    std::vector<std::string> ids;
    for (const auto& entry : found.places) {
        auto record = search_record(places, entry.place_id);
        if (!record) {
            continue;
        }
        ids.push_back(entry.place_id);
        if (sieve.keep(*record, entry.phrase, entry.name, fields)) {
            records.push_back(std::move(*record));
            record_ids.push_back(entry.place_id);
        }
    }
    {
        std::lock_guard lock(data_mutex_);
        scraped_data_ = records;
        scraped_ids_ = record_ids;
    }
    outcome_ = RunOutcome::nothing_saved;
    if (!records.empty()) {
        try {
            const auto in_file = save_result_file(output_format,
                                                  data_folder(setup_.program_folder) /
                                                      platform::path_from_utf8(filename),
                                                  records, fields, true, view_, record_ids)
                                     .records_in_file;
            view_.log("💾 Datos guardados en: data/" + filename);
            view_.log("📊 Total en archivo: " + std::to_string(in_file) + " negocios");
            outcome_ = RunOutcome::saved;
        } catch (const std::exception& e) {
            // Still in the journal: a continued run, or the next one, saves them.
            view_.log("❌ Error guardando datos: " + spanish_error(e.what()));
            ids.clear();
            outcome_ = RunOutcome::save_failed;
        }
    }
    keep_journal(ids);
    view_.log("⚠️ La búsqueda quedó incompleta: se guardaron " +
              std::to_string(records.size()) +
              " negocios; el resto se busca al continuar la ejecución interrumpida");
    log_run_cost();
    places_failed_ = true;
    search_incomplete_ = true;
    view_.set_progress_text("Búsqueda incompleta");
    view_.run_finished();
    view_.files_changed();
}

void ScrapeRun::close_run(const std::string& filename, ResultFormat output_format,
                          const std::string& last_keyword, int processed) {
    std::vector<BusinessData> records;
    std::vector<std::string> record_ids;
    {
        std::lock_guard lock(data_mutex_);
        records = scraped_data_;
        record_ids = scraped_ids_;
    }
    if (!records.empty()) {
        const FieldSelection fields = setup_.settings->fields();
        const auto target = data_folder(setup_.program_folder) / platform::path_from_utf8(filename);
        SaveSummary saved;  // counted as saved: another run may have added to the file
        try {
            saved =
                save_result_file(output_format, target, records, fields, true, view_, record_ids);
        } catch (const std::exception& e) {
            // The checkpoint stays; the records go to a recovery file rather than being lost.
            view_.log("❌ Error guardando datos: " + spanish_error(e.what()));
            try {
                const auto recovery = save_recovery_file(setup_.program_folder, records, fields);
                view_.log("💾 Datos recuperados guardados en: " + platform::utf8_of(recovery));
            } catch (const std::exception& again) {
                view_.log("❌ Error guardando datos: " + spanish_error(again.what()));
            }
            log_run_cost();
            view_.set_progress_text("Error al guardar los datos");
            outcome_ = RunOutcome::save_failed;
            view_.run_finished();
            view_.files_changed();
            return;
        }
        view_.log("💾 Datos guardados en: data/" + filename);
        view_.log("🏁 Completado: " + std::to_string(processed) + " negocios nuevos procesados");
        view_.log("📊 Total en archivo: " + std::to_string(saved.records_in_file) + " negocios");
        clear_checkpoint(setup_.program_folder, view_);
        end_journal(true);
        log_outcome(records.size() - saved.left_out);
        outcome_ = RunOutcome::saved;
    } else {
        end_journal(false);
        view_.log("❌ No se obtuvieron nuevos datos para '" + last_keyword + "'");
        if (!places_failed_) {
            log_outcome(0);
        } else {
            log_run_cost();
        }
        outcome_ = RunOutcome::nothing_saved;
    }
    if (budget_stopped()) {
        end_at_budget(records.size());
    } else {
        view_.set_progress_text("Completado: " + std::to_string(processed) + " negocios");
    }
    view_.run_finished();
    view_.files_changed();
}

}  // namespace varnelo
