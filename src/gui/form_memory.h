#pragma once

#include <QString>
#include <QVariant>
#include <filesystem>
#include <memory>

class QSettings;
class QWidget;

namespace varnelo {

// The window's form as the user left it, kept in an INI file between starts. Only what the user
// typed or chose: never the key, which stays encrypted where the configuration tab keeps it.
class FormMemory final {
  public:
    explicit FormMemory(const std::filesystem::path& file);
    ~FormMemory();
    FormMemory(const FormMemory&) = delete;
    FormMemory& operator=(const FormMemory&) = delete;

    // Every named input box under `root` (check boxes and other buttons that stay pressed, text
    // boxes, drop-downs, spin boxes),
    // under `group`. Read-only boxes and masked entries are left out.
    void save_inputs(const QWidget& root, const QString& group);
    // Puts back what save_inputs kept; a value that no longer fits its box is ignored.
    void restore_inputs(QWidget& root, const QString& group) const;

    void set_value(const QString& key, const QVariant& value);
    QVariant value(const QString& key) const;

    // Writes the file; false when it cannot be written.
    bool sync();
    std::filesystem::path file() const;

  private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace varnelo
