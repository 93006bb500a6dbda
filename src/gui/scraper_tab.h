#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "run/run_start.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace varnelo {

class Dialogs;
class LogViewQueue;
class SettingsStore;
class TextSpinBox;

// The "Scraper" tab: the run's form, its Start/Stop/Restart buttons, the activity view, the
// progress text and bar and the usage line. Every edit of a setting is copied at once into
// `settings`, which is what a run's worker reads; the widgets themselves stay on the GUI thread.
class ScraperTab final : public QWidget {
    Q_OBJECT

  public:
    ScraperTab(SettingsStore& settings, Dialogs& dialogs, QWidget* parent = nullptr);

    // The form as typed, for Start's checks.
    StartForm start_form() const;
    // The form as a continued run was started: its searches, file, fields, pacing and filters,
    // locked while it runs. What the user had typed is kept aside and comes back when it ends.
    void show_plan(const RunPlan& plan);
    // The form's inputs as the user typed them (not a continued run's plan shown meanwhile),
    // keyed by object name, for the form memory.
    QVariantMap typed_inputs() const;

    // Running: Start disabled and Stop enabled; idle: the other way round, and the form the user
    // typed back in place of a continued run's plan.
    void set_running(bool running);
    // Start alone, while the key is being checked before a run.
    void set_start_enabled(bool enabled);

    QString progress_text() const;
    void set_progress_text(const QString& text);
    void set_progress_maximum(int maximum);
    void set_progress_value(int value);
    void show_usage(const QString& line);

    // Where any thread puts lines into the activity view.
    const std::shared_ptr<LogViewQueue>& log_queue() const { return log_queue_; }
    // Appends lines to the activity view, one repaint for them all, and keeps its end visible.
    // The view keeps the last LOG_VIEW_LINES lines; the log file keeps every one.
    void append_log_lines(const QStringList& lines);
    static constexpr int LOG_VIEW_LINES = 5000;
    // While lines keep coming, the view is repainted at most this often.
    static constexpr int LOG_REPAINT_MS = 100;
    // Empties the activity view, dropping the lines still queued for it.
    void clear_log();
    // "HH:MM:SS - message", as the activity view shows a logged message.
    static QString view_line(std::string_view message);

    void show_60_limit_info();

  signals:
    void start_requested();
    void stop_requested();
    void restart_requested();

  private:
    void set_form_enabled(bool enabled);
    // Drops the view's oldest lines beyond LOG_VIEW_LINES.
    void trim_log_view();
    // The tab top to bottom; each part adds itself to `outer`.
    void setup_scraping_tab();
    void setup_search_group(QVBoxLayout* outer);
    void setup_fields_group(QVBoxLayout* outer);
    // "Filtros:" and its boxes, the last row of "Más opciones".
    void setup_filters_row(QWidget* row, QHBoxLayout* layout);
    void setup_api_group(QVBoxLayout* outer);
    void setup_buttons(QVBoxLayout* outer);
    void setup_log_and_progress(QVBoxLayout* outer);
    // "Categoría:" and its combo box, searched as one types.
    QWidget* category_column(QWidget* parent);
    // A titled group in its padded wrapper, and the grid inside it.
    std::pair<QWidget*, QGridLayout*> titled_group(const QString& title, int padding);

    SettingsStore& settings_;
    Dialogs& dialogs_;

    QPlainTextEdit* keyword_entry_ = nullptr;
    QLineEdit* filename_entry_ = nullptr;
    QLineEdit* area_entry_ = nullptr;
    QComboBox* category_var_ = nullptr;
    QCheckBox* service_area_box_ = nullptr;
    QComboBox* format_var_ = nullptr;
    QLineEdit* max_cost_entry_ = nullptr;
    QCheckBox* skip_closed_box_ = nullptr;
    QCheckBox* require_phone_box_ = nullptr;
    QCheckBox* require_website_box_ = nullptr;
    QCheckBox* without_website_box_ = nullptr;
    TextSpinBox* min_rating_box_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* api_stats_label_ = nullptr;
    QTimer* log_repaint_timer_ = nullptr;

    std::shared_ptr<LogViewQueue> log_queue_;
    // The form as typed, while a continued run's plan fills it.
    std::optional<QVariantMap> typed_form_;
};

}  // namespace varnelo
