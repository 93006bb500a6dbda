/*
 * Turns the places a search found into kept records, one at a time and in the order found. A place
 * comes from the journal as already finished, or gets a record that passes the filters and enters
 * a queue, which holds it while the web site look-over goes on. The queue hands records back
 * through a callback, and only there are they stored, counted and journaled as done. Because of
 * that delay a place can be fetched in one turn of the loop and kept in a later one, so the count
 * is final only after the queue has been emptied.
 */
#include "run/detail_phase.h"

#include "data/checkpoint.h"

namespace varnelo {

namespace {

// An empty string counts as missing, so no label is logged with nothing after it.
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
    // A rating of zero is left out like a missing one; a rating without a review count is shown
    // with 0.
    if (record.rating && !record.rating->is_zero()) {
        log.log("   ⭐ Rating: " + record.rating->to_text() + " (" +
                std::to_string(record.total_ratings.value_or(0)) + " reseñas)");
    }
    if (present(record.email)) {
        log.log("   📧 Email: " + *record.email);
    }
}

}  // namespace

// The references are held, not copied, so the plan, setup and entries must outlive the phase.
// `queue_` takes the address of `email_` and is declared after it in the class, so the step exists
// before the queue does and is destroyed after it.
DetailPhase::DetailPhase(const RunPlan& plan, const RunSetup& setup, RunView& view,
                         PlacesClient& places, RunJournal& journal, RunRecords& records,
                         const std::vector<SearchEntry>& entries)
    : plan_(plan),
      setup_(setup),
      view_(view),
      places_(places),
      journal_(journal),
      records_(records),
      entries_(entries),
      sieve_(plan.filters, view),
      pacing_(*setup.settings, *setup.sleeper, view),
      email_(setup.email_workers, *setup.settings, *setup.stop, *setup.no_email_cache,
             setup.ca_file, view),
      queue_({&email_}, [this](BusinessData& record, std::size_t index, bool replayed) {
          keep(record, index, replayed);
      }) {}

int DetailPhase::run(const SearchMode* mode) {
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        // After Stop, a search that paid for its places' fields (the area search) still keeps
        // them: their records need no request.
        if (!setup_.running() && !(mode != nullptr && mode->keeps_places_after_stop() &&
                                   places_.record_from_search(entries_[k].place_id))) {
            break;
        }
        // Two levels: a null pointer means the place was not finished before; a pointer to an
        // empty optional means it was finished without a record, so it is passed over without a
        // new request.
        if (const auto* finished = journal_.done(k)) {
            if (*finished) {
                queue_.add_replayed(**finished, k);
            }
            queue_.release_ready();
            view_.set_progress_value(static_cast<int>(k + 1));
            continue;
        }
        if (!detail_place(k)) {
            break;
        }
    }
    // Must come before the return: records still waiting for their look-over reach `keep`, and so
    // `processed_`, only when released.
    queue_.release_all();
    sieve_.log_summary();
    return processed_;
}

bool DetailPhase::detail_place(std::size_t k) {
    const SettingsStore& settings = *setup_.settings;
    const SearchEntry& entry = entries_[k];
    const std::size_t m = entries_.size();
    const std::string position = std::to_string(k + 1) + "/" + std::to_string(m);
    // A place listed by identifier only is named by its id until its record comes.
    const std::string& shown = entry.name.empty() ? entry.place_id : entry.name;
    view_.set_progress_text("Procesando " + position + ": " + shown);
    view_.log("🔍 Procesando [" + position + "]: " + shown);

    PlaceStep step = fetch_place(entry, k);
    // The budget ends the run only when this place got no record; one already obtained is still
    // filtered and queued.
    if (!step.record && places_.budget_reached()) {
        // Stopped as Stop does: what was collected is saved.
        return false;
    }
    // A request cut short by Stop is not counted, so `places_failed` does not take a stopped run
    // for an outage.
    if (step.asked_places && setup_.running()) {
        ++details_asked_;
        details_failed_ += !step.record;
    }
    std::optional<BusinessData>& record = step.record;
    const bool had = record.has_value();
    // Paid for: kept while e-mail lookups (its own, or one it waits behind) are under way;
    // a continued run makes those again, not the request.
    if (step.asked_places && had && wants_site_lookover(settings)) {
        journal_.add_fetched(k, *record);
    }
    const std::string name = entry.name.empty() && had ? record->title : shown;
    // A place without a record skips the filters, so it is reported as failed and not as filtered
    // out.
    const bool wanted = !had || sieve_.keep(*record, entry.phrase, name, settings.fields());
    if (!had) {
        view_.log("❌ No se pudieron obtener detalles para '" + shown + "'");
    } else if (wanted) {
        queue_.add(std::move(*record), k, name);
    }
    // Finished with nothing to keep. After Stop this is not written, so a continued run tries the
    // place again.
    if ((!had || !wanted) && setup_.running()) {
        journal_.add_done(k, std::nullopt);
    }
    queue_.release_ready();
    view_.set_progress_value(static_cast<int>(k + 1));

    // The pacing spaces requests to Google: a place built from its search result made none.
    if (step.asked_places) {
        pacing_.after_request(k + 1 < m);
    }
    return true;
}

// Replayed records count in `processed_` too, but return before the journal and the checkpoint:
// with 10 replayed, the first checkpoint comes at 20.
void DetailPhase::keep(const BusinessData& record, std::size_t index, bool replayed) {
    const std::size_t held = records_.add(record, entries_[index].place_id);
    const int processed = ++processed_;
    if (replayed) {
        return;  // finished before the run was interrupted
    }
    journal_.add_done(index, record);
    if (processed % 10 == 0) {
        if (save_checkpoint(setup_.program_folder, plan_.filename, processed, held, view_)) {
            view_.log("💾 Checkpoint guardado: " + std::to_string(processed) +
                      " registros procesados");
        }
    }
    log_record(view_, record);
}

// Tries the sources that need no details request first: the journal, then the search result if the
// plan allows it. `asked_places` is set only for the last, which is what drives the failure count
// and the pacing.
DetailPhase::PlaceStep DetailPhase::fetch_place(const SearchEntry& entry, std::size_t index) const {
    PlaceStep step;
    if (const BusinessData* fetched = journal_.fetched(index)) {
        step.record = *fetched;
        return step;
    }
    if (plan_.records_from_search) {
        step.record = journal_.search_record(places_, entry.place_id);
    }
    if (!step.record) {
        step.asked_places = true;
        step.record = places_.get_business_details(entry.place_id);
    }
    return step;
}

}  // namespace varnelo
