// The journal side of a scrape run: what it writes as it goes, and what a continued run
// takes from the journal instead of asking Places again.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "run/run_resume.h"
#include "run/scrape_run.h"

namespace varnelo {

namespace {

JournalPlace journal_place(const SearchEntry& entry, std::optional<BusinessData> record) {
    return JournalPlace{entry.place_id, entry.name, entry.phrase, std::move(record)};
}

JournalRect journal_rect(const GeoRect& rect) {
    return {rect.south, rect.west, rect.north, rect.east};
}

std::optional<JournalRect> journal_rect(const std::optional<GeoRect>& rect) {
    return rect ? std::optional<JournalRect>(journal_rect(*rect)) : std::nullopt;
}

}  // namespace

// The search modes' pages and cells, into the run's journal and back out of the journal the
// run continues.
class ScrapeRun::RunSearchJournal final : public SearchJournal {
  public:
    explicit RunSearchJournal(ScrapeRun& run) : run_(run) {}

    std::vector<JournaledPage> pages(std::size_t step,
                                     const std::optional<GeoRect>& rect) const override {
        std::vector<JournaledPage> out;
        if (run_.resumed_ == nullptr) {
            return out;
        }
        const auto wanted = journal_rect(rect);
        for (const auto& page : run_.resumed_->pages) {
            if (page.step != step || page.rect != wanted) {
                continue;
            }
            JournaledPage copy{rect, page.page, {}, page.next_token};
            for (const auto& place : page.places) {
                copy.entries.push_back(SearchEntry{place.id, place.name, place.phrase});
            }
            out.push_back(std::move(copy));
        }
        // A search started over after a refused token wrote its pages again: the later wins.
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.page < b.page; });
        std::vector<JournaledPage> latest;
        for (auto& page : out) {
            if (!latest.empty() && latest.back().page == page.page) {
                latest.back() = std::move(page);
            } else {
                latest.push_back(std::move(page));
            }
        }
        return latest;
    }

    void add_page(std::size_t step, const JournaledPage& page) override {
        if (!run_.journal_) {
            return;
        }
        JournalPage line{step, journal_rect(page.rect), page.page, {}, page.next_token};
        for (const auto& entry : page.entries) {
            line.places.push_back(run_.journal_place(entry));
        }
        run_.write_journal([&](RunJournalWriter& journal) { journal.add_page(line); });
    }

    std::optional<ExploredCell> explored(std::size_t step, const GeoRect& rect) const override {
        if (run_.resumed_ == nullptr) {
            return std::nullopt;
        }
        const JournalRect wanted = journal_rect(rect);
        for (const auto& cell : run_.resumed_->cells) {
            if (cell.step == step && cell.rect == wanted) {
                return ExploredCell{rect, cell.ids, cell.full};
            }
        }
        return std::nullopt;
    }

    void add_explored(std::size_t step, const ExploredCell& cell) override {
        run_.write_journal([&](RunJournalWriter& journal) {
            journal.add_cell(JournalCell{step, journal_rect(cell.rect), cell.ids, cell.full});
        });
    }

  private:
    ScrapeRun& run_;
};

SearchJournal& ScrapeRun::search_journal() {
    if (!search_journal_) {
        search_journal_ = std::make_unique<RunSearchJournal>(*this);
    }
    return *search_journal_;
}

JournalPlace ScrapeRun::journal_place(const SearchEntry& entry) const {
    return varnelo::journal_place(entry, plan_.records_from_search && places_ != nullptr
                                             ? search_record(*places_, entry.place_id)
                                             : std::nullopt);
}

void ScrapeRun::resume(const JournalContents& journal, std::shared_ptr<JournalLock> lock) {
    resumed_ = &journal;
    resumed_lock_ = std::move(lock);
    if (!resumed_lock_) {
        // Read without its lock: it is continued only if no other run took it since.
        JournalLock::Result taken = JournalLock::Result::absent;
        try {
            resumed_lock_ = JournalLock::take(setup_.program_folder, taken);
        } catch (const std::exception&) {
        }
        if (!resumed_lock_) {
            view_.log(std::string(JOURNAL_IN_USE_LINE));
            resumed_ = nullptr;
            outcome_ = RunOutcome::not_started;
            view_.run_finished();
            return;
        }
    }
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
    for (const auto& page : journal.pages) {
        for (const auto& place : page.places) {
            note(place);
        }
    }
    try {
        run();
    } catch (...) {
        resumed_ = nullptr;
        resumed_lock_.reset();
        throw;
    }
    resumed_ = nullptr;
    resumed_lock_.reset();
}

void ScrapeRun::open_journal(CostBudget& budget) {
    // The boxes as they stand as the run starts: what a continued run goes on with.
    take_settings(plan_, *setup_.settings);
    journal_budget_ = &budget;
    if (resumed_ != nullptr) {
        // What the interrupted run spent counts against this run's budget.
        budget.spend(resumed_->spent);
    }
    // Each billed request's price is in the journal before the next one is sent.
    budget.set_listener(
        [this] { write_journal([](RunJournalWriter& journal) { journal.add_spent(); }); });
    if (resumed_ == nullptr && run_journal_in_use(setup_.program_folder)) {
        view_.log(
            "⚠️ Otra ejecución de esta carpeta lleva su diario: esta se hace sin diario");
        return;
    }
    if (resumed_ == nullptr && run_journal_present(setup_.program_folder)) {
        view_.log(
            "⚠️ El diario de otra ejecución sigue en esta carpeta: esta se hace sin diario");
        return;
    }
    try {
        if (resumed_ != nullptr) {
            view_.log("▶️ Continuando la ejecución interrumpida: " +
                      std::to_string(resumed_->done.size()) + " negocios ya terminados");
            if (!resumed_lock_) {
                throw std::system_error(EBUSY, std::generic_category(),
                                        std::string(JOURNAL_IN_USE_LINE));
            }
            journal_ = RunJournalWriter::reopen(resumed_lock_);
            return;
        }
        journal_ = RunJournalWriter::create(
            setup_.program_folder, journal_plan_line(plan_, setup_.api_key->get().value_or("")));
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
        search.places.push_back(varnelo::journal_place(
            entry,
            plan_.records_from_search ? search_record(places, entry.place_id) : std::nullopt));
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
        list.push_back(varnelo::journal_place(entry, plan_.records_from_search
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

void ScrapeRun::keep_journal(const std::vector<std::string>& saved_ids) {
    if (!journal_) {
        return;
    }
    if (!saved_ids.empty()) {
        write_journal([&](RunJournalWriter& journal) { journal.add_kept(saved_ids); });
    }
    if (journal_) {
        journal_->close();
        journal_.reset();
    }
}

void ScrapeRun::end_journal(bool saved) {
    if (!journal_) {
        // Not written by this run (writing failed): a journal this run continued is still its
        // own to remove.
        if (resumed_lock_) {
            try {
                resumed_lock_->remove();
            } catch (const std::exception& e) {
                view_.log(std::string("⚠️ Error eliminando el diario de la ejecución: ") +
                          e.what());
            }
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
