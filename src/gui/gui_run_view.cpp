/*
 * Passes what one run reports to the window's tab as calls queued through a GuiPost. The run is
 * known by its number: once the shared state holds another, its remaining updates to the tab are
 * dropped. Most reports return at once, while confirm_purchase blocks its caller until the user
 * answers or a stop is requested.
 */
#include "gui/gui_run_view.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "gui/dialogs.h"
#include "gui/gui_post.h"
#include "gui/log_view_queue.h"
#include "gui/scraper_tab.h"
#include "gui/shared_state.h"
#include "gui/style.h"
#include "run/quote.h"

namespace varnelo {

GuiRunView::GuiRunView(std::shared_ptr<SharedState> state, std::shared_ptr<GuiPost> post,
                       ScraperTab* tab, std::function<void()> refresh_files, int run_number,
                       Dialogs* dialogs)
    : state_(std::move(state)),
      post_(std::move(post)),
      tab_(tab),
      log_queue_(tab->log_queue()),
      refresh_files_(std::move(refresh_files)),
      run_number_(run_number),
      dialogs_(dialogs) {}

bool GuiRunView::current() const {
    return state_->current_run.load() == run_number_;
}

// The queued call holds copies of the state, tab pointer and number instead of this, so it does
// not depend on the view still existing.
void GuiRunView::post(std::function<void(ScraperTab&)> apply) {
    // Checked again when applied: a Restart may come in between.
    (*post_)([state = state_, tab = tab_, n = run_number_, apply = std::move(apply)] {
        // If run 3 queues a call and the current run becomes 4 before it is taken, 4 == 3 fails
        // and the tab is left alone.
        if (state->current_run.load() == n) {
            apply(*tab);
        }
    });
}

void GuiRunView::log(std::string_view message) {
    // The logger gets the message even from a superseded run; only the line for the view carries
    // the run check.
    state_->logger.info(message);
    log_queue_->add(ScraperTab::view_line(message),
                    [state = state_, n = run_number_] { return state->current_run.load() == n; });
}

void GuiRunView::increment_api_calls(std::string_view, double cost) {
    if (current()) {
        state_->usage.increment(cost);
        // The totals are read when the call runs, so a late update shows the newest figures.
        post([state = state_](ScraperTab& tab) { tab.show_usage(q(state->usage.stats_line())); });
    }
}

void GuiRunView::set_progress_text(const std::string& text) {
    post([t = q(text)](ScraperTab& tab) { tab.set_progress_text(t); });
}

void GuiRunView::set_progress_maximum(int maximum) {
    post([maximum](ScraperTab& tab) { tab.set_progress_maximum(maximum); });
}

void GuiRunView::set_progress_value(int value) {
    post([value](ScraperTab& tab) { tab.set_progress_value(value); });
}

void GuiRunView::run_finished() {
    // Without this check, an old run ending late would clear the flag while a newer one is
    // working.
    if (current()) {
        state_->is_scraping.store(false);
    }
    post([](ScraperTab& tab) { tab.set_running(false); });
}

void GuiRunView::files_changed() {
    // Whatever run changed them, the list shows the folder as it now is.
    (*post_)([refresh = refresh_files_] { refresh(); });
}

// With ceiling set, 40 places and no budget, the text says "hasta 40 negocios nuevos", "como
// máximo" and "sin límite".
std::string purchase_question_text(const PurchaseQuestion& question) {
    return "Esta búsqueda comprará " + std::string(question.ceiling ? "hasta " : "") +
           std::to_string(question.places) + " negocios nuevos por un coste estimado de " +
           dollars_text(question.estimate) + (question.ceiling ? " como máximo" : "") +
           ".\nPresupuesto máx.: " +
           (question.budget ? dollars_text(*question.budget) : std::string("sin límite")) +
           "\nSe pregunta porque supera " + dollars_text(question.threshold) +
           " (Preguntar antes de gastar más de).\n\n¿Comprar?";
}

// Call it off the tab's thread, which has to be free to show the box.
bool GuiRunView::confirm_purchase(const PurchaseQuestion& question, const StopSignal& stop) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<bool> yes;
    };
    if (dialogs_ == nullptr || !current()) {
        return false;
    }
    // Shared with the queued call, since this function may return while the box is still open.
    auto answer = std::make_shared<Answer>();
    post([answer, dialogs = dialogs_, text = q(purchase_question_text(question))](ScraperTab&) {
        // Asked without holding the mutex, so the waiting thread can keep waking to check for a
        // stop.
        const bool yes = dialogs->ask_yes_no(QStringLiteral("Antes de comprar"), text);
        {
            std::lock_guard lock(answer->mutex);
            answer->yes = yes;
        }
        answer->ready.notify_all();
    });
    // Stop (or a Restart) ends the wait: the box's late answer then goes nowhere.
    std::unique_lock lock(answer->mutex);
    // An answer already given wins over a stop.
    while (!answer->yes) {
        if (stop.stop_requested()) {
            return false;
        }
        // A stop does not signal this condition, so the wait wakes at least about every 50 ms to
        // look.
        answer->ready.wait_for(lock, std::chrono::milliseconds(50));
    }
    return *answer->yes;
}

}  // namespace varnelo
