/*
 * Collects lines under a mutex and hands them to the view in batches through a posted call.
 */
#include "gui/log_view_queue.h"

#include <utility>

namespace varnelo {

LogViewQueue::LogViewQueue(QObject* owner, Show show) : show_(std::move(show)), post_(owner) {}

void LogViewQueue::add(QString line, std::function<bool()> shown) {
    std::lock_guard lock(mutex_);
    pending_.push_back({clears_, std::move(line), std::move(shown)});
    // One call on its way at a time; it takes whatever has come by when it runs.
    if (!show_queued_) {
        show_queued_ = true;
        post_([this] { show_pending(); });
    }
}

void LogViewQueue::show_pending() {
    std::vector<Pending> batch;
    unsigned clears = 0;
    {
        // Taking the batch and lowering the flag share one lock; otherwise a line added in between
        // could wait without a call.
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
        show_queued_ = false;
        clears = clears_;
    }
    QStringList lines;
    for (auto& pending : batch) {
        // A line stamped 0 is skipped once drop_pending has raised the count to 1.
        if (pending.clears == clears && (!pending.shown || pending.shown())) {
            lines << std::move(pending.line);
        }
    }
    if (!lines.isEmpty()) {
        show_(lines);
    }
}

void LogViewQueue::drop_pending() {
    std::lock_guard lock(mutex_);
    ++clears_;
}

}  // namespace varnelo
