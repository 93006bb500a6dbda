#include "gui/form_memory.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QWidget>

#include "common/platform.h"
#include "gui/style.h"
#include "gui/text_spin_box.h"

namespace varnelo {

namespace {

// The boxes the user fills in: named by the program (Qt's own inner widgets start "qt_").
bool is_form_input(const QWidget* widget) {
    const QString name = widget->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

QString key_of(const QString& group, const QWidget* widget) {
    return group + QLatin1Char('/') + widget->objectName();
}

}  // namespace

FormMemory::FormMemory(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(from_path(file), QSettings::IniFormat)) {}

FormMemory::~FormMemory() = default;

void FormMemory::save_inputs(const QWidget& root, const QString& group) {
    for (const auto* widget : root.findChildren<QWidget*>()) {
        if (!is_form_input(widget)) {
            continue;
        }
        const QString key = key_of(group, widget);
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        if (button && button->isCheckable()) {
            settings_->setValue(key, button->isChecked());
        } else if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
            // A masked entry holds a secret; a read-only one nothing the user chose.
            if (line->echoMode() == QLineEdit::Normal && !line->isReadOnly()) {
                settings_->setValue(key, line->text());
            }
        } else if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) {
            if (!text->isReadOnly()) {
                settings_->setValue(key, text->toPlainText());
            }
        } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            settings_->setValue(key, combo->currentText());
        } else if (const auto* spin = qobject_cast<const TextSpinBox*>(widget)) {
            settings_->setValue(key, spin->text_value());
        }
    }
}

void FormMemory::restore_inputs(QWidget& root, const QString& group) const {
    for (auto* widget : root.findChildren<QWidget*>()) {
        if (!is_form_input(widget)) {
            continue;
        }
        const QVariant value = settings_->value(key_of(group, widget));
        if (!value.isValid()) {
            continue;
        }
        const QString text = value.toString();
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && button->isCheckable()) {
            if (text == QLatin1String("true") || text == QLatin1String("false")) {
                button->setChecked(text == QLatin1String("true"));
            }
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            if (line->echoMode() == QLineEdit::Normal && !line->isReadOnly()) {
                line->setText(text);
            }
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            if (!edit->isReadOnly()) {
                edit->setPlainText(text);
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Only one of its own entries: a file edited by hand cannot add one.
            if (const int index = combo->findText(text); index >= 0) {
                combo->setCurrentIndex(index);
            }
        } else if (auto* spin = qobject_cast<TextSpinBox*>(widget)) {
            spin->set_text_value(text);
        }
    }
}

void FormMemory::set_value(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
}

QVariant FormMemory::value(const QString& key) const {
    return settings_->value(key);
}

bool FormMemory::sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

std::filesystem::path FormMemory::file() const {
    return to_path(settings_->fileName());
}

}  // namespace varnelo
