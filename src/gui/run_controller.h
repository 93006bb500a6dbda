#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/log_sink.h"
#include "common/sleeper.h"
#include "data/business_data.h"
#include "run/run_resume.h"
#include "run/run_session.h"
#include "run/run_start.h"

namespace varnelo {

class ConfigTab;
class Dialogs;
class FilesTab;
class GuiPost;
class ScraperTab;
struct ActiveRun;
struct SharedState;

// Start, Stop and Restart of the scraper tab, and the run they drive, through the run session.
// What blocks (the interrupted run's journal, the key check, the wait for a stopped run at
// Restart) runs on a worker; meanwhile Start is disabled and the window stays responsive (and can
// be closed). GUI thread only.
class RunController final : public QObject {
    Q_OBJECT

  public:
    struct Options {
        std::filesystem::path program_folder;
        // Waits of a run; default: real sleeping that Stop cuts short.
        std::function<std::unique_ptr<Sleeper>(StopSignal&)> make_sleeper;
        // Extra certificate authority for HTTPS (tests).
        std::string ca_file;
    };

    RunController(std::shared_ptr<SharedState> state, ScraperTab& tab, FilesTab& files,
                  const ConfigTab& config, Dialogs& dialogs, LogSink& log, Options options,
                  QObject* parent = nullptr);
    ~RunController() override;

    void start_scraping();
    // At start-up and at Start: a run that was interrupted is offered to be continued; declined,
    // or when it cannot go on, its finished records are saved into its file first.
    void offer_resume();
    void stop_scraping();
    void refresh_scraper();

    bool run_active() const;
    // True once the current run's worker has ended (or when there is none).
    bool worker_finished() const;
    // True while Start is under way: the interrupted run, the service's verdict on the key.
    bool key_check_pending() const { return start_number_ != 0; }
    std::vector<BusinessData> scraped_data() const;

  private:
    RunSession session() const;

    void set_start_number(int start);
    int begin_start();
    bool start_current(int start) const { return start != 0 && start == start_number_; }
    void end_start();
    // The interrupted run, if any: continued (true to `next`) or its records kept (false).
    void settle_interrupted_run(int start, std::function<void(bool resumed)> next);
    // The journal read again on a worker and held, for `then` while this Start is current.
    void read_held_journal(int start,
                           std::function<void(std::shared_ptr<const FoundJournal>)> then);
    // "Sí": the journal read again and held; continued unless another run took it meanwhile.
    void continue_interrupted_run(int start, std::function<void(bool resumed)> next);
    // "No", or a run that cannot go on: its records into its file, the journal held meanwhile.
    void keep_interrupted_records(int start, std::function<void(bool resumed)> next);
    void save_interrupted_records(int start, std::shared_ptr<const FoundJournal> found,
                                  std::function<void(bool resumed)> next);
    void check_and_confirm(int start);
    void finish_start(int start, std::variant<RunPlan, StartRefusal> verdict);
    void show_refusal(const StartRefusal& refusal);
    void begin_run(const RunPlan& plan, std::shared_ptr<const FoundJournal> resumed = nullptr);
    void reset_tab();
    void set_busy(bool busy);

    std::shared_ptr<SharedState> state_;
    ScraperTab& tab_;
    FilesTab& files_;
    const ConfigTab& config_;
    Dialogs& dialogs_;
    LogSink& log_;
    Options options_;
    std::shared_ptr<GuiPost> post_;

    std::shared_ptr<ActiveRun> current_run_;
    int last_run_number_ = 0;

    // The Start under way (0: none), and the progress text it replaced.
    int start_number_ = 0;
    // The same, for the worker's log lines, which are shown only while their Start is current.
    std::shared_ptr<std::atomic<int>> live_start_ = std::make_shared<std::atomic<int>>(0);
    int last_start_number_ = 0;
    QString text_before_start_;
    // Stops the waits of the Start under way (rate-limit retries of the key check).
    std::shared_ptr<StopSignal> start_stop_;
    bool restarting_ = false;
    bool busy_ = false;
};

}  // namespace varnelo
