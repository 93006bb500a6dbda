/*
 * Keeps the spin box's value as text in its line edit, never as a stored number. Typed text,
 * set_text_value and the arrows all end in that one edit, whose change signal is passed on as
 * text_value_changed. Validation accepts everything, so the limits act only in stepBy.
 */
#include "gui/text_spin_box.h"

#include <QLineEdit>
#include <algorithm>
#include <cmath>

#include "common/settings_store.h"

namespace varnelo {

TextSpinBox::TextSpinBox(double minimum, double maximum, double step, int decimals, QWidget* parent)
    : QAbstractSpinBox(parent),
      minimum_(minimum),
      maximum_(maximum),
      step_(step),
      decimals_(decimals) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textChanged, this, &TextSpinBox::text_value_changed);
}

QString TextSpinBox::text_value() const {
    return lineEdit()->text();
}

void TextSpinBox::set_text_value(const QString& text) {
    lineEdit()->setText(text);
}

QString TextSpinBox::format(double value) const {
    return QString::number(value, 'f', decimals_);
}

void TextSpinBox::stepBy(int steps) {
    auto current = read_real(text_value().toStdString());
    // Text that does not read as a number becomes the minimum, whichever arrow was pressed. With
    // limits 0 to 5 and step 0.5, one step up from 4.8 gives 5.3, clamped to 5.
    double value = current ? *current + steps * step_ : minimum_;
    value = std::clamp(value, minimum_, maximum_);
    set_text_value(format(value));
}

QValidator::State TextSpinBox::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void TextSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled TextSpinBox::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

}  // namespace varnelo
