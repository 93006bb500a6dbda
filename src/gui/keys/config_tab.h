#pragma once

#include <QWidget>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>

#include "common/api_key_holder.h"
#include "common/log_sink.h"
#include "gui/dialogs.h"
#include "keys/key_sources.h"
#include "keys/secure_config.h"
#include "places/places_protocol.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace varnelo {

// The "Configuración" tab: shows whether a key is in use and lets the user type, save, load
// from a text file and clear it. The key in use lives in `api_key`; the saved one in
// `secure_config`. Every box and file dialog goes through `dialogs`.
//
// The entry masks with "*" through a style of its own, whatever style the window around it uses.
class ConfigTab final : public QWidget {
    Q_OBJECT

  public:
    ConfigTab(SecureConfig& secure_config, ApiKeyHolder& api_key, Dialogs& dialogs, LogSink& log,
              std::filesystem::path program_folder, QWidget* parent = nullptr);

    // Start-up search of the key (environment, encrypted file, legacy file).
    void load_api_key();
    void update_api_status();
    void toggle_api_visibility();
    void save_api_key();
    void load_api_from_file();
    void clear_api_key();

    // The service the "Servicio de Places" drop-down asks for.
    ServiceChoice places_service_choice() const;

    // Where the start-up search reads the environment and prints its failure details; the
    // process environment and standard output unless changed.
    void set_environment(EnvironmentLookup environment) { environment_ = std::move(environment); }
    void set_output(std::ostream& out) { out_ = &out; }

  private:
    // The tab; each row of the key's group adds itself to `inner`, the group's layout.
    void setup_config_tab();
    void setup_status_row(QGroupBox* group, QVBoxLayout* inner);
    void setup_key_entry(QGroupBox* group, QVBoxLayout* inner);
    void setup_key_buttons(QGroupBox* group, QVBoxLayout* inner);
    void setup_service_row(QGroupBox* group, QVBoxLayout* inner);
    void show_status(const QString& text, const char* colour);

    SecureConfig& secure_config_;
    ApiKeyHolder& api_key_;
    Dialogs& dialogs_;
    LogSink& log_;
    std::filesystem::path program_folder_;
    EnvironmentLookup environment_ = system_environment;
    std::ostream* out_ = &std::cout;

    QLabel* api_status_label_ = nullptr;
    QLineEdit* api_key_entry_ = nullptr;
    QCheckBox* show_api_var_ = nullptr;
    QComboBox* places_service_var_ = nullptr;
};

}  // namespace varnelo
