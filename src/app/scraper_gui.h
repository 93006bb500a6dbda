#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/api_key_holder.h"
#include "common/file_logger.h"
#include "common/log_sink.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "common/ui/dialogs.h"
#include "common/usage_counter.h"
#include "data/business_data.h"
#include "engine/email_finder.h"
#include "engine/places_client.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace varnelo {

class ConfigTab;
class FilesTab;
class SecureConfig;
class TextSpinBox;
struct ActiveRun;

// The application object: owns the program's state and every operation of the window.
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
    };

    explicit VarneloGUI(QMainWindow* root);
    VarneloGUI(QMainWindow* root, Options options);
    ~VarneloGUI() override;

    // Window frame
    void setup_ui();
    void setup_credits_section();
    void open_website();

    // Scraper tab
    void setup_scraping_tab();
    void show_60_limit_info();

    // Activity log and usage counter; callable from any thread.
    void log(std::string_view message) override;
    void increment_api_calls(std::string_view call_type, double cost) override;
    void increment_api_calls(std::string_view call_type = "details") {
        increment_api_calls(call_type, COST_PER_CALL);
    }
    int api_calls_count() const { return usage_.count(); }
    double estimated_cost() const { return usage_.cost(); }

    // Run control
    void start_scraping();
    void stop_scraping();
    void refresh_scraper();
    bool run_active() const { return is_scraping.load(); }
    // True once the current run's worker has ended (or when there is none).
    bool worker_finished() const;
    std::vector<BusinessData> scraped_data() const;

    // Files and configuration tabs
    void refresh_json_files();
    void load_api_key();

    const std::filesystem::path& program_folder() const { return program_folder_; }

    // State shared with the worker
    QMainWindow* root;
    ApiKeyHolder api_key;
    std::atomic<bool> is_scraping{false};
    std::unique_ptr<SecureConfig> secure_config;
    NoEmailCache visited_websites_no_email;
    std::unique_ptr<FileLogger> logger;
    SettingsStore settings;

    // Widgets
    QTabWidget* notebook = nullptr;
    QWidget* scraping_frame = nullptr;
    QWidget* files_frame = nullptr;
    QWidget* config_frame = nullptr;
    QPlainTextEdit* keyword_entry = nullptr;
    QLineEdit* filename_entry = nullptr;
    QComboBox* format_var = nullptr;
    std::map<FieldKey, QCheckBox*> field_vars;
    TextSpinBox* min_delay_var = nullptr;
    TextSpinBox* max_delay_var = nullptr;
    TextSpinBox* batch_size_var = nullptr;
    TextSpinBox* batch_delay_var = nullptr;
    TextSpinBox* max_results_var = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* api_stats_label = nullptr;
    QLabel* credits_link = nullptr;
    FilesTab* files_tab = nullptr;
    ConfigTab* config_tab = nullptr;

    QString progress_var() const;
    QString api_stats_var() const;

  private:
    friend class GuiRunView;

    void append_log_line(const QString& line);
    // "HH:MM:SS - message", as the activity view shows it.
    static QString view_line(std::string_view message);
    void show_usage();
    void set_buttons_running(bool running);
    bool run_is_current(int run_number) const { return current_run_number_.load() == run_number; }
    // Checks the key with the service chosen in the configuration tab. Sets `service` to the
    // service that accepted it and `reason` to a Spanish line on refusal.
    bool check_api_key(PlacesService& service, std::string& reason);

    std::filesystem::path program_folder_;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    Options options_;
    UsageCounter usage_;
    std::shared_ptr<ActiveRun> current_run_;
    std::atomic<int> current_run_number_{0};
    int last_run_number_ = 0;
};

}  // namespace varnelo
