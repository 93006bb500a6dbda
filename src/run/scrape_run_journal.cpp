// The journal side of a scrape run: what it writes as it goes, and what a continued run
// takes from the journal instead of asking Places again.
#include <exception>

#include "run/run_resume.h"
#include "run/scrape_run.h"

namespace varnelo {

namespace {

JournalPlace journal_place(const SearchEntry& entry, std::optional<BusinessData> record) {
    return JournalPlace{entry.place_id, entry.name, entry.phrase, std::move(record)};
}

}  // namespace

void ScrapeRun::resume(const std::vector<std::string>& keywords, const std::string& filename,
                       ResultFormat output_format, const JournalContents& journal) {
    resumed_ = &journal;
    search_records_.clear();
    const auto note = [this](const JournalPlace& place) {
        if (place.search_record) {
            search_records_.insert_or_assign(place.id, *place.search_record);
        }
    };
    for (const auto& search : journal.searches) {
        for (const auto& place : search.places) {
            note(place);
        }
    }
    if (journal.places) {
        for (const auto& place : *journal.places) {
            note(place);
        }
    }
    try {
        scrape_data(keywords, filename, output_format);
    } catch (...) {
        resumed_ = nullptr;
        throw;
    }
    resumed_ = nullptr;
}

void ScrapeRun::open_journal(const std::vector<std::string>& keywords, const std::string& filename,
                             ResultFormat output_format, CostBudget& budget) {
    journal_budget_ = &budget;
    if (resumed_ == nullptr && run_journal_in_use(setup_.program_folder)) {
        view_.log(
            "⚠️ Otra ejecución de esta carpeta lleva su diario: esta se hace sin diario");
        return;
    }
    try {
        if (resumed_ != nullptr) {
            budget.spend(resumed_->spent);
            view_.log("▶️ Continuando la ejecución interrumpida: " +
                      std::to_string(resumed_->done.size()) + " negocios ya terminados");
            journal_ = RunJournalWriter::reopen(setup_.program_folder);
            return;
        }
        JournalPlan plan;
        plan.plan.keywords = keywords;
        plan.plan.filename = filename;
        plan.plan.output_format = output_format;
        plan.plan.service = setup_.places_service;
        plan.plan.max_cost = setup_.max_cost;
        plan.plan.filters = setup_.filters;
        plan.plan.area = setup_.area;
        plan.fields = setup_.settings->fields();
        for (Setting setting : {Setting::min_delay, Setting::max_delay, Setting::batch_size,
                                Setting::batch_delay, Setting::max_results}) {
            plan.settings[static_cast<int>(setting)] = setup_.settings->text(setting);
        }
        plan.records_from_search = setup_.records_from_search;
        journal_ = RunJournalWriter::create(
            setup_.program_folder, journal_plan_line(plan, setup_.api_key->get().value_or("")));
    } catch (const std::exception& e) {
        journal_.reset();
        view_.log(std::string("⚠️ Error escribiendo el diario de la ejecución: ") + e.what());
    }
}

void ScrapeRun::write_journal(const std::function<void(RunJournalWriter&)>& write) {
    if (!journal_) {
        return;
    }
    try {
        if (journal_budget_ != nullptr) {
            journal_->set_spent(journal_budget_->spent());
        }
        write(*journal_);
    } catch (const std::exception& e) {
        // A journal missing lines would be continued wrongly: the run goes on without one.
        view_.log(std::string("⚠️ Error escribiendo el diario de la ejecución: ") + e.what());
        try {
            journal_->remove();
        } catch (const std::exception&) {
        }
        journal_.reset();
    }
}

bool ScrapeRun::replay_place_list(std::vector<SearchEntry>& combined, std::size_t& total_found) {
    if (resumed_ == nullptr || !resumed_->places) {
        return false;
    }
    for (const auto& place : *resumed_->places) {
        combined.push_back(SearchEntry{place.id, place.name, place.phrase});
    }
    total_found = resumed_->total_found;
    return true;
}

bool ScrapeRun::replay_search(std::size_t step, std::vector<SearchEntry>& entries, int& answered,
                              int& failed) {
    if (resumed_ == nullptr) {
        return false;
    }
    for (const auto& search : resumed_->searches) {
        if (search.step == step) {
            for (const auto& place : search.places) {
                entries.push_back(SearchEntry{place.id, place.name, place.phrase});
            }
            answered += search.answered;
            failed += search.failed;
            return true;
        }
    }
    return false;
}

std::optional<BusinessData> ScrapeRun::search_record(const PlacesClient& places,
                                                     const std::string& place_id) const {
    if (auto record = places.record_from_search(place_id)) {
        return record;
    }
    const auto it = search_records_.find(place_id);
    return it != search_records_.end() ? std::optional<BusinessData>(it->second) : std::nullopt;
}

void ScrapeRun::journal_search(std::size_t step, const std::vector<SearchEntry>& entries,
                               const PlacesClient& places, bool answered, bool failed) {
    // A search cut short by Stop or the budget is not a finished one.
    if (!journal_ || !running() || places.budget_reached()) {
        return;
    }
    JournalSearch search;
    search.step = step;
    search.found = entries.size();
    search.answered = answered;
    search.failed = failed;
    for (const auto& entry : entries) {
        search.places.push_back(journal_place(entry, setup_.records_from_search
                                                         ? search_record(places, entry.place_id)
                                                         : std::nullopt));
    }
    write_journal([&](RunJournalWriter& journal) { journal.add_search(search); });
}

void ScrapeRun::journal_places(const std::vector<SearchEntry>& combined, std::size_t total_found,
                               const PlacesClient& places) {
    if (!journal_) {
        return;
    }
    std::vector<JournalPlace> list;
    list.reserve(combined.size());
    for (const auto& entry : combined) {
        list.push_back(journal_place(entry, setup_.records_from_search
                                                ? search_record(places, entry.place_id)
                                                : std::nullopt));
    }
    write_journal([&](RunJournalWriter& journal) { journal.add_places(list, total_found); });
}

const std::optional<BusinessData>* ScrapeRun::journaled_done(std::size_t index) const {
    if (resumed_ == nullptr) {
        return nullptr;
    }
    const auto it = resumed_->done.find(index);
    return it != resumed_->done.end() ? &it->second : nullptr;
}

const BusinessData* ScrapeRun::journaled_fetched(std::size_t index) const {
    if (resumed_ == nullptr) {
        return nullptr;
    }
    const auto it = resumed_->fetched.find(index);
    return it != resumed_->fetched.end() ? &it->second : nullptr;
}

void ScrapeRun::journal_fetched(std::size_t index, const BusinessData& record) {
    write_journal([&](RunJournalWriter& journal) { journal.add_fetched(index, record); });
}

void ScrapeRun::journal_done(std::size_t index, const std::optional<BusinessData>& record) {
    write_journal([&](RunJournalWriter& journal) { journal.add_done(index, record); });
}

void ScrapeRun::end_journal(bool saved) {
    if (!journal_) {
        // Not written by this run (another held it, or writing failed): a journal this run
        // continued but could not reopen is still its own to remove.
        if (resumed_ != nullptr) {
            remove_run_journal(setup_.program_folder, view_);
        }
        return;
    }
    try {
        if (saved) {
            journal_->set_spent(journal_budget_ != nullptr ? journal_budget_->spent() : 0.0);
            journal_->add_saved();
        }
        journal_->remove();
    } catch (const std::exception& e) {
        view_.log(std::string("⚠️ Error eliminando el diario de la ejecución: ") + e.what());
    }
    journal_.reset();
}

}  // namespace varnelo
