#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/platform.h"
#include "data/business_data.h"

namespace varnelo {

// The journal of the run under way, beside the checkpoint: one JSON object per line, each
// written and flushed to disk before the run goes on, so a run that is killed loses at most
// the place it was processing.
inline constexpr const char* RUN_JOURNAL_FILE_NAME = ".varnelo_run.jsonl";
// Form of the lines; a journal of another form is not continued, its records are still read.
inline constexpr int RUN_JOURNAL_VERSION = 2;

// A place of the list the search phase made.
struct JournalPlace {
    std::string id;
    std::string name;
    std::string phrase;  // the keyword that found it
    // The record its search result gave when that held every field asked for: no details
    // request is needed for it, so none is made when the run continues.
    std::optional<BusinessData> search_record;
};

// One finished search of the search phase: the places it added to the list.
struct JournalSearch {
    std::size_t step = 0;   // which search of the plan (the keyword's position)
    std::size_t found = 0;  // places it returned, the known ones included
    bool answered = false;
    bool failed = false;
    std::vector<JournalPlace> places;
};

// A rectangle of an area search (south, west, north, east), as the journal keeps it.
using JournalRect = std::array<double, 4>;

// One answered page of a paid search: a keyword's own, or a cell of an area search.
struct JournalPage {
    std::size_t step = 0;
    std::optional<JournalRect> rect;  // none: the keyword's own search
    int page = 0;
    std::vector<JournalPlace> places;
    std::optional<std::string> next_token;
};

// One rectangle an area search counted (identifiers only).
struct JournalCell {
    std::size_t step = 0;
    JournalRect rect{};
    std::vector<std::string> ids;
    bool full = false;
};

// What a journal file holds, read up to its last whole line.
struct JournalContents {
    nlohmann::json plan;  // null when the plan line is missing or unreadable
    std::vector<JournalSearch> searches;
    // The list of places to process, once the search phase ended.
    std::optional<std::vector<JournalPlace>> places;
    std::size_t total_found = 0;
    // Records a Places request returned, by place index, before their e-mail lookup.
    std::map<std::size_t, BusinessData> fetched;
    // Places finished, by index: their record, or nothing when none is kept (filtered out or
    // no details could be had).
    std::map<std::size_t, std::optional<BusinessData>> done;
    // The pages and cells of searches still under way (an area keyword's, or a keyword's own).
    std::vector<JournalPage> pages;
    std::vector<JournalCell> cells;
    // Places already saved into the result file by a run that kept its journal (its search
    // was left incomplete): never saved again.
    std::set<std::string> kept;
    // Dollars the run had spent on Places requests, a request sent and never answered
    // included: what the last line that says it says.
    double spent = 0.0;
    bool saved = false;             // the result file was written; only the removal is missing
    std::size_t damaged_lines = 0;  // whole lines that could not be read
    bool cut_last_line = false;     // the last line ends without its line break

    // The finished records in place order.
    std::vector<BusinessData> finished_records() const;
    // Every record it holds that no run saved yet: the finished ones in place order, then
    // those paid for and not finished (details fetched, places from search pages), each once.
    // Places finished without a record (filtered out) are left out.
    struct Unsaved {
        BusinessData record;
        std::string place_id;   // whatever the boxes
        std::string phrase;     // the keyword that found the place, when the journal has it
        std::size_t step = 0;   // else the position of that keyword in the plan
        bool finished = false;  // through the whole run (filters, e-mail lookup)
    };
    std::vector<Unsaved> unsaved_records() const;
};

// The journal of a folder, opened and locked by this process: no other run can write it,
// continue it or take it for abandoned while this is held.
class JournalLock {
  public:
    enum class Result { locked, absent, in_use };
    // Opens and locks the journal of `folder`; nothing, with `result` saying why, when there is
    // none or another run holds it. Throws std::system_error when it cannot be opened (a
    // symbolic link or a folder at its name).
    static std::shared_ptr<JournalLock> take(const std::filesystem::path& folder, Result& result);
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

    platform::FileHandle file() const { return file_.handle(); }
    const std::filesystem::path& path() const { return path_; }
    // Deletes the journal, if its name still refers to the locked file; the lock stays held
    // until this is destroyed. Throws std::system_error on failure.
    void remove();

  private:
    JournalLock(std::filesystem::path path, platform::File file)
        : path_(std::move(path)), file_(std::move(file)) {}
    friend class RunJournalWriter;

    std::filesystem::path path_;
    platform::File file_;
};

// Reads the locked journal, as read_run_journal; without `keep_records`, only what tells the
// run apart is kept (plan, places, counts), so a long journal is read in little memory.
JournalContents read_run_journal(const JournalLock& lock, bool keep_records = true);

// Reads `path`: an unreadable line is counted and skipped, a cut last line is left out.
// Throws std::system_error when the file cannot be read; a symbolic link is never followed.
JournalContents read_run_journal(const std::filesystem::path& path);

// The line forms, as the journal writes and reads them.
nlohmann::json record_to_json(const BusinessData& record);
// Nothing when `value` is not a record of the journal.
std::optional<BusinessData> record_from_json(const nlohmann::json& value);

// Whether a run holds the journal in `folder` right now (this process or another).
bool run_journal_in_use(const std::filesystem::path& folder);

// Deletes the journal of `folder` unless a run holds it; silent when there is none, a failure
// is logged.
void remove_run_journal(const std::filesystem::path& folder, LogSink& log);

// The writer of one run's journal. It holds an advisory lock (flock) on the file while it is
// open, so no other run or reader takes it for an abandoned one.
class RunJournalWriter {
  public:
    // A new journal in `folder` whose first line is `plan`, written through a temporary file:
    // a symbolic link at the name is replaced, never followed. Throws std::system_error on
    // failure, and when a journal is there already (another run's, or one left for a
    // continued run: never replaced).
    static std::unique_ptr<RunJournalWriter> create(const std::filesystem::path& folder,
                                                    const nlohmann::json& plan);
    // The journal `lock` holds, to go on appending: a cut last line is removed first. Throws
    // std::system_error on failure.
    static std::unique_ptr<RunJournalWriter> reopen(std::shared_ptr<JournalLock> lock);
    ~RunJournalWriter();
    RunJournalWriter(const RunJournalWriter&) = delete;
    RunJournalWriter& operator=(const RunJournalWriter&) = delete;

    void add_search(const JournalSearch& search);
    void add_places(const std::vector<JournalPlace>& places, std::size_t total_found);
    void add_fetched(std::size_t index, const BusinessData& record);
    void add_done(std::size_t index, const std::optional<BusinessData>& record);
    void add_saved();
    void add_page(const JournalPage& page);
    void add_cell(const JournalCell& cell);
    // Places saved into the result file while the journal is kept.
    void add_kept(const std::vector<std::string>& place_ids);
    // The spending alone, after spending billed already (a zone lookup).
    void add_spent();
    // A billed request of `price` about to be sent, the spending set to include it: whatever
    // becomes of the request, a continued run counts it.
    void add_bill(double price);
    // Dollars spent so far, written with the next lines.
    void set_spent(double spent) { spent_ = spent; }
    // Deletes the file, if the name still refers to it, and closes it.
    void remove();
    // Closes it and leaves the file for a continued run.
    void close();

  private:
    explicit RunJournalWriter(std::shared_ptr<JournalLock> lock);
    // Writes `line` and a line break, then flushes it to disk; throws std::system_error.
    void append(const nlohmann::json& line);

    std::shared_ptr<JournalLock> lock_;
    platform::FileHandle file_ = platform::invalid_file();
    double spent_ = 0.0;
    bool stamped_ = false;  // a line carries the spending: every later one does
};

}  // namespace varnelo
