#pragma once

// Run bookkeeping shared by the window's files.
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/scraper_gui.h"
#include "engine/scrape_run.h"

namespace varnelo {

// One run's state: its stop signal, sleeper, worker and completion.
struct ActiveRun {
    int number = 0;
    StopSignal stop;
    std::unique_ptr<Sleeper> sleeper;
    std::unique_ptr<RunView> view;
    std::unique_ptr<ScrapeRun> run;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    void mark_done() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
    // Waits up to `seconds` (forever when negative); true once the worker has ended.
    bool wait_done(double seconds) {
        std::unique_lock lock(mutex);
        if (seconds < 0) {
            cv.wait(lock, [this] { return done; });
            return true;
        }
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done; });
    }
};

// The window's view of one run: every call is queued to the GUI thread in order and applied
// only while this run is still the current one, so a worker left over from an earlier run
// cannot touch a later run's window.
class GuiRunView final : public RunView {
  public:
    GuiRunView(VarneloGUI* gui, int run_number) : gui_(gui), run_number_(run_number) {}

    void log(std::string_view message) override {
        // The file keeps every line; the view only those of the current run, checked again
        // when the line is shown since a Restart may come in between.
        gui_->logger->info(message);
        post([gui = gui_, line = gui_->view_line(message)] { gui->append_log_line(line); });
    }
    void increment_api_calls(std::string_view, double cost) override {
        if (current()) {
            gui_->usage_.increment(cost);
            post([gui = gui_] { gui->show_usage(); });
        }
    }
    void set_progress_text(const std::string& text) override {
        post([gui = gui_, t = QString::fromStdString(text)] { gui->progress_label->setText(t); });
    }
    void set_progress_maximum(int maximum) override {
        post([gui = gui_, maximum] { gui->progress_bar->setMaximum(std::max(maximum, 1)); });
    }
    void set_progress_value(int value) override {
        post([gui = gui_, value] { gui->progress_bar->setValue(value); });
    }
    void run_finished() override {
        if (current()) {
            gui_->is_scraping.store(false);
        }
        post([gui = gui_] { gui->set_buttons_running(false); });
    }
    void files_changed() override {
        QMetaObject::invokeMethod(
            gui_, [gui = gui_] { gui->refresh_json_files(); }, Qt::QueuedConnection);
    }

  private:
    bool current() const { return gui_->run_is_current(run_number_); }
    template <typename F>
    void post(F&& apply) {
        QMetaObject::invokeMethod(
            gui_,
            [gui = gui_, n = run_number_, apply = std::forward<F>(apply)] {
                if (gui->run_is_current(n)) {
                    apply();
                }
            },
            Qt::QueuedConnection);
    }

    VarneloGUI* gui_;
    int run_number_;
};

}  // namespace varnelo
