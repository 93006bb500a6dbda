#include "run/scrape_run.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <random>
#include <unordered_set>

#include "data/checkpoint.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "contacts/email_finder.h"
#include "http/http_client.h"
#include "contacts/lookup_pool.h"
#include "places/places_client.h"

namespace varnelo {

namespace {

std::string format_pause(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

double uniform(double a, double b) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    if (a > b) {
        std::swap(a, b);
    }
    if (a == b) {
        return a;
    }
    return std::uniform_real_distribution<double>(a, b)(engine);
}

bool present(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

ScrapeRun::ScrapeRun(RunSetup setup, RunView& view) : setup_(std::move(setup)), view_(view) {}

ScrapeRun::~ScrapeRun() = default;

std::vector<BusinessData> ScrapeRun::scraped_data() const {
    std::lock_guard lock(data_mutex_);
    return scraped_data_;
}

double ScrapeRun::request_delay() const {
    auto min_delay = read_real(setup_.settings->text(Setting::min_delay));
    auto max_delay = read_real(setup_.settings->text(Setting::max_delay));
    if (!min_delay || !max_delay) {
        return 2.0;
    }
    double low = *min_delay == 0 ? 1.5 : *min_delay;
    double high = *max_delay == 0 ? 3.0 : *max_delay;
    return uniform(low, high);
}

void ScrapeRun::scrape_data(const std::vector<std::string>& keywords, const std::string& filename,
                            ResultFormat output_format) {
    const SettingsStore& settings = *setup_.settings;
    HttpClient places_http;
    HttpClient site_http;
    places_http.set_stop_signal(setup_.stop);
    site_http.set_stop_signal(setup_.stop);
    if (!setup_.ca_file.empty()) {
        places_http.set_ca_file(setup_.ca_file);
        site_http.set_ca_file(setup_.ca_file);
    }
    PlacesClient places(places_http, view_, view_, *setup_.sleeper, settings, *setup_.api_key);
    places.set_service(setup_.places_service);
    CostBudget budget(setup_.max_cost);
    places.set_budget(&budget);
    places.set_extra_fields(filter_fields(setup_.filters));
    LeadSieve sieve(setup_.filters, view_);
    EmailFinder email_finder(site_http, view_, *setup_.no_email_cache);

    open_journal(keywords, filename, output_format, budget);

    // Opening
    const std::size_t n = keywords.size();
    if (n == 1) {
        view_.log("🔍 Iniciando scraping para: " + keywords.front());
    } else {
        view_.log("🔍 Iniciando scraping para " + std::to_string(n) + " palabras clave");
        for (std::size_t i = 0; i < n; ++i) {
            view_.log("   " + std::to_string(i + 1) + ". " + keywords[i]);
        }
    }

    auto known_ids =
        load_existing_place_ids(data_folder(setup_.program_folder), filename, output_format, view_);
    const std::size_t loaded_ids = known_ids.size();
    if (loaded_ids > 0) {
        view_.log("📋 Se encontraron " + std::to_string(loaded_ids) +
                  " registros existentes en el archivo");
    }

    const std::string limit_text(trim(settings.text(Setting::max_results)));
    std::unique_ptr<AreaSearch> area;
    if (setup_.area) {
        log_area_opening(view_, *setup_.area, limit_text);
        area = AreaSearch::open(
            places, budget, view_, view_,
            [this](const std::string& text) { view_.set_progress_text(text); }, *setup_.stop,
            *setup_.area);
    } else if (limit_text.empty()) {
        view_.log("📋 Configurado para extraer TODOS los resultados disponibles");
        view_.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
        view_.log(
            "💡 Tip: Para más resultados, usa búsquedas específicas (ej: 'restaurantes Madrid "
            "Centro')");
    } else if (auto v = read_int_strict(limit_text)) {
        view_.log("📋 Configurado para extraer hasta " + std::to_string(*v) + " resultados");
        if (*v > 60) {
            view_.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
            view_.log("💡 Tip: Para más resultados, usa búsquedas específicas por ubicación o tipo");
            view_.log(
                "   Ejemplo: 'restaurantes Madrid Centro', 'restaurantes Madrid Norte', etc.");
        }
    } else {
        view_.log("📋 Configurado para extraer TODOS los resultados disponibles");
        view_.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
    }
    view_.set_progress_text("Buscando negocios...");

    // Search phase
    std::vector<SearchEntry> combined;
    std::size_t total_found = 0;
    int searches_answered = 0;
    int searches_failed = 0;
    std::string last_keyword;
    const bool listed = replay_place_list(combined, total_found);
    if (listed && n > 0) {
        last_keyword = keywords.back();
    }
    for (std::size_t i = 0; i < n && !listed; ++i) {
        if (!running() || places.budget_reached() || (setup_.area && !area)) {
            break;
        }
        const std::string& keyword = keywords[i];
        last_keyword = keyword;
        if (n > 1) {
            view_.log("\n🔎 Búsqueda " + std::to_string(i + 1) + "/" + std::to_string(n) + ": '" +
                      keyword + "'");
        }
        std::vector<SearchEntry> entries;
        if (!replay_search(i, entries, searches_answered, searches_failed)) {
            bool answered = false;
            bool failed = false;
            if (area) {
                entries = area->search(keyword, read_max_results(limit_text), known_ids);
                answered = area->last_search_answered();
                failed = area->last_search_failed();
            } else {
                entries = places.search_businesses(keyword);
                answered = places.last_search_answered();
                failed = places.last_search_failed();
            }
            searches_answered += answered;
            searches_failed += failed;
            journal_search(i, entries, places, answered, failed);
        }
        total_found += entries.size();
        if (entries.empty()) {
            view_.log("❌ No se encontraron resultados para '" + keyword + "'");
            continue;
        }
        std::vector<SearchEntry> fresh;
        for (const auto& entry : entries) {
            if (!known_ids.count(entry.place_id)) {
                fresh.push_back(entry);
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
            combined.push_back(std::move(entry));
        }
    }

    if (combined.empty()) {
        if (total_found == 0) {
            view_.log("\n❌ No se encontraron negocios para ninguna búsqueda");
            if (searches_answered == 0 && searches_failed > 0) {
                view_.log("⚠️ Todas las búsquedas fallaron: revisa la conexión y la API Key");
                places_failed_ = true;
            }
        } else {
            view_.log("\nℹ️ Todos los negocios encontrados ya existen en el archivo");
        }
        view_.set_progress_text("No hay nuevos resultados");
        end_journal(false);
        outcome_ = RunOutcome::no_new_results;
        view_.run_finished();
        return;
    }

    if (!listed) {
        journal_places(combined, total_found, places);
    }

    // Summary
    const std::size_t m = combined.size();
    view_.log("\n📊 Resumen de búsquedas:");
    view_.log("   Total encontrado: " + std::to_string(total_found) + " negocios");
    view_.log("   Nuevos únicos: " + std::to_string(m) + " negocios");
    view_.log("✨ Procesando " + std::to_string(m) + " negocios...");
    view_.set_progress_maximum(static_cast<int>(m));
    view_.set_progress_value(0);

    // Detail phase
    int processed = 0;
    int batch_count = 0;
    int details_asked = 0;
    int details_failed = 0;
    // The collected record: into the results, the checkpoint every 10, and its lines.
    auto keep = [&](BusinessData& record, std::size_t index, bool replayed) {
        std::size_t held = 0;
        {
            std::lock_guard lock(data_mutex_);
            scraped_data_.push_back(record);
            held = scraped_data_.size();
        }
        ++processed;
        if (replayed) {
            return;  // finished before the run was interrupted
        }
        journal_done(index, record);
        if (processed % 10 == 0) {
            if (save_checkpoint(setup_.program_folder, filename, processed, held, view_)) {
                view_.log("💾 Checkpoint guardado: " + std::to_string(processed) +
                          " registros procesados");
            }
        }
        view_.log("✅ Datos extraídos para '" + record.title + "'");
        if (present(record.phone)) {
            view_.log("   📞 Teléfono: " + *record.phone);
        }
        if (present(record.website)) {
            view_.log("   🌐 Sitio web: " + *record.website);
        }
        if (present(record.address)) {
            view_.log("   📍 Dirección: " + *record.address);
        }
        if (record.rating && !record.rating->is_zero()) {
            view_.log("   ⭐ Rating: " + record.rating->to_text() + " (" +
                      std::to_string(record.total_ratings.value_or(0)) + " reseñas)");
        }
        if (present(record.email)) {
            view_.log("   📧 Email: " + *record.email);
        }
    };
    auto email_found = [&](BusinessData& record, const std::optional<std::string>& email) {
        if (email) {
            record.email = *email;
            view_.log("   📧 Email encontrado: " + *email);
        } else {
            view_.log("   ❌ No se encontró email en el sitio web");
        }
    };
    // With lookups side by side, records wait here in place order for their addresses.
    struct HeldBack {
        BusinessData record;
        bool looked_up = false;
        std::size_t index = 0;
        bool replayed = false;
    };
    std::deque<HeldBack> held_back;
    std::unique_ptr<LookupPool> lookups;
    auto release = [&](bool wait) {
        while (!held_back.empty() &&
               (wait || !held_back.front().looked_up || lookups->next_ready())) {
            HeldBack next = std::move(held_back.front());
            held_back.pop_front();
            if (next.looked_up) {
                email_found(next.record, lookups->take_next());
            }
            keep(next.record, next.index, next.replayed);
        }
    };
    for (std::size_t k = 0; k < m; ++k) {
        // A stopped area search still keeps the places it paid for: their records need no request.
        if (!running() && !(area && places.record_from_search(combined[k].place_id))) {
            break;
        }
        if (const auto* finished = journaled_done(k)) {
            if (*finished) {
                held_back.push_back({**finished, false, k, true});
            }
            release(false);
            view_.set_progress_value(static_cast<int>(k + 1));
            continue;
        }
        const SearchEntry& entry = combined[k];
        const std::string position = std::to_string(k + 1) + "/" + std::to_string(m);
        view_.set_progress_text("Procesando " + position + ": " + entry.name);
        view_.log("🔍 Procesando [" + position + "]: " + entry.name);

        PlaceStep step = fetch_place(places, entry, k);
        if (!step.record && places.budget_reached()) {
            // Stopped as Stop does: what was collected is saved below.
            break;
        }
        if (step.asked_places && running()) {
            ++details_asked;
            details_failed += !step.record;
        }
        std::optional<BusinessData>& record = step.record;
        // Paid for: kept while e-mail lookups (its own, or one it waits behind) are under way;
        // a continued run makes those again, not the request.
        if (step.asked_places && record && settings.field(FieldKey::email)) {
            journal_fetched(k, *record);
        }
        const bool wanted =
            !record || sieve.keep(*record, entry.phrase, entry.name, settings.fields());
        if (record && wanted) {
            const bool look_up =
                running() && settings.field(FieldKey::email) && present(record->website);
            if (look_up) {
                view_.log("   🔍 Buscando email en: " + *record->website);
            }
            if (setup_.email_workers > 1) {
                if (look_up) {
                    if (!lookups) {
                        lookups = std::make_unique<LookupPool>(setup_.email_workers, view_,
                                                               *setup_.no_email_cache, setup_.stop,
                                                               setup_.ca_file);
                    }
                    lookups->submit(*record->website, entry.name);
                }
                held_back.push_back({std::move(*record), look_up, k, false});
            } else {
                if (look_up) {
                    email_found(*record, email_finder.extract_email_from_website(*record->website));
                }
                keep(*record, k, false);
            }
        } else if (!record) {
            view_.log("❌ No se pudieron obtener detalles para '" + entry.name + "'");
        }
        if ((!record || !wanted) && running()) {
            journal_done(k, std::nullopt);
        }
        release(false);
        view_.set_progress_value(static_cast<int>(k + 1));

        // The pacing spaces requests to Google: a place built from its search result made none.
        if (!step.asked_places) {
            continue;
        }
        setup_.sleeper->sleep(request_delay());

        ++batch_count;
        auto batch_size = read_int(settings.text(Setting::batch_size));
        auto batch_delay = read_real(settings.text(Setting::batch_delay));
        long long size = 5;
        double delay = 10.0;
        if (batch_size && batch_delay) {
            size = *batch_size == 0 ? 5 : *batch_size;
            delay = *batch_delay == 0 ? 10.0 : *batch_delay;
        }
        if (batch_count >= size && k + 1 < m) {
            double pause = uniform(delay, delay + 5.0);
            view_.log("⏳ Pausa entre lotes: " + format_pause(pause) + "s");
            setup_.sleeper->sleep(pause);
            batch_count = 0;
        }
    }

    release(true);
    places_failed_ = details_asked > 0 && details_failed == details_asked;
    sieve.log_summary();
    close_run(filename, output_format, last_keyword, processed);
}

ScrapeRun::PlaceStep ScrapeRun::fetch_place(PlacesClient& places, const SearchEntry& entry,
                                            std::size_t index) const {
    PlaceStep step;
    if (const BusinessData* fetched = journaled_fetched(index)) {
        step.record = *fetched;
        return step;
    }
    if (setup_.records_from_search) {
        step.record = search_record(places, entry.place_id);
    }
    if (!step.record) {
        step.asked_places = true;
        step.record = places.get_business_details(entry.place_id);
    }
    return step;
}

void ScrapeRun::close_run(const std::string& filename, ResultFormat output_format,
                          const std::string& last_keyword, int processed) {
    std::vector<BusinessData> records = scraped_data();
    if (!records.empty()) {
        const FieldSelection fields = setup_.settings->fields();
        const auto target = data_folder(setup_.program_folder) / filename;
        std::size_t in_file = 0;  // counted as saved: another run may have added to the file
        try {
            in_file = save_result_file(output_format, target, records, fields, true, view_)
                          .records_in_file;
        } catch (const std::exception& e) {
            // The checkpoint stays; the records go to a recovery file rather than being lost.
            view_.log(std::string("❌ Error guardando datos: ") + e.what());
            try {
                const auto recovery = save_recovery_file(setup_.program_folder, records, fields);
                view_.log("💾 Datos recuperados guardados en: " + recovery.string());
            } catch (const std::exception& again) {
                view_.log(std::string("❌ Error guardando datos: ") + again.what());
            }
            view_.set_progress_text("Error al guardar los datos");
            outcome_ = RunOutcome::save_failed;
            view_.run_finished();
            view_.files_changed();
            return;
        }
        view_.log("💾 Datos guardados en: data/" + filename);
        view_.log("🏁 Completado: " + std::to_string(processed) + " negocios nuevos procesados");
        view_.log("📊 Total en archivo: " + std::to_string(in_file) + " negocios");
        clear_checkpoint(setup_.program_folder, view_);
        end_journal(true);
        outcome_ = RunOutcome::saved;
    } else {
        end_journal(false);
        view_.log("❌ No se obtuvieron nuevos datos para '" + last_keyword + "'");
        outcome_ = RunOutcome::nothing_saved;
    }
    view_.set_progress_text("Completado: " + std::to_string(processed) + " negocios");
    view_.run_finished();
    view_.files_changed();
}

}  // namespace varnelo
