#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace varnelo {

// Message boxes and file dialogs behind one interface, so tests can answer them.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // Filters as Qt writes them, e.g. "Archivos de texto (*.txt)". Empty result: cancelled.
    virtual QString open_file(const QString& title, const QStringList& filters) = 0;
    // `default_suffix` without the dot; added when the typed name has none. The dialog
    // starts at `start_path` (folder and name) when given; `selected_filter` gets the type chosen.
    virtual QString save_file(const QString& title, const QString& default_suffix,
                              const QStringList& filters, const QString& start_path = {},
                              QString* selected_filter = nullptr) = 0;
};

// Qt's own boxes and dialogs.
class QtDialogs final : public Dialogs {
  public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString open_file(const QString& title, const QStringList& filters) override;
    QString save_file(const QString& title, const QString& default_suffix,
                      const QStringList& filters, const QString& start_path = {},
                      QString* selected_filter = nullptr) override;

  private:
    QWidget* parent_;
};

}  // namespace varnelo
