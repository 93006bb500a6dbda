#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/api_key_holder.h"
#include "common/log_sink.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "data/business_data.h"
#include "gui/gui_post.h"

class QMainWindow;

namespace varnelo {

class ConfigTab;
class Dialogs;
class FilesTab;
class FormMemory;
class LogViewQueue;
class RunController;
class ScraperTab;
class SecureConfig;
struct SharedState;

// The application object: owns the program's state and builds the main window on `root`: the
// frame with its three tabs (scraper, files, configuration) and the credits bar, and the run
// controller behind the scraper tab's buttons.
class VarneloGUI final : public QObject, public LogSink, public CallCounter {
    Q_OBJECT
  public:
    struct Options {
        // Folder of data/, the log, the checkpoint and the key files. Default: the working folder.
        std::filesystem::path program_folder;
        // Message boxes and file dialogs; default: Qt's own, parented to the window.
        Dialogs* dialogs = nullptr;
        // Waits of a run; default: real sleeping that Stop cuts short.
        std::function<std::unique_ptr<Sleeper>(StopSignal&)> make_sleeper;
        // Extra certificate authority for HTTPS (tests).
        std::string ca_file;
        // Where the form is kept between starts. Default: varnelo.conf in the program folder.
        std::filesystem::path settings_file;
    };

    explicit VarneloGUI(QMainWindow* root);
    VarneloGUI(QMainWindow* root, Options options);
    ~VarneloGUI() override;

    // Window frame
    void setup_ui();
    void setup_credits_section();
    void open_website();

    // Activity log and usage counter; callable from any thread. The log file and the counter
    // change at once; the window shows the change on the GUI thread, in call order.
    void log(std::string_view message) override;
    void increment_api_calls(std::string_view call_type, double cost) override;

    // Run control
    void start_scraping();
    void stop_scraping();
    void refresh_scraper();
    bool run_active() const;
    // True once the current run's worker has ended (or when there is none).
    bool worker_finished() const;
    // True while Start waits for the service to accept the key.
    bool key_check_pending() const;
    std::vector<BusinessData> scraped_data() const;

    // Files and configuration tabs
    void refresh_json_files();
    void load_api_key();

    ApiKeyHolder& api_key();
    SettingsStore& settings();
    const std::filesystem::path& program_folder() const { return program_folder_; }

    QMainWindow* const root;

    // Keeps the form, the service choice and the window's place for the next start.
    void save_form();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show_usage();
    void restore_form();

    Options options_;
    std::filesystem::path program_folder_;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    std::shared_ptr<SharedState> state_;
    std::unique_ptr<SecureConfig> secure_config_;

    GuiPost post_;
    std::shared_ptr<LogViewQueue> log_queue_;
    ScraperTab* scraper_tab_ = nullptr;
    FilesTab* files_tab_ = nullptr;
    ConfigTab* config_tab_ = nullptr;
    std::unique_ptr<RunController> run_controller_;
    std::unique_ptr<FormMemory> form_memory_;
    bool form_save_failed_ = false;
};

}  // namespace varnelo
