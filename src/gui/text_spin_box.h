#pragma once

#include <QAbstractSpinBox>
#include <QString>

namespace varnelo {

// A spin box that keeps whatever text the user types (it is read later, with fallbacks) and
// whose arrows step within [minimum, maximum]. Empty text is allowed.
class TextSpinBox final : public QAbstractSpinBox {
    Q_OBJECT
  public:
    TextSpinBox(double minimum, double maximum, double step, int decimals,
                QWidget* parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

  signals:
    void text_value_changed(const QString& text);

  protected:
    StepEnabled stepEnabled() const override;

  private:
    QString format(double value) const;

    double minimum_;
    double maximum_;
    double step_;
    int decimals_;
};

}  // namespace varnelo
