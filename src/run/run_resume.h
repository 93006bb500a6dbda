#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/field_table.h"
#include "common/log_sink.h"
#include "common/settings_store.h"
#include "data/run_journal.h"
#include "run/run_start.h"

namespace varnelo {

// The plan line of a run: its plan, a tag of its key (never the key) and the program version.
// It keeps enough to go on with the same searches, fields, pacing and filters.
nlohmann::json journal_plan_line(const RunPlan& plan, std::string_view api_key);

// A short tag that tells whether a journal was written with `api_key`; the key cannot be read
// back from it.
std::string api_key_tag(std::string_view api_key);

// A journal found in a program folder, and whether its run can go on.
struct FoundJournal {
    enum class State {
        none,           // no journal
        in_use,         // a run is writing it now
        resumable,      // it can be continued
        not_resumable,  // another version, another or no key, or damaged: `problem` says why
        newer,          // written by a newer version of the program: left untouched
    };
    State state = State::none;
    std::string problem;  // a log line in Spanish, for not_resumable
    JournalContents contents;
    std::optional<RunPlan> plan;  // when its plan line could be read
    std::string filename;         // the result file, when known
    std::size_t done = 0;         // places finished
    std::size_t total = 0;        // places to process (those listed so far while searching)
    std::size_t paid = 0;         // records paid for that it holds, finished or not
    // The journal's lock, held from the reading on (when asked to hold it): no other run can
    // continue the journal or take its records while this one decides and runs.
    std::shared_ptr<JournalLock> lock;
    bool unreadable = false;  // it could not be read at all (not_resumable)
};

// Whether `program_folder` holds a journal at all (one look at the folder).
bool run_journal_present(const std::filesystem::path& program_folder);

// Looks at the journal of `program_folder`; `api_key` is the key loaded now (nothing: none).
// With `hold`, the journal stays locked by the result (`lock`); without, the lock is let go
// once it is read. Never throws: a journal that cannot be read is not_resumable.
// Without `keep_records` only the counts and plan are kept (status).
FoundJournal find_run_journal(const std::filesystem::path& program_folder,
                              const std::optional<std::string>& api_key, bool hold = true,
                              bool keep_records = true);

// "⏳ Otra ejecución está continuando esta ejecución interrumpida"
inline constexpr std::string_view JOURNAL_IN_USE_LINE =
    "⏳ Otra ejecución está continuando esta ejecución interrumpida";

// "{done} de {total} negocios terminados, {paid} pagados"
std::string journal_counts(const FoundJournal& found);

// "Se encontró una ejecución interrumpida de '{file}' ({journal_counts}). ¿Continuarla?"
std::string resume_question(const FoundJournal& found);

// Saves every record of `found` no run saved yet (finished or only paid for, each through the
// plan's filters) into its result file in `program_folder`/data, or a recovery file when that
// file is not known or cannot be written; logs what it did, and removes the journal once they
// are safe. True when nothing was lost; on failure the journal stays. A journal of a newer
// version is left as it is (false).
bool merge_run_journal(const std::filesystem::path& program_folder, const FoundJournal& found,
                       LogSink& log);

}  // namespace varnelo
