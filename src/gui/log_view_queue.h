#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

#include "gui/gui_post.h"

namespace varnelo {

// The one way a line reaches the scraper tab's activity view. Any thread adds lines; the GUI
// thread shows them in the order they were added, in batches: however many lines come while the
// GUI thread is busy, one queued call shows them all at once, so a fast run never leaves a
// backlog of calls that keeps the window from answering. A line is dropped when the view is
// cleared before it is shown, when its `shown` check (asked on the GUI thread just before) says
// no, or when the view's owner is gone. Threads that may outlive the window hold it by shared
// pointer.
class LogViewQueue final {
  public:
    // What puts a batch of lines into the view, called on the GUI thread.
    using Show = std::function<void(const QStringList& lines)>;

    // On the GUI thread; `owner` owns the queue's keeper, and `show` is called only while it
    // lives.
    LogViewQueue(QObject* owner, Show show);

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

    Show show_;
    GuiPost post_;
    std::mutex mutex_;
    unsigned clears_ = 0;  // how often the view was cleared
    std::vector<Pending> pending_;
    bool show_queued_ = false;
};

}  // namespace varnelo
