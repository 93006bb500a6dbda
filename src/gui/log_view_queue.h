#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <vector>

#include "gui/gui_post.h"

namespace varnelo {

class ScraperTab;

// The one way a line reaches the scraper tab's activity view. Any thread adds lines; the GUI
// thread shows them in the order they were added, in batches: however many lines come while the
// GUI thread is busy, one queued call shows them all at once, so a fast run never leaves a
// backlog of calls that keeps the window from answering. A line is dropped when the view is
// cleared before it is shown, when its `shown` check (asked on the GUI thread just before) says
// no, or when the tab is gone. Threads that may outlive the window hold it by shared pointer.
class LogViewQueue final {
  public:
    // On the GUI thread; `tab` owns the queue's keeper.
    explicit LogViewQueue(ScraperTab* tab);

    void add(QString line, std::function<bool()> shown = {});
    // GUI thread: the lines added so far and not yet shown are dropped.
    void drop_pending();

  private:
    struct Pending {
        unsigned clears;  // the view's clears when it was added
        QString line;
        std::function<bool()> shown;
    };
    // GUI thread: every line added so far into the view.
    void show_pending();

    ScraperTab* tab_;
    GuiPost post_;
    std::mutex mutex_;
    unsigned clears_ = 0;  // how often the view was cleared
    std::vector<Pending> pending_;
    bool show_queued_ = false;
};

}  // namespace varnelo
