#include "gui/log_view_queue.h"

#include <utility>

#include "gui/scraper_tab.h"

namespace varnelo {

LogViewQueue::LogViewQueue(ScraperTab* tab) : tab_(tab), post_(tab) {}

void LogViewQueue::add(QString line, std::function<bool()> shown) {
    // Under the lock, so that the lines are queued in the order they were added.
    std::lock_guard lock(mutex_);
    post_([this, clears = clears_, line = std::move(line), shown = std::move(shown)] {
        {
            std::lock_guard shown_lock(mutex_);
            if (clears != clears_) {
                return;
            }
        }
        if (!shown || shown()) {
            tab_->append_log_line(line);
        }
    });
}

void LogViewQueue::drop_pending() {
    std::lock_guard lock(mutex_);
    ++clears_;
}

}  // namespace varnelo
