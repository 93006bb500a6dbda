#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "run/run_view.h"

namespace varnelo {

class Dialogs;
class GuiPost;
class LogViewQueue;
class ScraperTab;
struct SharedState;

// The window's view of one run. Every call is queued to the GUI thread in order and applied
// only while this run is still the current one, so a worker left over from an earlier run cannot
// touch a later run's window. The log file receives every line at once, from the worker; the
// activity view through the tab's log queue, as every other line.
class GuiRunView final : public RunView {
  public:
    // `dialogs` asks the question before buying; it outlives the view's calls.
    GuiRunView(std::shared_ptr<SharedState> state, std::shared_ptr<GuiPost> post, ScraperTab* tab,
               std::function<void()> refresh_files, int run_number, Dialogs* dialogs);

    void log(std::string_view message) override;
    void increment_api_calls(std::string_view call_type, double cost) override;
    void set_progress_text(const std::string& text) override;
    void set_progress_maximum(int maximum) override;
    void set_progress_value(int value) override;
    void run_finished() override;
    void files_changed() override;
    // Asks on the GUI thread; the worker waits for the answer (or Stop).
    bool confirm_purchase(const PurchaseQuestion& question, const StopSignal& stop) override;

  private:
    bool current() const;
    // Queues `apply`, to run on the GUI thread if this run is still the current one then.
    void post(std::function<void(ScraperTab&)> apply);

    std::shared_ptr<SharedState> state_;
    std::shared_ptr<GuiPost> post_;
    ScraperTab* tab_;
    std::shared_ptr<LogViewQueue> log_queue_;
    std::function<void()> refresh_files_;
    int run_number_;
    Dialogs* dialogs_;
};

// The question before buying, as the box shows it.
std::string purchase_question_text(const PurchaseQuestion& question);

}  // namespace varnelo
