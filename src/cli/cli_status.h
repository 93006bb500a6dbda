#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/log_sink.h"
#include "run/run_resume.h"

namespace varnelo::cli {

// `status`: whether an interrupted run waits in `dir` (empty: the current folder). Exit code.
int status_command(const std::string& dir);

// What `run --resume` does with the journal it found.
enum class ResumeStart {
    go,      // continue the run
    done,    // nothing left to run (its file was already saved): the journal was removed
    failed,  // no journal, one in use, or one that cannot be continued (its records merged)
};
ResumeStart prepare_resume(const FoundJournal& found, const std::filesystem::path& folder,
                           LogSink& log);

// Before a new run: the finished records of an interrupted run in `folder` go into their file.
void merge_interrupted_run(const std::filesystem::path& folder,
                           const std::optional<std::string>& api_key, LogSink& log);

}  // namespace varnelo::cli
