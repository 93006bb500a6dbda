#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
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
    // boxes, drop-downs, spin boxes). Read-only boxes and masked entries are left out.
    static QList<QWidget*> inputs(const QWidget& root);
    // Their values keyed by object name: the form as the user typed it, kept in memory while the
    // window shows something else in it.
    static QVariantMap read_inputs(const QWidget& root);
    // Unlike the file, memory puts an editable drop-down's own text back as it was typed.
    static void write_inputs(QWidget& root, const QVariantMap& values);

    // What read_inputs gave, kept under `group`.
    void save_values(const QVariantMap& values, const QString& group);
    // Puts back what save_values kept; a value that no longer fits its box is ignored.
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
