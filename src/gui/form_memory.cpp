/*
 * Moves the state of a form's widgets to and from a QVariantMap or an INI file, matching them by
 * object name. One filter, holds_user_input, picks the widgets for reading, writing and restoring
 * alike. Values go out through read_inputs, save_values and sync, and come back through
 * restore_inputs, which needs the same group. Whatever type a value was stored with, put_value
 * receives it as text.
 */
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
    // The name doubles as the storage key, so a widget without one could not be found again.
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// Must build the same key as save_values does, group "g" and box "b" giving "g/b", or
// restore_inputs finds nothing.
QString key_of(const QString& group, const QWidget* widget) {
    return group + QLatin1Char('/') + widget->objectName();
}

// A masked entry holds a secret; a read-only one nothing the user chose.
bool holds_user_input(const QWidget* widget) {
    if (!is_form_input(widget)) {
        return false;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // A plain push button has no lasting state to keep.
        return button->isCheckable();
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        return line->echoMode() == QLineEdit::Normal && !line->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    // A type accepted here also needs a branch in value_of and put_value.
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const TextSpinBox*>(widget);
}

QVariant value_of(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->isChecked();
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        return line->text();
    }
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) {
        return text->toPlainText();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    // Relies on holds_user_input having passed the widget: after the branches above only a
    // TextSpinBox is left, so the cast is not null.
    return qobject_cast<const TextSpinBox*>(widget)->text_value();
}

// `typed`: the text is what the user typed in this session, not a file's.
void put_value(QWidget* widget, const QString& text, bool typed) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // QVariant writes a bool as "true" or "false"; any other text, such as "1", leaves the
        // button as it was.
        if (text == QLatin1String("true") || text == QLatin1String("false")) {
            button->setChecked(text == QLatin1String("true"));
        }
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(text);
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        edit->setPlainText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Only one of its own entries: a file edited by hand cannot add one.
        if (const int index = combo->findText(text); index >= 0) {
            // findText matches the whole text and its case by default, so "abc" does not select
            // "Abc".
            combo->setCurrentIndex(index);
        } else if (typed && combo->isEditable()) {
            combo->setEditText(text);
        }
    } else if (auto* spin = qobject_cast<TextSpinBox*>(widget)) {
        spin->set_text_value(text);
    }
}

}  // namespace

FormMemory::FormMemory(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(from_path(file), QSettings::IniFormat)) {}

FormMemory::~FormMemory() = default;

QList<QWidget*> FormMemory::inputs(const QWidget& root) {
    QList<QWidget*> found;
    // The search goes through all levels below root but does not include root itself.
    for (auto* widget : root.findChildren<QWidget*>()) {
        if (holds_user_input(widget)) {
            found << widget;
        }
    }
    return found;
}

QVariantMap FormMemory::read_inputs(const QWidget& root) {
    QVariantMap values;
    for (const auto* widget : inputs(root)) {
        // Boxes that share an object name share one entry: the last one read wins, and
        // write_inputs gives its value to each of them.
        values.insert(widget->objectName(), value_of(widget));
    }
    return values;
}

void FormMemory::write_inputs(QWidget& root, const QVariantMap& values) {
    for (auto* widget : inputs(root)) {
        if (const auto found = values.constFind(widget->objectName()); found != values.cend()) {
            put_value(widget, found->toString(), true);
        }
    }
}

void FormMemory::save_values(const QVariantMap& values, const QString& group) {
    // Adds or replaces keys only; one already in the group but absent from values keeps its old
    // value.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        settings_->setValue(group + QLatin1Char('/') + it.key(), it.value());
    }
}

void FormMemory::restore_inputs(QWidget& root, const QString& group) const {
    for (auto* widget : inputs(root)) {
        const QVariant value = settings_->value(key_of(group, widget));
        // A key that was never saved gives an invalid QVariant, and the box keeps its present
        // content.
        if (value.isValid()) {
            put_value(widget, value.toString(), false);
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
    // setValue reports no failure, so the status is asked for after the pending changes have been
    // flushed.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

std::filesystem::path FormMemory::file() const {
    return to_path(settings_->fileName());
}

}  // namespace varnelo
