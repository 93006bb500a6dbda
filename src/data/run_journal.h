#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "data/business_data.h"

namespace varnelo {

// The journal of the run under way, beside the checkpoint: one JSON object per line, each
// written and flushed to disk before the run goes on, so a run that is killed loses at most
// the place it was processing.
inline constexpr const char* RUN_JOURNAL_FILE_NAME = ".varnelo_run.jsonl";
// Form of the lines; a journal of another form is not continued, its records are still read.
inline constexpr int RUN_JOURNAL_VERSION = 1;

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
    double spent = 0.0;             // dollars the run had spent on Places requests
    bool saved = false;             // the result file was written; only the removal is missing
    std::size_t damaged_lines = 0;  // whole lines that could not be read
    bool cut_last_line = false;     // the last line ends without its line break

    // The finished records in place order.
    std::vector<BusinessData> finished_records() const;
};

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
    // A new journal in `folder` whose first line is `plan`: whatever was at the name (a
    // symbolic link, an abandoned journal) is replaced, never written through. Throws
    // std::system_error on failure, and when another run holds the journal.
    static std::unique_ptr<RunJournalWriter> create(const std::filesystem::path& folder,
                                                    const nlohmann::json& plan);
    // The journal already in `folder`, to go on appending: a cut last line is removed first.
    // Throws std::system_error on failure, and when another run holds it.
    static std::unique_ptr<RunJournalWriter> reopen(const std::filesystem::path& folder);
    ~RunJournalWriter();
    RunJournalWriter(const RunJournalWriter&) = delete;
    RunJournalWriter& operator=(const RunJournalWriter&) = delete;

    void add_search(const JournalSearch& search);
    void add_places(const std::vector<JournalPlace>& places, std::size_t total_found);
    void add_fetched(std::size_t index, const BusinessData& record);
    void add_done(std::size_t index, const std::optional<BusinessData>& record);
    void add_saved();
    // Dollars spent so far, written with the next lines.
    void set_spent(double spent) { spent_ = spent; }
    // Deletes the file, if the name still refers to it, and closes it.
    void remove();

  private:
    RunJournalWriter(std::filesystem::path path, int fd);
    // Writes `line` and a line break, then flushes it to disk; throws std::system_error.
    void append(const nlohmann::json& line);

    std::filesystem::path path_;
    int fd_ = -1;
    double spent_ = 0.0;
};

}  // namespace varnelo
