/*
 * Ends a run in one of three ways, depending on how the searches went: nothing new to fetch, a
 * search left incomplete, or the normal close after the details were collected. Each path writes
 * what it can, settles the journal, logs the cost, records the outcome and its flags for the
 * getters, and signals the view last. The budget, journal, records and found places are shared
 * with the caller by reference, so their state at the call decides which messages and totals
 * appear.
 */
#include "run/save_phase.h"

#include <cstdio>
#include <exception>

#include "common/error_text.h"
#include "common/platform.h"
#include "data/checkpoint.h"
#include "data/result_files.h"
#include "run/lead_filters.h"

namespace varnelo {

// Everything but spent_before is held by reference, so the plan, setup, view, budget, journal,
// records and found places must outlive this object.
SavePhase::SavePhase(const RunPlan& plan, const RunSetup& setup, RunView& view,
                     const CostBudget& budget, double spent_before, RunJournal& journal,
                     RunRecords& records, const FoundPlaces& found)
    : plan_(plan),
      setup_(setup),
      view_(view),
      budget_(budget),
      spent_before_(spent_before),
      journal_(journal),
      records_(records),
      found_(found) {}

void SavePhase::without_places() {
    const bool at_budget = budget_stopped();
    // A budget stop takes precedence: when both conditions hold, the run is reported as out of
    // budget and not as stopped by the user.
    const bool stopped = !setup_.running() && !at_budget;
    if (stopped) {
        // Stop came before any place was found: nothing says none exist.
        view_.log("\n🛑 Búsqueda detenida antes de encontrar negocios: no se guardó nada");
    } else if (at_budget && found_.total == 0) {
        view_.log("\n💰 El presupuesto no alcanzó para encontrar negocios: no se guardó nada");
    } else if (found_.total == 0) {
        view_.log("\n❌ No se encontraron negocios para ninguna búsqueda");
        // One answered search is enough to make the empty result believable: with 1 answered and 4
        // failed the run still counts as having no results, while 0 answered and 4 failed marks it
        // as failed.
        if (found_.answered == 0 && found_.failed > 0) {
            view_.log("⚠️ Todas las búsquedas fallaron: revisa la conexión y la API Key");
            places_failed_ = true;
        }
    } else {
        view_.log("\nℹ️ Todos los negocios encontrados ya existen en el archivo");
    }
    // After a total failure a line saying 0 new places would mislead, so just the cost is logged.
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
    journal_.end(false);
    outcome_ = RunOutcome::no_new_results;
    view_.run_finished();
}

void SavePhase::incomplete(const PlacesClient& places) {
    // The places whose records their search pages gave are paid for: they are saved now, each
    // through the filters. The others, and the part not searched, wait for the continued run.
    const FieldSelection fields = setup_.settings->fields();
    // The field selection is read once, so the filters and the saved file work with the same
    // fields.
    LeadSieve sieve(plan_.filters, view_);
    RunRecords::Held kept;
    std::vector<std::string> ids;
    for (const auto& entry : found_.places) {
        auto record = journal_.search_record(places, entry.place_id);
        if (!record) {
            continue;
        }
        // Noted before the filters run, so a place they drop is still in the list handed to the
        // journal below.
        ids.push_back(entry.place_id);
        if (sieve.keep(*record, entry.phrase, entry.name, fields)) {
            // The record is moved out after the sieve has read it; records and place_ids grow
            // together so that equal indexes mean the same place.
            kept.records.push_back(std::move(*record));
            kept.place_ids.push_back(entry.place_id);
        }
    }
    records_.replace(kept);
    // Stands when the filters leave nothing; the save below replaces it with saved or save_failed.
    outcome_ = RunOutcome::nothing_saved;
    if (!kept.records.empty()) {
        try {
            const auto in_file = save_result_file(plan_.output_format,
                                                  data_folder(setup_.program_folder) /
                                                      platform::path_from_utf8(plan_.filename),
                                                  kept.records, fields, true, view_, kept.place_ids)
                                     .records_in_file;
            view_.log("💾 Datos guardados en: data/" + plan_.filename);
            view_.log("📊 Total en archivo: " + std::to_string(in_file) + " negocios");
            outcome_ = RunOutcome::saved;
        } catch (const std::exception& e) {
            // Still in the journal: a continued run, or the next one, saves them.
            view_.log("❌ Error guardando datos: " + spanish_error(e.what()));
            // With the list emptied, the journal call below names none of these places as dealt
            // with.
            ids.clear();
            outcome_ = RunOutcome::save_failed;
        }
    }
    journal_.keep(ids);
    view_.log("⚠️ La búsqueda quedó incompleta: se guardaron " +
              std::to_string(kept.records.size()) +
              " negocios; el resto se busca al continuar la ejecución interrumpida");
    log_run_cost();
    // Set even when the save succeeded, so outcome() can say saved while both flags report the
    // failed search.
    places_failed_ = true;
    search_incomplete_ = true;
    view_.set_progress_text("Búsqueda incompleta");
    view_.run_finished();
    view_.files_changed();
}

void SavePhase::close(int processed, bool places_failed) {
    places_failed_ = places_failed;
    // The local must stay alive for the whole method, since records refers into it.
    const RunRecords::Held held = records_.held();
    const auto& records = held.records;
    if (!records.empty()) {
        const FieldSelection fields = setup_.settings->fields();
        const auto target =
            data_folder(setup_.program_folder) / platform::path_from_utf8(plan_.filename);
        SaveSummary saved;  // counted as saved: another run may have added to the file
        try {
            saved = save_result_file(plan_.output_format, target, records, fields, true, view_,
                                     held.place_ids);
        } catch (const std::exception& e) {
            // save_failed() signals the view itself, so returning here avoids a second finish
            // signal and leaves the checkpoint and journal alone.
            save_failed(held, e.what());
            return;
        }
        view_.log("💾 Datos guardados en: data/" + plan_.filename);
        view_.log("🏁 Completado: " + std::to_string(processed) + " negocios nuevos procesados");
        view_.log("📊 Total en archivo: " + std::to_string(saved.records_in_file) + " negocios");
        // Cleared after the save has succeeded, because until then the checkpoint is what a failed
        // save falls back on.
        clear_checkpoint(setup_.program_folder, view_);
        journal_.end(true);
        // Of 20 records with 2 left out and 3 repeated, 15 count as new. The subtraction is
        // unsigned, so the two counts together must not exceed the number of records.
        log_outcome(records.size() - saved.left_out - saved.repeated);
        outcome_ = RunOutcome::saved;
    } else {
        journal_.end(false);
        view_.log("❌ No se obtuvieron nuevos datos para '" + found_.last_keyword + "'");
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

void SavePhase::save_failed(const RunRecords::Held& held, const std::string& error) {
    // The checkpoint stays; the records go to a recovery file rather than being lost.
    view_.log("❌ Error guardando datos: " + spanish_error(error));
    // The recovery save has its own handler, so a second failure is logged and the run still
    // reaches its finish signals.
    try {
        const auto recovery = save_recovery_file(setup_.program_folder, held.records,
                                                 setup_.settings->fields(), held.place_ids);
        view_.log("💾 Datos recuperados guardados en: " + platform::utf8_of(recovery));
    } catch (const std::exception& again) {
        view_.log("❌ Error guardando datos: " + spanish_error(again.what()));
    }
    log_run_cost();
    view_.set_progress_text("Error al guardar los datos");
    outcome_ = RunOutcome::save_failed;
    view_.run_finished();
    view_.files_changed();
}

bool SavePhase::budget_stopped() const {
    // The zone's own flag covers a stop that the budget object may not show as reached; the area
    // is tested first because a normal search has none.
    return budget_.reached() || (plan_.area && plan_.area->over_budget);
}

void SavePhase::log_run_cost() {
    // The budget's total includes the continued run: 1.25 spent with 1.00 before gives 0.250 for
    // this one.
    const double cost = budget_.spent() - spent_before_;
    char buffer[64];
    // Three decimals keep small charges visible, as in 0.032; a zero cost prints as 0.00.
    std::snprintf(buffer, sizeof buffer, cost > 0.0 ? "%.3f" : "%.2f", cost);
    view_.log(std::string("💵 Coste de esta ejecución: $") + buffer);
}

void SavePhase::end_at_budget(std::size_t saved) {
    view_.log("💰 Presupuesto alcanzado: se guardaron " + std::to_string(saved) + " negocios");
    view_.set_progress_text("💰 Presupuesto alcanzado: " + std::to_string(saved) + " negocios");
}

void SavePhase::log_outcome(std::size_t added) {
    // Logged first, so the billed pages and the new-place count read as details of that cost.
    log_run_cost();
    // The classic service has no free search: the pages that list the file's places are paid
    // for, since only they tell which places are new.
    const bool paged_for_known = plan_.service == PlacesService::legacy &&
                                 !found_.found_in_file.empty() && found_.billed_pages > 0;
    if (paged_for_known) {
        char cost[32];
        std::snprintf(cost, sizeof cost, "$%.3f", found_.billed_pages_cost);
        view_.log("ℹ️ Búsqueda facturada: " + std::to_string(found_.billed_pages) +
                  (found_.billed_pages == 1 ? " página, " : " páginas, ") + cost +
                  " (la API clásica cobra cada página, también las que solo traen negocios ya "
                  "guardados: hay que pedirlas para encontrar los nuevos)");
    }
    // The known places are called free of cost unless billed pages had to list them, in which case
    // the text says they were not bought again.
    view_.log("🆕 " + std::to_string(added) + " negocios nuevos · " +
              std::to_string(found_.found_in_file.size()) + " ya estaban en el archivo " +
              (paged_for_known ? "(no se volvieron a comprar)" : "(sin coste)"));
}

}  // namespace varnelo
