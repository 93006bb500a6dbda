#pragma once

#include <atomic>
#include <filesystem>

#include "common/api_key_holder.h"
#include "common/file_logger.h"
#include "common/settings_store.h"
#include "common/usage_counter.h"
#include "contacts/no_email_cache.h"

namespace varnelo {

// The state the window shares with the threads it starts (a run's worker, the key check). They
// hold it by shared pointer, so one that is still going when the window closes never reaches
// freed memory.
struct SharedState {
    explicit SharedState(const std::filesystem::path& log_file) : logger(log_file) {}

    FileLogger logger;
    SettingsStore settings;  // the scraper tab's settings as typed, read live by the worker
    ApiKeyHolder api_key;
    NoEmailCache visited_websites_no_email;
    UsageCounter usage;
    std::atomic<bool> is_scraping{false};
    // The run whose updates the window shows; 0 after Restart, so a stopped run is ignored.
    std::atomic<int> current_run{0};
};

}  // namespace varnelo
