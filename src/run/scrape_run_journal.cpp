// The journal side of a scrape run: what it writes as it goes, and what a continued run
// takes from the journal instead of asking Places again.
#include "run/scrape_run_journal.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "run/run_resume.h"

namespace varnelo {

namespace {

// The record is taken by value and moved in, so a large one is not copied twice; without one the
// line still carries identifier, name and phrase.
JournalPlace journal_place(const SearchEntry& entry, std::optional<BusinessData> record) {
    return JournalPlace{entry.place_id, entry.name, entry.phrase, std::move(record)};
}

JournalRect journal_rect(const GeoRect& rect) {
    return {rect.south, rect.west, rect.north, rect.east};
}

// An absent rectangle stays absent, which is how the pages of a keyword's own search are told
// apart from those of an area cell.
std::optional<JournalRect> journal_rect(const std::optional<GeoRect>& rect) {
    return rect ? std::optional<JournalRect>(journal_rect(*rect)) : std::nullopt;
}

}  // namespace

// The search modes' pages and cells, into the run's journal and back out of the journal the
// run continues.
class RunJournal::Searches final : public SearchJournal {
  public:
    Searches(RunJournal& journal, const PlacesClient& places)
        : journal_(journal), places_(places) {}

    std::vector<JournaledPage> pages(std::size_t step,
                                     const std::optional<GeoRect>& rect) const override {
        std::vector<JournaledPage> out;
        if (journal_.continued_ == nullptr) {
            return out;
        }
        const auto wanted = journal_rect(rect);
        for (const auto& page : journal_.continued_->pages) {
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
        if (!journal_.writer_) {
            return;
        }
        JournalPage line{step, journal_rect(page.rect), page.page, {}, page.next_token};
        for (const auto& entry : page.entries) {
            line.places.push_back(journal_.place_of(entry, places_));
        }
        journal_.write([&](RunJournalWriter& writer) { writer.add_page(line); });
    }

    std::optional<ExploredCell> explored(std::size_t step, const GeoRect& rect) const override {
        if (journal_.continued_ == nullptr) {
            return std::nullopt;
        }
        const JournalRect wanted = journal_rect(rect);
        for (const auto& cell : journal_.continued_->cells) {
            if (cell.step == step && cell.rect == wanted) {
                return ExploredCell{rect, cell.ids, cell.full};
            }
        }
        return std::nullopt;
    }

    void add_explored(std::size_t step, const ExploredCell& cell) override {
        journal_.write([&](RunJournalWriter& writer) {
            writer.add_cell(JournalCell{step, journal_rect(cell.rect), cell.ids, cell.full});
        });
    }

  private:
    RunJournal& journal_;
    const PlacesClient& places_;
};

RunJournal::RunJournal(RunPlan& plan, const RunSetup& setup, CostBudget& budget, LogSink& log)
    : plan_(plan), setup_(setup), budget_(budget), log_(log) {}

RunJournal::~RunJournal() = default;

std::unique_ptr<SearchJournal> RunJournal::for_searches(const PlacesClient& places) {
    return std::make_unique<Searches>(*this, places);
}

JournalPlace RunJournal::place_of(const SearchEntry& entry, const PlacesClient& places) const {
    return journal_place(
        entry, plan_.records_from_search ? search_record(places, entry.place_id) : std::nullopt);
}

bool RunJournal::continue_from(const JournalContents& journal, std::shared_ptr<JournalLock> lock) {
    continued_lock_ = std::move(lock);
    if (!continued_lock_) {
        // Read without its lock: it is continued only if no other run took it since.
        JournalLock::Result taken = JournalLock::Result::absent;
        try {
            continued_lock_ = JournalLock::take(setup_.program_folder, taken);
        } catch (const std::exception&) {
        }
        if (!continued_lock_) {
            return false;
        }
    }
    continued_ = &journal;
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
    return true;
}

void RunJournal::let_go() {
    continued_ = nullptr;
    continued_lock_.reset();
}

void RunJournal::open() {
    // The boxes as they stand as the run starts: what a continued run goes on with.
    take_settings(plan_, *setup_.settings);
    if (continued_ != nullptr) {
        // What the interrupted run spent counts against this run's budget.
        budget_.spend(continued_->spent);
    }
    // Each billed request's price is on disk before the request is sent.
    budget_.set_listener([this](double price, bool sending) {
        write([&](RunJournalWriter& writer) {
            if (sending) {
                writer.add_bill(price);
            } else {
                writer.add_spent();
            }
        });
    });
    if (continued_ == nullptr && run_journal_in_use(setup_.program_folder)) {
        log_.log("⚠️ Otra ejecución de esta carpeta lleva su diario: esta se hace sin diario");
        return;
    }
    if (continued_ == nullptr && run_journal_present(setup_.program_folder)) {
        log_.log(
            "⚠️ El diario de otra ejecución sigue en esta carpeta: esta se hace sin diario");
        return;
    }
    try {
        if (continued_ != nullptr) {
            log_.log("▶️ Continuando la ejecución interrumpida: " +
                     std::to_string(continued_->done.size()) + " negocios ya terminados");
            if (!continued_lock_) {
                throw std::system_error(EBUSY, std::generic_category(),
                                        std::string(JOURNAL_IN_USE_LINE));
            }
            writer_ = RunJournalWriter::reopen(continued_lock_);
            return;
        }
        writer_ = RunJournalWriter::create(
            setup_.program_folder, journal_plan_line(plan_, setup_.api_key->get().value_or("")));
    } catch (const std::exception& e) {
        writer_.reset();
        log_.log(std::string("⚠️ Error escribiendo el diario de la ejecución: ") + e.what());
    }
}

void RunJournal::write(const std::function<void(RunJournalWriter&)>& write) {
    if (!writer_) {
        return;
    }
    try {
        writer_->set_spent(budget_.spent());
        write(*writer_);
    } catch (const std::exception& e) {
        // A journal missing lines would be continued wrongly: the run goes on without one.
        log_.log(std::string("⚠️ Error escribiendo el diario de la ejecución: ") + e.what());
        try {
            writer_->remove();
        } catch (const std::exception&) {
        }
        writer_.reset();
    }
}

bool RunJournal::replay_place_list(std::vector<SearchEntry>& combined,
                                   std::size_t& total_found) const {
    if (continued_ == nullptr || !continued_->places) {
        return false;
    }
    for (const auto& place : *continued_->places) {
        combined.push_back(SearchEntry{place.id, place.name, place.phrase});
    }
    total_found = continued_->total_found;
    return true;
}

bool RunJournal::replay_search(std::size_t step, std::vector<SearchEntry>& entries, int& answered,
                               int& failed) const {
    if (continued_ == nullptr) {
        return false;
    }
    for (const auto& search : continued_->searches) {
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

std::optional<BusinessData> RunJournal::search_record(const PlacesClient& places,
                                                      const std::string& place_id) const {
    if (auto record = places.record_from_search(place_id)) {
        return record;
    }
    const auto it = search_records_.find(place_id);
    return it != search_records_.end() ? std::optional<BusinessData>(it->second) : std::nullopt;
}

void RunJournal::add_search(std::size_t step, const std::vector<SearchEntry>& entries,
                            const PlacesClient& places, bool answered, bool failed) {
    // A search cut short by Stop or the budget is not a finished one.
    if (!writer_ || !setup_.running() || places.budget_reached()) {
        return;
    }
    JournalSearch search;
    search.step = step;
    search.found = entries.size();
    search.answered = answered;
    search.failed = failed;
    for (const auto& entry : entries) {
        search.places.push_back(place_of(entry, places));
    }
    write([&](RunJournalWriter& writer) { writer.add_search(search); });
}

void RunJournal::add_places(const std::vector<SearchEntry>& combined, std::size_t total_found,
                            const PlacesClient& places) {
    if (!writer_) {
        return;
    }
    std::vector<JournalPlace> list;
    list.reserve(combined.size());
    for (const auto& entry : combined) {
        list.push_back(place_of(entry, places));
    }
    write([&](RunJournalWriter& writer) { writer.add_places(list, total_found); });
}

const std::optional<BusinessData>* RunJournal::done(std::size_t index) const {
    if (continued_ == nullptr) {
        return nullptr;
    }
    const auto it = continued_->done.find(index);
    return it != continued_->done.end() ? &it->second : nullptr;
}

const BusinessData* RunJournal::fetched(std::size_t index) const {
    if (continued_ == nullptr) {
        return nullptr;
    }
    const auto it = continued_->fetched.find(index);
    return it != continued_->fetched.end() ? &it->second : nullptr;
}

void RunJournal::add_fetched(std::size_t index, const BusinessData& record) {
    write([&](RunJournalWriter& writer) { writer.add_fetched(index, record); });
}

void RunJournal::add_done(std::size_t index, const std::optional<BusinessData>& record) {
    write([&](RunJournalWriter& writer) { writer.add_done(index, record); });
}

void RunJournal::keep(const std::vector<std::string>& saved_ids) {
    if (!writer_) {
        return;
    }
    if (!saved_ids.empty()) {
        write([&](RunJournalWriter& writer) { writer.add_kept(saved_ids); });
    }
    if (writer_) {
        writer_->close();
        writer_.reset();
    }
}

void RunJournal::end(bool saved) {
    if (!writer_) {
        // Not written by this run (writing failed): a journal this run continued is still its
        // own to remove.
        if (continued_lock_) {
            try {
                continued_lock_->remove();
            } catch (const std::exception& e) {
                log_.log(std::string("⚠️ Error eliminando el diario de la ejecución: ") +
                         e.what());
            }
        }
        return;
    }
    try {
        if (saved) {
            writer_->set_spent(budget_.spent());
            writer_->add_saved();
        }
        writer_->remove();
    } catch (const std::exception& e) {
        log_.log(std::string("⚠️ Error eliminando el diario de la ejecución: ") + e.what());
    }
    writer_.reset();
}

}  // namespace varnelo
