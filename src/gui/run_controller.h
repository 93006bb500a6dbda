#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/sleeper.h"
#include "data/business_data.h"
#include "places/key_check.h"
#include "run/run_resume.h"
#include "run/run_start.h"

namespace varnelo {

class ConfigTab;
class Dialogs;
class FilesTab;
class GuiPost;
class ScraperTab;
struct ActiveRun;
struct SharedState;

// Start, Stop and Restart of the scraper tab, and the run they drive. Start's checks are the
// core's; the key check among them runs on a thread of its own, so the window stays responsive
// (and can be closed) while the service is asked. GUI thread only.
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
    // or when it cannot go on, its finished records are saved into its file at once. True when
    // it was continued.
    bool offer_resume();
    void stop_scraping();
    void refresh_scraper();

    bool run_active() const;
    // True once the current run's worker has ended (or when there is none).
    bool worker_finished() const;
    // True while Start waits for the service's verdict on the key.
    bool key_check_pending() const { return key_check_number_ != 0; }
    std::vector<BusinessData> scraped_data() const;

  private:
    void show_refusal(const StartRefusal& refusal);
    void finish_key_check(int check_number, const KeyCheck& check,
                          const std::optional<ZoneLookup>& zone);
    void begin_run(const RunPlan& plan, std::shared_ptr<const FoundJournal> resumed = nullptr);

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

    // The key check under way (0: none) and what Start had prepared for it.
    int key_check_number_ = 0;
    int last_check_number_ = 0;
    std::optional<RunPlan> pending_plan_;
    QString text_before_check_;
};

}  // namespace varnelo
