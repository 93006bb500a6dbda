#pragma once

#include <filesystem>
#include <string>

#include "common/api_key_holder.h"
#include "common/settings_store.h"
#include "common/sleeper.h"

namespace varnelo {

class NoEmailCache;

// How a run ended.
enum class RunOutcome { not_started, saved, no_new_results, nothing_saved, save_failed };

// Where a run works and with what, besides its plan: the front end's folder, boxes, key and
// caches, and the run's own waits and stop signal (each run owns its stop signal and records).
struct RunSetup {
    std::filesystem::path program_folder;     // holds data/ and the checkpoint
    const SettingsStore* settings = nullptr;  // the boxes, read live (pacing, fields)
    const ApiKeyHolder* api_key = nullptr;
    NoEmailCache* no_email_cache = nullptr;
    Sleeper* sleeper = nullptr;  // waits of the run; ends early on stop
    StopSignal* stop = nullptr;  // the run's running flag (set = not running)
    // Extra certificate authority for the HTTP clients (tests); empty for the system's.
    std::string ca_file;
    // E-mail lookups of different places run side by side on up to this many threads; 1 runs
    // them one after another in the worker.
    int email_workers = 4;

    bool running() const { return !stop->stop_requested(); }
};

}  // namespace varnelo
